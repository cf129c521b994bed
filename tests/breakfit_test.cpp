// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "breakfit/fit_breaks.h"
#include "problems.h"
#include "segments/full_search.h"
#include "tests_of_change/statistics.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// Clusters enter whole, largest jump first, and the pool stops at its cap
// unless nothing is in it yet.
TEST(CandidatePool, ClustersEnterWholeUpToTheCap)
{
    candidate_pool pool(5);
    EXPECT_TRUE(pool.add({50}, {1.0}));
    EXPECT_TRUE(pool.add({49, 50, 51}, {0.1, 1.0, 0.2}));  // 49 and 51 join 50
    EXPECT_EQ(pool.sorted(), std::vector<int>({49, 50, 51}));
    // Room for two more: the cluster {10, 11} (jump 3) fits, {80} (jump 5)
    // goes first and then {10, 11} no longer fits whole.
    EXPECT_FALSE(pool.add({10, 11, 50, 80}, {3.0, 2.0, 1.0, 5.0}));
    EXPECT_TRUE(pool.full());
    EXPECT_EQ(pool.sorted(), std::vector<int>({49, 50, 51, 80}));
    EXPECT_FALSE(pool.add({20}, {9.0}));
    EXPECT_EQ(pool.sorted().size(), 4u);

    candidate_pool small(2);  // a first cluster larger than the cap
    EXPECT_FALSE(small.add({7, 8, 9}, {1.0, 1.0, 1.0}));
    EXPECT_EQ(small.sorted(), std::vector<int>({7, 8, 9}));
}

TEST(Stages, ScalesAndUsedRows)
{
    // Columns: constant 2, a regressor with RMS sqrt(50/3) over the used
    // rows, zeros. A constant column becomes +-1 exactly; the RMS is the
    // plain formula's to the last bit.
    const std::vector<double> x = {1, nan, 3, 4};
    const std::vector<double> Y = {2, 2, 2, 2, 3, 100, -4, 5, 0, 0, 0, 0};
    long count = 0;
    const std::vector<unsigned char> used = used_rows(x.data(), Y.data(), 4, 3, &count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(used, std::vector<unsigned char>({1, 0, 1, 1}));
    const std::vector<double> s = column_scales(Y.data(), used.data(), 4, 3);
    EXPECT_EQ(s[0], 2.0);
    EXPECT_EQ(s[1], std::sqrt((9.0 + 16.0 + 25.0) / 3.0));
    EXPECT_EQ(s[2], 1.0);
    // The same columns at 1e300 and 1e-300: no square overflows or underflows.
    for (double magnitude : {1e300, 1e-300}) {
        std::vector<double> big = Y;
        for (double &v : big)
            v *= magnitude;
        const std::vector<double> b = column_scales(big.data(), used.data(), 4, 3);
        EXPECT_NEAR(b[0] / magnitude, 2.0, 1e-15);
        EXPECT_NEAR(b[1] / magnitude / s[1], 1.0, 1e-15);
        EXPECT_EQ(b[2], 1.0);
    }

    break_fit_options o;
    const break_fit_options r = resolved_options(o, 200, 2);
    EXPECT_EQ(r.min_segment, 30);  // floor(0.15 * 200)
    EXPECT_EQ(r.max_breaks, 5);    // floor(200 / 30) - 1
    EXPECT_EQ(r.max_candidates, 25);
    o.min_segment = 90;
    o.max_breaks = 7;
    EXPECT_EQ(resolved_options(o, 200, 2).max_breaks, 1);  // as many as fit
    EXPECT_EQ(resolved_options(break_fit_options(), 10, 3).min_segment, 4);  // N + 1
    // No cap below what fits: 2e9 rows in segments of 2 hold 999999999
    // breaks (it was cut to 1e6); the default candidates stay an int.
    o.min_segment = 2;
    o.max_breaks = 2000000000;
    const break_fit_options huge = resolved_options(o, 2000000000L, 1);
    EXPECT_EQ(huge.max_breaks, 999999999);
    EXPECT_EQ(huge.max_candidates, 2147483647L);
}

// Every coefficient moves by 2 (alternating up and down) at each break;
// unit-variance regressors beside the intercept, noise 0.5.
problem clear_breaks(int M, int N, const std::vector<int> &breaks, std::uint64_t seed)
{
    return stepped_regression(M, N, breaks, 2.0, 0.5, seed);
}

break_fit run(const problem &p, candidate_mode mode, double scale_column = 1.0)
{
    break_fit_options o;
    o.candidates = mode;
    std::vector<double> Y = p.Y;
    if (p.N > 1)
        for (int m = 0; m < p.M; ++m)
            Y[m + p.M] *= scale_column;
    return fit_breaks(p.x.data(), Y.data(), p.M, p.N, o);
}

// The path's candidates lose nothing on clear breaks: the screened search
// finds the full programme's partitions, RSS for RSS, for every m.
TEST(FitBreaks, ScreenedSearchEqualsFullSearchOnClearBreaks)
{
    struct row {
        int M, N;
        std::vector<int> breaks;
        std::uint64_t seed;
    };
    const std::vector<row> cases = {
        {200, 1, {70, 140}, 31}, {300, 2, {100, 200}, 32},
        {300, 3, {75, 150, 225}, 33}, {400, 2, {150}, 34},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(testing::Message() << "M=" << c.M << " N=" << c.N);
        const problem p = clear_breaks(c.M, c.N, c.breaks, c.seed);
        const break_fit screened = run(p, candidate_mode::path),
                        full = run(p, candidate_mode::all);
        ASSERT_EQ(screened.status, break_fit_status::ok);
        ASSERT_EQ(full.status, break_fit_status::ok);
        EXPECT_EQ(screened.chosen, static_cast<int>(c.breaks.size()));
        const std::vector<int> &found = screened.search.changes[screened.chosen];
        ASSERT_EQ(found.size(), c.breaks.size());
        for (std::size_t k = 0; k < found.size(); ++k)
            EXPECT_NEAR(found[k], c.breaks[k], 3);
        for (std::size_t m = 0; m <= c.breaks.size(); ++m) {
            EXPECT_EQ(screened.search.changes[m], full.search.changes[m]) << "m=" << m;
            EXPECT_EQ(screened.search.rss[m], full.search.rss[m]) << "m=" << m;
        }
        EXPECT_EQ(screened.chosen, full.chosen);
        EXPECT_LE(screened.candidates.size(),
                  static_cast<std::size_t>(screened.options.max_candidates) + 3);
    }
}

// Units do not matter: a regressor in other units gives the same changes,
// and its coefficients in those units.
TEST(FitBreaks, ChangesDoNotDependOnTheUnitsOfARegressor)
{
    const problem p = clear_breaks(300, 2, {100, 200}, 41);
    const break_fit a = run(p, candidate_mode::path),
                    b = run(p, candidate_mode::path, 1000.0);
    ASSERT_EQ(a.status, break_fit_status::ok);
    EXPECT_EQ(a.search.changes[a.chosen], b.search.changes[b.chosen]);
    ASSERT_EQ(a.segments.size(), b.segments.size());
    for (std::size_t s = 0; s < a.segments.size(); ++s) {
        EXPECT_NEAR(a.segments[s].coefficients[0], b.segments[s].coefficients[0], 1e-9);
        EXPECT_NEAR(a.segments[s].coefficients[1], 1000.0 * b.segments[s].coefficients[1], 1e-9);
    }
}

// Rows with NaN take no part: the fit is the one of the data without them,
// changes and intervals mapped back to the original indices.
TEST(FitBreaks, MissingRowsTakeNoPart)
{
    const problem p = clear_breaks(300, 2, {100, 200}, 51);
    const std::vector<int> missing = {0, 40, 41, 100, 150, 299};
    problem holes = p, dense = p;
    std::vector<int> kept;
    for (int m = 0; m < p.M; ++m)
        if (std::find(missing.begin(), missing.end(), m) == missing.end())
            kept.push_back(m);
    dense.M = static_cast<int>(kept.size());
    dense.x.clear();
    dense.Y.assign(kept.size() * 2, 0.0);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        dense.x.push_back(p.x[kept[i]]);
        for (int c = 0; c < 2; ++c)
            dense.Y[i + kept.size() * c] = p.Y[kept[i] + p.M * c];
    }
    holes.x[40] = nan;
    for (int m : {0, 41, 100, 150, 299})
        holes.Y[m + p.M] = nan;
    break_fit_options o;
    o.candidates = candidate_mode::all;  // no path: its default weights depend on M
    const break_fit h = fit_breaks(holes.x.data(), holes.Y.data(), p.M, 2, o);
    const break_fit d = fit_breaks(dense.x.data(), dense.Y.data(), dense.M, 2, o);
    ASSERT_EQ(h.status, break_fit_status::ok);
    EXPECT_EQ(h.used, dense.M);
    EXPECT_EQ(h.chosen, d.chosen);
    const std::vector<int> &hc = h.search.changes[h.chosen], &dc = d.search.changes[d.chosen];
    ASSERT_EQ(hc.size(), dc.size());
    for (std::size_t k = 0; k < hc.size(); ++k) {
        EXPECT_EQ(hc[k], kept[dc[k]]);
        EXPECT_EQ(h.intervals[k].lower, kept[static_cast<std::size_t>(d.intervals[k].lower)]);
        EXPECT_EQ(h.intervals[k].upper, kept[static_cast<std::size_t>(d.intervals[k].upper)]);
    }
    EXPECT_NEAR(h.rss, d.rss, 1e-9 * d.rss);
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_NEAR(h.fitted[kept[i]], d.fitted[i], 1e-10);
    for (int m : missing)
        EXPECT_TRUE(std::isnan(h.fitted[m]) && std::isnan(h.residuals[m]));
}

