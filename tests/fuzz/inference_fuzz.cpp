// SPDX-License-Identifier: BSD-3-Clause
// The change-date law and intervals under the fuzz target, over extreme
// (v, xi, phi). What must hold whatever the input:
//   - argmax_cdf is in [0, 1] and does not fall as v rises (beyond 1e-12);
//   - argmax_quantile inverts it: the CDF a little below the quantile is
//     at most p, a little above at least p;
//   - change_date_interval holds its change (lower <= change <= upper)
//     whenever it is defined, for segment fits made up or refitted from data;
//   - segment_long_run_covariance of those refitted segments (every kind,
//     kernel, bandwidth and prewhitening) ends within one stop query a lag,
//     is finite with no negative variance beyond rounding wherever it says
//     it is defined, and the general interval built on it holds its change.
#include <cmath>
#include <cstdio>
#include <vector>

#include "fuzz_input.h"
#include "inference/covariance.h"
#include "inference/inference.h"

using namespace fuzz;

namespace {

// A positive value anywhere from 2^-1000 to 2^1000, mostly within 2^+-60.
double positive(FuzzedDataProvider &in)
{
    const double mantissa = in.ConsumeIntegralInRange<int>(1, 64) / 8.0;
    const int e = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-60, 60)
                                   : in.ConsumeIntegralInRange<int>(-1000, 1000);
    return std::ldexp(mantissa, e);
}

double signed_position(FuzzedDataProvider &in)
{
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
        return 0.0;
    const double v = positive(in);
    return in.ConsumeBool() ? v : -v;
}

double probability(FuzzedDataProvider &in)
{
    static const double table[] = {0.5, 0.025, 0.975, 0.005, 0.995, 1e-12, 1.0 - 1e-12, 0.25};
    const int pick = in.ConsumeIntegralInRange<int>(0, 8);
    if (pick < 8)
        return table[pick];
    return in.ConsumeIntegralInRange<int>(1, 65535) / 65536.0;
}

double level(FuzzedDataProvider &in)
{
    static const double table[] = {0.95, 0.5, 0.9, 0.99, 1e-6, 1.0 - 1e-9};
    const int pick = in.ConsumeIntegralInRange<int>(0, 6);
    if (pick < 6)
        return table[pick];
    return in.ConsumeIntegralInRange<int>(1, 65535) / 65536.0;
}

void check_cdf_value(double c, double v, double xi, double phi)
{
    if (!(c >= 0.0 && c <= 1.0)) {
        std::printf("argmax_cdf(%.17g, xi %.17g, phi %.17g) = %.17g\n", v, xi, phi, c);
        finding("argmax_cdf outside [0, 1]");
    }
}

void check_interval(double change, const segment_fit &before, const segment_fit &after,
                    double lvl)
{
    const change_interval ci = change_date_interval(change, before, after, lvl);
    if (std::isnan(ci.lower) && std::isnan(ci.upper))
        return;
    if (!(ci.lower <= change && change <= ci.upper)) {
        std::printf("change %.17g, interval [%.17g, %.17g], xi %.17g, phi %.17g, level %.17g\n",
                    change, ci.lower, ci.upper, ci.xi, ci.phi, lvl);
        finding("change_date_interval does not hold its change");
    }
}

covariance_options covariance_choice(FuzzedDataProvider &in)
{
    static const covariance_kind kinds[] = {covariance_kind::ols, covariance_kind::hc0,
                                            covariance_kind::hc1, covariance_kind::hac};
    static const hac_kernel kernels[] = {hac_kernel::quadratic_spectral, hac_kernel::bartlett,
                                         hac_kernel::parzen};
    covariance_options o;
    o.kind = kinds[in.ConsumeIntegralInRange<int>(0, 3)];
    o.kernel = kernels[in.ConsumeIntegralInRange<int>(0, 2)];
    o.bandwidth = in.ConsumeBool() ? 0.0 : positive(in);
    o.prewhite = in.ConsumeBool();
    o.ml_divisor = in.ConsumeBool();
    o.adjust = in.ConsumeBool();
    return o;
}

