// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "problems.h"
#include "segments/full_search.h"
#include "segments/screened_search.h"
#include "segments/segment_search.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();

struct series {
    int M = 0, N = 0;
    std::vector<double> x, Y;
    std::vector<unsigned char> used;
};

// Positions where a used row starts a segment.
std::vector<int> every_position(const series &s)
{
    std::vector<int> all;
    for (int j = 1; j < s.M; ++j)
        if (s.used[j])
            all.push_back(j);
    return all;
}

partition_search screened(const series &s, const std::vector<int> &candidates,
                          long h, int max_breaks, const stop_query &stop = stop_query())
{
    const std::vector<int> all = every_position(s);
    return screened_search(s.x.data(), s.Y.data(), s.used.data(), s.M, s.N,
                           candidates.data(), candidates.size(), all.data(), all.size(),
                           h, max_breaks, stop);
}

partition_search full(const series &s, long h, int max_breaks)
{
    const std::vector<int> all = every_position(s);
    full_search_options o;
    o.min_segment = h;
    o.max_breaks = max_breaks;
    return full_partition_search(s.x.data(), s.Y.data(), s.used.data(), s.M, s.N,
                                 all.data(), all.size(), o, stop_query());
}

// Every row's figure is the sum over its own bounds, to the last bit.
void expect_rows_are_their_partitions(const series &s, const partition_search &r)
{
    for (std::size_t m = 0; m < r.rss.size(); ++m) {
        if (!(r.rss[m] < inf))
            continue;
        const double sum = partition_rss(s.x.data(), s.Y.data(), s.used.data(), s.M, s.N,
                                         r.changes[m]);
        EXPECT_EQ(bits_of(r.rss[m]), bits_of(sum)) << "m=" << m;
    }
}

// A step of x from 0 to 1 at row 16 of 32, on an intercept or on an
// intercept and a column that is zero before row 10 and a trend after it
// (the scans' first rows are rank deficient). Only the split at 16 fits
// both sides exactly (RSS 0 up to rounding); the candidates 8 and 24 miss
// it, and the search must move the change there.
TEST(ScreenedSearch, RefinementMovesAChangeToTheBestDate)
{
    for (int N : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "N=" << N);
        series s;
        s.M = 32;
        s.N = N;
        s.used.assign(32, 1);
        s.x.assign(32, 0.0);
        s.Y.assign(32 * static_cast<std::size_t>(N), 1.0);
        for (int m = 0; m < 32; ++m) {
            s.x[m] = m < 16 ? 0.0 : 1.0;
            if (N == 2)
                s.Y[32 + m] = m < 10 ? 0.0 : 0.1 * m;
        }
        const std::vector<int> candidates = {8, 24};
        const partition_search unrefined = search_partitions(
            s.x.data(), s.Y.data(), nullptr, 32, N, candidates.data(), 2, 4, 1, stop_query());
        EXPECT_GT(unrefined.rss[1], 1.0);
        const partition_search r = screened(s, candidates, 4, 1);
        ASSERT_FALSE(r.stopped);
        EXPECT_EQ(r.changes[1], std::vector<int>({16}));
        EXPECT_LT(r.rss[1], 1e-12);
        EXPECT_EQ(bits_of(r.rss[0]), bits_of(unrefined.rss[0]));
        expect_rows_are_their_partitions(s, r);
    }
}

// 42 rows (rows 7 and 30 unused), min_segment 10: the candidates 5 and 15
// admit one break, the positions three, in the single partition 11, 21, 32
// (ten used rows in each segment). Rows 2 and 3 must be filled; row 4 stays
// empty, as no partition has four breaks.
TEST(ScreenedSearch, RowsTheCandidatesCannotFormAreFilled)
{
    const int M = 42;
    series s;
    s.M = M;
    s.N = 2;
    s.used.assign(M, 1);
    s.used[7] = s.used[30] = 0;
    s.x.assign(M, 0.0);
    s.Y.assign(2 * M, 0.0);
    test_rng rng(5);
    for (int m = 0; m < M; ++m)
        if (s.used[m]) {
            s.Y[m] = 1.0;
            s.Y[M + m] = rng.normal();
            s.x[m] = (m < 20 ? 0.0 : 2.0) + s.Y[M + m] + rng.normal();
        }
    const std::vector<int> all = every_position(s);
    std::vector<int> most;
    EXPECT_EQ(most_breaks(s.used.data(), M, all.data(), all.size(), 10, &most), 3);
    EXPECT_EQ(most, std::vector<int>({11, 21, 32}));

    const partition_search r = screened(s, {5, 15}, 10, 4);
    ASSERT_EQ(r.rss.size(), 5u);
    for (int m = 0; m <= 3; ++m)
        EXPECT_TRUE(r.rss[m] < inf) << m;
    EXPECT_EQ(r.changes[3], std::vector<int>({11, 21, 32}));
    EXPECT_FALSE(r.rss[4] < inf);
    const partition_search exact = full(s, 10, 4);
    for (int m = 0; m <= 3; ++m)
        EXPECT_EQ(r.changes[m], exact.changes[m]) << m;
    expect_rows_are_their_partitions(s, r);
}

