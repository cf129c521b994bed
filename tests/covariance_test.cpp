// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "inference/covariance.h"
#include "inference/inference.h"
#include "problems.h"

#ifndef PLOVEN_FIXTURES
#error "PLOVEN_FIXTURES must name the folder of the test fixtures"
#endif

namespace {

// One reference covariance of tools/sandwich_fixtures.R: what was asked
// for, and sandwich's answer (N x N, read row by row).
struct reference {
    covariance_options options;
    std::string label;
    double bandwidth_used = 0.0;
    std::vector<double> covariance;  // column-major
};

struct fixture_segment {
    std::string name;
    int rows = 0;
    std::vector<reference> references;
};

// The segments of one series, whose rows are concatenated into x and Y.
struct fixture_series {
    int M = 0, N = 0;
    std::vector<double> x, Y;
    std::vector<fixture_segment> segments;
};

covariance_options parse_options(const std::string &kind, const std::string &kernel,
                                 double bandwidth, int prewhite, int adjust)
{
    covariance_options o;
    o.kind = kind == "hc0" ? covariance_kind::hc0
             : kind == "hc1" ? covariance_kind::hc1 : covariance_kind::hac;
    o.kernel = kernel == "bartlett" ? hac_kernel::bartlett
               : kernel == "parzen" ? hac_kernel::parzen : hac_kernel::quadratic_spectral;
    o.bandwidth = bandwidth;
    o.prewhite = prewhite != 0;
    o.adjust = adjust != 0;
    return o;
}

bool read_series(const std::string &path, fixture_series &series)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::vector<std::vector<double>> rows;  // y, x_1..x_N
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string head;
        words >> head;
        if (head == "segment") {
            fixture_segment s;
            int columns = 0;
            words >> s.name >> s.rows >> columns;
            series.N = columns;
            for (int i = 0; i < s.rows && std::getline(in, line); ++i) {
                std::istringstream values(line);
                std::vector<double> row(static_cast<std::size_t>(columns) + 1);
                for (double &v : row)
                    values >> v;
                rows.push_back(row);
            }
            series.segments.push_back(s);
        } else if (head == "covariance" && !series.segments.empty()) {
            std::string kind, kernel;
            double bandwidth = 0.0;
            int prewhite = 0, adjust = 0;
            reference r;
            words >> kind >> kernel >> bandwidth >> prewhite >> adjust >> r.bandwidth_used;
            r.options = parse_options(kind, kernel, bandwidth, prewhite, adjust);
            r.label = line;
            const std::size_t n = static_cast<std::size_t>(series.N);
            r.covariance.assign(n * n, 0.0);
            for (std::size_t i = 0; i < n && std::getline(in, line); ++i) {
                std::istringstream values(line);
                for (std::size_t j = 0; j < n; ++j)
                    values >> r.covariance[i + n * j];
            }
            series.segments.back().references.push_back(r);
        }
    }
    series.M = static_cast<int>(rows.size());
    const std::size_t M = rows.size(), N = static_cast<std::size_t>(series.N);
    series.x.resize(M);
    series.Y.resize(M * N);
    for (std::size_t m = 0; m < M; ++m) {
        series.x[m] = rows[m][0];
        for (std::size_t c = 0; c < N; ++c)
            series.Y[m + M * c] = rows[m][c + 1];
    }
    return M > 0 && !series.segments.empty();
}

// max |a - b| / max |b|, element-wise against the largest reference entry.
double relative_difference(const std::vector<double> &a, const std::vector<double> &b)
{
    double scale = 0.0, worst = 0.0;
    for (double v : b)
        scale = std::max(scale, std::fabs(v));
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    return std::isfinite(worst) ? worst / scale : HUGE_VAL;
}

class SandwichFixture : public ::testing::TestWithParam<const char *> {};

