// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "inference/inference.h"
#include "inference/covariance.h"
#include "kernels/gaussj.h"
#include "partial_change/joint_fit.h"
#include "partial_change/partial_search.h"
#include "segments/segment_search.h"
#include "problems.h"

namespace {

// y = x' beta_j + z' delta + noise on M rows with q changing and p fixed
// regressors (column 0 of X the intercept).
struct partial_problem {
    int M = 0, q = 0, p = 0;
    // X and Z are column-major: entry (m, c) sits at m + M * c, so with M = 80 row 3 of column 1
    // is element 83. The helpers below and the joint fit read them with this layout.
    std::vector<double> x, X, Z;
    // One flag per row; 0 leaves the row out of the fit. The flag does not clear the data, so a
    // test that drops a row also sets its x to zero itself.
    std::vector<unsigned char> used;
};

// Each change is the first row of a new segment. For each row the draws come in the order X, Z,
// noise, so another q or p moves the later draws of the stream and gives different data for the
// same seed.
partial_problem make_partial(int M, int q, int p, const std::vector<int> &changes,
                             std::uint64_t seed, double noise = 0.5)
{
    partial_problem d;
    d.M = M;
    d.q = q;
    d.p = p;
    test_rng rng(seed);
    d.X.assign(static_cast<std::size_t>(M) * q, 0.0);
    d.Z.assign(static_cast<std::size_t>(M) * p, 0.0);
    d.x.assign(M, 0.0);
    d.used.assign(M, 1);
    for (int m = 0; m < M; ++m) {
        d.X[m] = 1.0;
        for (int c = 1; c < q; ++c)
            d.X[m + M * c] = rng.normal();
        for (int c = 0; c < p; ++c)
            d.Z[m + M * c] = rng.normal() + 0.5 * c;
        // Counts the changes at or before row m. With changes {23, 51}, row 22 is in segment 0,
        // row 23 in segment 1 and row 51 in segment 2.
        int segment = 0;
        for (int change : changes)
            segment += m >= change ? 1 : 0;
        double y = noise * rng.normal();
        // For q = 2 the coefficients are (-1, -3) in segment 0, (0, 0) in segment 1, (1, 3) in
        // segment 2 and (-3, -1) in segment 3, so each neighbouring pair differs in both columns.
        for (int c = 0; c < q; ++c)
            y += d.X[m + M * c] * (1.0 + 2.0 * ((segment + c) % 2)) * (segment % 3 - 1.0);
        // The same coefficients hold in all segments: 0.7 for the first fixed column and 0.3 for
        // the second. This is what makes a joint fit over the segments necessary.
        for (int c = 0; c < p; ++c)
            y += d.Z[m + M * c] * (0.7 - 0.4 * c);
        d.x[m] = y;
    }
    return d;
}

// The stacked design W = [diag(X_1 .. X_{m+1}) Z] on the used rows and its
// least-squares solution by the normal equations, (W'W)^-1 left beside it.
struct dense_fit {
    // Columns of W, segments * q + p: two changes with q = 2 and p = 2 give 3 * 2 + 2 = 8.
    int K = 0;
    // Row i of W is the i-th used row, so rows[i] is needed to get back to the index m of x,
    // residuals and fitted. Once a row is unused, i and m drift apart.
    std::vector<int> rows, segment;  // the used rows and their segments
    std::vector<double> W;           // rows x K, row-major
    // Coefficients follow the columns of W: q for each segment in turn, then the p fixed ones. The
    // inverse is K x K in the same order.
    std::vector<double> coefficients, inverse;
};

// Serves as the reference for the joint fit, so it builds the full design directly and shares no
// step with joint_least_squares. The changes must leave every segment enough used rows, or W'W is
// singular.
dense_fit dense_joint(const partial_problem &d, const std::vector<int> &changes)
{
    dense_fit f;
    const int segments = static_cast<int>(changes.size()) + 1;
    f.K = segments * d.q + d.p;
    for (int m = 0; m < d.M; ++m) {
        if (!d.used[m])
            continue;
        int j = 0;
        for (int change : changes)
            j += m >= change ? 1 : 0;
        f.rows.push_back(m);
        f.segment.push_back(j);
        // A row fills its own segment's block and the shared Z block and stays zero elsewhere.
        // With q = 2, p = 2 and three segments, a row of segment 1 writes w[2], w[3] for X and
        // w[6], w[7] for Z.
        std::vector<double> w(f.K, 0.0);
        for (int c = 0; c < d.q; ++c)
            w[j * d.q + c] = d.X[m + d.M * c];
        for (int c = 0; c < d.p; ++c)
            w[segments * d.q + c] = d.Z[m + d.M * c];
        f.W.insert(f.W.end(), w.begin(), w.end());
    }
    const int K = f.K;
    std::vector<double> A(K * K, 0.0), b(K, 0.0);
    for (std::size_t i = 0; i < f.rows.size(); ++i)
        for (int a = 0; a < K; ++a) {
            b[a] += f.W[i * K + a] * d.x[f.rows[i]];
            for (int c = 0; c < K; ++c)
                A[a * K + c] += f.W[i * K + a] * f.W[i * K + c];
        }
    // gaussj works in place: afterwards A holds the inverse of W'W and b the solution, which is
    // why both are copied into the result only after the call.
    gaussj(A.data(), K, b.data(), 1);
    f.coefficients = b;
    f.inverse = A;
    return f;
}

// Sets the two switches apart: het_variance chooses one error variance per segment or a common
// one, het_regressors the segments' own regressor moments or those pooled over all rows.
joint_covariance_options ols_options(bool het_variance, bool het_regressors)
{
    joint_covariance_options o;
    o.covariance.kind = covariance_kind::ols;
    o.het_variance = het_variance;
    o.het_regressors = het_regressors;
    return o;
}

// The joint fit is the least-squares fit of the stacked design, unused rows
// left out, and its ols covariance the explicit (W'W)^-1 formulas.
TEST(JointFit, AgreesWithTheStackedNormalEquations)
{
    const std::vector<int> changes = {23, 51};
    partial_problem d = make_partial(80, 2, 2, changes, 11);
    // One row is dropped from each segment: 5 from the first, 40 from the second, 60 from the
    // third. That leaves 77 used rows, 22, 27 and 28 by segment.
    d.used[5] = d.used[40] = d.used[60] = 0;
    d.x[5] = d.x[40] = d.x[60] = 0.0;
    const dense_fit dense = dense_joint(d, changes);
    const int K = dense.K, segments = 3;

    // The switch changes the covariance and not the coefficients, so both passes are held against
    // the same dense solution.
    for (const bool het_variance : {true, false}) {
        const joint_covariance_options o = ols_options(het_variance, true);
        const joint_fit f = joint_least_squares(d.x.data(), d.X.data(), d.Z.data(),
                                                d.used.data(), d.M, d.q, d.p, changes.data(),
                                                changes.size(), &o, false);
        ASSERT_TRUE(f.full_rank);
        ASSERT_TRUE(f.covariance_defined);
        EXPECT_EQ(f.rank, K);
        EXPECT_EQ(f.fixed_rank, d.p);
        ASSERT_EQ(f.segments.size(), 3u);
        // The joint fit keeps the changing coefficients per segment and the fixed ones apart,
        // while the dense vector holds them in one run; the offset j * q + c translates between
        // them.
        for (int j = 0; j < segments; ++j)
            for (int c = 0; c < d.q; ++c)
                EXPECT_NEAR(f.segments[j].coefficients[c], dense.coefficients[j * d.q + c], 1e-11);
        for (int c = 0; c < d.p; ++c)
            EXPECT_NEAR(f.fixed[c], dense.coefficients[segments * d.q + c], 1e-11);

        double rss = 0.0;
        std::vector<double> segment_rss(segments, 0.0);
        std::vector<int> segment_used(segments, 0);
        // RSS is gathered in total and by segment from the dense fit, so the variances used below
        // do not depend on the values under test.
        for (std::size_t i = 0; i < dense.rows.size(); ++i) {
            double fit = 0.0;
            for (int a = 0; a < K; ++a)
                fit += dense.W[i * K + a] * dense.coefficients[a];
            const int m = dense.rows[i];
            const double e = d.x[m] - fit;
            EXPECT_NEAR(f.residuals[m], e, 1e-11);
            EXPECT_NEAR(f.fitted[m], fit, 1e-11);
            rss += e * e;
            segment_rss[dense.segment[i]] += e * e;
            ++segment_used[dense.segment[i]];
        }
        // A row that was left out gets NaN rather than zero, so code that sums residuals must skip
        // unused rows or the sum becomes NaN.
        EXPECT_TRUE(std::isnan(f.residuals[40]) && std::isnan(f.fitted[40]));
        EXPECT_NEAR(f.rss, rss, 1e-10 * rss);
        const long n = static_cast<long>(dense.rows.size());
        // The common variance charges all K coefficients: 77 used rows less 8 gives 69 degrees of
        // freedom.
        EXPECT_NEAR(f.sigma2, rss / static_cast<double>(n - K), 1e-12 * rss);

        // (W'W)^-1 (sum_j s_j W_j'W_j) (W'W)^-1, or s (W'W)^-1.
        std::vector<double> meat(K * K, 0.0);
        for (std::size_t i = 0; i < dense.rows.size(); ++i) {
            const int j = dense.segment[i];
            // A segment's own variance charges q coefficients and leaves the shared p out of the
            // count. The first segment has 22 used rows, so its RSS is divided by 20; the common
            // variance divides by n - K = 69.
            const double s = het_variance ? segment_rss[j] / (segment_used[j] - d.q)
                                          : rss / static_cast<double>(n - K);
            for (int a = 0; a < K; ++a)
                for (int c = 0; c < K; ++c)
                    meat[a * K + c] += s * dense.W[i * K + a] * dense.W[i * K + c];
        }
        for (int a = 0; a < K; ++a)
            for (int c = 0; c < K; ++c) {
                // The full sandwich is computed in both cases. With a common s the middle factor
                // is s W'W, and the product reduces to s (W'W)^-1, so one formula checks both
                // branches.
                double v = 0.0;
                for (int k = 0; k < K; ++k)
                    for (int l = 0; l < K; ++l)
                        v += dense.inverse[a * K + k] * meat[k * K + l] *
                             dense.inverse[l * K + c];
                // The relative part of the tolerance covers entries of ordinary size; the small
                // absolute part is needed where v is close to zero. The covariance is indexed
                // column-major, a + K * c.
                EXPECT_NEAR(f.covariance[a + K * c], v, 1e-10 * std::fabs(v) + 1e-14)
                    << het_variance << " " << a << " " << c;
            }
        for (int c = 0; c < d.p; ++c) {
            const int a = segments * d.q + c;
            EXPECT_DOUBLE_EQ(f.fixed_standard_errors[c], std::sqrt(f.covariance[a + K * a]));
        }
        // Parameter 5 is segment 2, column 1: 2 * 2 + 1.
        EXPECT_DOUBLE_EQ(f.segments[2].standard_errors[1],
                         std::sqrt(f.covariance[5 + K * 5]));
    }
}

// hc0 with the segments' own Omega_j is White's covariance of the stacked
// regression, (W'W)^-1 (sum u_t^2 w_t w_t') (W'W)^-1; also with a fixed
// column that is an event's dummy, zero on every row of the second segment
// (its score is zero there: the segment is not singular).
TEST(JointFit, Hc0IsWhitesCovarianceOfTheStackedDesign)
{
    for (const bool event : {false, true}) {
        const std::vector<int> changes = {30};
        partial_problem d = make_partial(70, 2, 1, changes, 17);
        d.used[12] = 0;
        d.x[12] = 0.0;
        // The dummy is 1 on rows 5 to 14, all before the change at 30, and row 12 is unused, so
        // nine used rows carry it. x keeps its old values, which is harmless because the test
        // compares two fits of the same data, not the true coefficients.
        if (event)
            for (int m = 0; m < d.M; ++m)
                d.Z[m] = m >= 5 && m < 15 ? 1.0 : 0.0;
        // Must come after Z is replaced, since W copies the values of Z.
        const dense_fit dense = dense_joint(d, changes);
        const int K = dense.K;
        joint_covariance_options o;
        o.covariance.kind = covariance_kind::hc0;
        const joint_fit f = joint_least_squares(d.x.data(), d.X.data(), d.Z.data(),
                                                d.used.data(), d.M, d.q, d.p, changes.data(), 1,
                                                &o, false);
        ASSERT_TRUE(f.covariance_defined);
        std::vector<double> meat(K * K, 0.0);
        for (std::size_t i = 0; i < dense.rows.size(); ++i) {
            // The squared residual enters as it is, with no degrees-of-freedom factor; that is
            // what sets hc0 apart from the scaled kinds. Residuals are read at the original row
            // index, W at the compact one.
            const double u = f.residuals[dense.rows[i]];
            for (int a = 0; a < K; ++a)
                for (int c = 0; c < K; ++c)
                    meat[a * K + c] += u * u * dense.W[i * K + a] * dense.W[i * K + c];
        }
        for (int a = 0; a < K; ++a)
            for (int c = 0; c < K; ++c) {
                double v = 0.0;
                for (int k = 0; k < K; ++k)
                    for (int l = 0; l < K; ++l)
                        v += dense.inverse[a * K + k] * meat[k * K + l] *
                             dense.inverse[l * K + c];
                EXPECT_NEAR(f.covariance[a + K * c], v, 1e-10 * std::fabs(v) + 1e-14);
            }
    }
}

// Without fixed regressors the joint fit is the segments' refits, to the
// bit; with one segment its ols standard errors are refit_segment's.
TEST(JointFit, WithoutFixedRegressorsIsTheSegmentRefit)
{
    const std::vector<int> changes = {17, 40};
    partial_problem d = make_partial(60, 3, 0, changes, 3);
    d.used[20] = 0;
    d.x[20] = 0.0;
    // With p = 0 there is no Z to pass, and with null options no covariance is computed; the check
    // after the loops expects it to be empty.
    const joint_fit f = joint_least_squares(d.x.data(), d.X.data(), nullptr, d.used.data(),
                                            d.M, d.q, 0, changes.data(), changes.size(),
                                            nullptr, false);
    // Segments are half-open row ranges: [0, 17), [17, 40) and [40, 60). The unused row 20 falls
    // in the second.
    const int bounds[] = {0, 17, 40, 60};
    std::vector<double> fitted(d.M), residuals(d.M);
    for (int j = 0; j < 3; ++j) {
        const segment_fit s = refit_segment(d.x.data(), d.X.data(), d.used.data(), d.M, d.q,
                                            bounds[j], bounds[j + 1], fitted.data(),
                                            residuals.data());
        // Exact equality is meant here, not a tolerance: it holds only while the joint fit without
        // Z goes through the same arithmetic in the same order as refit_segment.
        EXPECT_EQ(f.segments[j].coefficients, s.coefficients);
        EXPECT_EQ(f.segments[j].rss, s.rss);
        EXPECT_EQ(f.segments[j].moments, s.moments);
        EXPECT_EQ(f.segments[j].used, s.used);
    }
    for (int m = 0; m < d.M; ++m) {
        // Unused rows are skipped because their residuals may be NaN, and NaN does not compare
        // equal to itself.
        if (d.used[m]) {
            EXPECT_EQ(f.residuals[m], residuals[m]);
        }
    }
    EXPECT_TRUE(f.covariance.empty());

    for (const bool ml : {false, true})
        for (const bool het_variance : {true, false}) {
            const joint_covariance_options o = ols_options(het_variance, true);
            // No changes means one segment covering all rows. Segment variance and common variance
            // are then the same thing, so both values of het_variance must match the one refit,
            // for either setting of ml.
            const joint_fit one = joint_least_squares(d.x.data(), d.X.data(), nullptr,
                                                      d.used.data(), d.M, d.q, 0, nullptr, 0,
                                                      &o, ml);
            const segment_fit s = refit_segment(d.x.data(), d.X.data(), d.used.data(), d.M,
                                                d.q, 0, d.M, nullptr, nullptr, ml);
            ASSERT_TRUE(one.covariance_defined);
            for (int c = 0; c < d.q; ++c)
                EXPECT_NEAR(one.segments[0].standard_errors[c], s.standard_errors[c],
                            1e-12 * s.standard_errors[c]);
        }
}

// With one X'X for all (het_regressors false) and one s, the pure-change
// covariance of segment j is s (n / n_j) (X'X)^-1: the joint fit without
// fixed regressors must give just that, and zero between the segments.
TEST(JointFit, PooledRegressorMomentsScaleByTheSegmentShare)
{
    const std::vector<int> changes = {25};
    const partial_problem d = make_partial(70, 2, 0, changes, 8);
    const joint_covariance_options o = ols_options(false, false);
    const joint_fit f = joint_least_squares(d.x.data(), d.X.data(), nullptr, nullptr, d.M,
                                            d.q, 0, changes.data(), 1, &o, false);
    ASSERT_TRUE(f.covariance_defined);
    // X'X is summed over all 70 rows without regard to the change. The vector b is a zero
    // right-hand side that is there because gaussj solves a system along with the inversion; its
    // result is not used.
    std::vector<double> A(4, 0.0), b(2, 0.0);
    for (int m = 0; m < d.M; ++m)
        for (int a = 0; a < 2; ++a)
            for (int c = 0; c < 2; ++c)
                A[a * 2 + c] += d.X[m + d.M * a] * d.X[m + d.M * c];
    gaussj(A.data(), 2, b.data(), 1);
    // Two segments with two coefficients each leave 70 - 4 = 66 degrees of freedom.
    const double s = f.rss / (70.0 - 4.0);
    // The segments hold 25 and 45 rows, so the pooled inverse is scaled by 2.8 and about 1.56: the
    // shorter segment gets the larger variance.
    const double share[2] = {70.0 / 25.0, 70.0 / 45.0};
    for (int j = 0; j < 2; ++j)
        for (int a = 0; a < 2; ++a)
            for (int c = 0; c < 2; ++c) {
                const double v = s * share[j] * A[a * 2 + c];
                EXPECT_NEAR(f.covariance[(2 * j + a) + 4 * (2 * j + c)], v, 1e-12 * std::fabs(v));
                // The column offset 2 * (1 - j) picks the other segment's block, so this checks
                // the covariance between the two segments.
                EXPECT_NEAR(f.covariance[(2 * j + a) + 4 * (2 * (1 - j) + c)], 0.0, 1e-15);
            }
}

// A Z column that is a combination of X and the earlier Z is dropped: 0,
// standard error NaN, full_rank false, and the rest is the fit without it.
TEST(JointFit, DependentFixedColumnIsDropped)
{
    const std::vector<int> changes = {30};
    partial_problem d = make_partial(60, 2, 2, changes, 21);
    partial_problem wide = d;
    wide.p = 3;
    // Because Z is column-major, growing it from two to three columns leaves the first two where
    // they were; the new column starts at 2 * M.
    wide.Z.resize(static_cast<std::size_t>(d.M) * 3);
    for (int m = 0; m < d.M; ++m)
        wide.Z[m + 2 * d.M] = 2.0 * d.X[m + d.M] - d.Z[m] + 3.0;
    // Constant 3 is a multiple of the intercept, so the new column lies in the span of X and the
    // first column of Z. As the weights are the same in both segments, it also lies in the span of
    // the stacked design.
    const joint_covariance_options o = ols_options(true, true);
    const joint_fit f = joint_least_squares(wide.x.data(), wide.X.data(), wide.Z.data(), nullptr,
                                            d.M, d.q, 3, changes.data(), 1, &o, false);
    // The same data without the dependent column, as the reference for what must remain after the
    // drop.
    const joint_fit g = joint_least_squares(d.x.data(), d.X.data(), d.Z.data(), nullptr, d.M,
                                            d.q, 2, changes.data(), 1, &o, false);
    EXPECT_FALSE(f.full_rank);
    EXPECT_TRUE(g.full_rank);
    EXPECT_EQ(f.fixed_rank, 2);
    // Both ranks count independent columns, not columns passed: two segments of two plus two fixed
    // ones, 6 in each fit.
    EXPECT_EQ(f.rank, g.rank);
    EXPECT_EQ(f.fixed[2], 0.0);
    EXPECT_TRUE(std::isnan(f.fixed_standard_errors[2]));
    ASSERT_TRUE(f.covariance_defined);
    // The dropped column must leave no trace in the others: their estimates and standard errors
    // agree with the narrow fit, up to rounding.
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(f.fixed[c], g.fixed[c], 1e-10);
        EXPECT_NEAR(f.fixed_standard_errors[c], g.fixed_standard_errors[c], 1e-10);
    }
    EXPECT_NEAR(f.rss, g.rss, 1e-10 * g.rss);

