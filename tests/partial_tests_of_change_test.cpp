// SPDX-License-Identifier: BSD-3-Clause
// The tests for structural change under partial change: p columns Z whose
// coefficients stay fixed beside the q columns X whose coefficients change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/gaussj.h"
#include "partial_change/joint_fit.h"
#include "problems.h"
#include "tests_of_change/change_tests.h"
#include "tests_of_change/null_distributions.h"
#include "tests_of_change/statistics.h"

namespace {

// y = x_t' beta_j + z_t' delta + noise e: X an intercept and q - 1
// standard normal columns, beta starting at 1 and moving by `jump` at each
// break; Z p standard normal columns plus `z_shift` from row `z_from` on
// (a fixed regressor whose level moves: ignored, it fakes a change in the
// intercept).
struct partial_problem {
    int M = 0, q = 0, p = 0;
    std::vector<double> x, X, Z;
};

partial_problem partial_regression(int M, int q, int p, const std::vector<int> &breaks,
                                   double jump, const std::vector<double> &delta,
                                   double z_shift, int z_from, std::uint64_t seed)
{
    test_rng rng(seed);
    partial_problem r;
    r.M = M;
    r.q = q;
    r.p = p;
    r.x.assign(M, 0.0);
    r.X.assign(static_cast<std::size_t>(M) * q, 1.0);
    r.Z.assign(static_cast<std::size_t>(M) * p, 0.0);
    std::vector<double> beta(q, 1.0);
    std::size_t next = 0;
    for (int m = 0; m < M; ++m) {
        if (next < breaks.size() && breaks[next] == m) {
            for (int k = 0; k < q; ++k)
                beta[k] += (next + k) % 2 == 0 ? jump : -jump;
            ++next;
        }
        for (int k = 1; k < q; ++k)
            r.X[m + M * k] = rng.normal();
        for (int k = 0; k < p; ++k)
            r.Z[m + M * k] = rng.normal() + (m >= z_from ? z_shift : 0.0);
        for (int k = 0; k < q; ++k)
            r.x[m] += r.X[m + M * k] * beta[k];
        for (int k = 0; k < p; ++k)
            r.x[m] += r.Z[m + M * k] * delta[k];
        r.x[m] += rng.normal();
    }
    return r;
}

// F(l) computed the long way: the stacked design W = [diag(X_1 ..
// X_{l+1}) Z] over the used rows, (W'W)^-1 and the coefficients by
// Gauss-Jordan, V = s (W'W)^-1 with s = RSS / (n - K) (or RSS / n), R the
// neighbouring differences as a dense matrix, and the formula.
double stacked_ols_f(const partial_problem &d, const std::vector<unsigned char> &used,
                     const std::vector<int> &changes, bool ml)
{
    const int M = d.M, q = d.q, p = d.p, l = static_cast<int>(changes.size());
    const int K = (l + 1) * q + p;
    std::vector<int> segment(M, 0);
    for (int m = 0, j = 0; m < M; ++m) {
        while (j < l && m >= changes[j])
            ++j;
        segment[m] = j;
    }
    std::vector<std::vector<double>> W;
    std::vector<double> y;
    for (int m = 0; m < M; ++m) {
        if (!used.empty() && !used[m])
            continue;
        std::vector<double> row(K, 0.0);
        for (int k = 0; k < q; ++k)
            row[segment[m] * q + k] = d.X[m + M * k];
        for (int k = 0; k < p; ++k)
            row[(l + 1) * q + k] = d.Z[m + M * k];
        W.push_back(row);
        y.push_back(d.x[m]);
    }
    const int n = static_cast<int>(W.size());
    std::vector<double> A(K * K, 0.0), b(K, 0.0);
    for (int t = 0; t < n; ++t)
        for (int a = 0; a < K; ++a) {
            b[a] += W[t][a] * y[t];
            for (int c = 0; c < K; ++c)
                A[a * K + c] += W[t][a] * W[t][c];
        }
    gaussj(A.data(), K, b.data(), 1);
    double rss = 0.0;
    for (int t = 0; t < n; ++t) {
        double e = y[t];
        for (int a = 0; a < K; ++a)
            e -= W[t][a] * b[a];
        rss += e * e;
    }
    const double s = rss / (ml ? n : n - K);
    const int size = l * q;
    std::vector<double> R(size * K, 0.0);  // row-major
    for (int j = 0; j < l; ++j)
        for (int k = 0; k < q; ++k) {
            R[(j * q + k) * K + (j + 1) * q + k] = 1.0;
            R[(j * q + k) * K + j * q + k] = -1.0;
        }
    std::vector<double> RVR(size * size, 0.0), r(size, 0.0);
    for (int i = 0; i < size; ++i) {
        for (int a = 0; a < K; ++a)
            r[i] += R[i * K + a] * b[a];
        for (int j = 0; j < size; ++j)
            for (int a = 0; a < K; ++a)
                for (int c = 0; c < K; ++c)
                    RVR[i * size + j] += R[i * K + a] * s * A[a * K + c] * R[j * K + c];
    }
    std::vector<double> solved = r;
    gaussj(RVR.data(), size, solved.data(), 1);
    double form = 0.0;
    for (int i = 0; i < size; ++i)
        form += r[i] * solved[i];
    return (n - (l + 1.0) * q - p) / (n * static_cast<double>(l)) * form;
}

wald_options pooled_ols(bool ml)
{
    wald_options o;
    o.het_variance = false;
    o.covariance.ml_divisor = ml;
    return o;
}

// The ols F(l) with one pooled variance against the stacked design, for
// one, two and three changes, with unused rows and both divisors.
TEST(PartialWaldF, PooledOlsAgainstTheStackedDesign)
{
    const int M = 150;
    struct row {
        int q, p;
        std::vector<int> changes;
        std::vector<int> unused;
        bool ml;
    };
    const std::vector<row> rows = {{2, 1, {60}, {}, false},
                                   {2, 2, {50, 100}, {7, 51, 149}, false},
                                   {1, 3, {40, 80, 115}, {0, 90}, true},
                                   {3, 2, {45, 110}, {}, true}};
    for (const row &c : rows) {
        SCOPED_TRACE(testing::Message() << "q=" << c.q << " p=" << c.p
                                        << " l=" << c.changes.size() << " ml=" << c.ml);
        const partial_problem d = partial_regression(M, c.q, c.p, {50, 100}, 0.6,
                                                     std::vector<double>(c.p, 0.8), 0.5, 70,
                                                     101 + c.q * 10 + c.p);
        std::vector<unsigned char> used(M, 1);
        for (int m : c.unused)
            used[m] = 0;
        const double want = stacked_ols_f(d, used, c.changes, c.ml);
        const wald_statistic w = partial_wald_f_statistic(
            d.x.data(), d.X.data(), d.Z.data(), used.data(), M, c.q, c.p, c.changes.data(),
            c.changes.size(), pooled_ols(c.ml));
        ASSERT_TRUE(w.defined);
        EXPECT_NEAR(w.value, want, 1e-9 * want);
    }
}

// For every covariance kind, F(l) is the formula on the beta block of the
// joint fit's covariance: the dense R V R' is assembled from its blocks,
// not assumed block diagonal or split by segment.
TEST(PartialWaldF, EveryKindReadsTheJointCovariance)
{
    const int M = 160, q = 2, p = 2;
    const partial_problem d =
        partial_regression(M, q, p, {55, 105}, 0.5, {1.0, -0.5}, 0.0, 0, 131);
    const std::vector<int> changes = {55, 105};
    covariance_options hac;
    hac.kind = covariance_kind::hac;
    hac.kernel = hac_kernel::bartlett;
    hac.bandwidth = 3.0;
    covariance_options hc1, ols;
    hc1.kind = covariance_kind::hc1;
    for (const covariance_options &co : {ols, hc1, hac})
        for (int variant = 0; variant < 4; ++variant) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(co.kind)
                                            << " variant " << variant);
            wald_options o;
            o.covariance = co;
            o.het_variance = variant & 1;
            o.het_regressors = variant & 2;
            joint_covariance_options jo;
            jo.covariance = co;
            jo.het_variance = o.het_variance;
            jo.het_regressors = o.het_regressors;
            const joint_fit f = joint_least_squares(d.x.data(), d.X.data(), d.Z.data(), nullptr,
                                                    M, q, p, changes.data(), changes.size(), &jo,
                                                    false);
            ASSERT_TRUE(f.covariance_defined);
            const int K = 3 * q + p, size = 2 * q;
            std::vector<double> RVR(size * size), r(size);
            for (int i = 0; i < size; ++i) {
                r[i] = f.segments[i / q + 1].coefficients[i % q] -
                       f.segments[i / q].coefficients[i % q];
                for (int j = 0; j < size; ++j) {
                    auto V = [&](int a, int b) { return f.covariance[a + K * b]; };
                    RVR[i * size + j] = V(i + q, j + q) - V(i + q, j) - V(i, j + q) + V(i, j);
                }
            }
            std::vector<double> solved = r;
            gaussj(RVR.data(), size, solved.data(), 1);
            double form = 0.0;
            for (int i = 0; i < size; ++i)
                form += r[i] * solved[i];
            const double want = (M - 3.0 * q - p) / (M * 2.0) * form;
            const wald_statistic w =
                partial_wald_f_statistic(d.x.data(), d.X.data(), d.Z.data(), nullptr, M, q, p,
                                         changes.data(), changes.size(), o);
            ASSERT_TRUE(w.defined);
            EXPECT_NEAR(w.value, want, 1e-9 * want);
        }
}