// A covariance that says it is defined is finite, its variances are not
// negative beyond rounding, and the interval on it holds its change.
void check_covariances(FuzzedDataProvider &in, const std::vector<double> &Y,
                       const std::vector<double> &residuals, int M, int N, int change,
                       const segment_fit &before, const segment_fit &after, double lvl)
{
    covariance_options o = covariance_choice(in);
    const std::size_t n = static_cast<std::size_t>(N);
    long_run_covariance side[2];
    const int from[2] = {0, change}, to[2] = {change, M};
    const int rank[2] = {before.rank, after.rank};
    for (int k = 0; k < 2; ++k) {
        // Once a lag, and a segment has fewer lags than rows.
        stop_after limit{static_cast<long long>(M) + 2};
        o.stop = limit.query();
        side[k] = segment_long_run_covariance(Y.data(), residuals.data(), nullptr, M, N,
                                              from[k], to[k], rank[k], o);
        if (limit.fired)
            finding("segment_long_run_covariance asked the stop query more than once a lag");
        const long_run_covariance &c = side[k];
        if (!c.defined)
            continue;
        if (c.omega.size() != n * n || c.moments.size() != n * n ||
            c.coefficient_covariance.size() != n * n)
            finding("segment_long_run_covariance: a defined covariance of the wrong size");
        for (std::size_t e = 0; e < n * n; ++e)
            if (!std::isfinite(c.omega[e]) || !std::isfinite(c.coefficient_covariance[e]))
                finding("segment_long_run_covariance: a defined covariance that is not finite");
        // Each lag's term is at most the lag-0 one, HC0's: a sum over the
        // segment's lags that should vanish (a bandwidth beyond them all sums
        // x'u = 0) may fall below zero by its rounding. Recolouring after
        // prewhitening scales that rounding by (I - A)^-1: not checked.
        if (o.kind == covariance_kind::hac && o.prewhite)
            continue;
        covariance_options plain;
        plain.kind = covariance_kind::hc0;
        const long_run_covariance hc0 = segment_long_run_covariance(
            Y.data(), residuals.data(), nullptr, M, N, from[k], to[k], rank[k], plain);
        for (std::size_t a = 0; a < n; ++a) {
            const double allowed = 1e-9 * static_cast<double>(M) * std::fabs(hc0.omega[a + n * a]);
            if (c.omega[a + n * a] < -allowed || c.moments[a + n * a] < 0.0) {
                std::printf("kind %d kernel %d bandwidth %.17g prewhite %d: omega(%zu,%zu) %.17g\n",
                            static_cast<int>(o.kind), static_cast<int>(o.kernel), o.bandwidth,
                            o.prewhite ? 1 : 0, a, a, c.omega[a + n * a]);
                finding("segment_long_run_covariance: a negative variance");
            }
        }
    }
    std::vector<double> delta(n);
    for (std::size_t c = 0; c < n; ++c)
        delta[c] = after.coefficients[c] - before.coefficients[c];
    const change_interval ci = general_change_date_interval(
        change, delta, side[0].moments, side[0].omega, side[1].moments, side[1].omega,
        side[0].defined && side[1].defined, lvl);
    if (!std::isnan(ci.lower) && !(ci.lower <= change && change <= ci.upper))
        finding("general_change_date_interval does not hold its change");
}

// A fit of one segment made up from the bytes: coefficients, moments L L',
// a variance that may be zero, tiny, huge or NaN.
segment_fit made_up_fit(FuzzedDataProvider &in, int N)
{
    segment_fit f;
    const std::size_t n = static_cast<std::size_t>(N);
    f.coefficients = values(in, n);
    f.moments = semidefinite(in, n);
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: f.sigma2 = 0.0; break;
    case 1: f.sigma2 = std::nan(""); break;
    default: f.sigma2 = positive(in); break;
    }
    return f;
}

}  // namespace

void fuzz_argmax_law(FuzzedDataProvider &in)
{
    const double xi = positive(in), phi = positive(in);
    const double v = signed_position(in);
    const double further = v + positive(in);
    const double a = argmax_cdf(v, xi, phi), b = argmax_cdf(further, xi, phi);
    check_cdf_value(a, v, xi, phi);
    check_cdf_value(b, further, xi, phi);
    // (NaN is the finding above, when it is not ignored.)
    if (further > v && a >= 0.0 && b <= 1.0 && !(b >= a - 1e-12)) {
        std::printf("argmax_cdf(%.17g) = %.17g > argmax_cdf(%.17g) = %.17g, xi %.17g, phi %.17g\n",
                    v, a, further, b, xi, phi);
        finding("argmax_cdf falls as v rises");
    }
    const double p = probability(in);
    const double q = argmax_quantile(p, xi, phi);
    if (std::isnan(q))
        finding("argmax_quantile is NaN for 0 < p < 1");
    if (!(std::fabs(q) < 1e299))
        return;  // the bisection's own bracket limit: the law is beyond doubles there
    const double w = 4e-12 * (1.0 + 2.0 * std::fabs(q));
    const double below = argmax_cdf(q - w, xi, phi), above = argmax_cdf(q + w, xi, phi);
    if (!(below <= p + 1e-12 && above >= p - 1e-12)) {
        std::printf("p %.17g, quantile %.17g, cdf below %.17g, above %.17g, xi %.17g, phi %.17g\n",
                    p, q, below, above, xi, phi);
        finding("argmax_quantile does not invert argmax_cdf");
    }
}

void fuzz_change_interval(FuzzedDataProvider &in)
{
    const double lvl = level(in);
    if (in.ConsumeBool()) {
        const int N = in.ConsumeIntegralInRange<int>(1, 3);
        const segment_fit before = made_up_fit(in, N), after = made_up_fit(in, N);
        check_interval(in.ConsumeIntegralInRange<int>(0, 100000), before, after, lvl);
        return;
    }
    // Refitted from data: the segments a break fit would hand over.
    const int M = in.ConsumeIntegralInRange<int>(2, 16);
    const int N = in.ConsumeIntegralInRange<int>(1, 3);
    const std::size_t rows = static_cast<std::size_t>(M);
    const bool moderate = in.ConsumeBool();
    std::vector<double> x = values(in, rows, moderate);
    std::vector<double> Y = values(in, rows * static_cast<std::size_t>(N), moderate);
    if (in.ConsumeBool())
        for (std::size_t m = 0; m < rows; ++m)
            Y[m] = 1.0;
    const int change = in.ConsumeIntegralInRange<int>(1, M - 1);
    // A step in the mean, so that the law is defined more often than not.
    const double step = moderate_value(in);
    for (std::size_t m = static_cast<std::size_t>(change); m < rows; ++m)
        x[m] += step;
    std::vector<double> residuals(rows, 0.0);
    const segment_fit before = refit_segment(x.data(), Y.data(), nullptr, M, N, 0, change,
                                             nullptr, residuals.data());
    const segment_fit after = refit_segment(x.data(), Y.data(), nullptr, M, N, change, M,
                                            nullptr, residuals.data());
    check_interval(change, before, after, lvl);
    check_covariances(in, Y, residuals, M, N, change, before, after, lvl);
}