    // Invalid changes: nothing is fitted.
    const int bad[] = {30, 30};
    // Equal changes would leave the middle segment [30, 30) empty. The failure is reported in the
    // result, as a NaN rss and no segments, so a caller has to look at it before indexing
    // segments.
    const joint_fit h = joint_least_squares(d.x.data(), d.X.data(), d.Z.data(), nullptr, d.M,
                                            d.q, 2, bad, 2, nullptr, false);
    EXPECT_TRUE(std::isnan(h.rss));
    EXPECT_TRUE(h.segments.empty());
}

TEST(FixedColumns, DependenceOnTheUsedRows)
{
    const int M = 40, q = 2;
    test_rng rng(4);
    std::vector<double> X(M * q);
    for (int m = 0; m < M; ++m) {
        X[m] = 1.0;
        X[m + M] = rng.normal();
    }
    // In repeat and combination the last column is the dependent one. The dummy and the level
    // shift are independent over all rows and lose that when the first ten rows are left out.
    std::vector<double> fine(M * 2), repeat(M * 2), combination(M * 3), dummy(M), level(M);
    for (int m = 0; m < M; ++m) {
        fine[m] = rng.normal();
        fine[m + M] = rng.normal();
        repeat[m] = fine[m];
        repeat[m + M] = X[m + M];
        combination[m] = fine[m];
        combination[m + M] = fine[m + M];
        combination[m + 2 * M] = 0.5 * X[m + M] - 2.0 * fine[m] + 1.0;
        dummy[m] = m < 10 ? 1.0 : 0.0;
        level[m] = m < 10 ? 5.0 : 1.0;
    }
    // Drops exactly the rows where dummy and level differ from the rest: on the others dummy is
    // all zero and level is all one, the same as the intercept.
    std::vector<unsigned char> late(M, 1);
    for (int m = 0; m < 10; ++m)
        late[m] = 0;
    struct row {
        const char *name;
        const double *Z;
        int p;
        const unsigned char *used;
        // The column the function is expected to report as dependent, counted within Z, or -1 when
        // all are independent.
        int column;
    } table[] = {
        {"fine", fine.data(), 2, nullptr, -1},
        {"repeats X", repeat.data(), 2, nullptr, 1},
        {"combination", combination.data(), 3, nullptr, 2},
        {"dummy", dummy.data(), 1, nullptr, -1},
        {"dummy zero on the used rows", dummy.data(), 1, late.data(), 0},
        {"intercept on the used rows", level.data(), 1, late.data(), 0},
        {"level shift", level.data(), 1, nullptr, -1},
    };
    for (const row &r : table) {
        // Starts at a value no case expects, so the comparison with -1 also proves that the
        // function writes the column when it finds no dependence.
        int column = 99;
        EXPECT_EQ(fixed_columns_independent(X.data(), r.Z, r.used, M, q, r.p, &column),
                  r.column < 0)
            << r.name;
        EXPECT_EQ(column, r.column) << r.name;
    }
}

