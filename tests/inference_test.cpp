// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <cmath>
#include <vector>

#include "inference/inference.h"
#include "kernels/gaussj.h"
#include "problems.h"

namespace {

const double pi = 3.14159265358979323846;

double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// Least squares through the normal equations and Gauss-Jordan, which also
// leaves (X'X)^{-1} behind for the standard errors.
TEST(Refit, AgreesWithNormalEquations)
{
    const int M = 60, N = 3, start = 7, stop = 49;
    test_rng rng(5);
    std::vector<double> x(M), Y(M * N);
    std::vector<unsigned char> used(M, 1);
    used[10] = used[30] = 0;
    for (int m = 0; m < M; ++m) {
        Y[m] = 1.0;
        Y[m + M] = rng.normal();
        Y[m + 2 * M] = 10.0 + rng.normal();
        x[m] = 2.0 - Y[m + M] + 0.5 * Y[m + 2 * M] + 0.3 * rng.normal();
    }
    std::vector<double> A(N * N, 0.0), b(N, 0.0);
    int k = 0;
    for (int m = start; m < stop; ++m) {
        if (!used[m])
            continue;
        ++k;
        for (int c = 0; c < N; ++c) {
            b[c] += Y[m + M * c] * x[m];
            for (int t = 0; t < N; ++t)
                A[c * N + t] += Y[m + M * c] * Y[m + M * t];
        }
    }
    gaussj(A.data(), N, b.data(), 1);
    std::vector<double> fitted(M, -1.0), residuals(M, -1.0);
    const segment_fit f = refit_segment(x.data(), Y.data(), used.data(), M, N,
                                        start, stop, fitted.data(), residuals.data());
    double rss = 0.0;
    for (int m = start; m < stop; ++m) {
        if (!used[m])
            continue;
        double fit = 0.0;
        for (int c = 0; c < N; ++c)
            fit += Y[m + M * c] * b[c];
        rss += (x[m] - fit) * (x[m] - fit);
        EXPECT_NEAR(fitted[m], fit, 1e-11);
        EXPECT_NEAR(residuals[m], x[m] - fit, 1e-11);
    }
    EXPECT_EQ(f.used, k);
    EXPECT_EQ(f.rank, N);
    EXPECT_NEAR(f.rss, rss, 1e-11 * rss);
    EXPECT_NEAR(f.sigma2, rss / (k - N), 1e-11 * rss);
    for (int c = 0; c < N; ++c) {
        EXPECT_NEAR(f.coefficients[c], b[c], 1e-9 * (1.0 + std::fabs(b[c])));
        EXPECT_NEAR(f.standard_errors[c], std::sqrt(f.sigma2 * A[c * N + c]),
                    1e-9 * f.standard_errors[c]);
    }
    EXPECT_TRUE(std::isnan(fitted[10]) && std::isnan(residuals[30]));
    EXPECT_EQ(fitted[start - 1], -1.0);  // outside the segment: untouched
    EXPECT_EQ(fitted[stop], -1.0);
}

// x = (1, 2, 3, 5) on an intercept and a copy of it: the copy is dropped.
TEST(Refit, DependentColumnIsDroppedWithNaNStandardError)
{
    const std::vector<double> x = {1, 2, 3, 5}, Y = {1, 1, 1, 1, 1, 1, 1, 1};
    const segment_fit f =
        refit_segment(x.data(), Y.data(), nullptr, 4, 2, 0, 4, nullptr, nullptr);
    EXPECT_EQ(f.rank, 1);
    EXPECT_DOUBLE_EQ(f.coefficients[0], 2.75);
    EXPECT_EQ(f.coefficients[1], 0.0);
    EXPECT_DOUBLE_EQ(f.rss, 1.75 * 1.75 + 0.75 * 0.75 + 0.25 * 0.25 + 2.25 * 2.25);
    EXPECT_NEAR(f.standard_errors[0], std::sqrt(f.rss / 3.0 / 4.0), 1e-15);
    EXPECT_TRUE(std::isnan(f.standard_errors[1]));
}

// By hand: n = 100, N = 2, m = 1, RSS = 50: p = 2*2 + 1 + 1 = 6 and
// q = 5; log(0.5) = -0.693147..., log(100) = 4.605170...; AIC =
// 100 (1.837877 - 0.693147 + 1) + 12 = 226.472989 (BIC's fit term, 2p in
// place of p log n).
TEST(Criteria, BicLwzAndAicByHand)
{
    EXPECT_NEAR(aic(50.0, 100, 2, 1), 226.47298858494, 1e-9);
    EXPECT_NEAR(bic(50.0, 100, 2, 1),
                100.0 * (1.8378770664093453 - 0.6931471805599453 + 1.0) +
                    6.0 * 4.605170185988092,
                1e-10);
    EXPECT_NEAR(lwz(50.0, 100, 2, 1),
                std::log(50.0 / 95.0) + 0.05 * 0.299 * std::pow(4.605170185988092, 2.1),
                1e-12);
    EXPECT_TRUE(std::isnan(lwz(1.0, 5, 2, 1)));  // no degrees of freedom left
}

// Equal sides: the law is symmetric, with the known closed form
// P(argmax <= x) = 1 + sqrt(x/(2 pi)) e^{-x/8} - (x + 5)/2 Phi(-sqrt(x)/2)
//                  + (3/2) e^x Phi(-3 sqrt(x)/2),  x > 0.
TEST(ChangeDate, SymmetricLawHasItsClosedForm)
{
    for (double v : {0.01, 0.3, 1.0, 4.0, 12.0, 30.0}) {
        const double g = 1.0 + std::sqrt(v / (2 * pi)) * std::exp(-v / 8) -
                         (v + 5) / 2 * normal_cdf(-std::sqrt(v) / 2) +
                         1.5 * std::exp(v) * normal_cdf(-1.5 * std::sqrt(v));
        EXPECT_NEAR(argmax_cdf(v, 1.0, 1.0), g, 1e-12) << v;
        EXPECT_NEAR(argmax_cdf(-v, 1.0, 1.0), 1.0 - g, 1e-12) << v;
    }
    // The classical 95 % point of the symmetric law.
    EXPECT_NEAR(argmax_quantile(0.975, 1.0, 1.0), 11.03, 0.01);
}

// Unequal sides: a distribution function (monotone from 0 to 1), with mass
// xi/(xi + phi) on the left (the left supremum, exponential with rate 1,
// beats the right one, rate xi/phi), and quantiles that invert it.
TEST(ChangeDate, LawIsADistributionForUnequalSides)
{
    const double sides[][2] = {{1, 1}, {2, 0.5}, {0.5, 3}, {3, 8}, {40, 1}, {0.02, 0.05}};
    for (const auto &s : sides) {
        SCOPED_TRACE(testing::Message() << "xi=" << s[0] << " phi=" << s[1]);
        const double xi = s[0], phi = s[1];
        EXPECT_NEAR(argmax_cdf(-1e-300, xi, phi), xi / (xi + phi), 1e-12);
        EXPECT_NEAR(argmax_cdf(1e-300, xi, phi), xi / (xi + phi), 1e-12);
        double previous = 0.0;
        for (double v = -400.0; v <= 400.0; v += 0.25) {
            const double g = argmax_cdf(v * (v < 0 ? 1.0 : phi / (xi * xi)), xi, phi);
            EXPECT_GE(g, previous - 1e-13) << v;
            previous = g;
        }
        EXPECT_LT(argmax_cdf(-400.0, xi, phi), 1e-12);
        EXPECT_GT(argmax_cdf(400.0 * phi / (xi * xi), xi, phi), 1.0 - 1e-12);
        for (double p : {0.025, 0.5, 0.975})
            EXPECT_NEAR(argmax_cdf(argmax_quantile(p, xi, phi), xi, phi), p, 1e-9);
    }
}

// A distribution function for every xi, phi > 0, however lopsided: in
// [0, 1], never falling as v grows, both sides meeting at xi/(xi + phi),
// with quantiles that invert it. The grid covers each side's own scale (1
// on the left, phi/xi^2 on the right) and both tails out to 1e300. A tiny
// xi with a huge phi once gave 2 or 8, and the far tail fell by 1e-9.
TEST(ChangeDate, LawIsADistributionForExtremeSides)
{
    const double sizes[] = {1e-300, 1e-30, 1e-9, 1e-3, 1.0, 1e3, 1e9, 1e30, 1e300};
    for (double xi : sizes) {
        for (double phi : sizes) {
            SCOPED_TRACE(testing::Message() << "xi=" << xi << " phi=" << phi);
            std::vector<double> v;
            const double right_scale = phi / xi / xi;
            for (int k = 0; k <= 800; ++k) {
                v.push_back(-0.05 * k);
                if (std::isfinite(right_scale * k))
                    v.push_back(0.05 * k * right_scale);
            }
            for (int k = -300; k <= 300; ++k) {
                v.push_back(std::pow(10.0, k));
                v.push_back(-std::pow(10.0, k));
            }
            std::sort(v.begin(), v.end());
            double previous = 0.0;
            for (double at : v) {
                const double g = argmax_cdf(at, xi, phi);
                ASSERT_TRUE(g >= 0.0 && g <= 1.0) << "v=" << at << " g=" << g;
                ASSERT_GE(g, previous - 1e-15) << "v=" << at;  // a few eps
                previous = g;
            }
            const double share = xi / (xi + phi);
            if (std::isfinite(share)) {
                EXPECT_NEAR(argmax_cdf(-1e-300, xi, phi), share, 1e-15);
                EXPECT_NEAR(argmax_cdf(1e-300 * std::min(1.0, right_scale), xi, phi), share,
                            1e-15);
            }
            // Where the quantile is beyond the double range it is infinite,
            // never NaN.
            for (double p : {0.025, 0.5, 0.975}) {
                const double q = argmax_quantile(p, xi, phi);
                ASSERT_FALSE(std::isnan(q)) << p;
                if (std::isfinite(q)) {
                    EXPECT_NEAR(argmax_cdf(q, xi, phi), p, 1e-9) << p;
                }
            }
        }
    }
}

segment_fit two_moment_segment(double level, double sigma2)
{
    segment_fit f;
    f.coefficients = {level, 0.5};
    f.moments = {1.0, 0.2, 0.2, 2.0};
    f.sigma2 = sigma2;
    return f;
}

// L = delta'Q1 delta / s1: the interval is ~ 1/L wide, so it narrows as the
// jump grows (L ~ jump^2) and widens with the noise (L ~ 1/s).
TEST(ChangeDate, IntervalNarrowsWithTheJumpAndWidensWithTheNoise)
{
    double last = 1e300;
    for (double jump : {0.5, 1.0, 2.0, 4.0}) {
        const change_interval ci = change_date_interval(
            500.0, two_moment_segment(0.0, 1.0), two_moment_segment(jump, 1.0), 0.95);
        EXPECT_LE(ci.lower, 500.0);
        EXPECT_GE(ci.upper, 500.0);
        EXPECT_LT(ci.upper - ci.lower, last) << jump;
        last = ci.upper - ci.lower;
        EXPECT_DOUBLE_EQ(ci.scale, jump * jump);
    }
    last = 0.0;
    for (double noise : {0.25, 1.0, 4.0, 16.0}) {
        const change_interval ci = change_date_interval(
            500.0, two_moment_segment(0.0, noise), two_moment_segment(1.0, noise), 0.95);
        EXPECT_GT(ci.upper - ci.lower, last) << noise;
        last = ci.upper - ci.lower;
    }
    // A noisier segment after the change widens the interval on that side.
    const change_interval even = change_date_interval(
        500.0, two_moment_segment(0.0, 1.0), two_moment_segment(1.0, 1.0), 0.95);
    const change_interval right = change_date_interval(
        500.0, two_moment_segment(0.0, 1.0), two_moment_segment(1.0, 4.0), 0.95);
    EXPECT_EQ(500.0 - even.lower, even.upper - 500.0);
    // k0 = k - argmax: the far right tail moves the lower end out, and the
    // mass it takes from the left side brings the upper end in.
    EXPECT_LT(right.lower, even.lower);
    EXPECT_LT(right.upper, even.upper);
    // A higher level, a wider interval; no residual freedom, no interval.
    const change_interval wide = change_date_interval(
        500.0, two_moment_segment(0.0, 1.0), two_moment_segment(1.0, 1.0), 0.99);
    EXPECT_LT(wide.lower, even.lower);
    EXPECT_TRUE(std::isnan(change_date_interval(500.0, two_moment_segment(0.0, 1.0),
                                                two_moment_segment(1.0, NAN), 0.95)
                               .lower));
}

// Five rows, the change at row 2 after a noisy pair and before three quiet
// rows: the law puts nearly all its mass on one side, both quantiles have
// one sign, and the equal-tailed interval was [5, 77], without its change.
// Every interval holds its change; cut to the sample, it says which end
// was cut. Mirrored, the same on the other side.
TEST(ChangeDate, EveryIntervalHoldsItsChange)
{
    const std::vector<double> ones(5, 1.0);
    const std::vector<double> forward = {-3.0, 5.0, 2.0, 2.1, 1.9};
    const std::vector<double> mirrored(forward.rbegin(), forward.rend());
    for (int side = 0; side < 2; ++side) {
        const std::vector<double> &x = side == 0 ? forward : mirrored;
        const int change = side == 0 ? 2 : 3;
        const segment_fit before = refit_segment(x.data(), ones.data(), nullptr, 5, 1, 0,
                                                 change, nullptr, nullptr);
        const segment_fit after = refit_segment(x.data(), ones.data(), nullptr, 5, 1, change,
                                                5, nullptr, nullptr);
        for (double level : {0.5, 0.9, 0.95, 0.99}) {
            SCOPED_TRACE(testing::Message() << "side " << side << " level " << level);
            change_interval ci = change_date_interval(change, before, after, level);
            EXPECT_LE(ci.lower, change);
            EXPECT_GE(ci.upper, change);
            EXPECT_EQ(side == 0 ? ci.lower : ci.upper, change);  // the widened end
            EXPECT_GT(ci.upper - ci.lower, 2.0);
            cut_to_sample(ci, 1.0, 4.0);
            EXPECT_EQ(ci.lower_cut, side == 1);
            EXPECT_EQ(ci.upper_cut, side == 0);
            EXPECT_EQ(side == 0 ? ci.upper : ci.lower, side == 0 ? 4.0 : 1.0);
        }
    }
    // An undefined interval stays undefined and uncut.
    change_interval none;
    none.lower = none.upper = NAN;
    cut_to_sample(none, 1.0, 4.0);
    EXPECT_TRUE(std::isnan(none.lower) && !none.lower_cut && !none.upper_cut);
}

}  // namespace

