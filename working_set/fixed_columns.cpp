// SPDX-License-Identifier: BSD-3-Clause
#include "working_set/working_set.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

// B has no change at a penalised position for every lambda at or above the
// largest ||c_j|| / w_{j-1} there, c_j at the joint fit whose only changes
// are at the free positions. That fit is the joint fit with every
// penalised position forbidden (an infinite weight), so the solver gives it.
bool lambda_max_fixed(const double *x, const double *Y, const double *Z, int M, int N,
                      int p, const double *weights, double *value)
{
    if (p <= 0)
        return lambda_max(x, Y, M, N, weights, value);
    *value = 0.0;
    if (M < 2 || N < 1)
        return true;
    const double inf = std::numeric_limits<double>::infinity();
    const std::size_t MN = static_cast<std::size_t>(M) * N;
    try {
        std::vector<double> free_only(M - 1), B(MN), gamma(p), r(M), c(N, 0.0);
        bool penalised = false;
        for (int j = 1; j < M; ++j) {
            const double w = weights[j - 1];
            free_only[j - 1] = w == 0.0 ? 0.0 : inf;
            penalised = penalised || (w > 0.0 && std::isfinite(w));
        }
        if (!penalised)
            return true;
        fit_options options;
        const fit_info info = exact_fit_fixed(x, Y, Z, M, N, p, 0.0, free_only.data(), nullptr,
                                              nullptr, options, B.data(), gamma.data());
        if (info.status != fit_status::certified && info.status != fit_status::not_certified)
            return false;
        // Residuals at the rounding level of the data leave nothing for a
        // change to explain (as lambda_max says of an exact fit).
        double sum_x2 = 0.0;
        for (int m = 0; m < M; ++m)
            sum_x2 += x[m] * x[m];
        if (info.objective <= 4.0 * std::numeric_limits<double>::epsilon() * 0.5 * sum_x2)
            return true;
        std::vector<double> beta(N, 0.0);
        for (int m = 0; m < M; ++m) {
            double v = x[m];
            for (int i = 0; i < N; ++i) {
                beta[i] += B[m + static_cast<std::size_t>(M) * i];
                v -= Y[m + static_cast<std::size_t>(M) * i] * beta[i];
            }
            for (int q = 0; q < p; ++q)
                v -= Z[m + static_cast<std::size_t>(M) * q] * gamma[q];
            r[m] = v;
        }
        double best = 0.0;
        for (int m = M; m-- > 1;) {
            double n2 = 0.0;
            for (int i = 0; i < N; ++i) {
                c[i] += Y[m + static_cast<std::size_t>(M) * i] * r[m];
                n2 += c[i] * c[i];
            }
            const double w = weights[m - 1];
            if (w > 0.0 && std::isfinite(w))
                best = std::max(best, std::sqrt(n2) / w);
        }
        *value = best;
        return true;
    } catch (const std::exception &) {  // bad_alloc, or a length beyond any allocation
        return false;
    }
}
