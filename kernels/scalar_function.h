// SPDX-License-Identifier: BSD-3-Clause
// The shape of every function the one-dimensional minimisers work on:
// f(a, H, N, F, g), with H (N x N), N, F and g passed through unchanged.
#ifndef PLOVEN_KERNELS_SCALAR_FUNCTION_H
#define PLOVEN_KERNELS_SCALAR_FUNCTION_H

typedef double (*scalar_function)(double a, const double *H, int N, double F,
                                  const double *g);

#endif