namespace {

segment_fit side(std::vector<double> coefficients, std::vector<double> moments, double sigma2)
{
    segment_fit f;
    f.coefficients = std::move(coefficients);
    f.moments = std::move(moments);
    f.sigma2 = sigma2;
    return f;
}

std::vector<double> times(double s, std::vector<double> Q)
{
    for (double &q : Q)
        q *= s;
    return Q;
}

}  // namespace

// With Omega_i = s_i Q_i the general law is the ols one: the same ends, and
// L, xi, phi up to the rounding of their ratios.
TEST(ChangeDate, GeneralFormReducesToTheOlsOneWhenOmegaIsSQ)
{
    const std::vector<double> Q1 = {1.0, 0.3, 0.3, 2.0}, Q2 = {1.5, -0.2, -0.2, 0.7};
    const double shifts[][2] = {{0.4, -0.1}, {1.0, 1.0}, {0.05, 0.3}, {2.0, -1.5}};
    for (const auto &d : shifts)
        for (double s1 : {0.5, 1.0, 3.0})
            for (double s2 : {0.2, 1.0, 4.0}) {
                SCOPED_TRACE(testing::Message() << d[0] << " " << d[1] << " " << s1 << " " << s2);
                const segment_fit a = side({0.0, 0.0}, Q1, s1), b = side({d[0], d[1]}, Q2, s2);
                const change_interval old = change_date_interval(150.0, a, b, 0.95);
                const change_interval general = general_change_date_interval(
                    150.0, {d[0], d[1]}, Q1, times(s1, Q1), Q2, times(s2, Q2), true, 0.95);
                EXPECT_EQ(general.lower, old.lower);
                EXPECT_EQ(general.upper, old.upper);
                EXPECT_NEAR(general.scale, old.scale, 1e-14 * old.scale);
                EXPECT_NEAR(general.xi, old.xi, 1e-14 * old.xi);
                EXPECT_NEAR(general.phi, old.phi, 1e-14 * old.phi);
                EXPECT_EQ(general.gap, interval_gap::none);
            }
}