TEST(FitBreaks, TooFewRowsForOneSegment)
{
    const std::vector<double> x = {1, 2, nan, 4, 5}, Y = {1, 1, 1, 1, 1};
    break_fit_options o;
    o.min_segment = 5;
    EXPECT_EQ(fit_breaks(x.data(), Y.data(), 5, 1, o).status, break_fit_status::no_partition);
    const std::vector<double> gone = {nan, nan};
    EXPECT_EQ(fit_breaks(gone.data(), Y.data(), 2, 1, break_fit_options()).status,
              break_fit_status::no_data);
}

// A response the regressors fit exactly has lambda_max = 0: no penalty
// gives a change, so there are no candidates and no break (not every
// position at once).
TEST(FitBreaks, ExactlyFittedResponseHasNoCandidates)
{
    std::vector<double> x(200, 3.0), Y(200, 1.0);
    break_fit_options o;
    o.candidates = candidate_mode::path;
    const break_fit f = fit_breaks(x.data(), Y.data(), 200, 1, o);
    ASSERT_EQ(f.status, break_fit_status::ok);
    EXPECT_TRUE(f.candidates.empty());
    EXPECT_EQ(f.chosen, 0);
    EXPECT_EQ(f.rss, 0.0);
}

// Zero weights leave positions free ("0 leaves it free"). Every weight
// zero once gave no candidate and no break even for a step of 50 standard
// deviations; some zero weights must put their positions among the
// candidates (their jumps are in every fit of the path).
TEST(FitBreaks, FreePositionsAreCandidates)
{
    const int M = 120;
    test_rng rng(9);
    std::vector<double> x(M), Y(M, 1.0);
    for (int m = 0; m < M; ++m)
        x[m] = (m >= 70 ? 50.0 : 0.0) + rng.normal();
    break_fit_options o;
    o.candidates = candidate_mode::path;  // the path's candidates
    o.weights.assign(M - 1, 0.0);
    const break_fit all_free = fit_breaks(x.data(), Y.data(), M, 1, o);
    ASSERT_EQ(all_free.status, break_fit_status::ok);
    EXPECT_EQ(all_free.candidates.size(), static_cast<std::size_t>(M - 1));
    ASSERT_EQ(all_free.chosen, 1);
    EXPECT_EQ(all_free.search.changes[1], std::vector<int>({70}));

    o.weights.assign(M - 1, 1.0);
    for (int j : {30, 45, 100})
        o.weights[j - 1] = 0.0;
    const break_fit some_free = fit_breaks(x.data(), Y.data(), M, 1, o);
    ASSERT_EQ(some_free.status, break_fit_status::ok);
    for (int j : {30, 45, 70, 100})
        EXPECT_TRUE(std::binary_search(some_free.candidates.begin(),
                                       some_free.candidates.end(), j)) << j;
    ASSERT_EQ(some_free.chosen, 1);
    EXPECT_EQ(some_free.search.changes[1], std::vector<int>({70}));
}

