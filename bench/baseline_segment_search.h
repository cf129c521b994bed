// SPDX-License-Identifier: BSD-3-Clause
// The exact search over candidates as it was before the fast full search:
// one factorisation of prefix-statistic differences per pair of boundaries,
// O(K^2 N^3) for K candidates. Kept unchanged as the reference the tests and
// the benchmark compare the full search against.
#ifndef PLOVEN_BENCH_BASELINE_SEGMENT_SEARCH_H
#define PLOVEN_BENCH_BASELINE_SEGMENT_SEARCH_H

#include <cstddef>

#include "kernels/stop.h"
#include "segments/segment_search.h"

partition_search baseline_search_partitions(const double *x, const double *Y,
                                            const unsigned char *used, int M, int N,
                                            const int *candidates, std::size_t count,
                                            long min_segment, int max_breaks,
                                            const stop_query &stop);

#endif
