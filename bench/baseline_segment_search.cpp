// SPDX-License-Identifier: BSD-3-Clause
#include "baseline_segment_search.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

namespace {

const double inf = std::numeric_limits<double>::infinity();
const std::size_t table_limit = (std::size_t(1) << 30) / 12;

std::size_t sz(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

double segment_rss_with(const prefix_statistics &s, std::size_t i,
                        std::size_t j, std::vector<double> &work)
{
    const std::size_t N = sz(s.N);
    work.resize(N + N * N);
    double ee = 0.0;
    if (segment_moments(s, i, j, &ee, work.data(), work.data() + N) == 0)
        return 0.0;
    return moments_rss(ee, work.data(), work.data() + N, s.N, nullptr);
}

}  // namespace

partition_search baseline_search_partitions(const double *x, const double *Y,
                                            const unsigned char *used, int M, int N,
                                            const int *candidates, std::size_t count,
                                            long min_segment, int max_breaks,
                                            const stop_query &stop)
{
    partition_search result;
    result.max_breaks = max_breaks < 0 ? 0 : max_breaks;
    result.rss.assign(sz(result.max_breaks) + 1, inf);
    result.changes.assign(result.rss.size(), std::vector<int>());
    // K candidates allow at most K changes: the programme needs no layer
    // beyond that, whatever max_breaks asks for.
    const std::size_t layers = std::min(sz(result.max_breaks), count) + 1;
    const long h = min_segment < 1 ? 1 : min_segment;

    const prefix_statistics s =
        prefix_statistics_at(x, Y, used, M, N, candidates, count);
    const std::size_t B = s.bounds.size();
    // The tables below grow with layers * B: a request that cannot be met
    // in reason is refused as an allocation failure before anything is
    // touched, rather than left to exhaust the machine's memory.
    if (layers > table_limit / B)
        throw std::bad_alloc();
    // best[l * B + j]: least RSS of rows before boundary j in l + 1 segments.
    std::vector<double> best(layers * B, inf);
    std::vector<int> from(layers * B, -1);
    std::vector<double> work;
    for (std::size_t j = 1; j < B; ++j) {
        if (stop()) {
            result.stopped = true;
            return result;
        }
        const long before_j = s.counts[j];
        // Layers that can still be followed by another segment, or the end.
        const std::size_t top = j + 1 == B ? layers : layers - 1;
        for (std::size_t i = 0; i < j; ++i) {
            if (before_j - s.counts[i] < h)
                break;  // counts grow with i: no later i fits either
            bool wanted = i == 0;
            for (std::size_t l = 1; l < top && !wanted; ++l)
                wanted = best[(l - 1) * B + i] < inf;
            if (!wanted)
                continue;
            const double cost = segment_rss_with(s, i, j, work);
            if (i == 0) {
                best[j] = cost;
                continue;
            }
            for (std::size_t l = 1; l < top; ++l) {
                const double prior = best[(l - 1) * B + i];
                if (!(prior < inf))
                    continue;
                const double total = prior + cost;
                if (total < best[l * B + j]) {
                    best[l * B + j] = total;
                    from[l * B + j] = static_cast<int>(i);
                }
            }
        }
    }
    for (std::size_t l = 0; l < layers; ++l) {
        const double total = best[l * B + (B - 1)];
        if (!(total < inf))
            continue;
        result.rss[l] = total;
        std::vector<int> &changes = result.changes[l];
        changes.assign(l, 0);
        std::size_t j = B - 1;
        for (std::size_t k = l; k >= 1; --k) {
            const int i = from[k * B + j];
            changes[k - 1] = s.bounds[sz(i)];
            j = sz(i);
        }
    }
    return result;
}
