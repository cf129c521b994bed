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

}  // namespace
