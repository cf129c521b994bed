// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "inference/inference.h"
#include "baseline_segment_search.h"
#include "problems.h"
#include "segments/full_search.h"
#include "segments/segment_search.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();

struct data {
    int M = 0, N = 0;
    std::vector<double> x, Y;
    std::vector<unsigned char> used;
};

// Regressors: intercept, then normals; with `dummy`, the last column is zero
// before the middle, so every segment on the left is rank deficient.
data make_data(int M, int N, std::uint64_t seed, bool dummy,
               const std::vector<int> &missing)
{
    data d;
    d.M = M;
    d.N = N;
    test_rng rng(seed);
    d.x.resize(static_cast<std::size_t>(M));
    d.Y.resize(static_cast<std::size_t>(M) * N);
    d.used.assign(static_cast<std::size_t>(M), 1);
    for (int m = 0; m < M; ++m) {
        d.Y[m] = 1.0;
        for (int c = 1; c < N; ++c)
            d.Y[m + M * c] = rng.normal();
        if (dummy)
            d.Y[m + M * (N - 1)] = m < M / 2 ? 0.0 : 1.0 + 0.1 * m;
        d.x[m] = (m < M / 3 ? 1.0 : -0.5) + rng.normal();
    }
    for (int m : missing) {
        d.used[m] = 0;
        d.x[m] = 0.0;
        for (int c = 0; c < N; ++c)
            d.Y[m + M * c] = 0.0;
    }
    return d;
}

// Positions where a used row starts a segment (a change at an unused row is
// the same partition as one at the next used row).
std::vector<int> every_position(int M, const std::vector<unsigned char> &used)
{
    std::vector<int> all;
    for (int j = 1; j < M; ++j)
        if (used[j])
            all.push_back(j);
    return all;
}

long used_between(const data &d, int a, int b)
{
    long k = 0;
    for (int m = a; m < b; ++m)
        k += d.used[m];
    return k;
}

// The full search as the tests run it: one, two and seven threads, with and
// without pruning, with 256-bit lanes (where the processor has them) and
// without.
std::vector<full_search_options> full_variants(long h, int max_breaks)
{
    std::vector<full_search_options> all;
    for (unsigned threads : {1u, 2u, 7u})
        for (bool prune : {true, false})
            for (bool wide : {true, false}) {
                full_search_options o;
                o.min_segment = h;
                o.max_breaks = max_breaks;
                o.threads = threads;
                o.prune = prune;
                o.wide = wide;
                o.pairs_per_thread = 1.0;  // every thread asked for, even here
                all.push_back(o);
            }
    return all;
}

struct case_row {
    int M, N;
    long h;
    std::uint64_t seed;
    bool dummy;
    std::vector<int> missing;
};

// Every partition of M <= 14 rows (2^(M-1) subsets), each segment's RSS from
// the same prefix statistics, summed left to right as the programme does:
// the minimum must agree to the last bit, the partition exactly.
TEST(SegmentSearch, AllCandidatesMatchBruteForceEnumeration)
{
    const std::vector<case_row> cases = {
        {10, 1, 1, 11, false, {}},      {12, 1, 2, 12, false, {}},
        {14, 2, 3, 13, false, {}},      {13, 3, 4, 14, false, {}},
        {14, 1, 2, 15, false, {3, 4}},  {14, 2, 3, 16, true, {}},
        {11, 2, 2, 17, false, {0, 10}},
    };
    for (const case_row &c : cases) {
        SCOPED_TRACE(testing::Message() << "M=" << c.M << " N=" << c.N << " h=" << c.h);
        const data d = make_data(c.M, c.N, c.seed, c.dummy, c.missing);
        const std::vector<int> all = every_position(c.M, d.used);
        const prefix_statistics s = prefix_statistics_at(
            d.x.data(), d.Y.data(), d.used.data(), c.M, c.N, all.data(), all.size());
        const int max_breaks = static_cast<int>(used_between(d, 0, c.M) / c.h) - 1;
        std::vector<double> best(static_cast<std::size_t>(max_breaks) + 1, inf);
        std::vector<std::vector<int>> arg(best.size());
        for (unsigned mask = 0; mask < (1u << all.size()); ++mask) {
            std::vector<int> bounds = {0};
            for (std::size_t k = 0; k < all.size(); ++k)
                if (mask & (1u << k))
                    bounds.push_back(all[k]);
            bounds.push_back(c.M);
            const std::size_t m = bounds.size() - 2;
            if (m >= best.size())
                continue;
            bool ok = true;
            for (std::size_t k = 0; k + 1 < bounds.size() && ok; ++k)
                ok = used_between(d, bounds[k], bounds[k + 1]) >= c.h;
            if (!ok)
                continue;
            // Boundary k of the statistics is position all[k-1].
            auto at = [&](int position) {
                std::size_t k = 0;
                while (k < s.bounds.size() && s.bounds[k] != position)
                    ++k;
                return k;
            };
            double total = segment_rss(s, 0, at(bounds[1]));
            for (std::size_t k = 1; k + 1 < bounds.size(); ++k)
                total = total + segment_rss(s, at(bounds[k]), at(bounds[k + 1]));
            if (total < best[m]) {
                best[m] = total;
                arg[m].assign(bounds.begin() + 1, bounds.end() - 1);
            }
        }
        std::vector<partition_search> found = {
            search_partitions(d.x.data(), d.Y.data(), d.used.data(), c.M, c.N,
                              all.data(), all.size(), c.h, max_breaks, stop_query())};
        for (const full_search_options &o : full_variants(c.h, max_breaks))
            found.push_back(full_partition_search(d.x.data(), d.Y.data(), d.used.data(),
                                                  c.M, c.N, all.data(), all.size(), o,
                                                  stop_query()));
        for (const partition_search &r : found) {
            ASSERT_EQ(r.rss.size(), best.size());
            for (std::size_t m = 0; m < best.size(); ++m) {
                SCOPED_TRACE(testing::Message() << "m=" << m);
                if (!(best[m] < inf)) {
                    EXPECT_FALSE(r.rss[m] < inf);
                    continue;
                }
                EXPECT_EQ(bits_of(r.rss[m]), bits_of(best[m]));
                EXPECT_EQ(r.changes[m], arg[m]);
            }
        }
    }
}