// Every segment of the series is refitted inside the whole series (so
// start and stop are exercised), and each estimator of the fixture is
// compared with sandwich's answer: HC0, HC1, NeweyWest with lag 4, with and
// without prewhitening, kernHAC's defaults and without prewhitening, Parzen
// with a fixed and with Andrews' bandwidth, Bartlett with Andrews'.
TEST_P(SandwichFixture, AgreesWithSandwich)
{
    fixture_series s;
    ASSERT_TRUE(read_series(std::string(PLOVEN_FIXTURES) + "/" + GetParam(), s)) << GetParam();
    std::vector<double> residuals(static_cast<std::size_t>(s.M), 0.0);
    double worst = 0.0, worst_bandwidth = 0.0;
    int start = 0, compared = 0;
    for (const fixture_segment &segment : s.segments) {
        const int stop = start + segment.rows;
        const segment_fit f = refit_segment(s.x.data(), s.Y.data(), nullptr, s.M, s.N, start,
                                            stop, nullptr, residuals.data());
        ASSERT_EQ(f.rank, s.N) << segment.name;
        for (const reference &r : segment.references) {
            const long_run_covariance c = segment_long_run_covariance(
                s.Y.data(), residuals.data(), nullptr, s.M, s.N, start, stop, f.rank, r.options);
            ASSERT_TRUE(c.defined) << segment.name << ": " << r.label;
            const double d = relative_difference(c.coefficient_covariance, r.covariance);
            EXPECT_LE(d, 1e-8) << segment.name << ": " << r.label;
            worst = std::max(worst, d);
            if (r.options.kind == covariance_kind::hac) {
                const double b = std::fabs(c.bandwidth - r.bandwidth_used) / r.bandwidth_used;
                EXPECT_LE(b, 1e-8) << segment.name << ": " << r.label;
                worst_bandwidth = std::max(worst_bandwidth, b);
            }
            ++compared;
        }
        start = stop;
    }
    EXPECT_EQ(compared, 9 * static_cast<int>(s.segments.size()));
    std::printf("%s: %d covariances, largest relative difference %.3g (bandwidths %.3g)\n",
                GetParam(), compared, worst, worst_bandwidth);
}

INSTANTIATE_TEST_SUITE_P(Series, SandwichFixture,
                         ::testing::Values("sandwich_demo.txt", "sandwich_nile.txt",
                                           "sandwich_ar1.txt"));

// An AR(1) series y_t = rho y_{t-1} + e_t, unit innovations, has spectral
// density at zero 1/(2 pi (1 - rho)^2): the long-run variance of an
// intercept-only regression's v_t = y_t - mean is 1/(1 - rho)^2 = 4 for
// rho = 0.5. The defaults (quadratic spectral kernel, Andrews' bandwidth,
// prewhitening) must find it on average within the Monte Carlo error.
TEST(LongRunVariance, Ar1SeriesWithinMonteCarloError)
{
    const int series = 300, M = 600;
    const double rho = 0.5, truth = 1.0 / ((1.0 - rho) * (1.0 - rho));
    std::vector<double> x(M), Y(M, 1.0), residuals(M);
    covariance_options o;
    o.kind = covariance_kind::hac;
    double sum = 0.0, sum2 = 0.0;
    for (int k = 0; k < series; ++k) {
        test_rng rng(1000 + static_cast<std::uint64_t>(k));
        double y = rng.normal() / std::sqrt(1.0 - rho * rho);  // stationary start
        for (int m = 0; m < M; ++m) {
            x[m] = y;
            y = rho * y + rng.normal();
        }
        const segment_fit f = refit_segment(x.data(), Y.data(), nullptr, M, 1, 0, M, nullptr,
                                            residuals.data());
        const long_run_covariance c =
            segment_long_run_covariance(Y.data(), residuals.data(), nullptr, M, 1, 0, M, 1, o);
        ASSERT_TRUE(c.defined);
        sum += c.omega[0];
        sum2 += c.omega[0] * c.omega[0];
    }
    const double mean = sum / series;
    const double error = std::sqrt((sum2 / series - mean * mean) / (series - 1));
    std::printf("AR(1), rho = %.1f: mean long-run variance %.4f over %d series of %d "
                "(truth %.4f, Monte Carlo error %.4f)\n",
                rho, mean, series, M, truth, error);
    EXPECT_LE(std::fabs(mean - truth), 3.0 * error);
}

