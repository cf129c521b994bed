// SPDX-License-Identifier: BSD-3-Clause
// The straightforward sweep solver: the reference of the benchmark and of the
// differential test, same interface as solve_path_run.
#ifndef PLOVEN_BENCH_BASELINE_SOLVE_PATH_H
#define PLOVEN_BENCH_BASELINE_SOLVE_PATH_H

#include "kernels/stop.h"
#include "solver/solve_path.h"

void baseline_solve_path_run(const double *x, const double *Y, int M, int N,
                             const double *lambda, const double *weights,
                             const double *tol, const double *max_sweeps,
                             double *B, const stop_query &stop,
                             sweep_report *report);

#endif