bool stop_now(void *) { return true; }

// Not defined for changes outside the rows or a Z column that is one of
// X's; the stop query ends it.
TEST(PartialWaldF, UndefinedAndStopped)
{
    const int M = 80, q = 2, p = 1, at = 40;
    partial_problem d = partial_regression(M, q, p, {at}, 1.0, {1.0}, 0.0, 0, 141);
    wald_options o;
    EXPECT_TRUE(partial_wald_f_statistic(d.x.data(), d.X.data(), d.Z.data(), nullptr, M, q, p,
                                         &at, 1, o).defined);
    for (const int bad : {0, M, -3})
        EXPECT_FALSE(partial_wald_f_statistic(d.x.data(), d.X.data(), d.Z.data(), nullptr, M, q,
                                              p, &bad, 1, o).defined);
    wald_options stopping = o;
    stopping.covariance.stop.requested = stop_now;
    const wald_statistic s = partial_wald_f_statistic(d.x.data(), d.X.data(), d.Z.data(),
                                                      nullptr, M, q, p, &at, 1, stopping);
    EXPECT_TRUE(s.stopped);
    EXPECT_FALSE(s.defined);
    for (int m = 0; m < M; ++m)
        d.Z[m] = d.X[m + M];
    const wald_statistic z = partial_wald_f_statistic(d.x.data(), d.X.data(), d.Z.data(),
                                                      nullptr, M, q, p, &at, 1, o);
    EXPECT_FALSE(z.defined);
    EXPECT_TRUE(std::isnan(z.value));
}