// A small regression with an intercept and AR(1) errors, rows [0, M).
struct regression {
    int M = 0, N = 2;
    std::vector<double> x, Y, residuals;
    segment_fit fit;
};

regression make_regression(int M, std::uint64_t seed)
{
    regression r;
    r.M = M;
    test_rng rng(seed);
    r.x.resize(M);
    r.Y.resize(static_cast<std::size_t>(M) * 2);
    double e = 0.0;
    for (int m = 0; m < M; ++m) {
        e = 0.5 * e + rng.normal();
        r.Y[m] = 1.0;
        r.Y[m + M] = rng.normal();
        r.x[m] = 1.0 + 0.5 * r.Y[m + M] + e;
    }
    r.residuals.resize(M);
    r.fit = refit_segment(r.x.data(), r.Y.data(), nullptr, M, 2, 0, M, nullptr,
                          r.residuals.data());
    return r;
}

covariance_options with_kind(covariance_kind kind, bool prewhite = true)
{
    covariance_options o;
    o.kind = kind;
    o.prewhite = prewhite;
    return o;
}

// ols is s2 Q to the last bit, for both divisors, with the moments
// refit_segment reports, and its coefficient covariance has refit_segment's
// standard errors on its diagonal.
TEST(Ols, IsTheErrorVarianceTimesTheMoments)
{
    const regression r = make_regression(50, 3);
    double rss = 0.0;
    for (double e : r.residuals)
        rss += e * e;
    for (bool ml : {false, true}) {
        covariance_options o;
        o.ml_divisor = ml;
        const long_run_covariance c = segment_long_run_covariance(
            r.Y.data(), r.residuals.data(), nullptr, r.M, 2, 0, r.M, 2, o);
        ASSERT_TRUE(c.defined);
        const double s2 = rss / (ml ? 50.0 : 48.0);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(c.moments[k], r.fit.moments[k]) << k;
            EXPECT_EQ(c.omega[k], s2 * c.moments[k]) << k;
        }
        for (std::size_t k = 0; k < 2; ++k) {
            const double se = r.fit.standard_errors[k] * std::sqrt(ml ? 48.0 / 50.0 : 1.0);
            EXPECT_NEAR(std::sqrt(c.coefficient_covariance[k * 3]), se, 1e-12 * se) << k;
        }
    }
}

// Rows left out by `used` are skipped and their neighbours taken as
// consecutive: the same bits as the compacted segment, at an offset.
TEST(Hac, UnusedRowsAreLeftOut)
{
    const regression r = make_regression(80, 7);
    const int M = 110, start = 5;
    std::vector<double> Y(static_cast<std::size_t>(M) * 2, 1e300), u(M, -1e300);
    std::vector<unsigned char> used(M, 0);
    int stop = start, i = 0;
    for (int m = start; m < M && i < r.M; ++m) {
        stop = m + 3;  // an unused row or two inside the range after the last
        if (m % 6 == 0)
            continue;
        used[m] = 1;
        Y[m] = r.Y[i];
        Y[m + M] = r.Y[i + r.M];
        u[m] = r.residuals[i];
        ++i;
    }
    ASSERT_EQ(i, r.M);
    for (bool prewhite : {false, true}) {
        const covariance_options o = with_kind(covariance_kind::hac, prewhite);
        const long_run_covariance a = segment_long_run_covariance(
            r.Y.data(), r.residuals.data(), nullptr, r.M, 2, 0, r.M, 2, o);
        const long_run_covariance b =
            segment_long_run_covariance(Y.data(), u.data(), used.data(), M, 2, start, stop, 2, o);
        ASSERT_TRUE(a.defined && b.defined);
        EXPECT_EQ(a.bandwidth, b.bandwidth);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(a.omega[k], b.omega[k]);
            EXPECT_EQ(a.coefficient_covariance[k], b.coefficient_covariance[k]);
        }
    }
}

