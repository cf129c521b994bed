// SPDX-License-Identifier: BSD-3-Clause
#include "inference/covariance.h"

#include <cmath>
#include <cstddef>

long_run_covariance segment_long_run_covariance(const double *Y, const double *residuals,
                                                const unsigned char *used, int M, int N,
                                                int start, int stop, int rank,
                                                const covariance_options &options)
{
    // Placeholder until the estimators land: the ols form for every kind.
    const std::size_t rows = M > 0 ? static_cast<std::size_t>(M) : 0;
    const std::size_t n = N > 0 ? static_cast<std::size_t>(N) : 0;
    long_run_covariance c;
    c.omega.assign(n * n, 0.0);
    c.moments.assign(n * n, 0.0);
    double rss = 0.0;
    long count = 0;
    for (int m = start; m < stop; ++m) {
        const std::size_t r = static_cast<std::size_t>(m);
        if (used && !used[r])
            continue;
        ++count;
        rss += residuals[r] * residuals[r];
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = 0; b < n; ++b)
                c.moments[a + n * b] += Y[r + rows * a] * Y[r + rows * b];
    }
    const double divisor = options.ml_divisor ? static_cast<double>(count)
                                              : static_cast<double>(count - rank);
    c.defined = count > rank && divisor > 0.0;
    const double s2 = c.defined ? rss / divisor : std::nan("");
    for (std::size_t k = 0; k < n * n; ++k) {
        c.moments[k] = count > 0 ? c.moments[k] / static_cast<double>(count) : std::nan("");
        c.omega[k] = s2 * c.moments[k];
    }
    return c;
}