// The full search against the programme it replaces, kept unchanged in
// bench/: the same partitions and the same bits of every rss, on one, two
// and seven threads, with and without pruning. The problems have breaks in
// every coefficient (some strong, so that pruning has work), missing rows,
// a dummy column that leaves early segments rank deficient, and both a
// short and the default minimum segment.
TEST(FullSearch, AgreesWithTheBaselineProgramme)
{
    struct row {
        int M, N;
        long h;
        int max_breaks;
        std::vector<int> breaks;
        double noise;
        bool dummy, holes;
    };
    const std::vector<row> cases = {
        {60, 1, 3, 12, {20, 40}, 0.5, false, false},
        {200, 2, 30, 5, {70, 130}, 1.0, false, true},
        {300, 3, 8, 10, {50, 100, 150, 200, 250}, 0.2, false, false},
        {500, 3, 75, 5, {}, 1.0, false, false},
        {700, 2, 20, 6, {100, 350}, 0.5, true, true},
        {2000, 3, 300, 5, {600, 1400}, 1.0, false, false},
        {2000, 1, 10, 8, {200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800}, 0.3, false, true},
    };
    std::uint64_t seed = 40;
    for (const row &c : cases) {
        SCOPED_TRACE(testing::Message() << "M=" << c.M << " N=" << c.N << " h=" << c.h);
        problem p = make_problem(c.M, c.N, c.breaks, c.noise, 0.0, ++seed);
        std::vector<unsigned char> used(static_cast<std::size_t>(c.M), 1);
        for (int m = 0; m < c.M; ++m) {
            if (c.dummy)  // zero on the first third: early segments rank deficient
                p.Y[m + c.M * (c.N - 1)] = m < c.M / 3 ? 0.0 : 1.0;
            if (c.holes && m % 37 == 5) {
                used[m] = 0;
                p.x[m] = 0.0;
                for (int k = 0; k < c.N; ++k)
                    p.Y[m + c.M * k] = 0.0;
            }
        }
        const std::vector<int> all = every_position(c.M, used);
        const partition_search base = baseline_search_partitions(
            p.x.data(), p.Y.data(), used.data(), c.M, c.N, all.data(), all.size(), c.h,
            c.max_breaks, stop_query());
        for (const full_search_options &o : full_variants(c.h, c.max_breaks)) {
            SCOPED_TRACE(testing::Message() << "threads=" << o.threads << " prune=" << o.prune
                                            << " wide=" << o.wide);
            const partition_search r =
                full_partition_search(p.x.data(), p.Y.data(), used.data(), c.M, c.N,
                                      all.data(), all.size(), o, stop_query());
            ASSERT_EQ(r.rss.size(), base.rss.size());
            for (std::size_t m = 0; m < r.rss.size(); ++m) {
                EXPECT_EQ(r.changes[m], base.changes[m]) << "m=" << m;
                EXPECT_EQ(bits_of(r.rss[m]), bits_of(base.rss[m])) << "m=" << m;
            }
        }
    }
}

