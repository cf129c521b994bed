// SPDX-License-Identifier: BSD-3-Clause
#include "segments/screened_search.h"

partition_search screened_search(const double *x, const double *Y,
                                 const unsigned char *used, int M, int N,
                                 const int *candidates, std::size_t candidate_count,
                                 const int *, std::size_t, long min_segment,
                                 int max_breaks, const stop_query &stop)
{
    // Placeholder until the refinement lands: the programme alone.
    return search_partitions(x, Y, used, M, N, candidates, candidate_count,
                             min_segment, max_breaks, stop);
}

int most_breaks(const unsigned char *used, int M, const int *positions,
                std::size_t count, long min_segment, std::vector<int> *partition)
{
    // Greedy: each change at the first position that leaves its segment
    // min_segment used rows; the last segment must hold them too.
    const long h = min_segment < 1 ? 1 : min_segment;
    std::vector<long> before(static_cast<std::size_t>(M > 0 ? M : 0) + 1, 0);
    for (int m = 0; m < M; ++m)
        before[m + 1] = before[m] + (used ? used[m] : 1);
    const long n = before[static_cast<std::size_t>(M)];
    if (n < h)
        return -1;
    std::vector<int> changes;
    long start = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const long at = before[static_cast<std::size_t>(positions[k])];
        if (at - start >= h && n - at >= h) {
            changes.push_back(positions[k]);
            start = at;
        }
    }
    if (partition)
        *partition = changes;
    return static_cast<int>(changes.size());
}