// Columns of any magnitude the double range holds: a regressor at 1e160
// and one at 1e-165 give the breaks, RSS and intervals of the same data at
// magnitude 1, and coefficients in their own units (they were dropped in
// silence: RSS 221.7 instead of 20.8). At powers of two the whole fit is the
// same to the last bit, the coefficients exact powers of two apart.
TEST(FitBreaks, ColumnsOfExtremeMagnitudeGiveTheSameFit)
{
    // The path runs on the scaled columns, the full search too.
    for (candidate_mode mode : {candidate_mode::path, candidate_mode::all}) {
        SCOPED_TRACE(mode == candidate_mode::path ? "screened" : "full");
        break_fit_options o;
        o.candidates = mode;
        const problem p = clear_breaks(300, 3, {100, 200}, 61);
        const break_fit ref = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
        ASSERT_EQ(ref.status, break_fit_status::ok);
        ASSERT_EQ(ref.chosen, 2);
        const double magnitudes[][2] = {{1e160, 1e-165}, {std::ldexp(1.0, 520), std::ldexp(1.0, -550)}};
        for (int exact = 0; exact < 2; ++exact) {
            SCOPED_TRACE(exact ? "powers of two" : "1e160 and 1e-165");
            std::vector<double> Y = p.Y;
            for (int m = 0; m < p.M; ++m) {
                Y[m + p.M] *= magnitudes[exact][0];
                Y[m + 2 * p.M] *= magnitudes[exact][1];
            }
            const break_fit f = fit_breaks(p.x.data(), Y.data(), p.M, p.N, o);
            ASSERT_EQ(f.status, break_fit_status::ok);
            EXPECT_EQ(f.candidates, ref.candidates);
            EXPECT_EQ(f.chosen, ref.chosen);
            const double tol = exact ? 0.0 : 1e-12;
            for (std::size_t m = 0; m < ref.search.rss.size(); ++m) {
                EXPECT_EQ(f.search.changes[m], ref.search.changes[m]) << m;
                if (std::isinf(ref.search.rss[m]))
                    EXPECT_EQ(f.search.rss[m], ref.search.rss[m]) << m;  // no partition
                else
                    EXPECT_NEAR(f.search.rss[m], ref.search.rss[m], tol * ref.search.rss[m]) << m;
            }
            EXPECT_NEAR(f.rss, ref.rss, tol * ref.rss);
            for (int m = 0; m < p.M; ++m)
                ASSERT_NEAR(f.fitted[m], ref.fitted[m], exact ? 0.0 : 1e-10) << m;
            ASSERT_EQ(f.segments.size(), ref.segments.size());
            for (std::size_t s = 0; s < f.segments.size(); ++s) {
                for (int c = 0; c < p.N; ++c) {
                    const double unit = c == 0 ? 1.0 : magnitudes[exact][c - 1];
                    const double b = f.segments[s].coefficients[c] * unit;
                    const double se = f.segments[s].standard_errors[c] * unit;
                    const double b0 = ref.segments[s].coefficients[c];
                    const double se0 = ref.segments[s].standard_errors[c];
                    EXPECT_NEAR(b, b0, exact ? 0.0 : 1e-12 * std::fabs(b0)) << s << "," << c;
                    EXPECT_NEAR(se, se0, exact ? 0.0 : 1e-12 * se0) << s << "," << c;
                }
            }
            for (std::size_t k = 0; k < ref.intervals.size(); ++k) {
                EXPECT_EQ(f.intervals[k].lower, ref.intervals[k].lower);
                EXPECT_EQ(f.intervals[k].upper, ref.intervals[k].upper);
            }
        }
    }
}

// A coefficient beyond the double range in the units of its column (a
// column at 1e-300 carrying a response at 1e10) is refused, naming the
// column, not returned as Inf.
TEST(FitBreaks, CoefficientBeyondTheDoubleRangeIsABadScale)
{
    const int M = 60;
    std::vector<double> x(M), Y(2 * M, 1.0);
    for (int m = 0; m < M; ++m) {
        const double t = (m % 7) - 3.0;
        Y[m + M] = 1e-300 * t;
        x[m] = 1e10 * t + (m >= 30 ? 5.0 : 0.0) + 0.01 * ((m * 37) % 11);
    }
    const break_fit f = fit_breaks(x.data(), Y.data(), M, 2, break_fit_options());
    EXPECT_EQ(f.status, break_fit_status::bad_scale);
    EXPECT_EQ(f.bad_column, 1);
}

// An allocation that fails names its stage: the exact search over 20000
// candidates in segments of 2 asks for tables beyond 1 GiB.
TEST(FitBreaks, OutOfMemoryNamesItsStage)
{
    const int M = 20000;
    std::vector<double> x(M), Y(M, 1.0);
    test_rng rng(71);
    for (double &v : x)
        v = rng.normal();
    break_fit_options o;
    o.candidates = candidate_mode::all;
    o.min_segment = 2;
    const break_fit f = fit_breaks(x.data(), Y.data(), M, 1, o);
    EXPECT_EQ(f.status, break_fit_status::out_of_memory);
    EXPECT_EQ(f.stage, break_fit_stage::search);
}

}  // namespace

