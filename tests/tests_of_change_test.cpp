// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "breakfit/fit_breaks.h"
#include "inference/covariance.h"
#include "inference/inference.h"
#include "kernels/cholesky.h"
#include "kernels/gaussj.h"
#include "kernels/householder.h"
#include "problems.h"
#include "segments/segment_search.h"
#include "tests_of_change/change_tests.h"
#include "tests_of_change/null_distributions.h"
#include "tests_of_change/statistics.h"

namespace {

// Compares the structural-change statistics with recomputations that share little of their method.
// Problems come from stepped_regression, with the response in p.x and the regressors in p.Y, one
// column of M rows after another. The first tests build reference fits, either from the normal
// equations or segment by segment with refit_segment, and compare Wald values within a relative
// tolerance. A second, stricter reference in one_at_a_time repeats each fit and factorisation per
// call and must agree to the last bit. The last tests run fit_breaks with the sequential
// criterion. This NaN marks a statistic that is not defined, so such values need isnan or same()
// rather than ==.
const double nan = std::numeric_limits<double>::quiet_NaN();

// A plain least-squares fit by the normal equations (Gauss-Jordan), the
// reference the statistics are checked against.
struct plain_fit {
    std::vector<double> beta, inverse;  // inverse: (X'X)^-1, row-major
    double rss = 0.0;
    // Counts the rows that entered the fit, not stop - start; the variance divisors n and n - N in
    // the tests rest on that difference when rows are unused.
    long n = 0;
};

// Sums X'X and X'x over the used rows of [start, stop), solves in place, then takes the residuals
// in a second pass. An empty `used` means that every row counts. X'X must be nonsingular, so the
// range needs at least N linearly independent used rows.
plain_fit normal_equations(const problem &p, const std::vector<unsigned char> &used, int start,
                           int stop)
{
    const int N = p.N;
    plain_fit f;
    // Holds the sums X'X until gaussj replaces them by the inverse; beta likewise holds X'x until
    // then.
    f.inverse.assign(N * N, 0.0);
    f.beta.assign(N, 0.0);
    for (int m = start; m < stop; ++m) {
        if (!used.empty() && !used[m])
            continue;
        ++f.n;
        for (int a = 0; a < N; ++a) {
            f.beta[a] += p.Y[m + p.M * a] * p.x[m];
            for (int b = 0; b < N; ++b)
                f.inverse[a * N + b] += p.Y[m + p.M * a] * p.Y[m + p.M * b];
        }
    }
    // Works in place: the matrix becomes its inverse and the right side becomes the solution, so
    // both results the Wald form needs come from one call.
    gaussj(f.inverse.data(), N, f.beta.data(), 1);
    for (int m = start; m < stop; ++m) {
        if (!used.empty() && !used[m])
            continue;
        // The RSS is summed from the residuals themselves, not as x'x - beta'X'x, whose
        // subtraction of two large numbers would lose digits.
        double e = p.x[m];
        for (int a = 0; a < N; ++a)
            e -= p.Y[m + p.M * a] * f.beta[a];
        f.rss += e * e;
    }
    return f;
}

// d' R' (R V R')^-1 R d by a dense Gauss-Jordan solve; V_j row-major q x q.
double dense_wald(const std::vector<std::vector<double>> &beta,
                  const std::vector<std::vector<double>> &V)
{
    // beta holds one vector per segment, so l changes need l + 1 entries in both beta and V.
    const int q = static_cast<int>(beta[0].size()), l = static_cast<int>(beta.size()) - 1;
    const int size = l * q;
    std::vector<double> A(size * size, 0.0), r(size), rhs(size);
    for (int j = 0; j < l; ++j)
        for (int a = 0; a < q; ++a) {
            // R stacks the differences of neighbouring segments, so block j of R beta is
            // beta_{j+1} - beta_j.
            r[j * q + a] = beta[j + 1][a] - beta[j][a];
            for (int b = 0; b < q; ++b) {
                // Segment estimates count as uncorrelated, so the variance of a difference is the
                // sum of the two covariances.
                A[(j * q + a) * size + j * q + b] = V[j][a * q + b] + V[j + 1][a * q + b];
                if (j + 1 < l) {
                    // Neighbouring differences share segment j + 1 with opposite signs, hence the
                    // minus. For l = 2 the matrix is [V0 + V1, -V1; -V1, V1 + V2]. Both triangles
                    // are filled because Gauss-Jordan reads the full matrix, and using the same
                    // entry in each relies on V being symmetric.
                    A[(j * q + a) * size + (j + 1) * q + b] = -V[j + 1][a * q + b];
                    A[((j + 1) * q + a) * size + j * q + b] = -V[j + 1][a * q + b];
                }
            }
        }
    // gaussj overwrites its right side with the solution, while the quadratic form still needs the
    // original r.
    rhs = r;
    gaussj(A.data(), size, rhs.data(), 1);
    double w = 0.0;
    for (int i = 0; i < size; ++i)
        w += r[i] * rhs[i];
    return w;
}

// Leaves the covariance kind at its default; the references used with it are of the form s
// (X'X)^-1, so they hold only while that default is the ols kind.
wald_options ols(bool het_variance, bool het_regressors, bool ml)
{
    wald_options o;
    o.het_variance = het_variance;
    o.het_regressors = het_regressors;
    o.covariance.ml_divisor = ml;
    return o;
}

// With ols and one variance RSS_l / n, F(l) is the RSS form
// (n - (l+1) q) / l (RSS_0 - RSS_l) / RSS_l, for any l, q and unused rows.
TEST(WaldF, PooledMlVarianceGivesTheRssForm)
{
    struct row {
        int M, N;
        std::vector<int> changes;
        std::vector<int> unused;
    };
    const std::vector<row> rows = {{80, 1, {40}, {}},
                                   {120, 2, {30, 70}, {3, 50, 51}},
                                   {150, 3, {40, 80, 110}, {}},
                                   {200, 5, {60, 140}, {0, 199, 100}}};
    for (const row &c : rows) {
        SCOPED_TRACE(testing::Message() << "N=" << c.N << " l=" << c.changes.size());
        const problem p = stepped_regression(c.M, c.N, c.changes, 0.5, 1.0, 11 + c.N);
        std::vector<unsigned char> used(c.M, 1);
        for (int m : c.unused)
            used[m] = 0;
        // Only used rows count: the second case has 120 rows with 3 unused, so n = 117.
        const long n = c.M - static_cast<long>(c.unused.size());
        // The fit without changes, on the same used rows; the gain in RSS over it is the numerator
        // of the F form.
        const double rss0 = refit_segment(p.x.data(), p.Y.data(), used.data(), c.M, c.N, 0,
                                          c.M, nullptr, nullptr).rss;
        double rssl = 0.0;
        // Segment j is the half-open range [b[j], b[j + 1]), so a change is the first row of the
        // segment to its right.
        std::vector<int> b = {0};
        b.insert(b.end(), c.changes.begin(), c.changes.end());
        b.push_back(c.M);
        for (std::size_t j = 0; j + 1 < b.size(); ++j)
            rssl += refit_segment(p.x.data(), p.Y.data(), used.data(), c.M, c.N, b[j], b[j + 1],
                                  nullptr, nullptr).rss;
        const double l = static_cast<double>(c.changes.size());
        // For n = 117, N = 2 and l = 2 the leading factor is (117 - 6) / 2 = 55.5.
        const double want = (n - (l + 1) * c.N) / l * (rss0 - rssl) / rssl;
        // One variance for all segments with divisor n makes the quadratic form (RSS_0 - RSS_l) /
        // (RSS_l / n). That n cancels the one in the statistic's factor (n - (l + 1) q) / (n l),
        // which leaves the RSS form. With the other divisor, n - (l + 1) q, the two would differ
        // by a constant factor.
        const wald_statistic w =
            wald_f_statistic(p.x.data(), p.Y.data(), used.data(), c.M, c.N, 0, c.M,
                             c.changes.data(), c.changes.size(), ols(false, true, true));
        ASSERT_TRUE(w.defined);
        EXPECT_NEAR(w.value, want, 1e-10 * want);
    }
}

// F(1) against two separate normal-equation fits, for each ols option and
// several q: V_j = s_j (X_j'X_j)^-1 (s_j the segment's, or the pooled
// RSS / (n - 2q) or RSS / n), or s_j Q^-1 / n_j with Q of all rows.
TEST(WaldF, SingleChangeAgainstTwoSeparateFits)
{
    for (int N : {1, 2, 4}) {
        // The segments have 37 and 53 rows; their unequal sizes make a mix-up of the two n_j
        // change the result.
        const int M = 90, at = 37;
        const problem p = stepped_regression(M, N, {at}, 0.4, 1.0, 21 + N);
        // Empty stands for "all rows used" in normal_equations and matches the null mask given to
        // wald_f_statistic.
        const std::vector<unsigned char> all;
        const plain_fit a = normal_equations(p, all, 0, at), b = normal_equations(p, all, at, M);
        const plain_fit whole = normal_equations(p, all, 0, M);
        for (int variant = 0; variant < 8; ++variant) {
            // The three bits of `variant` are independent switches, so 0 to 7 covers each
            // combination; 5, for example, is het_variance with the ML divisor and common
            // regressor moments.
            const bool het_variance = variant & 1, het_regressors = variant & 2, ml = variant & 4;
            SCOPED_TRACE(testing::Message() << "N=" << N << " het_variance=" << het_variance
                                            << " het_regressors=" << het_regressors
                                            << " ml=" << ml);
            const double n = M;
            // With N = 4 the unbiased divisors are 37 - 4 = 33 and 53 - 4 = 49; the pooled one
            // below is their sum, 90 - 8 = 82.
            double sa = a.rss / (ml ? a.n : a.n - N), sb = b.rss / (ml ? b.n : b.n - N);
            if (!het_variance)
                sa = sb = (a.rss + b.rss) / (ml ? n : n - 2 * N);
            std::vector<std::vector<double>> V = {a.inverse, b.inverse};
            for (int k = 0; k < N * N; ++k) {
                // whole.inverse is (X'X)^-1 = Q^-1 / n over all rows, so multiplying by n / n_j
                // gives Q^-1 / n_j. For the left segment that factor is 90 / 37.
                if (!het_regressors) {
                    V[0][k] = whole.inverse[k] * n / static_cast<double>(a.n);
                    V[1][k] = whole.inverse[k] * n / static_cast<double>(b.n);
                }
                V[0][k] *= sa;
                V[1][k] *= sb;
            }
            // The factor is (n - (l + 1) q) / (n l) at l = 1; for N = 2 it is 86 / 90.
            const double want = (n - 2 * N) / n * dense_wald({a.beta, b.beta}, V);
            const wald_statistic w = wald_f_statistic(p.x.data(), p.Y.data(), nullptr, M, N, 0, M,
                                                      &at, 1, ols(het_variance, het_regressors, ml));
            ASSERT_TRUE(w.defined);
            EXPECT_NEAR(w.value, want, 1e-9 * want);
        }
    }
}

// The robust forms against a direct Wald computation from
// segment_long_run_covariance: V_j its coefficient covariance, or
// Q_j^-1 Omega Q_j^-1 / n_j from the pooled Omega (all rows, segmented
// residuals) and/or Q of all rows. Two and three changes, so that the
// block factorisation of R V R' meets its off-diagonal blocks.
TEST(WaldF, RobustFormsAgainstDirectWald)
{
    const int M = 160, N = 2;
    const problem p = stepped_regression(M, N, {50, 100}, 0.5, 1.0, 31);
    covariance_options hac;
    hac.kind = covariance_kind::hac;
    hac.kernel = hac_kernel::bartlett;
    hac.bandwidth = 3.0;
    covariance_options hc0, hc1;
    hc0.kind = covariance_kind::hc0;
    hc1.kind = covariance_kind::hc1;
    // The first partition sits at the true breaks, the second does not. With three changes, the
    // middle diagonal block has a neighbour on both sides.
    const std::vector<std::vector<int>> partitions = {{50, 100}, {40, 80, 120}};
    for (const covariance_options &co : {hc0, hc1, hac})
        for (const std::vector<int> &changes : partitions)
            for (int variant = 0; variant < 4; ++variant) {
                const bool het_variance = variant & 1, het_regressors = variant & 2;
                SCOPED_TRACE(testing::Message()
                             << "kind " << static_cast<int>(co.kind) << " l=" << changes.size()
                             << " het_variance=" << het_variance
                             << " het_regressors=" << het_regressors);
                std::vector<int> b = {0};
                b.insert(b.end(), changes.begin(), changes.end());
                b.push_back(M);
                // One array serves all segments: each refit fills its own rows, so after the loop
                // it holds the segmented residuals of the whole sample.
                std::vector<double> residuals(M);
                std::vector<segment_fit> fits;
                for (std::size_t j = 0; j + 1 < b.size(); ++j)
                    fits.push_back(refit_segment(p.x.data(), p.Y.data(), nullptr, M, N, b[j],
                                                 b[j + 1], nullptr, residuals.data()));
                // Must follow the loop above, since it reads the residuals of all M rows. The
                // count passed is N, as in segment_covariances further down, not the (l + 1) N
                // coefficients fitted in total.
                const long_run_covariance pooled = segment_long_run_covariance(
                    p.Y.data(), residuals.data(), nullptr, M, N, 0, M, N, co);
                std::vector<double> Q_all = regressor_moments(p.Y.data(), nullptr, M, N, 0, M);
                // A zero right side for calls that only want the inverse; its solution is zero
                // again, so the same vector can be reused for each segment.
                std::vector<double> none(N, 0.0);
                gaussj(Q_all.data(), N, none.data(), 1);  // Q^-1 (symmetric)
                std::vector<std::vector<double>> beta, V;
                for (std::size_t j = 0; j + 1 < b.size(); ++j) {
                    const long_run_covariance c = segment_long_run_covariance(
                        p.Y.data(), residuals.data(), nullptr, M, N, b[j], b[j + 1], N, co);
                    ASSERT_TRUE(c.defined);
                    beta.push_back(fits[j].coefficients);
                    // With both parts specific to the segment, the estimator's own coefficient
                    // covariance is the reference and nothing has to be assembled.
                    if (het_variance && het_regressors) {
                        V.push_back(c.coefficient_covariance);
                        continue;
                    }
                    // Q_all has already been inverted at this point. The segment's moments, when
                    // they replace it, have not, so they need their own gaussj call.
                    std::vector<double> Qi = Q_all;
                    if (het_regressors) {
                        Qi = c.moments;
                        gaussj(Qi.data(), N, none.data(), 1);
                    }
                    const std::vector<double> &omega = het_variance ? c.omega : pooled.omega;
                    // Computes Q^-1 Omega Q^-1 entry by entry. Omega is indexed by columns (k + N
                    // t) and Qi by rows; as Qi is symmetric, its layout does not matter.
                    std::vector<double> v(N * N, 0.0);
                    for (int r = 0; r < N; ++r)
                        for (int s = 0; s < N; ++s)
                            for (int k = 0; k < N; ++k)
                                for (int t = 0; t < N; ++t)
                                    v[r * N + s] += Qi[r * N + k] * omega[k + N * t] * Qi[t * N + s];
                    // Dividing by the segment's used rows turns the covariance of the scaled
                    // estimate into that of the coefficients themselves.
                    for (double &x : v)
                        x /= static_cast<double>(fits[j].used);
                    V.push_back(v);
                }
                const double l = static_cast<double>(changes.size());
                // For M = 160 and N = 2 the factor is 154 / 320 with two changes and 152 / 480
                // with three.
                const double want = (M - (l + 1) * N) / (M * l) * dense_wald(beta, V);
                wald_options o;
                o.covariance = co;
                o.het_variance = het_variance;
                o.het_regressors = het_regressors;
                const wald_statistic w = wald_f_statistic(p.x.data(), p.Y.data(), nullptr, M, N,
                                                          0, M, changes.data(), changes.size(), o);
                ASSERT_TRUE(w.defined);
                EXPECT_NEAR(w.value, want, 1e-9 * want);
            }
}

// Ignores its context and says stop at the first query, so a computation that asks even once has
// to end.
bool stop_now(void *) { return true; }

// Not defined where no covariance exists (a regressor constant zero in a
// segment, changes outside the rows), and the stop query ends it.
TEST(WaldF, UndefinedAndStopped)
{
    const int M = 60, N = 2, at = 30;
    problem p = stepped_regression(M, N, {at}, 1.0, 1.0, 41);
    wald_options o;
    EXPECT_TRUE(wald_f_statistic(p.x.data(), p.Y.data(), nullptr, M, N, 0, M, &at, 1, o).defined);
    // A change at 0 or M would leave an empty segment, and -3 lies outside the rows; each must
    // give an undefined result.
    for (const int bad : {0, M, -3})
        EXPECT_FALSE(wald_f_statistic(p.x.data(), p.Y.data(), nullptr, M, N, 0, M, &bad, 1, o).defined);
    // Set only after the same call has succeeded without it, so the undefined result below is due
    // to the stop alone. The later call takes fresh options because `o` keeps this query.
    o.covariance.stop.requested = stop_now;
    const wald_statistic s = wald_f_statistic(p.x.data(), p.Y.data(), nullptr, M, N, 0, M, &at, 1, o);
    EXPECT_TRUE(s.stopped);
    EXPECT_FALSE(s.defined);
    // Zeroes the second regressor in the left segment only. That segment then has rank 1 of 2 and
    // no coefficient covariance, although the whole sample still has full rank.
    for (int m = 0; m < at; ++m)
        p.Y[m + M] = 0.0;
    const wald_statistic z =
        wald_f_statistic(p.x.data(), p.Y.data(), nullptr, M, N, 0, M, &at, 1, wald_options());
    EXPECT_FALSE(z.defined);
    EXPECT_TRUE(std::isnan(z.value));
}

// The least-RSS single change against every admissible position refitted
// by QR; unused rows, a subset of positions and a segment inside the
// sample; none when the segment is too short.
TEST(BestSingleChange, AgainstBruteForce)
{
    const int M = 120, N = 3;
    const problem p = stepped_regression(M, N, {52}, 0.6, 1.0, 51);
    std::vector<unsigned char> used(M, 1);
    for (int m : {5, 48, 49, 90})
        used[m] = 0;
    // Unused rows are left out because a change there splits the used rows exactly as a change at
    // the next used row does. `some` also drops the multiples of 3 but keeps the true break at 52.
    std::vector<int> every, some;
    for (int m = 1; m < M; ++m)
        if (used[m]) {
            every.push_back(m);
            if (m % 3 != 0)
                some.push_back(m);
        }
    struct row {
        int start, end;
        long h;
        const std::vector<int> *positions;
    };
    // The fourth case has no solution: [20, 100) has 80 rows, of which 48, 49 and 90 are unused,
    // and 77 used rows cannot give two parts of 40.
    const row rows[] = {{0, M, 10, &every}, {0, M, 25, &some}, {20, 100, 8, &every},
                        {20, 100, 40, &every}, {30, 70, 4, &some}};
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "[" << r.start << ", " << r.end << ") h=" << r.h);
        int want = -1;
        double least = 0.0;
        for (int c : *r.positions) {
            // The position lists span the whole sample, so those at or beyond the ends of the
            // range are passed over.
            if (c <= r.start || c >= r.end)
                continue;
            const segment_fit a = refit_segment(p.x.data(), p.Y.data(), used.data(), M, N,
                                                r.start, c, nullptr, nullptr);
            const segment_fit b = refit_segment(p.x.data(), p.Y.data(), used.data(), M, N, c,
                                                r.end, nullptr, nullptr);
            // The minimum length applies to used rows, not to the width of the part.
            if (a.used < r.h || b.used < r.h)
                continue;
            // The strict comparison keeps the earliest position on a tie, and best_single_change
            // has to follow the same rule for the positions to agree.
            if (want < 0 || a.rss + b.rss < least) {
                want = c;
                least = a.rss + b.rss;
            }
        }
        const single_change s = best_single_change(
            p.x.data(), p.Y.data(), used.data(), M, N, r.start, r.end, r.positions->data(),
            r.positions->size(), r.h, stop_query());
        EXPECT_EQ(s.position, want);
        // Without an admissible change `least` is still its starting zero, so there is no RSS to
        // compare.
        if (want >= 0) {
            EXPECT_NEAR(s.rss, least, 1e-9 * least);
        }
    }
}

