// SPDX-License-Identifier: BSD-3-Clause
#include "segments/full_search.h"

#include <thread>

partition_search full_partition_search(const double *x, const double *Y,
                                       const unsigned char *used, int M, int N,
                                       const int *positions, std::size_t count,
                                       const full_search_options &options,
                                       const stop_query &stop)
{
    // Placeholder until the scan lands: the programme over every position.
    return search_partitions(x, Y, used, M, N, positions, count,
                             options.min_segment, options.max_breaks, stop);
}

double full_search_seconds(long n, int N, long min_segment, int max_breaks)
{
    const double span = static_cast<double>(n - min_segment > 0 ? n - min_segment : 0);
    const double pairs = 0.5 * span * span;
    return pairs * (4e-9 * (N * N + 2) + 1e-9 * (max_breaks + 1));
}

unsigned hardware_threads()
{
    const unsigned t = std::thread::hardware_concurrency();
    return t > 0 ? t : 1;
}
