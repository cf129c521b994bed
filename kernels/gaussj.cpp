// SPDX-License-Identifier: BSD-3-Clause
#include "kernels/gaussj.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "kernels/vectors.h"

void gaussj(double *a, int n, double *b, int m)
{
    const std::size_t nn = n > 0 ? static_cast<std::size_t>(n) : 0;
    const std::size_t mm = m > 0 ? static_cast<std::size_t>(m) : 0;
    iblock cols_block(nn), rows_block(nn), uses_block(nn);
    int *pivot_cols = cols_block.get();
    int *pivot_rows = rows_block.get();
    int *pivot_uses = uses_block.get();

    for (std::size_t j = 0; j < nn; ++j)
        pivot_uses[j] = 0;

    for (std::size_t i = 0; i < nn; ++i) {
        double largest = 0.0;
        std::size_t prow = 0, pcol = 0;
        bool found = false;
        for (std::size_t j = 0; j < nn; ++j) {
            if (pivot_uses[j] == 1)
                continue;
            for (std::size_t k = 0; k < nn; ++k) {
                if (pivot_uses[k] != 0)
                    continue;
                // >= takes the last of equal magnitudes; NaN never passes.
                if (std::fabs(a[j * nn + k]) >= largest) {
                    largest = std::fabs(a[j * nn + k]);
                    prow = j;
                    pcol = k;
                    found = true;
                }
            }
        }
        // Every candidate NaN: there is no pivot to take, and the indices
        // would otherwise point wherever the last step left them.
        if (!found)
            fatal_error("gaussj: Singular Matrix");

        ++pivot_uses[pcol];
        if (prow != pcol) {
            for (std::size_t l = 0; l < nn; ++l)
                std::swap(a[prow * nn + l], a[pcol * nn + l]);
            for (std::size_t l = 0; l < mm; ++l)
                std::swap(b[prow * mm + l], b[pcol * mm + l]);
        }
        pivot_rows[i] = static_cast<int>(prow);
        pivot_cols[i] = static_cast<int>(pcol);
        if (a[pcol * nn + pcol] == 0.0)
            fatal_error("gaussj: Singular Matrix");

        // Setting the pivot to 1 before scaling, and zeroing the eliminated
        // column before subtracting, leaves the inverse in place.
        const double inv_pivot = 1.0 / a[pcol * nn + pcol];
        a[pcol * nn + pcol] = 1.0;
        for (std::size_t l = 0; l < nn; ++l)
            a[pcol * nn + l] *= inv_pivot;
        for (std::size_t l = 0; l < mm; ++l)
            b[pcol * mm + l] *= inv_pivot;

        for (std::size_t r = 0; r < nn; ++r) {
            if (r == pcol)
                continue;
            const double factor = a[r * nn + pcol];
            a[r * nn + pcol] = 0.0;
            for (std::size_t l = 0; l < nn; ++l)
                a[r * nn + l] = a[r * nn + l] - a[pcol * nn + l] * factor;
            for (std::size_t l = 0; l < mm; ++l)
                b[r * mm + l] = b[r * mm + l] - b[pcol * mm + l] * factor;
        }
    }

    for (std::size_t l = nn; l-- > 0;) {
        const std::size_t pr = static_cast<std::size_t>(pivot_rows[l]);
        const std::size_t pc = static_cast<std::size_t>(pivot_cols[l]);
        if (pr != pc)
            for (std::size_t k = 0; k < nn; ++k)
                std::swap(a[k * nn + pr], a[k * nn + pc]);
    }
    // The blocks go back in reverse order of allocation as the owners leave
    // scope: pivot_uses, pivot_rows, pivot_cols.
}