// The exact search over every position, as the caller would pass it.
partition_searcher full_searcher(const unsigned char *used, int M, long min_segment,
                                 int max_breaks)
{
    // Candidates run from 1 to M - 1; a change at 0 or at M would make an empty segment.
    std::vector<int> candidates;
    for (int m = 1; m < M; ++m)
        candidates.push_back(m);
    // The capture copies the candidate list, so the searcher can outlive this function. Of used
    // only the pointer is copied: the flags must stay alive and in place as long as the searcher
    // is called.
    return [=](const double *r, const double *C, int k) {
        return search_partitions(r, C, used, M, k, candidates.data(), candidates.size(),
                                 min_segment, max_breaks, stop_query());
    };
}

// The least joint RSS over every partition into m + 1 segments of at least
// min_segment rows, by enumeration.
double global_minimum(const partial_problem &d, int m, int min_segment)
{
    double best = std::numeric_limits<double>::infinity();
    std::vector<int> changes;
    // Prefix counts: before[c] - before[from] is the number of used rows in [from, c), so the
    // length rule ignores unused rows. The loop's m is a row and hides the parameter m, the number
    // of changes, which extend reads again.
    std::vector<int> before(d.M + 1, 0);  // used rows before each row
    for (int m = 0; m < d.M; ++m)
        before[m + 1] = before[m] + d.used[m];
    // Depth-first over increasing change rows, with from as the start of the open segment. It is a
    // std::function captured by reference so that it can call itself. For 24 rows and three
    // changes there are at most 1771 partitions, which is why the problems are kept small.
    std::function<void(int)> extend = [&](int from) {
        if (static_cast<int>(changes.size()) == m) {
            // The last segment is closed by the end of the data and not by another change, so its
            // length is checked here rather than in the loop.
            if (before[d.M] - before[from] < min_segment)
                return;
            const joint_fit f = joint_least_squares(d.x.data(), d.X.data(), d.Z.data(),
                                                    d.used.data(), d.M, d.q, d.p, changes.data(),
                                                    changes.size(), nullptr, false);
            // In this argument order a NaN rss fails the comparison and leaves best as it was.
            best = std::min(best, f.rss);
            return;
        }
        for (int c = from + 1; c < d.M; ++c) {
            if (before[c] - before[from] < min_segment)
                continue;
            // The change is taken back after the recursive call, so that changes holds just the
            // current path when the next row is tried.
            changes.push_back(c);
            extend(c);
            changes.pop_back();
        }
    };
    extend(0);
    return best;
}