// sup-F(l+1|l) against a brute force over every extra change in every
// segment long enough to hold one: each segment's least-RSS change, F(1)
// there from two normal-equation fits on that segment's rows alone, the
// largest. Partitions with 0, 1 and 2 changes, one segment too short.
TEST(SupFNext, AgainstBruteForceOverEveryExtraChange)
{
    const int M = 100, N = 2;
    const long h = 12;
    const problem p = stepped_regression(M, N, {30, 64}, 0.8, 1.0, 61);
    std::vector<unsigned char> used(M, 1);
    used[17] = used[70] = 0;
    std::vector<int> positions;
    for (int m = 1; m < M; ++m)
        if (used[m])
            positions.push_back(m);
    // In the last partition [0, 20) has 19 used rows, fewer than 2h = 24, so it can hold no extra
    // change and the search must pass over it.
    const std::vector<std::vector<int>> partitions = {{}, {30}, {64}, {20, 64}};
    for (const std::vector<int> &changes : partitions) {
        SCOPED_TRACE(testing::Message() << "l=" << changes.size());
        std::vector<int> b = {0};
        b.insert(b.end(), changes.begin(), changes.end());
        b.push_back(M);
        double want = nan;
        int want_segment = -1, want_position = -1;
        for (std::size_t j = 0; j + 1 < b.size(); ++j) {
            int best = -1;
            double least = 0.0;
            for (int c : positions) {
                if (c <= b[j] || c >= b[j + 1])
                    continue;
                long left = 0, right = 0;
                // Counts the used rows on each side of c; the conditional picks the counter that
                // row m adds to.
                for (int m = b[j]; m < b[j + 1]; ++m)
                    (m < c ? left : right) += used[m];
                if (left < h || right < h)
                    continue;
                const plain_fit l = normal_equations(p, used, b[j], c),
                                r = normal_equations(p, used, c, b[j + 1]);
                // The change is chosen by least RSS and F is computed only there. Maximising F
                // over the positions would be another statistic, since each segment has its own
                // variance here.
                if (best < 0 || l.rss + r.rss < least) {
                    best = c;
                    least = l.rss + r.rss;
                }
            }
            if (best < 0)
                continue;
            // The search kept only the position and its RSS, so the two fits are made once more
            // for their coefficients and inverses.
            const plain_fit l = normal_equations(p, used, b[j], best),
                            r = normal_equations(p, used, best, b[j + 1]);
            std::vector<std::vector<double>> V = {l.inverse, r.inverse};
            for (int k = 0; k < N * N; ++k) {
                // The default options are compared here: each segment has its own moments and its
                // own variance with divisor n_j - N.
                V[0][k] *= l.rss / (l.n - N);
                V[1][k] *= r.rss / (r.n - N);
            }
            // n is the size of the segment being split, not of the sample. For the partition {30},
            // the first segment has 29 used rows and the factor is 25 / 29.
            const double n = static_cast<double>(l.n + r.n);
            const double F = (n - 2 * N) / n * dense_wald({l.beta, r.beta}, V);
            // want starts as NaN, against which every comparison is false, so the first candidate
            // is accepted through want_segment.
            if (want_segment < 0 || F > want) {
                want = F;
                want_segment = static_cast<int>(j);
                want_position = best;
            }
        }
        const next_change_statistic s =
            sup_f_next(p.x.data(), p.Y.data(), used.data(), M, N, changes.data(), changes.size(),
                       positions.data(), positions.size(), h, wald_options());
        EXPECT_EQ(s.segment, want_segment);
        EXPECT_EQ(s.position, want_position);
        EXPECT_NEAR(s.value, want, 1e-9 * want);
    }
}