// By hand: N = 1, delta = 2, Q = 1 and Omega = 2 on both sides: L = 4^2 / 8
// = 2, xi = phi = 1, the symmetric law (95 % point 11.03): the interval is
// 100 -+ 11.03 / 2, widened to [94, 106]. Where Omega is not s Q (a
// long-run variance four times the variance, as serial correlation gives)
// it is four times as wide as the ols one.
TEST(ChangeDate, GeneralFormByHand)
{
    const change_interval ci =
        general_change_date_interval(100.0, {2.0}, {1.0}, {2.0}, {1.0}, {2.0}, true, 0.95);
    EXPECT_EQ(ci.scale, 2.0);
    EXPECT_EQ(ci.xi, 1.0);
    EXPECT_EQ(ci.phi, 1.0);
    EXPECT_EQ(ci.lower, 94.0);
    EXPECT_EQ(ci.upper, 106.0);
    const double q = argmax_quantile(0.975, 1.0, 1.0);
    const change_interval wide =
        general_change_date_interval(1000.0, {1.0}, {1.0}, {4.0}, {1.0}, {4.0}, true, 0.95);
    EXPECT_EQ(wide.lower, std::floor(1000.0 - 4.0 * q));
    EXPECT_EQ(wide.upper, std::ceil(1000.0 + 4.0 * q));

    // Undefined laws: both ends NaN, and why.
    struct row {
        std::vector<double> delta, omega1, omega2;
        bool defined;
        interval_gap gap;
    };
    const row rows[] = {{{0.0}, {1.0}, {1.0}, true, interval_gap::no_shift},
                        {{1.0}, {0.0}, {1.0}, true, interval_gap::no_long_run_variance},
                        {{1.0}, {1.0}, {-2.0}, true, interval_gap::no_long_run_variance},
                        {{1.0}, {std::nan("")}, {1.0}, true, interval_gap::no_long_run_variance},
                        {{1.0}, {1.0}, {1.0}, false, interval_gap::covariance_undefined}};
    for (const row &r : rows) {
        const change_interval u = general_change_date_interval(
            50.0, r.delta, {1.0}, r.omega1, {1.0}, r.omega2, r.defined, 0.95);
        EXPECT_TRUE(std::isnan(u.lower) && std::isnan(u.upper));
        EXPECT_EQ(u.gap, r.gap);
    }
    // The ols form names its reasons too.
    EXPECT_EQ(change_date_interval(50.0, side({1.0}, {1.0}, 0.0), side({2.0}, {1.0}, 1.0), 0.95).gap,
              interval_gap::one_side_exact);
    EXPECT_EQ(change_date_interval(50.0, side({1.0}, {1.0}, std::nan("")), side({2.0}, {1.0}, 1.0), 0.95).gap,
              interval_gap::no_residual_df);
}