// Problems where the fixed regressors shift with the segments, so that the
// no-break delta points the first search the wrong way.
partial_problem brute_force_problem(std::uint64_t seed, int q, int p)
{
    test_rng rng(seed);
    const int M = 24;
    // With draws in [0, 1), first lies in 4 to 11 and second in 8 to 22, so first - 1 and second +
    // 1 stay inside the 24 rows when they are marked unused below.
    const int first = 4 + static_cast<int>(rng.uniform() * 8);
    const int second = first + 4 + static_cast<int>(rng.uniform() * 8);
    partial_problem d = make_partial(M, q, p, {first, second}, seed * 7919 + 1,
                                     0.2 + 1.5 * rng.uniform());
    const double shift = 2.0 * rng.normal();
    // x moves by exactly what the shifted Z contributes, 0.7 or 0.3 times the shift, so the true
    // coefficients stay the same. What changes is that Z now goes along with the first change.
    for (int m = first; m < M; ++m)
        for (int c = 0; c < p; ++c) {
            d.Z[m + M * c] += shift;
            d.x[m] += shift * (0.7 - 0.4 * c);
        }
    // Every third problem has two unused rows, zero as the search takes them.
    if (seed % 3 == 0)
        for (int m : {first - 1, second + 1}) {
            d.used[m] = 0;
            d.x[m] = 0.0;
            for (int c = 0; c < q; ++c)
                d.X[m + M * c] = 0.0;
            for (int c = 0; c < p; ++c)
                d.Z[m + M * c] = 0.0;
        }
    return d;
}