namespace {

// The chosen search by mode: 'all' and 'auto' at a small size run the full
// search (no path, every admissible position); 'path' the screened one.
// At the size where the rule predicts more than a second, 'auto' is the
// screened search, bit for bit the one 'path' runs.
TEST(FitBreaks, CandidatesChooseTheSearch)
{
    const problem p = clear_breaks(300, 2, {100, 200}, 81);
    struct row {
        candidate_mode mode;
        search_kind searched;
    };
    const row rows[] = {{candidate_mode::automatic, search_kind::full},
                        {candidate_mode::all, search_kind::full},
                        {candidate_mode::path, search_kind::screened}};
    for (const row &r : rows) {
        break_fit_options o;
        o.candidates = r.mode;
        const break_fit f = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
        ASSERT_EQ(f.status, break_fit_status::ok);
        EXPECT_EQ(f.searched, r.searched);
        EXPECT_EQ(f.path_lambdas.empty(), r.searched == search_kind::full);
        if (r.searched == search_kind::full) {
            EXPECT_EQ(f.candidates.size(), static_cast<std::size_t>(p.M - 1));
        }
        const std::vector<int> &found = f.search.changes[f.chosen];
        ASSERT_EQ(found.size(), 2u);
        EXPECT_NEAR(found[0], 100, 3);
        EXPECT_NEAR(found[1], 200, 3);
    }

    // The smallest doubling of n at which the rule leaves the full search.
    long n = 1000;
    const auto rule_says_full = [](long rows) {
        const long h = static_cast<long>(std::floor(0.15 * static_cast<double>(rows)));
        return full_search_seconds(rows, 1, h, static_cast<int>(rows / h - 1)) <= 1.0;
    };
    while (n < (1L << 18) && rule_says_full(n))
        n *= 2;
    if (rule_says_full(n)) {
        std::printf("the rule runs the full search up to %ld rows: not tested beyond\n", n);
        return;
    }
    const problem big = clear_breaks(static_cast<int>(n), 1, {static_cast<int>(n / 2)}, 82);
    break_fit_options o;
    const break_fit automatic = fit_breaks(big.x.data(), big.Y.data(), big.M, 1, o);
    o.candidates = candidate_mode::path;
    const break_fit path = fit_breaks(big.x.data(), big.Y.data(), big.M, 1, o);
    ASSERT_EQ(automatic.status, break_fit_status::ok);
    EXPECT_EQ(automatic.searched, search_kind::screened);
    EXPECT_FALSE(automatic.path_lambdas.empty());
    EXPECT_EQ(automatic.candidates, path.candidates);
    EXPECT_EQ(automatic.search.rss, path.search.rss);
    EXPECT_EQ(automatic.search.changes, path.search.changes);
}

// Exactly m breaks: the full search's row m, refitted, whatever the
// criterion; the table over 0 .. max(m, max_breaks given). Beyond the most
// breaks of any admissible partition (5 in 300 rows with segments of 45;
// 3 when infinite weights forbid changes at rows 1 .. 150) it is refused.
TEST(FitBreaks, ExactlyMBreaks)
{
    const problem p = clear_breaks(300, 2, {100, 200}, 83);
    const break_fit ref = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, break_fit_options());
    ASSERT_EQ(ref.status, break_fit_status::ok);
    ASSERT_EQ(ref.chosen, 2);
    ASSERT_EQ(ref.most_breaks, 5);
    struct row {
        int breaks, max_breaks;
        break_criterion criterion;
        std::size_t layers;
    };
    const row rows[] = {{0, -1, break_criterion::bic, 1},
                        {3, -1, break_criterion::lwz, 4},
                        {1, 4, break_criterion::none, 5},
                        {5, 2, break_criterion::bic, 6}};
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "breaks " << r.breaks);
        break_fit_options o;
        o.breaks = r.breaks;
        o.max_breaks = r.max_breaks;
        o.criterion = r.criterion;
        const break_fit f = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
        ASSERT_EQ(f.status, break_fit_status::ok);
        EXPECT_EQ(f.chosen, r.breaks);
        ASSERT_EQ(f.search.rss.size(), r.layers);
        for (std::size_t m = 0; m < r.layers; ++m) {
            EXPECT_EQ(f.search.rss[m], ref.search.rss[m]) << m;
            EXPECT_EQ(f.search.changes[m], ref.search.changes[m]) << m;
        }
        ASSERT_EQ(f.segments.size(), static_cast<std::size_t>(r.breaks) + 1);
        EXPECT_EQ(f.intervals.size(), static_cast<std::size_t>(r.breaks));
        EXPECT_EQ(f.segments.back().stop, p.M);
        EXPECT_NEAR(f.rss, ref.search.rss[static_cast<std::size_t>(r.breaks)], 1e-9 * f.rss);
    }

    break_fit_options o;
    o.breaks = 6;
    break_fit f = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
    EXPECT_EQ(f.status, break_fit_status::too_many_breaks);
    EXPECT_EQ(f.most_breaks, 5);
    o.weights.assign(p.M - 1, 1.0);
    std::fill(o.weights.begin(), o.weights.begin() + 150, std::numeric_limits<double>::infinity());
    o.breaks = 4;
    f = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
    EXPECT_EQ(f.status, break_fit_status::too_many_breaks);
    EXPECT_EQ(f.most_breaks, 3);
    o.breaks = -1;
    o.max_breaks = 5;
    o.criterion = break_criterion::none;
    f = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
    ASSERT_EQ(f.status, break_fit_status::ok);
    EXPECT_EQ(f.options.max_breaks, 3);  // the limit the warning names
    ASSERT_EQ(f.chosen, 3);
    EXPECT_GE(f.search.changes[3].front(), 151);
}

// A change at an unused row is the next used row's change, allowed by the
// weight of either: rows 2 and 3 are forbidden (Inf, Inf), row 7 is
// reached through the unused row 6 (weight 1).
TEST(FitBreaks, AdmissiblePositionsFollowTheWeightsThroughUnusedRows)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<unsigned char> used = {1, 1, 0, 1, 1, 0, 0, 1};
    const std::vector<double> weights = {1, inf, inf, 1, inf, 1, inf};
    EXPECT_EQ(admissible_positions(used, weights), std::vector<int>({1, 4, 7}));
    EXPECT_EQ(admissible_positions(used, std::vector<double>(7, 0.0)),
              std::vector<int>({1, 3, 4, 7}));
}

// MinSegment as a trimming fraction: floor(fraction n), n the used rows,
// the fit of that many rows to the last bit; a fraction that leaves fewer
// than N + 1 rows is refused, naming the rows it gave.
TEST(FitBreaks, TrimmingFraction)
{
    problem p = clear_breaks(300, 3, {100, 200}, 84);
    p.x[10] = nan;
    p.x[250] = nan;  // n = 298
    struct row {
        double fraction;
        long rows;
    };
    for (const row &r : {row{0.15, 44}, row{0.2, 59}, row{0.49, 146}}) {
        SCOPED_TRACE(r.fraction);
        break_fit_options o;
        o.min_segment_fraction = r.fraction;
        const break_fit f = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
        o.min_segment_fraction = 0.0;
        o.min_segment = r.rows;
        const break_fit g = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
        ASSERT_EQ(f.status, break_fit_status::ok);
        EXPECT_EQ(f.options.min_segment, r.rows);
        EXPECT_EQ(f.options.min_segment_fraction, r.fraction);
        EXPECT_EQ(f.search.rss, g.search.rss);
        EXPECT_EQ(f.search.changes, g.search.changes);
    }
    break_fit_options o;
    o.min_segment_fraction = 0.01;  // floor(2.98) = 2 rows < N + 1 = 4
    const break_fit f = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
    EXPECT_EQ(f.status, break_fit_status::short_segments);
    EXPECT_EQ(f.options.min_segment, 2);
}

// The full search's threads change no bit of the fit.
TEST(FitBreaks, ThreadsDoNotChangeTheFit)
{
    const problem p = clear_breaks(400, 3, {90, 210, 300}, 85);
    break_fit_options o;
    o.candidates = candidate_mode::all;
    o.threads = 1;
    const break_fit one = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
    ASSERT_EQ(one.status, break_fit_status::ok);
    EXPECT_EQ(one.options.threads, 1u);
    for (unsigned threads : {3u, 7u}) {
        SCOPED_TRACE(threads);
        o.threads = threads;
        const break_fit f = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
        ASSERT_EQ(f.status, break_fit_status::ok);
        EXPECT_EQ(f.options.threads, threads);
        EXPECT_EQ(f.search.rss, one.search.rss);
        EXPECT_EQ(f.search.changes, one.search.changes);
        EXPECT_EQ(f.chosen, one.chosen);
        EXPECT_EQ(f.fitted, one.fitted);
        ASSERT_EQ(f.segments.size(), one.segments.size());
        for (std::size_t s = 0; s < f.segments.size(); ++s)
            EXPECT_EQ(f.segments[s].coefficients, one.segments[s].coefficients);
        ASSERT_EQ(f.tests.size(), one.tests.size());
        for (std::size_t t = 0; t < f.tests.size(); ++t) {
            EXPECT_EQ(bits_of(f.tests[t].statistic), bits_of(one.tests[t].statistic)) << t;
            EXPECT_EQ(f.tests[t].position, one.tests[t].position) << t;
        }
        EXPECT_EQ(f.f_positions, one.f_positions);
        EXPECT_EQ(f.f_values, one.f_values);
    }
    EXPECT_EQ(resolved_options(break_fit_options(), 400, 3).threads, hardware_threads());
}

}  // namespace

