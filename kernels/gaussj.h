// SPDX-License-Identifier: BSD-3-Clause
// Gauss-Jordan elimination with full pivoting, in place.
#ifndef PLOVEN_KERNELS_GAUSSJ_H
#define PLOVEN_KERNELS_GAUSSJ_H

// a: n x n, element (j, k) at a[j*n + k]; b: n x m, element (j, l) at b[j*m + l].
// On return a holds the inverse and b the solution of a*X = b. An exactly
// zero pivot, or a pivot search that finds no candidate at all (every
// candidate NaN), is fatal: "gaussj: Singular Matrix".
void gaussj(double *a, int n, double *b, int m);

#endif
