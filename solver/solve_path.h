// The change-point path solver: statistics, sweep loop and block updates.
#ifndef PLOVEN_SOLVER_SOLVE_PATH_H
#define PLOVEN_SOLVER_SOLVE_PATH_H

#include <cstddef>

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
