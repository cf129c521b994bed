// SPDX-License-Identifier: BSD-3-Clause
// The change-date law and intervals under the fuzz target, over extreme
// (v, xi, phi). What must hold whatever the input:
//   - argmax_cdf is in [0, 1] and does not fall as v rises (beyond 1e-12);
//   - argmax_quantile inverts it: the CDF a little below the quantile is
//     at most p, a little above at least p;
//   - change_date_interval holds its change (lower <= change <= upper)
//     whenever it is defined, for segment fits made up or refitted from data.
#include <cmath>
#include <cstdio>
#include <vector>

#include "fuzz_input.h"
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
    const segment_fit before = refit_segment(x.data(), Y.data(), nullptr, M, N, 0, change,
                                             nullptr, nullptr);
    const segment_fit after = refit_segment(x.data(), Y.data(), nullptr, M, N, change, M,
                                            nullptr, nullptr);
    check_interval(change, before, after, lvl);
}