namespace {

// The interval's ends straight from argmax_quantile, as they were computed
// before the bisection learnt to stop at whole observations: the reference
// the interval must match bit for bit.
struct interval_ends {
    double lower, upper;
    interval_gap gap;
};

interval_ends ends_from_quantiles(double change, double xi, double phi, double scale,
                                  double level)
{
    const double alpha = 1.0 - level;
    const double q_low = argmax_quantile(alpha / 2.0, xi, phi);
    const double q_high = argmax_quantile(1.0 - alpha / 2.0, xi, phi);
    interval_ends e = {std::floor(change - q_high / scale), std::ceil(change - q_low / scale),
                       interval_gap::none};
    if (std::isnan(e.lower) || std::isnan(e.upper))
        return {std::nan(""), std::nan(""), interval_gap::no_quantile};
    if (e.lower > change)
        e.lower = change;
    if (e.upper < change)
        e.upper = change;
    return e;
}

std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Compares against the reference on the law the interval itself reports,
// where the interval got as far as a law (the count of those).
int expect_reference_ends(const change_interval &ci, double change, double level)
{
    if (ci.gap != interval_gap::none && ci.gap != interval_gap::no_quantile)
        return 0;
    const interval_ends e = ends_from_quantiles(change, ci.xi, ci.phi, ci.scale, level);
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << "change=" << change
                                    << " level=" << level << " xi=" << ci.xi
                                    << " phi=" << ci.phi << " scale=" << ci.scale);
    EXPECT_EQ(bits(ci.lower), bits(e.lower)) << ci.lower << " vs " << e.lower;
    EXPECT_EQ(bits(ci.upper), bits(e.upper)) << ci.upper << " vs " << e.upper;
    EXPECT_EQ(ci.gap, e.gap);
    return 1;
}

