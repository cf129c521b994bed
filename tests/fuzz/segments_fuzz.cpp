// SPDX-License-Identifier: BSD-3-Clause
// The exact partition searches (the programme over candidates and the full
// search by rank-one updates, on one or more threads, pruned or not) under
// the fuzz target, against the enumeration of every admissible partition of
// at most 12 rows. What must hold for each, whatever the input:
//   - every partition returned is admissible (m ascending changes, all
//     candidates, every segment with min_segment used rows), and an RSS is
//     +Inf exactly where no admissible partition exists;
//   - no RSS is negative or NaN;
//   - on data of moderate size, each RSS equals the enumeration's least
//     RSS to rounding (segment RSS summed directly from the rows, not from
//     prefix differences), and the partition is the enumeration's where its
//     optimum is unique by more than rounding.
// Unused rows hold NaN at times: they must take no part.
#include <cmath>
#include <cstdio>
#include <vector>

#include "fuzz_input.h"
#include "segments/full_search.h"
#include "segments/segment_search.h"

using namespace fuzz;

namespace {

struct search_input {
    int M = 0, N = 0;
    std::vector<double> x, Y;
    std::vector<unsigned char> used;
    std::vector<int> candidates;
    long h = 1;
    int max_breaks = 0;
    bool moderate = true;
};

// Values within 2^-2 .. 2^2 of 1: segment RSS from prefix differences then
// agrees with direct sums to a few units of the last place of the total.
double small_value(FuzzedDataProvider &in)
{
    static const int exponents[] = {0, 0, 1, -1, 2, -2};
    const int mantissa = in.ConsumeIntegralInRange<int>(-64, 64);
    return std::ldexp(mantissa / 8.0, exponents[in.ConsumeIntegralInRange<int>(0, 5)]);
}

search_input decode(FuzzedDataProvider &in)
{
    search_input s;
    s.M = in.ConsumeIntegralInRange<int>(1, 12);
    s.N = in.ConsumeIntegralInRange<int>(0, 3);
    s.moderate = in.ConsumeIntegralInRange<int>(0, 3) != 0;
    const std::size_t M = static_cast<std::size_t>(s.M), N = static_cast<std::size_t>(s.N);
    s.x.resize(M);
    s.Y.resize(M * N);
    for (double &v : s.x)
        v = s.moderate ? small_value(in) : value(in);
    for (double &v : s.Y)
        v = s.moderate ? small_value(in) : value(in);
    if (N > 0 && in.ConsumeBool())
        for (std::size_t m = 0; m < M; ++m)
            s.Y[m] = 1.0;
    s.used.assign(M, 1);
    for (std::size_t m = 0; m < M; ++m) {
        if (in.ConsumeIntegralInRange<int>(0, 5) != 0)
            continue;
        s.used[m] = 0;
        if (in.ConsumeBool()) {
            s.x[m] = std::nan("");
            for (std::size_t k = 0; k < N; ++k)
                s.Y[m + M * k] = std::nan("");
        }
    }
    for (int j = 1; j < s.M; ++j)
        if (in.ConsumeIntegralInRange<int>(0, 3) != 0)
            s.candidates.push_back(j);
    s.h = in.ConsumeIntegralInRange<long>(0, 4);
    s.max_breaks = in.ConsumeIntegralInRange<int>(-1, static_cast<int>(s.candidates.size()) + 1);
    return s;
}

long used_between(const search_input &s, int a, int b)
{
    long k = 0;
    for (int m = a; m < b; ++m)
        k += s.used[static_cast<std::size_t>(m)];
    return k;
}

// RSS of rows [a, b) from their own sums, by the same rule for dependent
// columns as the search.
double direct_rss(const search_input &s, int a, int b)
{
    const std::size_t M = static_cast<std::size_t>(s.M), N = static_cast<std::size_t>(s.N);
    double xx = 0.0;
    std::vector<double> xy(N, 0.0), yy(N * N, 0.0);
    for (int m = a; m < b; ++m) {
        if (!s.used[static_cast<std::size_t>(m)])
            continue;
        const std::size_t r = static_cast<std::size_t>(m);
        xx += s.x[r] * s.x[r];
        for (std::size_t c = 0; c < N; ++c) {
            xy[c] += s.Y[r + M * c] * s.x[r];
            for (std::size_t t = 0; t < N; ++t)
                yy[c + N * t] += s.Y[r + M * c] * s.Y[r + M * t];
        }
    }
    return moments_rss(xx, xy.data(), yy.data(), s.N, nullptr);
}

bool admissible(const search_input &s, const std::vector<int> &changes)
{
    const long h = s.h < 1 ? 1 : s.h;
    int from = 0;
    std::size_t c = 0;
    for (int change : changes) {
        while (c < s.candidates.size() && s.candidates[c] < change)
            ++c;
        if (c == s.candidates.size() || s.candidates[c] != change || change <= from)
            return false;
        if (used_between(s, from, change) < h)
            return false;
        from = change;
    }
    return used_between(s, from, s.M) >= h;
}

struct enumerated {
    bool exists = false;  // an admissible partition, whatever its RSS
    double best = inf, second = inf;
    std::vector<int> changes;
};

// Every subset of the candidates, by its number of changes.
std::vector<enumerated> enumerate(const search_input &s, std::size_t layers)
{
    std::vector<enumerated> out(layers);
    const std::size_t K = s.candidates.size();
    for (unsigned mask = 0; mask < (1u << K); ++mask) {
        std::vector<int> changes;
        for (std::size_t k = 0; k < K; ++k)
            if (mask & (1u << k))
                changes.push_back(s.candidates[k]);
        if (changes.size() >= layers || !admissible(s, changes))
            continue;
        out[changes.size()].exists = true;
        double total = 0.0;
        int from = 0;
        for (int change : changes) {
            total += direct_rss(s, from, change);
            from = change;
        }
        total += direct_rss(s, from, s.M);
        enumerated &e = out[changes.size()];
        if (total < e.best) {
            e.second = e.best;
            e.best = total;
            e.changes = changes;
        } else if (total < e.second) {
            e.second = total;
        }
    }
    return out;
}

}  // namespace

