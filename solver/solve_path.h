// SPDX-License-Identifier: BSD-3-Clause
// The change-point path solver: statistics, sweep loop and block updates.
#ifndef PLOVEN_SOLVER_SOLVE_PATH_H
#define PLOVEN_SOLVER_SOLVE_PATH_H

#include <cstddef>

#include "kernels/stop.h"

// x: M responses; Y: M x N regressors, column-major; lambda, tol, max_sweeps:
// element 0 is read; weights: M-1 jump weights; B: M x N, zero on entry,
// written in place (row 0 the start, row j the jump at observation j).
void solve_path(const double *x, const double *Y, int M, int N,
                const double *lambda, const double *weights, const double *tol,
                const double *max_sweeps, double *B);

// The same fit, also reporting how much work it did (either pointer may be
// null). For benchmarks and tests; solve_path is this with both null.
void solve_path_counted(const double *x, const double *Y, int M, int N,
                        const double *lambda, const double *weights,
                        const double *tol, const double *max_sweeps, double *B,
                        long long *sweeps_run, long long *line_searches_run);

// What one fit did and how it ended.
struct sweep_report {
    long long sweeps = 0;        // sweeps run (64-bit: every max_sweeps holds)
    long long line_searches = 0; // penalised blocks that needed a line search
    double change = 1e10;        // the last change measure (1e10 before any)
    bool converged = false;      // the change measure fell to tol or below
    bool stopped = false;        // the stop query ended the fit; B is partial
};

// The fit of solve_path, asking `stop` between sweeps and every 32 blocks. A
// fit that is not stopped writes exactly the B of solve_path. report may be
// null.
void solve_path_run(const double *x, const double *Y, int M, int N,
                    const double *lambda, const double *weights,
                    const double *tol, const double *max_sweeps, double *B,
                    const stop_query &stop, sweep_report *report);

// dst[c*len + i] = src[c*len + len-1-i] for every column c < cols.
void reverse_columns(const double *src, int len, std::size_t cols, double *dst);
// Running sums down each column, from 0.0 in index order.
void cumsum_columns(const double *src, int len, std::size_t cols, double *dst);

// dst[i] = src[index + stride*i], i < count.
void gather_row(const double *src, int stride, int count, int index, double *dst);
// dst[k] = src[index + stride*k], k < count*count: slice `index` of an
// M x N x N array as an N x N column-major block.
void gather_slice(const double *src, int stride, int count, int index,
                  double *dst);
// out = A*v, A rows x cols column-major, each sum from 0.0 in index order.
void matvec(const double *A, int rows, int cols, const double *v, double *out);
// Euclidean norm, the squares summed from 0.0 in index order.
double norm2(const double *v, int n);

#endif