// The covariance options: the defaults spelt out are the defaults to the
// last bit; the ml divisor divides by n; with the heterogeneity switches
// off the ols intervals are those of the pooled variance and the
// full-sample moments (assembled here from the refit); hac records a
// bandwidth per segment.
TEST(FitBreaks, CovarianceOptions)
{
    const problem p = clear_breaks(300, 2, {100, 200}, 61);
    auto fit_with = [&](void (*set)(break_fit_options &)) {
        break_fit_options o;
        set(o);
        return fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
    };
    const break_fit plain = fit_with([](break_fit_options &) {});
    const break_fit spelt = fit_with([](break_fit_options &o) {
        o.covariance.kind = covariance_kind::ols;
        o.covariance.ml_divisor = false;
        o.het_variance = o.het_regressors = true;
    });
    ASSERT_EQ(plain.status, break_fit_status::ok);
    ASSERT_EQ(plain.intervals.size(), 2u);
    for (std::size_t s = 0; s < plain.segments.size(); ++s) {
        EXPECT_EQ(spelt.segments[s].standard_errors, plain.segments[s].standard_errors);
        EXPECT_EQ(spelt.segments[s].sigma2, plain.segments[s].sigma2);
    }
    for (std::size_t c = 0; c < plain.intervals.size(); ++c) {
        EXPECT_EQ(spelt.intervals[c].lower, plain.intervals[c].lower);
        EXPECT_EQ(spelt.intervals[c].upper, plain.intervals[c].upper);
        EXPECT_EQ(spelt.intervals[c].scale, plain.intervals[c].scale);
    }

    const break_fit ml = fit_with([](break_fit_options &o) { o.covariance.ml_divisor = true; });
    for (const segment_fit &g : ml.segments)
        EXPECT_NEAR(g.sigma2, g.rss / static_cast<double>(g.used), 1e-15 * g.sigma2);
    EXPECT_NEAR(ml.sigma2, ml.rss / 300.0, 1e-15 * ml.sigma2);

    const break_fit pooled = fit_with([](break_fit_options &o) {
        o.het_variance = false;
        o.het_regressors = false;
    });
    std::vector<double> Yr = p.Y;  // the refit's columns: column k over 2^e_k
    int e[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        std::frexp(pooled.scales[k], &e[k]);
        for (int m = 0; m < p.M; ++m)
            Yr[m + p.M * k] = std::ldexp(Yr[m + p.M * k], -e[k]);
    }
    const std::vector<double> Q = regressor_moments(Yr.data(), nullptr, p.M, p.N, 0, p.M);
    for (std::size_t c = 0; c < pooled.intervals.size(); ++c) {
        segment_fit a = pooled.segments[c], b = pooled.segments[c + 1];
        for (segment_fit *g : {&a, &b}) {
            g->sigma2 = pooled.sigma2;
            g->moments = Q;
            for (int k = 0; k < 2; ++k)  // refit units
                g->coefficients[k] = std::ldexp(g->coefficients[k], e[k]);
        }
        const double at = pooled.search.changes[2][c];
        change_interval want = change_date_interval(at, a, b, 0.95);
        cut_to_sample(want, 1.0, 299.0);
        EXPECT_EQ(pooled.intervals[c].lower, want.lower);
        EXPECT_EQ(pooled.intervals[c].upper, want.upper);
        EXPECT_EQ(pooled.intervals[c].scale, want.scale);
        EXPECT_EQ(pooled.intervals[c].xi, 1.0);
    }

    const break_fit hac = fit_with([](break_fit_options &o) {
        o.covariance.kind = covariance_kind::hac;
    });
    ASSERT_EQ(hac.status, break_fit_status::ok);
    EXPECT_EQ(hac.bandwidths.size(), hac.segments.size());
    EXPECT_EQ(plain.bandwidths.size(), plain.segments.size());
    EXPECT_TRUE(std::isnan(plain.bandwidths[0]));
}

namespace {

// The tests for structural change of a fit: every entry in the fixed order
// (sup-F(1..L), UDmax, WDmax at the four levels, sup-F(l+1|l) for l = 0 ..
// L-1), the statistics those of the refit's columns and the user's y at
// the search's partitions, the F curve at every admissible position; the
// same bits for a column in other units by a power of two. 'tests' false
// leaves them out and changes nothing else.
TEST(FitBreaks, TestsOfChange)
{
    const problem p = clear_breaks(300, 3, {100, 200}, 87);
    const break_fit f = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, break_fit_options());
    ASSERT_EQ(f.status, break_fit_status::ok);
    const int L = f.options.max_breaks;
    ASSERT_EQ(L, 5);
    ASSERT_EQ(f.tests.size(), static_cast<std::size_t>(2 * L + 1 + null_level_count));
    std::size_t k = 0;
    for (int l = 1; l <= L; ++l, ++k) {
        EXPECT_EQ(f.tests[k].kind, null_statistic::sup_f);
        EXPECT_EQ(f.tests[k].l, l);
    }
    EXPECT_EQ(f.tests[k].kind, null_statistic::ud_max);
    EXPECT_EQ(f.tests[k++].l, L);
    for (int level = 0; level < null_level_count; ++level, ++k) {
        EXPECT_EQ(f.tests[k].kind, null_statistic::wd_max);
        EXPECT_EQ(f.tests[k].level, level);
    }
    for (int l = 0; l < L; ++l, ++k) {
        EXPECT_EQ(f.tests[k].kind, null_statistic::sup_f_next);
        EXPECT_EQ(f.tests[k].l, l);
    }
    EXPECT_EQ(f.trimming, table_trimming(45, 300));

    std::vector<double> Yr = p.Y;  // the refit's columns: column k over 2^e_k
    for (int c = 0; c < p.N; ++c) {
        int e = 0;
        std::frexp(f.scales[c], &e);
        for (int m = 0; m < p.M; ++m)
            Yr[m + p.M * c] = std::ldexp(Yr[m + p.M * c], -e);
    }
    for (int l = 1; l <= L; ++l) {
        const wald_statistic w = wald_f_statistic(p.x.data(), Yr.data(), nullptr, p.M, p.N, 0,
                                                  p.M, f.search.changes[l].data(), l,
                                                  wald_options());
        EXPECT_EQ(f.tests[l - 1].statistic, w.value) << l;
    }
    const next_change_statistic next = sup_f_next(
        p.x.data(), Yr.data(), nullptr, p.M, p.N, f.search.changes[1].data(), 1,
        f.candidates.data(), f.candidates.size(), 45, wald_options());
    EXPECT_EQ(f.tests[L + 1 + null_level_count + 1].statistic, next.value);
    EXPECT_EQ(f.tests[L + 1 + null_level_count + 1].position, next.position);
    std::vector<int> curve_positions;
    for (int m = 45; m <= 255; ++m)
        curve_positions.push_back(m);
    EXPECT_EQ(f.f_positions, curve_positions);
    ASSERT_EQ(f.f_values.size(), curve_positions.size());
    // sup-F(1) is the curve at the least-RSS change; with the segments' own
    // variances that need not be the curve's largest value.
    const std::size_t at = static_cast<std::size_t>(f.search.changes[1][0] - 45);
    EXPECT_NEAR(f.f_values[at], f.tests[0].statistic, 1e-9 * f.tests[0].statistic);
    EXPECT_GE(*std::max_element(f.f_values.begin(), f.f_values.end()), f.f_values[at]);

