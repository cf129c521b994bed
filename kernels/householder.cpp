// SPDX-License-Identifier: BSD-3-Clause
#include "kernels/householder.h"

#include <cmath>

// Reduces a matrix to triangular form by reflections, then solves with that triangle or inverts
// it. The kept list ties the steps together: row p of the triangle belongs to column kept[p]. Both
// later functions therefore need A and the list from the same factorisation, and the solve needs
// the b reflected along with them.
std::vector<std::size_t> householder_qr(double *A, std::size_t rows, std::size_t cols,
                                        std::size_t factored, double *b,
                                        const double *reference)
{
    std::vector<std::size_t> kept;
    std::vector<double> v(rows);
    std::size_t r = 0;
    for (std::size_t c = 0; c < factored && r < rows; ++c) {
        const double *column = A + rows * c;
        double norm_of_column = 0.0, below = 0.0;
        if (reference) {
            norm_of_column = reference[c];
        } else {
            double whole = 0.0;
            for (std::size_t i = 0; i < rows; ++i)
                whole += column[i] * column[i];
            norm_of_column = std::sqrt(whole);
        }
        for (std::size_t i = r; i < rows; ++i)
            below += column[i] * column[i];
        // The negated tests also skip a zero or NaN norm. r does not advance, so the next column
        // is tried at the same row.
        if (!(norm_of_column > 0.0) ||
            !(std::sqrt(below) > householder_rank_tolerance * norm_of_column))
            continue;
        const double norm = std::sqrt(below);
        // alpha takes the sign opposite to column[r], so the subtraction below cannot cancel: (3,
        // 4) gives alpha = -5, v = (8, 4), and reflects to (-5, 0).
        const double alpha = column[r] > 0.0 ? -norm : norm;
        for (std::size_t i = r; i < rows; ++i)
            v[i] = column[i];
        v[r] -= alpha;
        double vv = 0.0;
        for (std::size_t i = r; i < rows; ++i)
            vv += v[i] * v[i];
        auto reflect = [&](double *col) {
            double s = 0.0;
            for (std::size_t i = r; i < rows; ++i)
                s += v[i] * col[i];
            const double scale = 2.0 * s / vv;
            for (std::size_t i = r; i < rows; ++i)
                col[i] -= scale * v[i];
        };
        // Starts at c itself, which puts alpha on the diagonal; the rounding left below it is
        // never read by the solvers.
        for (std::size_t t = c; t < cols; ++t)
            reflect(A + rows * t);
        if (b)
            reflect(b);
        kept.push_back(c);
        ++r;
    }
    return kept;
}

void triangle_solve(const double *A, std::size_t rows, const std::vector<std::size_t> &kept,
                    const double *b, double *coefficients)
{
    const std::size_t r = kept.size();
    // Runs from the last row up, since each row needs the coefficients of the later kept columns.
    for (std::size_t p = r; p-- > 0;) {
        double s = b[p];
        for (std::size_t q = p + 1; q < r; ++q)
            s -= A[p + rows * kept[q]] * coefficients[kept[q]];
        coefficients[kept[p]] = s / A[p + rows * kept[p]];
    }
}

std::vector<double> triangle_inverse(const double *A, std::size_t rows,
                                     const std::vector<std::size_t> &kept)
{
    const std::size_t r = kept.size();
    std::vector<double> inv(r * r, 0.0);
    // The inverse is upper triangular too, so entries below row col keep their initial zeros.
    for (std::size_t col = 0; col < r; ++col)
        for (std::size_t p = col + 1; p-- > 0;) {
            double s = p == col ? 1.0 : 0.0;
            for (std::size_t q = p + 1; q <= col; ++q)
                s -= A[p + rows * kept[q]] * inv[q + r * col];
            inv[p + r * col] = s / A[p + rows * kept[p]];
        }
    return inv;
}