// The greedy count against every subset of the positions, on small data
// with random unused rows, position sets and segment lengths; the partition
// it returns must be admissible and as long as its count.
TEST(ScreenedSearch, MostBreaksMatchesEnumeration)
{
    test_rng rng(77);
    for (int trial = 0; trial < 300; ++trial) {
        const int M = 1 + static_cast<int>(rng.next() % 13);
        const long h = 1 + static_cast<long>(rng.next() % 4);
        std::vector<unsigned char> used(M);
        for (auto &u : used)
            u = rng.uniform() < 0.8;
        std::vector<int> positions;
        for (int j = 1; j < M; ++j)
            if (rng.uniform() < 0.7)
                positions.push_back(j);
        auto admissible = [&](const std::vector<int> &changes) {
            std::vector<int> bounds = {0};
            bounds.insert(bounds.end(), changes.begin(), changes.end());
            bounds.push_back(M);
            for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
                long rows = 0;
                for (int m = bounds[k]; m < bounds[k + 1]; ++m)
                    rows += used[m];
                if (rows < h)
                    return false;
            }
            return true;
        };
        int best = -1;
        for (unsigned mask = 0; mask < (1u << positions.size()); ++mask) {
            std::vector<int> changes;
            for (std::size_t k = 0; k < positions.size(); ++k)
                if (mask & (1u << k))
                    changes.push_back(positions[k]);
            if (admissible(changes))
                best = std::max(best, static_cast<int>(changes.size()));
        }
        std::vector<int> partition;
        const int got = most_breaks(used.data(), M, positions.data(), positions.size(), h,
                                    &partition);
        ASSERT_EQ(got, best) << "trial " << trial;
        if (got >= 0) {
            EXPECT_EQ(partition.size(), static_cast<std::size_t>(got));
            EXPECT_TRUE(admissible(partition)) << "trial " << trial;
        }
    }
}

// A series as a screened search meets it: M from 500 to 5000, N from 1 to 3
// (sometimes a column that is zero over the first third, sometimes a few
// unused rows), 0 to 3 breaks of varying size at least h apart, min_segment
// floor(0.15 M); candidates near the true breaks (sometimes a few rows off)
// and a few random ones, at most 5 * max_breaks.
struct screened_case {
    series s;
    long h = 0;
    int max_breaks = 0;
    std::vector<int> candidates;
};

screened_case make_case(std::uint64_t seed, int longest = 5000)
{
    test_rng rng(seed);
    screened_case c;
    series &s = c.s;
    s.M = 500 + static_cast<int>(rng.next() % static_cast<std::uint64_t>(longest - 499));
    s.N = 1 + static_cast<int>(rng.next() % 3);
    c.h = static_cast<long>(std::floor(0.15 * s.M));
    c.max_breaks = static_cast<int>(s.M / c.h) - 1;
    const std::size_t rows = static_cast<std::size_t>(s.M);
    const bool dummy = s.N > 1 && rng.uniform() < 0.25;
    const bool gaps = rng.uniform() < 0.25;

    const int k = static_cast<int>(rng.next() % 4);
    const long slack = s.M - (k + 1) * c.h;
    std::vector<long> offsets(k);
    for (long &o : offsets)
        o = static_cast<long>(rng.uniform() * static_cast<double>(slack));
    std::sort(offsets.begin(), offsets.end());
    std::vector<int> breaks;
    for (int i = 0; i < k; ++i)
        breaks.push_back(static_cast<int>((i + 1) * c.h + offsets[i]));

    s.x.assign(rows, 0.0);
    s.Y.assign(rows * s.N, 0.0);
    s.used.assign(rows, 1);
    std::vector<double> beta(s.N);
    for (double &b : beta)
        b = rng.normal();
    const double sizes[] = {0.3, 1.0, 3.0};
    std::size_t next = 0;
    for (int m = 0; m < s.M; ++m) {
        if (next < breaks.size() && breaks[next] == m) {
            const double size = sizes[rng.next() % 3];
            for (double &b : beta)
                b += size * rng.normal();
            ++next;
        }
        s.Y[m] = 1.0;
        for (int col = 1; col < s.N; ++col)
            s.Y[m + rows * col] = rng.normal();
        if (dummy && m < s.M / 3)
            s.Y[m + rows * (s.N - 1)] = 0.0;
        double mean = 0.0;
        for (int col = 0; col < s.N; ++col)
            mean += s.Y[m + rows * col] * beta[col];
        s.x[m] = mean + rng.normal();
        if (gaps && rng.uniform() < 0.01) {
            s.used[m] = 0;
            s.x[m] = 0.0;
            for (int col = 0; col < s.N; ++col)
                s.Y[m + rows * col] = 0.0;
        }
    }

    std::vector<int> picked;
    for (int b : breaks) {
        const int off = rng.uniform() < 0.3 ? static_cast<int>(rng.next() % 11) - 5 : 0;
        picked.push_back(b + off);
        picked.push_back(b + off + 1 + static_cast<int>(rng.next() % 3));
    }
    const int extra = 2 + static_cast<int>(rng.next() % 6);
    for (int i = 0; i < extra; ++i)
        picked.push_back(static_cast<int>(1 + rng.next() % (rows - 1)));
    for (int &p : picked) {  // the first used row at or after p
        while (p < s.M && !s.used[p])
            ++p;
    }
    std::sort(picked.begin(), picked.end());
    for (int p : picked)
        if (p >= 1 && p < s.M && (c.candidates.empty() || c.candidates.back() < p))
            c.candidates.push_back(p);
    if (c.candidates.size() > static_cast<std::size_t>(5 * c.max_breaks))
        c.candidates.resize(5 * c.max_breaks);
    return c;
}