    std::vector<double> Y = p.Y;
    for (int m = 0; m < p.M; ++m)
        Y[m + p.M] *= std::ldexp(1.0, 40);
    const break_fit g = fit_breaks(p.x.data(), Y.data(), p.M, p.N, break_fit_options());
    ASSERT_EQ(g.tests.size(), f.tests.size());
    for (std::size_t t = 0; t < f.tests.size(); ++t)
        EXPECT_EQ(bits_of(g.tests[t].statistic), bits_of(f.tests[t].statistic)) << t;
    EXPECT_EQ(g.f_values, f.f_values);

    break_fit_options o;
    o.tests = false;
    const break_fit none = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
    ASSERT_EQ(none.status, break_fit_status::ok);
    EXPECT_TRUE(none.tests.empty());
    EXPECT_TRUE(none.f_positions.empty() && none.f_values.empty());
    EXPECT_EQ(none.search.rss, f.search.rss);
    EXPECT_EQ(none.chosen, f.chosen);
    EXPECT_EQ(none.fitted, f.fitted);
}

// A stop query that fires at its k-th question, or never (k = 0).
struct counted_stop {
    long asked = 0, fire_at = 0;
};

bool counted(void *context)
{
    counted_stop &c = *static_cast<counted_stop *>(context);
    return ++c.asked == c.fire_at || (c.fire_at > 0 && c.asked > c.fire_at);
}

// The tests ask the stop query, and it ends the fit at any of their
// questions: the fit with tests asks more often than the one without, and
// firing at any of the extra questions ends it as stopped.
TEST(FitBreaks, StopQueryEndsTheTests)
{
    const problem p = clear_breaks(300, 2, {100, 200}, 88);
    break_fit_options o;
    for (covariance_kind kind : {covariance_kind::ols, covariance_kind::hac}) {
        SCOPED_TRACE(static_cast<int>(kind));
        o.covariance.kind = kind;
        counted_stop without, with;
        o.tests = false;
        o.stop = {counted, &without};
        ASSERT_EQ(fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o).status, break_fit_status::ok);
        o.tests = true;
        o.stop = {counted, &with};
        ASSERT_EQ(fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o).status, break_fit_status::ok);
        ASSERT_GT(with.asked, without.asked + 10);
        // The search's questions come first; the tests' follow them.
        const long first = without.asked - 1;  // less the refit's own questions
        for (long k : {first, (first + with.asked) / 2, with.asked - 3}) {
            counted_stop fire;
            fire.fire_at = k;
            o.stop = {counted, &fire};
            EXPECT_EQ(fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o).status,
                      break_fit_status::stopped) << k;
        }
    }
}

// Partial structural change: a quarterly series whose intercept breaks
// twice (rows 70 and 140) beside three seasonal dummies whose effects stay
// fixed, M = 200, noise 0.5.
struct seasonal_series {
    int M = 200;
    std::vector<double> x, X, Z;  // X: the intercept; Z: quarters 2 .. 4
    std::vector<int> breaks = {70, 140};
    std::vector<double> delta = {1.5, -1.0, 0.5};
};

seasonal_series seasonal(std::uint64_t seed)
{
    seasonal_series s;
    const std::size_t M = static_cast<std::size_t>(s.M);
    const double levels[3] = {0.0, 2.0, -0.5};
    s.X.assign(M, 1.0);
    s.Z.assign(M * 3, 0.0);
    test_rng rng(seed);
    for (std::size_t t = 0; t < M; ++t) {
        const int segment = (t >= 70) + (t >= 140);
        double v = levels[segment] + 0.5 * rng.normal();
        const std::size_t quarter = t % 4;
        if (quarter > 0) {
            s.Z[t + M * (quarter - 1)] = 1.0;
            v += s.delta[quarter - 1];
        }
        s.x.push_back(v);
    }
    return s;
}

break_fit fit_seasonal(const seasonal_series &s, candidate_mode mode,
                       const std::vector<double> &Z, break_fit_options o = {})
{
    o.candidates = mode;
    return fit_breaks(s.x.data(), s.X.data(), Z.data(), s.M, 1, 3, o);
}

// Equal element by element, NaN where the other is NaN.
bool same_values(const std::vector<double> &a, const std::vector<double> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
            return false;
    return true;
}

// The whole fit, field by field, bit for bit.
void expect_same_fit(const break_fit &a, const break_fit &b)
{
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.used_flags, b.used_flags);
    EXPECT_EQ(a.scales, b.scales);
    EXPECT_EQ(a.path_lambdas, b.path_lambdas);
    EXPECT_EQ(a.path_positions, b.path_positions);
    EXPECT_EQ(a.candidates, b.candidates);
    EXPECT_EQ(a.search.rss, b.search.rss);
    EXPECT_EQ(a.search.changes, b.search.changes);
    EXPECT_TRUE(same_values(a.bic, b.bic)) << "bic";
    EXPECT_TRUE(same_values(a.lwz, b.lwz)) << "lwz";
    EXPECT_TRUE(same_values(a.aic, b.aic)) << "aic";
    EXPECT_EQ(a.chosen, b.chosen);
    ASSERT_EQ(a.segments.size(), b.segments.size());
    for (std::size_t s = 0; s < a.segments.size(); ++s) {
        EXPECT_EQ(a.segments[s].coefficients, b.segments[s].coefficients);
        EXPECT_TRUE(same_values(a.segments[s].standard_errors, b.segments[s].standard_errors));
    }
    ASSERT_EQ(a.intervals.size(), b.intervals.size());
    for (std::size_t c = 0; c < a.intervals.size(); ++c) {
        EXPECT_TRUE(same_values({a.intervals[c].lower, a.intervals[c].upper},
                                {b.intervals[c].lower, b.intervals[c].upper}));
    }
    ASSERT_EQ(a.tests.size(), b.tests.size());
    for (std::size_t k = 0; k < a.tests.size(); ++k) {
        if (std::isnan(a.tests[k].statistic))
            EXPECT_TRUE(std::isnan(b.tests[k].statistic));
        else
            EXPECT_EQ(a.tests[k].statistic, b.tests[k].statistic);
    }
    EXPECT_TRUE(same_values(a.f_values, b.f_values)) << "f_values";
    EXPECT_TRUE(same_values(a.fitted, b.fitted)) << "fitted";
    EXPECT_TRUE(same_values(a.residuals, b.residuals)) << "residuals";
    EXPECT_EQ(a.rss, b.rss);
    EXPECT_EQ(a.fixed, b.fixed);
    EXPECT_TRUE(same_values(a.fixed_standard_errors, b.fixed_standard_errors)) << "fixed_standard_errors";
    EXPECT_EQ(a.fixed_scales, b.fixed_scales);
    EXPECT_EQ(a.iterations, b.iterations);
    EXPECT_EQ(a.converged, b.converged);
}