// The F curve is F(1) of wald_f_statistic at every admissible position and
// nowhere else, for each ols option.
TEST(FCurve, EqualsTheStatisticAtEveryAdmissiblePosition)
{
    const int M = 90, N = 3;
    const long h = 13;
    const problem p = stepped_regression(M, N, {40}, 0.5, 1.0, 71);
    std::vector<unsigned char> used(M, 1);
    used[2] = used[60] = 0;
    std::vector<int> positions;
    // Row 45 is used but withheld, so the curve must keep to the positions it is given rather than
    // to all used rows.
    for (int m = 1; m < M; ++m)
        if (used[m] && m != 45)
            positions.push_back(m);
    for (int variant = 0; variant < 8; ++variant) {
        const wald_options o = ols(variant & 1, variant & 2, variant & 4);
        SCOPED_TRACE(variant);
        std::vector<int> at;
        std::vector<double> values;
        ASSERT_TRUE(f_statistic_curve(p.x.data(), p.Y.data(), used.data(), M, N,
                                      positions.data(), positions.size(), h, o, at, values));
        std::vector<int> want;
        for (int c : positions) {
            long left = 0;
            for (int m = 0; m < c; ++m)
                left += used[m];
            // M - 2 is the number of used rows, as exactly two are marked unused above. With h =
            // 13 the admissible range runs from 14, with 13 used rows before it, to 77, with 13
            // from there on.
            if (left >= h && (M - 2) - left >= h)
                want.push_back(c);
        }
        // Fatal on mismatch, because the loop below pairs at[k] with values[k].
        ASSERT_EQ(at, want);
        for (std::size_t k = 0; k < at.size(); ++k) {
            const wald_statistic w = wald_f_statistic(p.x.data(), p.Y.data(), used.data(), M, N,
                                                      0, M, &at[k], 1, o);
            ASSERT_TRUE(w.defined);
            EXPECT_NEAR(values[k], w.value, 1e-9 * w.value) << at[k];
        }
    }
}

