// SPDX-License-Identifier: BSD-3-Clause
// Downhill bracketing of a minimum of a scalar function.
#ifndef PLOVEN_KERNELS_BRACKET_MINIMUM_H
#define PLOVEN_KERNELS_BRACKET_MINIMUM_H

#include "scalar_function.h"

// a, b: in, two distinct starting abscissas; out, the first two points of the
// bracket. c: out, the third point. fa, fb, fc: the values at a, b, c.
void bracket_minimum(double *a, double *b, double *c, double *fa, double *fb,
                     double *fc, const double *H, int N, double F,
                     const double *g, scalar_function f);

// The parabola's denominator floor, held in single precision as the fitted
// results require: 2.0 * copysign(max(float(|q - r|), 1e-20f), q - r).
double bracket_denominator(double q_minus_r);

#endif