// No fixed column is the plain fit, whatever Z points at.
TEST(PartialChange, NoFixedColumnIsThePlainFit)
{
    problem p = clear_breaks(300, 2, {100, 200}, 61);
    p.x[17] = nan;
    const std::vector<double> Z(static_cast<std::size_t>(p.M), 1.0);
    for (candidate_mode mode : {candidate_mode::all, candidate_mode::path}) {
        break_fit_options o;
        o.candidates = mode;
        const break_fit plain = fit_breaks(p.x.data(), p.Y.data(), p.M, p.N, o);
        ASSERT_EQ(plain.status, break_fit_status::ok);
        const break_fit none = fit_breaks(p.x.data(), p.Y.data(), Z.data(), p.M, p.N, 0, o);
        expect_same_fit(plain, none);
        EXPECT_EQ(none.fixed_count, 0);
        EXPECT_TRUE(none.fixed.empty() && none.iterations.empty());
    }
}

// The seasonal series: both searches find the two changes within a few
// rows and delta within three standard errors; the refit is the least
// squares of the joint model (its residuals orthogonal to Z and to each
// segment's intercept); BIC counts the three fixed coefficients; Z in
// other units (a power of two) gives delta in those units to the bit.
TEST(PartialChange, SeasonalDummiesBesideABreakingIntercept)
{
    const seasonal_series s = seasonal(71);
    const std::size_t M = static_cast<std::size_t>(s.M);
    for (candidate_mode mode : {candidate_mode::all, candidate_mode::path}) {
        SCOPED_TRACE(mode == candidate_mode::all ? "all" : "path");
        const break_fit f = fit_seasonal(s, mode, s.Z);
        ASSERT_EQ(f.status, break_fit_status::ok);
        EXPECT_EQ(f.searched, mode == candidate_mode::all ? search_kind::full
                                                           : search_kind::screened);
        EXPECT_EQ(f.fixed_count, 3);
        ASSERT_EQ(f.chosen, 2);
        const std::vector<int> &found = f.search.changes[2];
        ASSERT_EQ(found.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k)
            EXPECT_NEAR(found[k], s.breaks[k], 3);
        ASSERT_EQ(f.fixed.size(), 3u);
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_GT(f.fixed_standard_errors[c], 0.0);
            EXPECT_LT(std::fabs(f.fixed[c] - s.delta[c]), 3.0 * f.fixed_standard_errors[c]);
        }
        const std::size_t layers = f.search.rss.size();
        EXPECT_EQ(f.iterations.size(), layers);
        EXPECT_EQ(f.converged.size(), layers);
        EXPECT_EQ(f.start.size(), layers);
        EXPECT_TRUE(f.converged[2]);
        ASSERT_EQ(f.intervals.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_LE(f.intervals[k].lower, found[k]);
            EXPECT_GE(f.intervals[k].upper, found[k]);
        }
        EXPECT_FALSE(f.tests.empty());
        EXPECT_FALSE(f.f_values.empty());

        // Normal equations of the joint fit at the chosen partition.
        double residual_norm = 0.0;
        for (std::size_t t = 0; t < M; ++t)
            residual_norm += f.residuals[t] * f.residuals[t];
        EXPECT_NEAR(residual_norm, f.rss, 1e-10 * f.rss);
        for (std::size_t c = 0; c < 3; ++c) {
            double zu = 0.0;
            for (std::size_t t = 0; t < M; ++t)
                zu += s.Z[t + M * c] * f.residuals[t];
            EXPECT_NEAR(zu, 0.0, 1e-10);
        }
        for (const segment_fit &g : f.segments) {
            double su = 0.0;
            for (int t = g.start; t < g.stop; ++t)
                su += f.residuals[static_cast<std::size_t>(t)];
            EXPECT_NEAR(su, 0.0, 1e-10);
            EXPECT_NEAR(g.coefficients[0],
                        g.start < 70 ? 0.0 : g.start < 140 ? 2.0 : -0.5,
                        3.0 * g.standard_errors[0]);
        }
        for (std::size_t t = 0; t < M; ++t)
            EXPECT_NEAR(f.fitted[t] + f.residuals[t], s.x[t], 1e-12);

        // BIC in the form the literature tabulates, with (m+1) q + m + 1 + p
        // parameters.
        const double n = static_cast<double>(s.M);
        for (std::size_t m = 0; m < layers; ++m) {
            const double k = static_cast<double>((m + 1) * 1 + m + 1 + 3);
            const double expected =
                n * (std::log(2.0 * 3.14159265358979323846) + std::log(f.search.rss[m] / n) +
                     1.0) + k * std::log(n);
            EXPECT_NEAR(f.bic[m], expected, 1e-9 * std::fabs(expected)) << "m=" << m;
        }

        std::vector<double> Z = s.Z;
        for (double &v : Z)
            v *= 1024.0;
        const break_fit g = fit_seasonal(s, mode, Z);
        ASSERT_EQ(g.status, break_fit_status::ok);
        EXPECT_EQ(g.search.changes, f.search.changes);
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(g.fixed[c], f.fixed[c] / 1024.0);
            EXPECT_EQ(g.fixed_standard_errors[c], f.fixed_standard_errors[c] / 1024.0);
        }
        EXPECT_EQ(g.rss, f.rss);
    }
}

// Fixed columns that repeat X's or each other on the used rows are refused
// before any search, naming the first dependent column; a dependence that
// only the missing rows break is one all the same.
TEST(PartialChange, DependentFixedColumns)
{
    const seasonal_series s = seasonal(72);
    const std::size_t M = static_cast<std::size_t>(s.M);
    struct row {
        const char *what;
        int bad_column;
    };
    const std::vector<row> cases = {
        {"Z's third column is X's intercept", 2},
        {"the four quarters' dummies add up to the intercept", 3},
        {"Z's second column is its first but at a missing row", 1},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].what);
        std::vector<double> x = s.x, Z = s.Z;
        int p = 3;
        if (k == 0) {
            for (std::size_t t = 0; t < M; ++t)
                Z[t + 2 * M] = 1.0;
        } else if (k == 1) {
            p = 4;
            Z.resize(4 * M);
            for (std::size_t t = 0; t < M; ++t)
                Z[t + 3 * M] = t % 4 == 0 ? 1.0 : 0.0;
        } else {
            for (std::size_t t = 0; t < M; ++t)
                Z[t + M] = Z[t];
            Z[5 + M] = 3.0;  // only row 5 tells them apart
            const break_fit independent =
                fit_breaks(x.data(), s.X.data(), Z.data(), s.M, 1, p, break_fit_options());
            EXPECT_EQ(independent.status, break_fit_status::ok);
            x[5] = nan;
        }
        for (candidate_mode mode : {candidate_mode::all, candidate_mode::path}) {
            break_fit_options o;
            o.candidates = mode;
            const break_fit f = fit_breaks(x.data(), s.X.data(), Z.data(), s.M, 1, p, o);
            EXPECT_EQ(f.status, break_fit_status::collinear_fixed);
            EXPECT_EQ(f.bad_column, cases[k].bad_column);
            EXPECT_TRUE(f.search.rss.empty() && f.path_lambdas.empty());
        }
    }
}