// The alternation against every partition: its RSS is the joint fit of its
// partition, never below the global minimum, never rising over the rounds;
// how often it reaches the minimum is measured and printed.
TEST(PartialSearch, AgainstEveryPartition)
{
    const int seeds = 200, max_breaks = 3, min_segment = 3;
    int cases = 0, optimal = 0, start_optimal[2] = {0, 0};
    int by_m[max_breaks + 1] = {0}, cases_by_m[max_breaks + 1] = {0};
    for (int seed = 1; seed <= seeds; ++seed) {
        // Four successive seeds go through all pairs: seed 1 gives q = 2, p = 1; seed 2 gives 1,
        // 2; seed 3 gives 2, 2; seed 4 gives 1, 1.
        const int q = 1 + seed % 2, p = 1 + (seed / 2) % 2;
        const partial_problem d = brute_force_problem(static_cast<std::uint64_t>(seed), q, p);
        partial_search_options o;
        o.max_breaks = max_breaks;
        const partial_search_result r =
            partial_partition_search(d.x.data(), d.X.data(), d.Z.data(), d.used.data(), d.M,
                                     q, p, full_searcher(d.used.data(), d.M, min_segment,
                                                         max_breaks),
                                     o);
        ASSERT_FALSE(r.stopped);
        for (int m = 1; m <= max_breaks; ++m) {
            // The data have two changes, but one, two and three are searched, so the bounds are
            // also checked where the number of changes does not match.
            const double best = global_minimum(d, m, min_segment);
            const double rss = r.search.rss[m];
            ASSERT_EQ(r.search.changes[m].size(), static_cast<std::size_t>(m));
            const joint_fit f = joint_least_squares(d.x.data(), d.X.data(), d.Z.data(),
                                                    d.used.data(), d.M, q, p,
                                                    r.search.changes[m].data(), m, nullptr,
                                                    false);
            // Exact equality again: the reported RSS and fixed coefficients have to be those of a
            // joint fit at the reported changes, not values left from an earlier round.
            EXPECT_EQ(f.rss, rss);
            EXPECT_EQ(f.fixed, r.fixed[m]);
            EXPECT_GE(rss, best * (1.0 - 1e-12)) << seed << " " << m;
            // start[m] is 0 or 1 and names the start whose result was kept; the next check makes
            // sure that the other one was not better.
            EXPECT_EQ(rss, r.start_rss[r.start[m]][m]);
            EXPECT_LE(rss, r.start_rss[1 - r.start[m]][m]);
            for (int s = 0; s < 2; ++s) {
                // The RSS after each round for start s and m changes. It must fall strictly, so a
                // round that brings no gain is not recorded, and the last entry is that start's
                // final RSS.
                const std::vector<double> &t = r.trace[s][m];
                ASSERT_FALSE(t.empty());
                EXPECT_EQ(t.back(), r.start_rss[s][m]);
                for (std::size_t i = 1; i < t.size(); ++i)
                    EXPECT_LT(t[i], t[i - 1]) << seed << " " << m;
            }
            EXPECT_TRUE(r.converged[m]) << seed << " " << m;
            ++cases;
            ++cases_by_m[m];
            // Reaching the minimum is counted with a small tolerance, since equal partitions may
            // differ by rounding; missing it is allowed in a single case and judged over all of
            // them.
            if (rss <= best * (1.0 + 1e-9)) {
                ++optimal;
                ++by_m[m];
            }
            for (int s = 0; s < 2; ++s)
                start_optimal[s] += r.start_rss[s][m] <= best * (1.0 + 1e-9) ? 1 : 0;
        }
    }
    const double fraction = static_cast<double>(optimal) / cases;
    std::printf("alternation at the global optimum: %d of %d cases (%.4f); start 0 alone %d, "
                "start 1 alone %d; by m:",
                optimal, cases, fraction, start_optimal[0], start_optimal[1]);
    for (int m = 1; m <= max_breaks; ++m)
        std::printf(" %d/%d", by_m[m], cases_by_m[m]);
    std::printf("\n");
    RecordProperty("global_optimum_fraction", std::to_string(fraction));
    // There are 200 seeds with three values of m, 600 cases, so at least 480 must reach the global
    // minimum.
    EXPECT_GE(fraction, 0.8);
}