change_test_data partial_data(const partial_problem &d, const partition_search &search,
                              const std::vector<std::vector<double>> &fixed,
                              const std::vector<int> &positions, long h)
{
    change_test_data c;
    c.x = d.x.data();
    c.Y = d.X.data();
    c.M = d.M;
    c.N = d.q;
    c.n = d.M;
    c.search = &search;
    c.positions = positions.data();
    c.position_count = positions.size();
    c.min_segment = h;
    c.options.fixed = d.p;
    c.Z = d.Z.data();
    c.p = d.p;
    c.fixed = &fixed;
    return c;
}

// sup-F(l+1|l) under partial change is, to the bit, the pure-change
// statistic on y - Z delta_l with X, for each l and a delta per l that
// differs; with no delta for l it is not defined.
TEST(PartialChangeTests, NextChangeIsThePureOneOnTheConcentratedResponse)
{
    const int M = 140, q = 2, p = 2;
    const long h = 15;
    const partial_problem d =
        partial_regression(M, q, p, {45, 95}, 0.9, {1.2, -0.6}, 0.3, 60, 151);
    std::vector<unsigned char> used(M, 1);
    used[10] = used[96] = 0;
    std::vector<int> positions;
    for (int m = 1; m < M; ++m)
        if (used[m])
            positions.push_back(m);
    partition_search search;
    search.max_breaks = 3;
    search.changes = {{}, {45}, {45, 95}, {30, 70, 110}};
    search.rss = {1.0, 1.0, 1.0, 1.0};
    const std::vector<std::vector<double>> fixed = {
        {1.1, -0.5}, {1.25, -0.62}, {1.19, -0.58}, {1.2, -0.6}};
    change_test_data c = partial_data(d, search, fixed, positions, h);
    c.used = used.data();
    c.n = M - 2;
    wald_options pure = c.options;
    pure.fixed = 0;
    for (int l = 0; l < 3; ++l) {
        SCOPED_TRACE(l);
        std::vector<double> y = d.x;
        for (int m = 0; m < M; ++m)
            if (used[m])
                for (int k = 0; k < p; ++k)
                    y[m] -= d.Z[m + M * k] * fixed[l][k];
        const next_change_statistic want =
            sup_f_next(y.data(), d.X.data(), used.data(), M, q, search.changes[l].data(),
                       search.changes[l].size(), positions.data(), positions.size(), h, pure);
        ASSERT_FALSE(std::isnan(want.value));
        bool stopped = false;
        const change_test t = next_change_test(c, l, &stopped);
        EXPECT_FALSE(stopped);
        EXPECT_EQ(bits_of(t.statistic), bits_of(want.value));
        EXPECT_EQ(t.segment, want.segment);
        EXPECT_EQ(t.position, want.position);
    }
    const std::vector<std::vector<double>> short_fixed = {{1.1, -0.5}, {1.25}};
    change_test_data missing = c;
    missing.fixed = &short_fixed;
    bool stopped = false;
    EXPECT_TRUE(std::isnan(next_change_test(missing, 1, &stopped).statistic));
    EXPECT_TRUE(std::isnan(next_change_test(missing, 2, &stopped).statistic));
    EXPECT_FALSE(stopped);
}