bool asks_to_stop(void *) { return true; }

// Where no covariance exists, every kind says so and returns NaN, never a
// number: a singular Q (a repeated or a zero column), too few rows (for
// prewhitening, one more), a rank below N, a residual that is not finite,
// a range outside the sample, or a stop request during the lag sum.
TEST(Covariance, UndefinedWhereItCannotBeFormed)
{
    const regression r = make_regression(40, 11);
    struct undefined_case {
        const char *what;
        int rows, rank, start, stop;
        bool repeat_column, zero_column, bad_residual, stop_asked;
        std::vector<covariance_kind> kinds;
        bool prewhite;
    };
    const std::vector<covariance_kind> every = {covariance_kind::ols, covariance_kind::hc0,
                                                covariance_kind::hc1, covariance_kind::hac};
    const std::vector<undefined_case> cases = {
        {"repeated column", 40, 2, 0, 40, true, false, false, false, every, true},
        {"zero column", 40, 2, 0, 40, false, true, false, false, every, false},
        {"N rows", 40, 2, 10, 12, false, false, false, false, every, false},
        {"N + 1 rows, prewhitened", 40, 2, 10, 13, false, false, false, false,
         {covariance_kind::hac}, true},
        {"rank below N", 40, 1, 0, 40, false, false, false, false, every, true},
        {"NaN residual", 40, 2, 0, 40, false, false, true, false, every, true},
        {"stop past the sample", 40, 2, 0, 41, false, false, false, false, every, true},
        {"start before it", 40, 2, -1, 40, false, false, false, false, every, true},
        {"stop requested", 40, 2, 0, 40, false, false, false, true, {covariance_kind::hac}, false},
    };
    for (const undefined_case &t : cases) {
        std::vector<double> Y = r.Y, u = r.residuals;
        if (t.repeat_column)
            std::copy(Y.begin() + 40, Y.end(), Y.begin());
        if (t.zero_column)
            std::fill(Y.begin() + 40, Y.end(), 0.0);
        if (t.bad_residual)
            u[17] = std::nan("");
        for (covariance_kind kind : t.kinds) {
            covariance_options o = with_kind(kind, t.prewhite);
            o.bandwidth = t.stop_asked ? 10.0 : 0.0;
            if (t.stop_asked)
                o.stop = stop_query{asks_to_stop, nullptr};
            const long_run_covariance c = segment_long_run_covariance(
                Y.data(), u.data(), nullptr, t.rows, 2, t.start, t.stop, t.rank, o);
            EXPECT_FALSE(c.defined) << t.what << ", kind " << static_cast<int>(kind);
            EXPECT_EQ(c.stopped, t.stop_asked) << t.what;
            for (std::size_t k = 0; k < 4; ++k) {
                EXPECT_TRUE(std::isnan(c.omega[k])) << t.what;
                EXPECT_TRUE(std::isnan(c.coefficient_covariance[k])) << t.what;
            }
        }
    }
    // One row more than the two row counts above is enough (with a fixed
    // bandwidth: Andrews' needs AR(1) fits with residuals left).
    for (int rows : {3, 4}) {
        covariance_options o = with_kind(covariance_kind::hac, rows == 4);
        o.bandwidth = 2.0;
        const long_run_covariance c = segment_long_run_covariance(
            r.Y.data(), r.residuals.data(), nullptr, 40, 2, 10, 10 + rows, 2, o);
        EXPECT_TRUE(c.defined) << rows << " rows";
    }
}

}  // namespace
