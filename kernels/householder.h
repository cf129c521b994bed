// SPDX-License-Identifier: BSD-3-Clause
// Householder QR without pivoting, for least squares that must be as
// accurate as the columns' conditioning allows (no normal equations), and
// the inverse of its triangle.
#ifndef PLOVEN_KERNELS_HOUSEHOLDER_H
#define PLOVEN_KERNELS_HOUSEHOLDER_H

#include <cstddef>
#include <vector>

// A column whose part below the current row keeps less than this fraction
// of its norm is, to working precision, a combination of the columns before.
const double householder_rank_tolerance = 1e-10;

// QR of the first `factored` columns of A (rows x cols, column-major),
// column by column; each reflection is applied to the columns after it (the
// ones beyond `factored` are right-hand sides) and then to b (rows values;
// may be null). A dependent column is skipped. Returns the kept columns: R
// is the first kept.size() rows of A over them, and the right-hand sides
// hold Q'b. reference (factored values, may be null): the norms the rank
// test compares each column's remainder with, in place of the column's own
// (a column residualised beforehand keeps only rounding of what was
// explained, however large that is against its own norm).
std::vector<std::size_t> householder_qr(double *A, std::size_t rows, std::size_t cols,
                                        std::size_t factored, double *b,
                                        const double *reference = nullptr);

// The least-squares coefficients from what householder_qr left in A and b:
// R beta = Q'b over the kept columns, by back substitution; coefficients
// (cols values) of the columns not kept are left as they are.
void triangle_solve(const double *A, std::size_t rows, const std::vector<std::size_t> &kept,
                    const double *b, double *coefficients);

// R^-1 (r x r, column-major, r = kept.size()) for the R that householder_qr
// left in A.
std::vector<double> triangle_inverse(const double *A, std::size_t rows,
                                     const std::vector<std::size_t> &kept);

#endif