// A NaN or an Inf in Z leaves its row out: the same fit as with NaN in x
// at those rows, bit for bit.
TEST(PartialChange, NonFiniteFixedValueDropsTheRow)
{
    const seasonal_series s = seasonal(73);
    const std::size_t M = static_cast<std::size_t>(s.M);
    std::vector<double> Z = s.Z, x = s.x;
    Z[10 + M] = nan;
    Z[120 + 2 * M] = std::numeric_limits<double>::infinity();
    x[10] = x[120] = nan;
    for (candidate_mode mode : {candidate_mode::all, candidate_mode::path}) {
        const break_fit holes = fit_seasonal(s, mode, Z);
        ASSERT_EQ(holes.status, break_fit_status::ok);
        EXPECT_EQ(holes.used, s.M - 2);
        EXPECT_FALSE(holes.used_flags[10] || holes.used_flags[120]);
        EXPECT_TRUE(std::isnan(holes.fitted[10]) && std::isnan(holes.residuals[120]));
        break_fit_options o;
        o.candidates = mode;
        const break_fit in_x = fit_breaks(x.data(), s.X.data(), s.Z.data(), s.M, 1, 3, o);
        expect_same_fit(holes, in_x);
    }
}

// Every covariance the options name reaches the joint refit: delta's
// standard errors and the intervals defined for each kind and pooling, the
// ml divisor in sigma2, hac's bandwidths per segment; the sequential
// criterion and LWZ choose the two changes; the stop query ends the fit at
// any question, from the first to the last.
TEST(PartialChange, CovarianceCriteriaAndStop)
{
    const seasonal_series s = seasonal(74);
    struct row {
        covariance_kind kind;
        bool het;
    };
    for (const row &c : {row{covariance_kind::ols, false}, row{covariance_kind::hc1, true},
                         row{covariance_kind::hc1, false}, row{covariance_kind::hac, true}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " het " << c.het);
        break_fit_options o;
        o.covariance.kind = c.kind;
        o.het_variance = o.het_regressors = c.het;
        const break_fit f = fit_seasonal(s, candidate_mode::all, s.Z, o);
        ASSERT_EQ(f.status, break_fit_status::ok);
        ASSERT_EQ(f.chosen, 2);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_TRUE(f.fixed_standard_errors[k] > 0.0 && f.fixed_standard_errors[k] < 1.0);
        for (const segment_fit &g : f.segments)
            EXPECT_TRUE(g.standard_errors[0] > 0.0 && g.standard_errors[0] < 1.0);
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_LE(f.intervals[k].lower, f.search.changes[2][k]);
            EXPECT_GE(f.intervals[k].upper, f.search.changes[2][k]);
            EXPECT_LT(f.intervals[k].upper - f.intervals[k].lower, 40.0);
        }
        EXPECT_EQ(f.bandwidths.size(), f.segments.size());
        EXPECT_EQ(std::isfinite(f.bandwidths[0]), c.kind == covariance_kind::hac);
    }
    break_fit_options o;
    o.covariance.ml_divisor = true;
    const break_fit ml = fit_seasonal(s, candidate_mode::all, s.Z, o);
    EXPECT_NEAR(ml.sigma2, ml.rss / 200.0, 1e-15 * ml.sigma2);

    for (break_criterion criterion : {break_criterion::lwz, break_criterion::sequential}) {
        break_fit_options c;
        c.criterion = criterion;
        const break_fit f = fit_seasonal(s, candidate_mode::all, s.Z, c);
        ASSERT_EQ(f.status, break_fit_status::ok);
        EXPECT_EQ(f.chosen, 2);
    }

    for (candidate_mode mode : {candidate_mode::all, candidate_mode::path}) {
        counted_stop count;
        o.stop = {counted, &count};
        ASSERT_EQ(fit_seasonal(s, mode, s.Z, o).status, break_fit_status::ok);
        ASSERT_GT(count.asked, 20);
        for (long k : {1L, count.asked / 3, 2 * count.asked / 3, count.asked}) {
            counted_stop fire;
            fire.fire_at = k;
            o.stop = {counted, &fire};
            EXPECT_EQ(fit_seasonal(s, mode, s.Z, o).status, break_fit_status::stopped) << k;
        }
    }
}

// 'auto' counts every search of the alternation: at 12,000 rows one search
// on [X Z] is predicted well under a second, the alternation's eleven over
// it, and the screened search runs; the same series without Z is searched
// in full.
TEST(PartialChange, AutomaticSearchCountsTheAlternation)
{
    const int M = 12000;
    const std::size_t rows = static_cast<std::size_t>(M);
    std::vector<double> x(rows), X(rows, 1.0), Z(rows * 3, 0.0);
    test_rng rng(12);
    for (std::size_t t = 0; t < rows; ++t) {
        if (t % 4 > 0)
            Z[t + rows * (t % 4 - 1)] = 1.0;
        x[t] = (t >= rows / 2 ? 1.0 : 0.0) + 0.3 * static_cast<double>(t % 4) + rng.normal();
    }
    break_fit_options o;
    o.tests = false;
    const break_fit plain = fit_breaks(x.data(), X.data(), M, 1, o);
    ASSERT_EQ(plain.status, break_fit_status::ok);
    EXPECT_EQ(plain.searched, search_kind::full);
    const long h = plain.options.min_segment;
    const int L = plain.options.max_breaks;
    ASSERT_LE(full_search_seconds(plain.used, 4, h, L), 1.0);
    ASSERT_GT(full_search_seconds(plain.used, 4, h, L) +
                  (1.0 + 2.0 * L) * full_search_seconds(plain.used, 1, h, L),
              1.0);
    const break_fit fixed = fit_breaks(x.data(), X.data(), Z.data(), M, 1, 3, o);
    ASSERT_EQ(fixed.status, break_fit_status::ok);
    EXPECT_EQ(fixed.searched, search_kind::screened);
    ASSERT_EQ(fixed.search.changes[1].size(), 1u);
    EXPECT_NEAR(fixed.search.changes[1][0], M / 2, 50);
}

}  // namespace