struct agreement {
    long pairs = 0, same = 0;
};

// Screened against full on `count` seeded cases: every row the full search
// fills is filled, never worse than the programme over the candidates alone,
// and the same partition in at least `percent` of the (series, m) pairs.
agreement agreement_over(std::uint64_t first_seed, int count, int longest, long percent)
{
    agreement a;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t seed = first_seed + static_cast<std::uint64_t>(i);
        const screened_case c = make_case(seed, longest);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " M=" << c.s.M
                                        << " N=" << c.s.N);
        const partition_search unrefined = search_partitions(
            c.s.x.data(), c.s.Y.data(), c.s.used.data(), c.s.M, c.s.N,
            c.candidates.data(), c.candidates.size(), c.h, c.max_breaks, stop_query());
        const partition_search r = screened(c.s, c.candidates, c.h, c.max_breaks);
        const partition_search exact = full(c.s, c.h, c.max_breaks);
        for (std::size_t m = 0; m < exact.rss.size(); ++m) {
            if (!(exact.rss[m] < inf))
                continue;
            EXPECT_TRUE(r.rss[m] < inf) << "m=" << m;
            EXPECT_FALSE(r.rss[m] > unrefined.rss[m]) << "m=" << m;
            ++a.pairs;
            if (r.changes[m] == exact.changes[m])
                ++a.same;
        }
        expect_rows_are_their_partitions(c.s, r);
    }
    std::printf("screened = full in %ld of %ld (series, m) pairs\n", a.same, a.pairs);
    EXPECT_GE(100 * a.same, percent * a.pairs);
    return a;
}

// Lean enough for the sanitizer build: 30 cases of at most 1,500 rows (180
// pairs; 179 agree).
TEST(ScreenedSearch, AgreesWithTheFullSearch) { agreement_over(1000, 30, 1500, 99); }

// The figure of record, 200 cases of 500 to 5,000 rows (1192 of 1200 pairs
// agree; about 12 s in an optimised build, minutes unoptimised under the
// sanitizers, where the 30 cases above stand for it).
TEST(ScreenedSearch, AgreesWithTheFullSearchOn200Cases)
{
#ifndef NDEBUG
    GTEST_SKIP() << "the 200 cases run in the optimised build";
#endif
    agreement_over(1, 200, 5000, 99);
}

// A stop at any point of the search either ends it with `stopped` or leaves
// the result unchanged.
TEST(ScreenedSearch, StopQueryEndsTheSearchAtAnyPoint)
{
    const screened_case c = make_case(3);
    const partition_search whole = screened(c.s, c.candidates, c.h, c.max_breaks);
    struct counter {
        int calls = 0, limit = 0;
    };
    bool stopped_once = false;
    for (int limit = 0; limit < 200; limit += 7) {
        counter k;
        k.limit = limit;
        stop_query stop;
        stop.context = &k;
        stop.requested = [](void *p) {
            counter *k = static_cast<counter *>(p);
            return ++k->calls > k->limit;
        };
        const partition_search r = screened(c.s, c.candidates, c.h, c.max_breaks, stop);
        stopped_once = stopped_once || r.stopped;
        if (!r.stopped) {
            EXPECT_EQ(r.changes, whole.changes) << limit;
        }
    }
    EXPECT_TRUE(stopped_once);
}

}  // namespace
