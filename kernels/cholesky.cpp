// SPDX-License-Identifier: BSD-3-Clause
#include "kernels/cholesky.h"

#include <cmath>

// Builds the factor column by column from the finished columns to its left, neither reading nor
// writing the strict upper triangle.
bool cholesky_factor(double *A, std::size_t n, double tolerance)
{
    for (std::size_t k = 0; k < n; ++k) {
        const double diagonal = A[k + n * k];
        double pivot = diagonal;
        for (std::size_t p = 0; p < k; ++p)
            pivot -= A[k + n * p] * A[k + n * p];
        // The negated comparisons make a NaN diagonal or tolerance fail as well.
        if (!std::isfinite(pivot) || !(diagonal > 0.0) || !(pivot > tolerance * diagonal))
            return false;
        const double root = std::sqrt(pivot);
        A[k + n * k] = root;
        for (std::size_t r = k + 1; r < n; ++r) {
            double v = A[r + n * k];
            for (std::size_t p = 0; p < k; ++p)
                v -= A[r + n * p] * A[k + n * p];
            A[r + n * k] = v / root;
        }
    }
    return true;
}
