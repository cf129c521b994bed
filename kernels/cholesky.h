// SPDX-License-Identifier: BSD-3-Clause
// Cholesky factorisation of a small symmetric matrix, in place.
#ifndef PLOVEN_KERNELS_CHOLESKY_H
#define PLOVEN_KERNELS_CHOLESKY_H

#include <cstddef>

// The lower factor L of the symmetric n x n A (column-major, lower triangle
// read), A = L L', into A's lower triangle; false when a pivot is not
// finite or not above `tolerance` times its diagonal entry (the columns
// are then dependent to that level), A partly overwritten.
bool cholesky_factor(double *A, std::size_t n, double tolerance);

#endif