// Stores pointers into p, search and positions, so all three must outlive the result. It describes
// a sample without unused rows: a caller with a mask has to set `used` and lower n itself.
change_test_data data_of(const problem &p, const partition_search &search,
                         const std::vector<int> &positions, long h)
{
    change_test_data d;
    d.x = p.x.data();
    d.Y = p.Y.data();
    d.M = p.M;
    d.N = p.N;
    d.n = p.M;
    d.search = &search;
    d.positions = positions.data();
    d.position_count = positions.size();
    d.min_segment = h;
    return d;
}

// Every entry in the fixed order with its l; sup-F(l) the statistic at the
// search's partition, UDmax their maximum and argmax, sup-F(l+1|l) the
// statistic at partition l; critical values and p-values from the table
// wherever it holds them, NaN elsewhere.
TEST(ChangeTests, EveryEntryInTheFixedOrder)
{
    const int M = 200, N = 2;
    const long h = 30;
    const problem p = stepped_regression(M, N, {70, 140}, 1.0, 1.0, 81);
    std::vector<int> positions;
    for (int m = 1; m < M; ++m)
        positions.push_back(m);
    const int L = 3;
    const partition_search search = search_partitions(
        p.x.data(), p.Y.data(), nullptr, M, N, positions.data(), positions.size(), h, L,
        stop_query());
    const change_test_data d = data_of(p, search, positions, h);
    const change_test_result r = structural_change_tests(d);
    ASSERT_FALSE(r.stopped);
    // The order is L sup-F entries, one UDmax, one WDmax per level, then L sup-F(l+1|l) entries.
    // The offsets L, L + 1 + level and L + 1 + null_level_count + l used below follow from it.
    ASSERT_EQ(r.tests.size(), static_cast<std::size_t>(L + 1 + null_level_count + L));
    double largest = 0.0;
    int argmax = -1;
    for (int l = 1; l <= L; ++l) {
        const change_test &t = r.tests[l - 1];
        EXPECT_EQ(t.kind, null_statistic::sup_f);
        EXPECT_EQ(t.l, l);
        const wald_statistic w = wald_f_statistic(p.x.data(), p.Y.data(), nullptr, M, N, 0, M,
                                                  search.changes[l].data(), l, wald_options());
        // Exact equality, not a tolerance: the test entry must carry the very value that the
        // separate call returns.
        EXPECT_EQ(t.statistic, w.value);
        // On equal values the smaller l stays the argmax.
        if (argmax < 0 || w.value > largest) {
            largest = w.value;
            argmax = l;
        }
    }
    const change_test &ud = r.tests[L];
    EXPECT_EQ(ud.kind, null_statistic::ud_max);
    EXPECT_EQ(ud.l, L);
    EXPECT_EQ(ud.statistic, largest);
    EXPECT_EQ(ud.argmax, argmax);
    EXPECT_EQ(argmax, 2);  // two clear breaks
    const double eps = table_trimming(h, M);
    for (int level = 0; level < null_level_count; ++level) {
        const change_test &wd = r.tests[L + 1 + level];
        EXPECT_EQ(wd.kind, null_statistic::wd_max);
        EXPECT_EQ(wd.l, L);
        EXPECT_EQ(wd.level, level);
        if (null_tabulated(null_statistic::wd_max, N, eps, L)) {
            EXPECT_GE(wd.statistic, r.tests[0].statistic);  // weight 1 at l = 1
        } else {
            EXPECT_TRUE(std::isnan(wd.statistic));
        }
    }
    // Runs from 0 to L - 1: entry l tests l changes against one more, starting from the search's
    // partition with l changes.
    for (int l = 0; l < L; ++l) {
        const change_test &t = r.tests[L + 1 + null_level_count + l];
        EXPECT_EQ(t.kind, null_statistic::sup_f_next);
        EXPECT_EQ(t.l, l);
        const next_change_statistic s =
            sup_f_next(p.x.data(), p.Y.data(), nullptr, M, N, search.changes[l].data(), l,
                       positions.data(), positions.size(), h, wald_options());
        EXPECT_EQ(t.statistic, s.value);
        EXPECT_EQ(t.segment, s.segment);
        EXPECT_EQ(t.position, s.position);
    }
    for (const change_test &t : r.tests) {
        EXPECT_EQ(t.tabulated, null_tabulated(t.kind, N, eps, t.l));
        // Without a table entry the statistic may still exist, but the p-value has to be NaN and
        // the critical values are not examined.
        if (!t.tabulated) {
            EXPECT_TRUE(std::isnan(t.p));
            continue;
        }
        EXPECT_GE(t.p, 0.0);
        EXPECT_LE(t.p, 1.0);
        for (int i = 1; i < null_level_count; ++i)
            EXPECT_GT(t.critical[i], t.critical[i - 1]);  // levels 10 % down to 1 %
    }
}