// A fixed regressor whose level moves half way: ignored, it fakes a change
// of the intercept that the pure-change tests on y alone find at the 1 %
// level; held fixed beside X, with the least joint-RSS partition found by
// brute force and its delta, neither sup-F(1), UDmax nor sup-F(1|0)
// rejects at 5 %, and the largest F(1) over every admissible position
// stays below sup-F(1)'s critical value too.
TEST(PartialChangeTests, AFixedRegressorsShiftIsNoChange)
{
    const int M = 120, q = 2, p = 1;
    const long h = 18;  // trimming 0.15
    const partial_problem d = partial_regression(M, q, p, {}, 0.0, {2.0}, 2.0, M / 2, 161);
    std::vector<int> positions;
    for (int m = 1; m < M; ++m)
        positions.push_back(m);
    const double eps = table_trimming(h, M);
    const double critical_5 =
        null_critical_value(null_statistic::sup_f, q, eps, 1, 0, null_levels[1]);
    ASSERT_TRUE(std::isfinite(critical_5));

    partition_search ignored = search_partitions(d.x.data(), d.X.data(), nullptr, M, q,
                                                 positions.data(), positions.size(), h, 1,
                                                 stop_query());
    change_test_data pure;
    pure.x = d.x.data();
    pure.Y = d.X.data();
    pure.M = M;
    pure.N = q;
    pure.n = M;
    pure.search = &ignored;
    pure.positions = positions.data();
    pure.position_count = positions.size();
    pure.min_segment = h;
    const change_test_result without = structural_change_tests(pure);
    ASSERT_EQ(without.tests.size(), static_cast<std::size_t>(2 + null_level_count + 1));
    EXPECT_LT(without.tests[0].p, 0.01);       // sup-F(1)
    EXPECT_LT(without.tests.back().p, 0.01);   // sup-F(1|0)

    partition_search search;
    search.max_breaks = 1;
    search.changes = {{}, {}};
    search.rss = {0.0, HUGE_VAL};
    std::vector<std::vector<double>> fixed(2);
    const joint_fit none =
        joint_least_squares(d.x.data(), d.X.data(), d.Z.data(), nullptr, M, q, p, nullptr, 0,
                            nullptr, false);
    search.rss[0] = none.rss;
    fixed[0] = none.fixed;
    double largest = 0.0;
    for (int c = static_cast<int>(h); c <= M - h; ++c) {
        const joint_fit f = joint_least_squares(d.x.data(), d.X.data(), d.Z.data(), nullptr, M,
                                                q, p, &c, 1, nullptr, false);
        if (f.rss < search.rss[1]) {
            search.rss[1] = f.rss;
            search.changes[1] = {c};
            fixed[1] = f.fixed;
        }
        const wald_statistic w = partial_wald_f_statistic(
            d.x.data(), d.X.data(), d.Z.data(), nullptr, M, q, p, &c, 1, wald_options());
        ASSERT_TRUE(w.defined);
        largest = std::max(largest, w.value);
    }
    EXPECT_LT(largest, critical_5);
    const change_test_result held =
        structural_change_tests(partial_data(d, search, fixed, positions, h));
    ASSERT_EQ(held.tests.size(), without.tests.size());
    for (const change_test &t : held.tests) {
        if (t.kind == null_statistic::wd_max)
            continue;
        SCOPED_TRACE(static_cast<int>(t.kind));
        ASSERT_TRUE(t.tabulated);
        EXPECT_GT(t.p, 0.05);
    }
    EXPECT_LE(held.tests[0].statistic, largest);
}

}  // namespace