TEST(FullSearch, StopsAndRefusesTablesBeyondTheirLimit)
{
    const data d = make_data(20000, 1, 6, false, {});
    const std::vector<int> all = every_position(20000, d.used);
    full_search_options o;
    o.min_segment = 2;
    o.max_breaks = 20000 / 2 - 1;
    EXPECT_THROW(full_partition_search(d.x.data(), d.Y.data(), nullptr, 20000, 1, all.data(),
                                       all.size(), o, stop_query()),
                 std::bad_alloc);
    stop_query stop;
    stop.requested = [](void *) { return true; };
    o.max_breaks = 3;
    o.threads = 3;
    o.pairs_per_thread = 1.0;
    EXPECT_TRUE(full_partition_search(d.x.data(), d.Y.data(), nullptr, 20000, 1, all.data(),
                                      all.size(), o, stop)
                    .stopped);
}

// The prefix-difference RSS against a QR refit of the raw rows of the
// segment, on long data where the differences of large sums would cancel
// without the global residuals.
TEST(SegmentSearch, SegmentRssAgreesWithDirectLeastSquares)
{
    const int M = 20000, N = 3;
    data d = make_data(M, N, 21, false, {5, 6, 7000});
    for (int m = 0; m < M; ++m)
        d.x[m] = d.used[m] ? d.x[m] + 1e4 + 3.0 * d.Y[m + M] : 0.0;
    const std::vector<int> bounds = {100, 9000, 9001, 15000};
    const prefix_statistics s = prefix_statistics_at(
        d.x.data(), d.Y.data(), d.used.data(), M, N, bounds.data(), bounds.size());
    const std::vector<int> all = {0, 100, 9000, 9001, 15000, M};
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            const segment_fit f = refit_segment(d.x.data(), d.Y.data(), d.used.data(),
                                                M, N, all[i], all[j], nullptr, nullptr);
            const double rss = segment_rss(s, i, j);
            EXPECT_NEAR(rss, f.rss, 1e-9 * (1.0 + f.rss)) << all[i] << ".." << all[j];
        }
}

// A repeated column adds nothing: the RSS is the one of the single column,
// and the dropped column's coefficient is zero.
TEST(SegmentSearch, MomentsRssDropsDependentColumns)
{
    // y = (1, 2, 3, 5) on z = (1, 1, 1, 1) and a copy of it.
    double Sxx[4] = {4.0, 4.0, 4.0, 4.0};
    const double sxy[2] = {11.0, 11.0};
    double beta[2] = {-1.0, -1.0};
    const double sxx = 1.0 + 4.0 + 9.0 + 25.0;
    const double rss = moments_rss(sxx, sxy, Sxx, 2, beta);
    EXPECT_DOUBLE_EQ(rss, sxx - 121.0 / 4.0);  // sum (y - 11/4)^2
    EXPECT_DOUBLE_EQ(beta[0], 11.0 / 4.0);
    EXPECT_EQ(beta[1], 0.0);
}

TEST(SegmentSearch, NoAdmissiblePartitionIsInfinite)
{
    const data d = make_data(10, 1, 3, false, {});
    const std::vector<int> c = {2, 5};  // segments 2, 3, 5 long
    const partition_search r = search_partitions(
        d.x.data(), d.Y.data(), nullptr, 10, 1, c.data(), c.size(), 4, 5, stop_query());
    ASSERT_EQ(r.rss.size(), 6u);  // every m asked for, beyond the 2 candidates too
    EXPECT_TRUE(r.rss[0] < inf);
    EXPECT_EQ(r.changes[1], std::vector<int>({5}));  // the only split with both >= 4
    for (std::size_t m = 2; m < r.rss.size(); ++m)
        EXPECT_FALSE(r.rss[m] < inf) << m;
}

// Every position of 20000 rows with 10000 layers would need 2.4 GB of
// tables: refused as an allocation failure before any is made.
TEST(SegmentSearch, TablesBeyondTheirLimitAreRefused)
{
    const int M = 20000;
    const data d = make_data(M, 1, 6, false, {});
    const std::vector<int> all = every_position(M, d.used);
    EXPECT_THROW(search_partitions(d.x.data(), d.Y.data(), nullptr, M, 1, all.data(),
                                   all.size(), 2, M / 2 - 1, stop_query()),
                 std::bad_alloc);
}

TEST(SegmentSearch, StopQueryEndsTheSearch)
{
    const data d = make_data(50, 2, 4, false, {});
    const std::vector<int> all = every_position(50, d.used);
    stop_query stop;
    stop.requested = [](void *) { return true; };
    const partition_search r = search_partitions(
        d.x.data(), d.Y.data(), nullptr, 50, 2, all.data(), all.size(), 5, 3, stop);
    EXPECT_TRUE(r.stopped);
}

}  // namespace
