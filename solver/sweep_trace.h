// SPDX-License-Identifier: BSD-3-Clause
// What the benchmark needs to see inside the sweep solver: the statistics it
// sweeps over, and every line search with the abscissas it evaluated. Not
// part of the library's interface; a fit with a null trace is solve_path_run.
#ifndef PLOVEN_SOLVER_SWEEP_TRACE_H
#define PLOVEN_SOLVER_SWEEP_TRACE_H

#include <cstddef>

#include "solver/solve_path.h"

class sweep_trace {
public:
    virtual ~sweep_trace() = default;
    // A line search of block j with threshold F and gradient g (n values).
    virtual void line_search(std::size_t j, double F, const double *g, int n) = 0;
    // One evaluation of that block's objective at a.
    virtual void evaluation(double a) = 0;
};

void solve_path_traced(const double *x, const double *Y, int M, int N,
                       const double *lambda, const double *weights,
                       const double *tol, const double *max_sweeps, double *B,
                       const stop_query &stop, sweep_report *report,
                       sweep_trace *trace);

// The suffix-summed statistics as the solver holds them: slice j of the
// curvature is the N x N column-major block S + j*N*N, row j of the
// correlations the N values xs + j*N. S: M*N*N, xs: M*N.
void suffix_statistics(const double *x, const double *Y, int M, int N,
                       double *S, double *xs);

#endif
