// SPDX-License-Identifier: BSD-3-Clause
#include "solver/block_objective.h"

#include <cstddef>

#include "kernels/gaussj.h"
#include "kernels/vectors.h"

double block_objective(double a, const double *H, int N, double F,
                       const double *g)
{
    // The objective is only meaningful for a >= 0; a flat high value keeps
    // the minimisers on that side.
    if (0.0 > a)
        return 1000000.0;

    const std::size_t n = N > 0 ? static_cast<std::size_t>(N) : 0;
    dblock A_block(n * n), b_block(n);
    double *A = A_block.get();
    double *b = b_block.get();

    for (std::size_t i = 0; i < n * n; ++i)
        A[i] = a * H[i];
    const double ridge = (F * F) * 0.5;
    for (std::size_t k = 0; k < n; ++k)
        A[k * (n + 1)] += ridge;
    for (std::size_t i = 0; i < n; ++i)
        b[i] = g[i];

    gaussj(A, N, b, 1);

    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        s += b[i] * g[i];
    return (1.0 - s * 0.5) * a;
}