// asked counts the queries made so far; limit is how many of them are answered with "go on".
struct stop_counter {
    int asked = 0, limit = 0;
};

// Counts first and compares after: with limit 2 the first two queries return false and the third
// true. The context must point to a stop_counter that lives through the search.
bool stop_after(void *context)
{
    stop_counter *c = static_cast<stop_counter *>(context);
    return ++c->asked > c->limit;
}

// max_iterations bounds the searches; the stop query, asked before each of
// them, either ends the search (stopped) or leaves its result unchanged.
TEST(PartialSearch, RoundsAreBoundedAndStoppable)
{
    const int max_breaks = 3;
    const partial_problem d = brute_force_problem(7, 2, 2);
    int calls = 0;
    const partition_searcher full = full_searcher(d.used.data(), d.M, 3, max_breaks);
    // Wraps the full search to count its calls. It holds calls and full by reference, so it must
    // not be used beyond this test.
    const partition_searcher counted = [&](const double *r, const double *C, int k) {
        ++calls;
        return full(r, C, k);
    };
    partial_search_options o;
    o.max_breaks = max_breaks;
    o.max_iterations = 1;
    const partial_search_result one = partial_partition_search(
        d.x.data(), d.X.data(), d.Z.data(), d.used.data(), d.M, d.q, d.p, counted, o);
    EXPECT_LE(calls, 2 + max_breaks);  // the two starts', then one round of start 1 per m
    for (int m = 1; m <= max_breaks; ++m) {
        // With one round allowed, start 0 has no room for a further search after its first fit, so
        // its trace holds a single value.
        EXPECT_EQ(one.trace[0][m].size(), 1u);
        EXPECT_LE(one.iterations[m], 1);
    }

    o.max_iterations = 50;
    stop_counter never;
    // A limit far beyond the number of queries lets the search run to its end; asked then tells
    // how many queries a complete run makes.
    never.limit = 1 << 30;
    o.stop.requested = stop_after;
    o.stop.context = &never;
    const partial_search_result all = partial_partition_search(
        d.x.data(), d.X.data(), d.Z.data(), d.used.data(), d.M, d.q, d.p, counted, o);
    EXPECT_GT(never.asked, 2 + max_breaks);
    // Tries a stop at each query in turn. Any limit below never.asked must end the search early,
    // and limit equal to never.asked is the one run that completes and is compared with the full
    // result.
    for (int limit = 0; limit <= never.asked; ++limit) {
        stop_counter counter;
        counter.limit = limit;
        o.stop.context = &counter;
        const partial_search_result r = partial_partition_search(
            d.x.data(), d.X.data(), d.Z.data(), d.used.data(), d.M, d.q, d.p, full, o);
        EXPECT_EQ(r.stopped, limit < never.asked) << limit;
        EXPECT_EQ(r.search.stopped, r.stopped);
        if (!r.stopped) {
            EXPECT_EQ(r.search.rss, all.search.rss);
            EXPECT_EQ(r.search.changes, all.search.changes);
            EXPECT_EQ(r.iterations, all.iterations);
        }
    }
}