namespace {

void check(const char *name, const search_input &s, const partition_search &r,
           const std::vector<enumerated> &all, std::size_t layers)
{
    auto say = [&](const char *what) {
        std::printf("%s: %s\n", name, what);
        finding(what);
    };
    if (r.rss.size() != layers || r.changes.size() != layers)
        say("not one result for every m = 0 .. max_breaks");
    double total = 0.0;
    for (std::size_t m = 0; m < s.x.size(); ++m)
        if (s.used[m])
            total += s.x[m] * s.x[m];
    const double allowance = 1e-10 * total;
    for (std::size_t m = 0; m < layers && m < r.rss.size(); ++m) {
        if (std::isnan(r.rss[m]) || r.rss[m] < 0.0)
            say("an RSS that is NaN or negative");
        if (r.rss[m] < inf && !all[m].exists)
            say("a partition where none is admissible");
        // Only overflow may make an admissible partition's RSS infinite.
        if (!(r.rss[m] < inf) && all[m].exists && s.moderate)
            say("no partition where one is admissible");
        if (!(r.rss[m] < inf))
            continue;
        if (r.changes[m].size() != m || !admissible(s, r.changes[m]))
            say("a partition that is not admissible");
        if (!s.moderate)
            continue;
        if (!(std::fabs(r.rss[m] - all[m].best) <= allowance)) {
            std::printf("m %zu: search %.17g, enumeration %.17g\n", m, r.rss[m], all[m].best);
            say("RSS differs from the enumeration's least RSS");
        }
        if (all[m].second - all[m].best > 4.0 * allowance && r.changes[m] != all[m].changes)
            say("not the partition of the enumeration's unique optimum");
    }
}

}  // namespace

void fuzz_segments(FuzzedDataProvider &in)
{
    const search_input s = decode(in);
    full_search_options o;
    o.min_segment = s.h;
    o.max_breaks = s.max_breaks;
    o.threads = in.ConsumeIntegralInRange<unsigned>(1, 3);
    o.prune = in.ConsumeBool();
    o.wide = in.ConsumeBool();
    o.pairs_per_thread = 1.0;
    stop_after limit{static_cast<long long>(s.candidates.size()) + 2};
    const partition_search r =
        search_partitions(s.x.data(), s.Y.data(), s.used.data(), s.M, s.N, s.candidates.data(),
                          s.candidates.size(), s.h, s.max_breaks, limit.query());
    if (limit.fired)
        finding("search_partitions asked the stop query more than once per boundary");
    // One query a block of rows, and a block holds at least one row.
    stop_after full_limit{static_cast<long long>(s.M) + 1};
    const partition_search f =
        full_partition_search(s.x.data(), s.Y.data(), s.used.data(), s.M, s.N,
                              s.candidates.data(), s.candidates.size(), o, full_limit.query());
    if (full_limit.fired)
        finding("full_partition_search asked the stop query more than once per row");
    const std::size_t layers = static_cast<std::size_t>(s.max_breaks < 0 ? 0 : s.max_breaks) + 1;
    const std::vector<enumerated> all = enumerate(s, layers);
    check("search_partitions", s, r, all, layers);
    check("full_partition_search", s, f, all, layers);
}