// The statistics as they were computed one call at a time, every range
// refitted and factorised again for its covariance, every prefix taken
// again: the reference the shared ones must equal bit for bit.
namespace one_at_a_time {

// Maps negative counts to zero before the conversion; -1 cast directly to an unsigned type would
// become a huge size.
std::size_t sz(long n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// Replaces b by L^-1 b, reading only the lower triangle of the column-major L, whose diagonal must
// be nonzero. With L = [2, 0; 1, 3] and b = (4, 8) it gives b0 = 2, then b1 = (8 - 2) / 3 = 2.
void forward_solve(const double *L, std::size_t n, double *b)
{
    for (std::size_t k = 0; k < n; ++k) {
        double v = b[k];
        for (std::size_t p = 0; p < k; ++p)
            v -= L[k + n * p] * b[p];
        b[k] = v / L[k + n * k];
    }
}

// Computes r'(R V R')^-1 r through a block Cholesky factorisation that keeps only the previous
// block, as the matrix is block tridiagonal. With q = 1, V = (1, 1, 1) and r = (1, 1), the first
// block adds 1 / 2, the second has D = 1.5 and z = 1.5 before its solve and adds 1.5, and the form
// is 2.
double difference_form(const std::vector<std::vector<double>> &V, const std::vector<double> &r,
                       std::size_t q)
{
    const std::size_t l = V.size() - 1, qq = q * q;
    std::vector<double> D(qq), previous(qq), C(qq), z(q), previous_z(q);
    double form = 0.0;
    for (std::size_t j = 0; j < l; ++j) {
        for (std::size_t i = 0; i < qq; ++i)
            D[i] = V[j][i] + V[j + 1][i];
        for (std::size_t i = 0; i < q; ++i)
            z[i] = r[j * q + i];
        if (j > 0) {
            // The off-diagonal block is -V_j, but its sign is left out: it cancels in the product
            // C'C and shows up as the plus in the update of z.
            C = V[j];
            for (std::size_t c = 0; c < q; ++c)
                forward_solve(previous.data(), q, C.data() + q * c);
            for (std::size_t a = 0; a < q; ++a) {
                for (std::size_t b = 0; b < q; ++b) {
                    double s = 0.0;
                    for (std::size_t k = 0; k < q; ++k)
                        s += C[k + q * a] * C[k + q * b];
                    // Removes what the previous block already explains, leaving D = V_j + V_{j+1}
                    // - V_j D_prev^-1 V_j.
                    D[a + q * b] -= s;
                }
                double s = 0.0;
                for (std::size_t k = 0; k < q; ++k)
                    s += C[k + q * a] * previous_z[k];
                z[a] += s;
            }
        }
        // A block that cannot be factorised makes the whole form NaN, which wald then reports as
        // not defined.
        if (!cholesky_factor(D.data(), q, 1e-12))
            return nan;
        forward_solve(D.data(), q, z.data());
        // After the solve z is L^-1 z, so its squared length is exactly this block's share of the
        // quadratic form.
        for (double v : z)
            form += v * v;
        // D receives the old factor in the swap, which does no harm because the next pass
        // overwrites all of D first.
        previous.swap(D);
        previous_z = z;
    }
    return std::isfinite(form) ? form : nan;
}

// Obtains (X'X)^-1 as R^-1 R^-T from a QR of the used rows, without forming X'X and squaring its
// condition number. Returns false with fewer used rows than columns, with dependent columns, or
// when an entry is not finite; P may then be partly meaningful at best and must not be read.
bool inverse_cross_product(const double *Y, const unsigned char *used, int M, int N, int start,
                           int stop, std::vector<double> &P)
{
    const std::size_t rows = sz(M), q = sz(N);
    std::size_t k = 0;
    for (int m = start; m < stop; ++m)
        k += (!used || used[m]) ? 1 : 0;
    if (k < q)
        return false;
    // Packs the used rows densely, column by column, because the factorisation takes a matrix
    // without gaps.
    std::vector<double> A(k * q);
    std::size_t i = 0;
    for (int m = start; m < stop; ++m) {
        if (used && !used[m])
            continue;
        for (std::size_t c = 0; c < q; ++c)
            A[i + k * c] = Y[sz(m) + rows * c];
        ++i;
    }
    // Returns the columns it kept; fewer than q means that some depend on the others and the
    // inverse does not exist.
    const std::vector<std::size_t> kept = householder_qr(A.data(), k, q, q, nullptr);
    if (kept.size() != q)
        return false;
    const std::vector<double> Rinv = triangle_inverse(A.data(), k, kept);
    P.assign(q * q, 0.0);
    for (std::size_t a = 0; a < q; ++a)
        for (std::size_t b = 0; b <= a; ++b) {
            // The inverse of R is upper triangular, so row a is zero before column a; as b <= a,
            // the sum can start at c = a.
            double s = 0.0;
            for (std::size_t c = a; c < q; ++c)
                s += Rinv[a + q * c] * Rinv[b + q * c];
            P[a + q * b] = P[b + q * a] = s;
        }
    for (double v : P)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Averages the two triangles in place. Rounding can leave them unequal in the last bits after a
// triple product.
void symmetrise(std::vector<double> &V, std::size_t q)
{
    for (std::size_t a = 0; a < q; ++a)
        for (std::size_t b = 0; b < a; ++b)
            V[a + q * b] = V[b + q * a] = 0.5 * (V[a + q * b] + V[b + q * a]);
}

// Returns scale * P Omega P. As P is Q^-1 / n_j, a scale of n_j gives Q^-1 Omega Q^-1 / n_j. The
// order of products and the single scaling at the end affect the last bits, which the comparison
// checks.
std::vector<double> sandwich(const std::vector<double> &P, const std::vector<double> &omega,
                             double scale, std::size_t q)
{
    std::vector<double> T(q * q, 0.0), V(q * q, 0.0);
    for (std::size_t a = 0; a < q; ++a)
        for (std::size_t b = 0; b < q; ++b) {
            double s = 0.0;
            for (std::size_t k = 0; k < q; ++k)
                s += P[a + q * k] * omega[k + q * b];
            T[a + q * b] = s;
        }
    for (std::size_t a = 0; a < q; ++a)
        for (std::size_t b = 0; b < q; ++b) {
            double s = 0.0;
            for (std::size_t k = 0; k < q; ++k)
                s += T[a + q * k] * P[k + q * b];
            V[a + q * b] = scale * s;
        }
    symmetrise(V, q);
    return V;
}

// Requires strictly increasing changes strictly inside [start, stop), so that no segment is empty.
// For the range 3 to 10, {4, 9} passes, while {3}, {5, 5} and {10} fail.
bool valid_changes(int M, int start, int stop, const int *changes, std::size_t count)
{
    if (start < 0 || stop > M || start >= stop)
        return false;
    int before = start;
    for (std::size_t c = 0; c < count; ++c) {
        if (changes[c] <= before || changes[c] >= stop)
            return false;
        before = changes[c];
    }
    return true;
}

// Fills one coefficient covariance per segment, choosing separately whether variance and regressor
// moments are the segment's or pooled. bounds has one entry more than fits. On false, V may be
// incomplete and must not be used.
bool segment_covariances(const double *Y, const std::vector<double> &residuals,
                         const unsigned char *used, int M, int N, const std::vector<int> &bounds,
                         const std::vector<segment_fit> &fits, long n, double rss,
                         const wald_options &options, std::vector<std::vector<double>> &V)
{
    const std::size_t q = sz(N);
    const covariance_options &co = options.covariance;
    const double dn = static_cast<double>(n);
    std::vector<double> P_all;
    if (!options.het_regressors &&
        !inverse_cross_product(Y, used, M, N, bounds.front(), bounds.back(), P_all))
        return false;
    long ranks = 0;
    for (const segment_fit &f : fits)
        ranks += f.rank;
    // The divisor takes off the coefficients of all segments together: 100 rows in three segments
    // of rank 2 give 94.
    const double pooled_s2 = rss / static_cast<double>(co.ml_divisor ? n : n - ranks);
    long_run_covariance pooled;
    // Only the robust kinds need a pooled Omega; with ols, the scalar pooled_s2 plays that part.
    if (co.kind != covariance_kind::ols && !options.het_variance) {
        pooled = segment_long_run_covariance(Y, residuals.data(), used, M, N, bounds.front(),
                                             bounds.back(), N, co);
        if (!pooled.defined)
            return false;
    }
    V.assign(fits.size(), std::vector<double>());
    for (std::size_t j = 0; j < fits.size(); ++j) {
        const double nj = static_cast<double>(fits[j].used);
        std::vector<double> P;
        if (options.het_regressors) {
            if (!inverse_cross_product(Y, used, M, N, bounds[j], bounds[j + 1], P))
                return false;
        } else {
            // P_all is the inverse over all n rows. The factor n / n_j rescales it to the
            // segment's size: 3 for a segment of 40 rows out of 120.
            P = P_all;
            for (double &v : P)
                v *= dn / nj;
        }
        if (co.kind == covariance_kind::ols) {
            const double s2 = options.het_variance ? fits[j].sigma2 : pooled_s2;
            // A divisor of zero, when the segments use up all rows, gives an infinite or NaN
            // variance; no covariance is reported then.
            if (!std::isfinite(s2))
                return false;
            for (double &v : P)
                v *= s2;
            V[j] = P;
            continue;
        }
        if (!options.het_variance) {
            V[j] = sandwich(P, pooled.omega, nj, q);
            continue;
        }
        const long_run_covariance c = segment_long_run_covariance(
            Y, residuals.data(), used, M, N, bounds[j], bounds[j + 1], fits[j].rank, co);
        if (!c.defined)
            return false;
        // The segment's own coefficient covariance already contains its own moments. With common
        // moments only its Omega is used, between the rescaled P_all.
        if (options.het_regressors) {
            V[j] = c.coefficient_covariance;
            symmetrise(V[j], q);
        } else {
            V[j] = sandwich(P, c.omega, nj, q);
        }
    }
    return true;
}

// Refits each segment, builds the covariances and scales the quadratic form to F. Each early
// return hands back the NaN value set at the start and leaves `defined` untouched, so a caller has
// to check that flag.
wald_statistic wald(const double *x, const double *Y, const unsigned char *used,
                                int M, int N, int start, int stop, const int *changes,
                                std::size_t count, const wald_options &options)
{
    wald_statistic w;
    w.value = nan;
    if (N < 1 || count == 0 || !valid_changes(M, start, stop, changes, count))
        return w;
    std::vector<int> bounds;
    bounds.push_back(start);
    bounds.insert(bounds.end(), changes, changes + count);
    bounds.push_back(stop);
    const std::size_t q = sz(N);
    // Starts as NaN so that a row outside the fitted range cannot pass for one with a zero
    // residual.
    std::vector<double> residuals(sz(M), nan);
    std::vector<segment_fit> fits;
    long n = 0;
    double rss = 0.0;
    for (std::size_t j = 0; j + 1 < bounds.size(); ++j) {
        fits.push_back(refit_segment(x, Y, used, M, N, bounds[j], bounds[j + 1], nullptr,
                                     residuals.data(), options.covariance.ml_divisor));
        // One rank-deficient segment makes the whole statistic undefined, as its coefficients are
        // not unique and cannot be differenced.
        if (fits.back().rank < N)
            return w;
        n += fits.back().used;
        rss += fits.back().rss;
    }
    std::vector<std::vector<double>> V;
    if (!segment_covariances(Y, residuals, used, M, N, bounds, fits, n, rss, options, V))
        return w;
    std::vector<double> r(count * q);
    for (std::size_t j = 0; j < count; ++j)
        for (std::size_t k = 0; k < q; ++k)
            r[j * q + k] = fits[j + 1].coefficients[k] - fits[j].coefficients[k];
    const double form = difference_form(V, r, q);
    const double dn = static_cast<double>(n), l = static_cast<double>(count);
    // For n = 140, N = 1, two changes and options.fixed = 0 the factor is 137 / 280. The
    // expression is kept in this order because regrouping it could change the last bit.
    const double factor =
        (dn - (l + 1.0) * static_cast<double>(N) - static_cast<double>(options.fixed)) / (dn * l);
    const double value = factor * form;
    // Also catches the NaN that difference_form returns when a block cannot be factorised.
    if (std::isfinite(value)) {
        w.value = value;
        w.defined = true;
    }
    return w;
}

// Scans the boundaries strictly between indices first and last for the split with the least RSS,
// in constant time per split in the number of rows, from prefix statistics. A negative position in
// the result means that no split was admissible.
single_change least_rss_change(const prefix_statistics &s, const std::vector<unsigned char> &flag,
                               std::size_t first, std::size_t last, long min_segment)
{
    single_change best;
    for (std::size_t k = first + 1; k < last; ++k) {
        // Boundaries present only because a partition changes there are not candidates.
        if (!flag[k])
            continue;
        // The left count grows with k, so a later boundary can still qualify; the right count
        // below only shrinks, which is why that test ends the loop.
        if (s.counts[k] - s.counts[first] < min_segment)
            continue;
        if (s.counts[last] - s.counts[k] < min_segment)
            break;
        const double rss = segment_rss(s, first, k) + segment_rss(s, k, last);
        if (best.position < 0 || rss < best.rss) {
            best.position = s.bounds[k];
            best.rss = rss;
        }
    }
    return best;
}

// Takes prefix statistics at the union of the candidate positions and the extra boundaries, and
// sets flag[k] only for candidates. This lets segments begin at a change that is not itself a
// candidate.
prefix_statistics statistics_at(const double *x, const double *Y, const unsigned char *used,
                                int M, int N, const int *positions, std::size_t count,
                                const std::vector<int> &extra, std::vector<unsigned char> &flag)
{
    std::vector<int> own;
    for (std::size_t i = 0; i < count; ++i)
        if (positions[i] > 0 && positions[i] < M)
            own.push_back(positions[i]);
    std::sort(own.begin(), own.end());
    std::vector<int> bounds = own;
    for (int b : extra)
        if (b > 0 && b < M)
            bounds.push_back(b);
    std::sort(bounds.begin(), bounds.end());
    // A change that is also a candidate appears twice after the merge and must become a single
    // boundary.
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    prefix_statistics s = prefix_statistics_at(x, Y, used, M, N, bounds.data(), bounds.size());
    flag.assign(s.bounds.size(), 0);
    // The two outer boundaries keep flag 0. The lookup depends on `own` having been sorted above.
    for (std::size_t k = 1; k + 1 < s.bounds.size(); ++k)
        flag[k] = std::binary_search(own.begin(), own.end(), s.bounds[k]) ? 1 : 0;
    return s;
}

// Gives the exact index only when the row is one of the boundaries; otherwise it is that of the
// next larger one. The callers pass 0, M or a change that statistics_at has added.
std::size_t bound_index(const prefix_statistics &s, int row)
{
    return static_cast<std::size_t>(std::lower_bound(s.bounds.begin(), s.bounds.end(), row) -
                                    s.bounds.begin());
}

// For each segment of the partition, finds the least-RSS extra change from shared prefix
// statistics, then computes F there on that segment's rows alone, and keeps the largest. The value
// stays NaN when no segment yields a defined statistic.
next_change_statistic next(const double *x, const double *Y, const unsigned char *used,
                                 int M, int N, const int *changes, std::size_t count,
                                 const int *positions, std::size_t position_count,
                                 long min_segment, const wald_options &options)
{
    next_change_statistic best;
    best.value = nan;
    if (N < 1 || !(count == 0 || valid_changes(M, 0, M, changes, count)))
        return best;
    // A minimum of zero would admit splits with no used row on one side.
    const long h = std::max(min_segment, 1L);
    std::vector<int> bounds(changes, changes + count);
    std::vector<unsigned char> flag;
    const prefix_statistics s =
        statistics_at(x, Y, used, M, N, positions, position_count, bounds, flag);
    // The ends are added only now, after the changes alone went to statistics_at as extra
    // boundaries; from here on bounds[j] and bounds[j + 1] enclose segment j.
    bounds.insert(bounds.begin(), 0);
    bounds.push_back(M);
    for (std::size_t j = 0; j + 1 < bounds.size(); ++j) {
        const std::size_t first = bound_index(s, bounds[j]), last = bound_index(s, bounds[j + 1]);
        if (s.counts[last] - s.counts[first] < 2 * h)
            continue;
        const single_change c = least_rss_change(s, flag, first, last, h);
        if (c.position < 0)
            continue;
        const wald_statistic w = wald(x, Y, used, M, N, bounds[j], bounds[j + 1],
                                                  &c.position, 1, options);
        // The first defined value is taken whatever it is, because a comparison with the initial
        // NaN would fail; later ones must be strictly larger, so ties keep the earlier segment.
        if (w.defined && (best.segment < 0 || w.value > best.value)) {
            best.value = w.value;
            best.segment = static_cast<int>(j);
            best.position = c.position;
        }
    }
    return best;
}

change_test entry(const change_test_data &d, null_statistic kind, int l, int level,
                  double statistic)
{
    const double eps = table_trimming(d.min_segment, d.n);
    // Only wd_max depends on a level when the table is read. The other kinds read at 0 but report
    // -1, which would not serve as an index.
    const int read_level = kind == null_statistic::wd_max ? level : 0;
    change_test t;
    t.kind = kind;
    t.l = l;
    t.level = kind == null_statistic::wd_max ? level : -1;
    t.statistic = statistic;
    t.tabulated = null_tabulated(kind, d.N, eps, l);
    for (int i = 0; i < null_level_count; ++i)
        t.critical[i] = null_critical_value(kind, d.N, eps, l, read_level, null_levels[i]);
    // A NaN statistic gets a NaN p-value without asking the table.
    t.p = std::isnan(statistic) ? nan : null_p_value(kind, d.N, eps, l, read_level, statistic);
    return t;
}

// Finds the largest weight times sup-F and reports its number of changes, counted from 1. Values
// (4, NaN, 3) with weights (1, 1, 1.5) give 4.5 at argmax 3. If all products are NaN, the result
// is NaN with argmax -1.
void weighted_maximum(const std::vector<double> &sup_f, const std::vector<double> &weights,
                      double &value, int &argmax)
{
    value = nan;
    argmax = -1;
    for (std::size_t i = 0; i < sup_f.size(); ++i) {
        const double v = weights[i] * sup_f[i];
        if (std::isnan(v))
            continue;
        if (argmax < 0 || v > value) {
            value = v;
            argmax = static_cast<int>(i) + 1;
        }
    }
}

// structural_change_tests without fixed columns, every partition present.
std::vector<change_test> tests_of(const change_test_data &d)
{
    std::vector<change_test> tests;
    const int L = d.search->max_breaks;
    const double eps = table_trimming(d.min_segment, d.n);
    std::vector<double> sup_f;
    for (int l = 1; l <= L; ++l) {
        const std::vector<int> &changes = d.search->changes[sz(l)];
        const wald_statistic w = wald(d.x, d.Y, d.used, d.M, d.N, 0, d.M,
                                                  changes.data(), changes.size(), d.options);
        // An undefined statistic keeps its place as NaN, so that sup_f[l - 1] still belongs to l
        // changes.
        sup_f.push_back(w.defined ? w.value : nan);
        tests.push_back(entry(d, null_statistic::sup_f, l, -1, sup_f.back()));
    }
    // The maxima run over the first K numbers of changes only, while the sup-F entries run to L; K
    // must not exceed L, or the copy below would read past the end.
    const int K = maxima_breaks(d, L);
    const std::vector<double> head(sup_f.begin(), sup_f.begin() + K);
    double value = 0.0;
    int argmax = -1;
    weighted_maximum(head, std::vector<double>(head.size(), 1.0), value, argmax);
    tests.push_back(entry(d, null_statistic::ud_max, K, -1, value));
    tests.back().argmax = argmax;
    for (int level = 0; level < null_level_count; ++level) {
        std::vector<double> weights;
        for (int l = 1; l <= K; ++l)
            weights.push_back(wd_max_weight(d.N, eps, l, level));
        weighted_maximum(head, weights, value, argmax);
        // weighted_maximum skips NaN products, so one missing weight would silently give a maximum
        // over fewer l. The entry is therefore made NaN as a whole.
        for (double w : weights)
            if (std::isnan(w)) {
                value = nan;
                argmax = -1;
            }
        tests.push_back(entry(d, null_statistic::wd_max, K, level, value));
        tests.back().argmax = argmax;
    }
    for (int l = 0; l < L; ++l) {
        const std::vector<int> &changes = d.search->changes[sz(l)];
        const next_change_statistic s =
            next(d.x, d.Y, d.used, d.M, d.N, changes.data(), changes.size(), d.positions,
                       d.position_count, d.min_segment, d.options);
        tests.push_back(entry(d, null_statistic::sup_f_next, l, -1, s.value));
        tests.back().segment = s.segment;
        tests.back().position = s.position;
    }
    return tests;
}

}  // namespace one_at_a_time

// The same bits, or both NaN.
bool same(double a, double b)
{
    // Comparing the bytes tells 0.0 from -0.0, which == would not, while two NaNs agree whatever
    // their payload.
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// Floating-point fields go through same() because entries outside the table hold NaN, and
// EXPECT_EQ fails on two NaNs.
void expect_same(const change_test &a, const change_test &b)
{
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.l, b.l);
    EXPECT_EQ(a.argmax, b.argmax);
    EXPECT_EQ(a.level, b.level);
    EXPECT_TRUE(same(a.statistic, b.statistic)) << a.statistic << " " << b.statistic;
    for (int i = 0; i < null_level_count; ++i)
        EXPECT_TRUE(same(a.critical[i], b.critical[i])) << i;
    EXPECT_TRUE(same(a.p, b.p)) << a.p << " " << b.p;
    EXPECT_EQ(a.tabulated, b.tabulated);
    EXPECT_EQ(a.segment, b.segment);
    EXPECT_EQ(a.position, b.position);
}

// Every entry of the tests, with the statistics shared between them, is the
// one computed one call at a time, to the last bit, and so is the F curve
// drawn from them: for each covariance kind and form, with unused rows, some
// positions only, and q = 1 .. 3.
TEST(ChangeTests, SharedStatisticsGiveTheBitsOfOneCallAtATime)
{
    struct form {
        covariance_kind kind;
        bool het_variance, het_regressors, ml;
    };
    const form forms[] = {
        {covariance_kind::ols, true, true, false},  {covariance_kind::ols, false, true, true},
        {covariance_kind::ols, true, false, false}, {covariance_kind::ols, false, false, false},
        {covariance_kind::hc1, true, true, false},  {covariance_kind::hc0, false, false, false},
        {covariance_kind::hac, true, false, false}, {covariance_kind::hac, false, true, false},
    };
    // Counts the 24 combinations from 1 and varies the design with them: it sets the seed, the
    // first unused row and whether some positions are withheld.
    int run = 0;
    for (const form &f : forms)
        for (int N = 1; N <= 3; ++N) {
            ++run;
            SCOPED_TRACE(testing::Message() << "form " << static_cast<int>(f.kind) << " "
                                            << f.het_variance << f.het_regressors << f.ml
                                            << ", N = " << N);
            const int M = 120 + 20 * N;
            const problem p = stepped_regression(M, N, {M / 3, 2 * M / 3}, 1.0, 1.0, 700 + run);
            std::vector<unsigned char> used(M, 1);
            for (int m = 5 + run % 7; m < M; m += 37)
                used[m] = 0;
            // Odd runs leave out the multiples of 3. Unlike in the tests above, unused rows remain
            // among the positions, so both sides must treat a change at such a row alike.
            std::vector<int> positions;
            for (int m = 1; m < M; ++m)
                if (run % 2 == 0 || m % 3 != 0)
                    positions.push_back(m);
            const long h = static_cast<long>(0.1 * M);
            const partition_search search =
                search_partitions(p.x.data(), p.Y.data(), used.data(), M, N, positions.data(),
                                  positions.size(), h, 5, stop_query());
            // data_of assumes that all rows are used, so the mask and the count of used rows are
            // set right after it; the count also determines the trimming at which the table is
            // read.
            change_test_data d = data_of(p, search, positions, h);
            d.used = used.data();
            d.n = static_cast<long>(std::count(used.begin(), used.end(), 1));
            d.options.covariance.kind = f.kind;
            d.options.covariance.ml_divisor = f.ml;
            d.options.het_variance = f.het_variance;
            d.options.het_regressors = f.het_regressors;
            // Built after the options are final, so that the shared statistics, the tests and the
            // reference all start from the same description.
            const std::unique_ptr<shared_test_statistics> statistics = shared_statistics_of(d);
            const change_test_result shared = structural_change_tests(d, statistics.get());
            ASSERT_FALSE(shared.stopped);
            const std::vector<change_test> plain = one_at_a_time::tests_of(d);
            ASSERT_EQ(shared.tests.size(), plain.size());
            for (std::size_t t = 0; t < plain.size(); ++t)
                expect_same(shared.tests[t], plain[t]);
            // The curve from the tests' prefix statistics, which hold the
            // partitions' changes beside the positions.
            std::vector<int> at, at_alone;
            std::vector<double> values, values_alone;
            ASSERT_TRUE(statistics->curve(at, values));
            ASSERT_TRUE(f_statistic_curve(p.x.data(), p.Y.data(), used.data(), M, N,
                                          positions.data(), positions.size(), h, d.options,
                                          at_alone, values_alone));
            // Without this, two empty curves would agree and the comparison would prove nothing.
            EXPECT_FALSE(at.empty());
            EXPECT_EQ(at, at_alone);
            ASSERT_EQ(values.size(), values_alone.size());
            for (std::size_t k = 0; k < values.size(); ++k)
                EXPECT_TRUE(same(values[k], values_alone[k])) << at[k];
            // Partitions not from the search, and a range inside the rows.
            const std::vector<int> changes = {M / 4, M / 2 + 3, static_cast<int>(M - 2 * h)};
            for (std::size_t count = 0; count <= changes.size(); ++count) {
                const next_change_statistic a =
                    sup_f_next(p.x.data(), p.Y.data(), used.data(), M, N, changes.data(), count,
                               positions.data(), positions.size(), h, d.options);
                const next_change_statistic b = one_at_a_time::next(
                    p.x.data(), p.Y.data(), used.data(), M, N, changes.data(), count,
                    positions.data(), positions.size(), h, d.options);
                EXPECT_TRUE(same(a.value, b.value)) << count;
                EXPECT_EQ(a.segment, b.segment);
                EXPECT_EQ(a.position, b.position);
                // With no change there is no difference to test, so only the search for a next
                // change applies.
                if (count == 0)
                    continue;
                // Starts at row 3 instead of 0, so that the offset of the range is exercised too.
                const wald_statistic v = wald_f_statistic(p.x.data(), p.Y.data(), used.data(),
                                                          M, N, 3, M, changes.data(), count,
                                                          d.options);
                const wald_statistic w = one_at_a_time::wald(
                    p.x.data(), p.Y.data(), used.data(), M, N, 3, M, changes.data(), count,
                    d.options);
                EXPECT_EQ(v.defined, w.defined);
                EXPECT_TRUE(same(v.value, w.value)) << count;
            }
        }
}

bool table_holds(null_statistic kind, int q, double eps, int l)
{
    return null_tabulated(kind, q, eps, l);
}

// The sequential choice on seeded series with 0, 1 and 3 clear breaks
// finds that many; it needs the table's p-values.
TEST(Sequential, FindsZeroOneAndThreeClearBreaks)
{
    // 45 of 300 rows is the trimming 0.15; the table is asked at this value before any fit is
    // made.
    const double eps = table_trimming(45, 300);
    if (!table_holds(null_statistic::sup_f_next, 2, eps, 0))
        GTEST_SKIP() << "the table of null distributions holds no sup-F(l+1|l) for q = 2, "
                        "eps = 0.15: this test runs once it does";
    const std::vector<std::vector<int>> designs = {{}, {150}, {75, 150, 225}};
    for (const std::vector<int> &breaks : designs)
        for (std::uint64_t seed : {91u, 92u, 93u}) {
            SCOPED_TRACE(testing::Message() << breaks.size() << " breaks, seed " << seed);
            const problem p = stepped_regression(300, 2, breaks, 1.5, 1.0, seed);
            break_fit_options o;
            o.criterion = break_criterion::sequential;
            const break_fit f = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
            ASSERT_EQ(f.status, break_fit_status::ok);
            EXPECT_EQ(f.chosen, static_cast<int>(breaks.size()));
        }
}

// Beyond the table (q = 11 regressors) the sequential criterion reports
// that it has no critical values, after the one entry it needed.
TEST(Sequential, NoCriticalValuesBeyondTheTable)
{
    const problem p = stepped_regression(300, 11, {150}, 1.5, 1.0, 95);
    break_fit_options o;
    o.criterion = break_criterion::sequential;
    // With the full set of tests switched off, f.tests holds only what the criterion itself
    // computed, which is what makes the count of one below meaningful.
    o.tests = false;
    const break_fit f = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
    EXPECT_EQ(f.status, break_fit_status::no_critical_values);
    ASSERT_EQ(f.tests.size(), 1u);
    EXPECT_EQ(f.tests[0].kind, null_statistic::sup_f_next);
    EXPECT_EQ(f.tests[0].l, 0);
    EXPECT_FALSE(f.tests[0].tabulated);
    // The statistic is computed even though the table cannot judge it; the comparison also fails
    // on NaN, so it shows that the value is defined.
    EXPECT_GT(f.tests[0].statistic, 0.0);
}

}  // namespace
