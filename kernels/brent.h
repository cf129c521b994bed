// SPDX-License-Identifier: BSD-3-Clause
// Brent's one-dimensional minimiser inside a bracket.
#ifndef PLOVEN_KERNELS_BRENT_H
#define PLOVEN_KERNELS_BRENT_H

#include "scalar_function.h"

// (a0, b0, c0): b0 between a0 and c0 with f(b0) below f(a0) and f(c0).
// Stores the abscissa of the minimum in *x_out and returns f there. More
// than 100 iterations is fatal: "Too many iterations in brent".
double brent(double a0, double b0, double c0, const double *H, int N, double F,
             const double *g, scalar_function f, double tol, double *x_out);

#endif