// Without fixed regressors the robust kinds are the segments' own
// covariances (segment_long_run_covariance, as the pure-change statistics
// take them), and nothing between the segments; pooled, n_j (X_j'X_j)^-1
// Omega (X_j'X_j)^-1 with one Omega of all rows.
TEST(JointFit, RobustKindsWithoutFixedRegressorsArePerSegment)
{
    const std::vector<int> changes = {35};
    const partial_problem d = make_partial(90, 2, 0, changes, 29);
    const int K = 4, bounds[] = {0, 35, 90};
    for (const covariance_kind kind : {covariance_kind::hc1, covariance_kind::hac})
        for (const bool het_variance : {true, false}) {
            joint_covariance_options o;
            o.covariance.kind = kind;
            o.het_variance = het_variance;
            const joint_fit f = joint_least_squares(d.x.data(), d.X.data(), nullptr, nullptr,
                                                    d.M, d.q, 0, changes.data(), 1, &o, false);
            ASSERT_TRUE(f.covariance_defined);
            // One bandwidth for each segment when Omega is estimated by segment, a single one when
            // it is pooled.
            EXPECT_EQ(f.bandwidths.size(), het_variance ? 2u : 1u);
            // Uses the joint fit's residuals over rows 0 to M, so each row's residual comes from
            // its own segment's coefficients although Omega is common.
            const long_run_covariance pooled = segment_long_run_covariance(
                d.X.data(), f.residuals.data(), nullptr, d.M, d.q, 0, d.M, d.q, o.covariance);
            for (int j = 0; j < 2; ++j) {
                const long_run_covariance c = segment_long_run_covariance(
                    d.X.data(), f.residuals.data(), nullptr, d.M, d.q, bounds[j], bounds[j + 1],
                    d.q, o.covariance);
                ASSERT_TRUE(c.defined);
                if (het_variance) {
                    EXPECT_EQ(f.bandwidths[j], c.bandwidth);
                }
                // Q_j^-1 Omega Q_j^-1 / n_j with Omega the segment's or the pooled one.
                const std::vector<double> &omega = het_variance ? c.omega : pooled.omega;
                // Copied because gaussj overwrites its input with the inverse. The moments are the
                // segment's own in both cases; het_variance decides only which Omega stands
                // between the inverses.
                std::vector<double> Q(c.moments);
                std::vector<double> b(2, 0.0);
                gaussj(Q.data(), 2, b.data(), 1);
                // The segments have 35 and 55 rows and none is unused, so the row count is simply
                // the difference of the bounds.
                const double nj = bounds[j + 1] - bounds[j];
                for (int a = 0; a < 2; ++a)
                    for (int e = 0; e < 2; ++e) {
                        double v = 0.0;
                        for (int k = 0; k < 2; ++k)
                            for (int l = 0; l < 2; ++l)
                                v += Q[a * 2 + k] * omega[k + 2 * l] * Q[l * 2 + e];
                        v /= nj;
                        EXPECT_NEAR(f.covariance[(2 * j + a) + K * (2 * j + e)], v,
                                    1e-10 * std::fabs(v));
                        // Compared with exact zero, unlike the within-segment entries: without
                        // fixed regressors nothing may be added to the blocks between segments.
                        EXPECT_EQ(f.covariance[(2 * j + a) + K * (2 * (1 - j) + e)], 0.0);
                    }
            }
        }
}

}  // namespace
