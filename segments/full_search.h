// SPDX-License-Identifier: BSD-3-Clause
// The exact search over every admissible position, in O(N^2) per pair of
// segment start and end instead of one factorisation per pair.
//
// It finds what search_partitions finds over the same positions (the same
// partitions; each rss[m] is recomputed from prefix statistics over the
// partition's bounds, summed left to right, so the figures are those of
// search_partitions to the last bit wherever the partitions agree):
//   - one pass over the rows, carrying for every live segment start the
//     least-squares fit of the rows seen since it, updated by one rank-one
//     step per row; a start whose first segments are rank deficient is
//     evaluated from prefix statistics until its fit is well conditioned;
//   - every layer m of the dynamic programme updated in the same pass: a
//     layer's value at an end is final once every start before it has
//     passed that end;
//   - optional pruning that keeps the result exact: RSS is superadditive,
//     so a start t of layer k is dropped for ends beyond s + min_segment
//     once F_k(t) + RSS(t..s) >= F_k(s), with a margin far above rounding.
//     Off by default: a start leaves the pass only once every layer has
//     dropped it, and with no penalty per break that was never seen (series
//     of 2 to 50 breaks, strong and weak, 1,000 to 100,000 rows: no start
//     dropped, the same time within noise);
//   - threads that share the live starts of each block of rows; the
//     minimum at each end is taken over starts in ascending order, whatever
//     the thread that evaluated them, so results are bit-identical for
//     every thread count. Workers call nothing of the caller's; the calling
//     thread asks the stop query between blocks.
// Memory: O((max_breaks + 1) x positions) for the programme's tables (beyond
// 1 GiB of them it throws std::bad_alloc without allocating), O(positions x
// N^2) for the prefix statistics and the live fits.
#ifndef PLOVEN_SEGMENTS_FULL_SEARCH_H
#define PLOVEN_SEGMENTS_FULL_SEARCH_H

#include <cstddef>

#include "kernels/stop.h"
#include "kernels/worker_team.h"  // hardware_threads()
#include "segments/segment_search.h"

struct full_search_options {
    long min_segment = 1;   // used rows per segment, at least 1
    int max_breaks = 0;     // the m searched are 0 .. max_breaks
    unsigned threads = 1;   // at least 1
    bool prune = false;
    bool wide = true;       // 256-bit vector lanes where the processor has
                            // them (the same bits either way)
    // A thread pays for itself from about this many pairs of start and row
    // (starting one and waking it for each block costs tens of
    // microseconds): smaller searches use fewer threads than asked for.
    double pairs_per_thread = 2e6;
};

// What a search did, for benchmarks: rows taken into live starts' fits
// (pairs of start and row), and starts dropped by pruning.
struct full_search_work {
    double pairs = 0.0;
    std::size_t dropped = 0;
};

// positions: the admissible change positions, sorted distinct in 1 .. M-1
// (rows where a segment may start). x, Y, used as for search_partitions.
partition_search full_partition_search(const double *x, const double *Y,
                                       const unsigned char *used, int M, int N,
                                       const int *positions, std::size_t count,
                                       const full_search_options &options,
                                       const stop_query &stop,
                                       full_search_work *work = nullptr);

// The predicted time, in seconds on one core of the reference machine, of
// full_partition_search with n used rows and as many positions, N regressors
// and the given min_segment and max_breaks (the rule 'auto' uses): the pairs
// (n - min_segment)^2 / 2 times (1.6 + 0.25 (max_breaks + 1) + 0.08 N^2) ns,
// 0.6 N^2 for N > 8. At the default minimum segment (0.15 n, five breaks)
// it reaches one second near n = 29,000 for N = 1, 27,000 for N = 3,
// 23,000 for N = 5 and 18,000 for N = 8.
double full_search_seconds(long n, int N, long min_segment, int max_breaks);

#endif