// N = 1 with delta = 1: L = 1 / w, xi exactly as given, phi = (phi w) / w.
change_interval general_interval(double change, double xi, double phi, double w, double level)
{
    return general_change_date_interval(change, {1.0}, {1.0}, {w}, {xi}, {phi * w}, true,
                                        level);
}

double log_uniform(test_rng &rng, double low_exponent, double high_exponent)
{
    return std::pow(10.0, low_exponent + (high_exponent - low_exponent) * rng.uniform());
}

}  // namespace

// The interval's ends are the quantile formula's to the last bit, though
// its bisection stops as soon as the whole observation is known: over laws
// from balanced to as lopsided as doubles allow, scales that put the root
// at the bracket's lower end 0 or beyond the double range, levels that
// leave no finite quantile, and changes at -0, 0, halves and beyond 2^53.
TEST(ChangeDate, IntervalEndsAreTheQuantileFormulasToTheLastBit)
{
    test_rng rng(2027);
    int compared = 0, finite = 0;
    const auto compare = [&](const change_interval &ci, double change, double level) {
        compared += expect_reference_ends(ci, change, level);
        finite += std::isfinite(ci.lower) && std::isfinite(ci.upper) ? 1 : 0;
    };
    const double changes[] = {57.0, 0.0, -0.0, 57.5, -3.0, 1e6, 1e17};
    const double levels[] = {0.95, 0.9, 0.99, 0.5, 0.999999, 1e-300, 1.0 - 1e-16};
    for (int draw = 0; draw < 3000; ++draw) {
        const bool extreme = draw % 3 == 0;
        const double xi = extreme ? log_uniform(rng, -300, 300) : log_uniform(rng, -2, 2);
        const double phi = extreme ? log_uniform(rng, -300, 300) : log_uniform(rng, -2, 2);
        const double w = draw % 5 == 0 ? log_uniform(rng, -300, 300) : log_uniform(rng, -3, 1);
        const double change = changes[draw % 7];
        const double level = draw % 4 == 0 ? levels[(draw / 4) % 7] : 0.95;
        compare(general_interval(change, xi, phi, w, level), change, level);
    }

    // Scales that put an end within a few ulps of a whole observation, on
    // both sides of it, for either end and either side of the law.
    for (int draw = 0; draw < 200; ++draw) {
        const double xi = log_uniform(rng, -4, 4), phi = log_uniform(rng, -4, 4);
        const double level = draw % 2 == 0 ? 0.95 : 0.9;
        const double alpha = 1.0 - level;
        const double q = argmax_quantile(draw % 4 < 2 ? 1.0 - alpha / 2.0 : alpha / 2.0, xi, phi);
        const double distance = std::floor(1.0 + 40.0 * rng.uniform());  // observations
        const double change = 100.0;
        double w = distance / std::fabs(q);
        for (int k = 0; k < 8; ++k)
            w = std::nextafter(w, 0.0);
        for (int k = 0; k < 16; ++k, w = std::nextafter(w, 1e300))
            compare(general_interval(change, xi, phi, w, level), change, level);
    }

    // The ols form lets infinite and vanishing moments and variances
    // through: xi or L infinite or 0, r NaN.
    const double sizes[] = {1e-300, 1e-9, 1.0, 1e9, 1e300, HUGE_VAL};
    for (double m1 : sizes)
        for (double m2 : sizes)
            for (double s1 : sizes)
                for (double s2 : sizes) {
                    const double change = 57.0, level = 0.95;
                    compare(change_date_interval(change, side({0.0}, {m1}, s1),
                                                 side({1.0}, {m2}, s2), level),
                            change, level);
                }
    // Nearly every draw reaches the law, and most have finite ends.
    EXPECT_GT(compared, 7000);
    EXPECT_GT(finite, 5000);
}
