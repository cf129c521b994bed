// SPDX-License-Identifier: BSD-3-Clause
// The partition of least total RSS of a partial structural change, for
// every m = 0 .. max_breaks, by alternation:
//   - given delta, the partition of least RSS of y - Z delta on X is the
//     exact search's (the caller's searcher: full or screened);
//   - given the partition, (beta, delta) is one joint least-squares fit
//     (joint_fit.h).
// Each round's total RSS is at most the last one's when the searcher is
// exact; a round that would raise it (a screened searcher's local optimum)
// is not taken, and the alternation for that m ends. It starts from two
// points and keeps the better end (ties to the first):
//   0. delta of the no-break fit of y on [X Z];
//   1. the partition of the pure-change model on the columns [X Z].
// A round whose partition is the last one's ends it (converged); so does
// max_iterations (not converged). The first rounds of start 0 share one
// search for every m (the same delta); later rounds search per m.
//
// A round is one search given delta and, when its partition is new, one
// joint fit. Start 0's first round is the shared search (so at least one
// round runs whatever max_iterations is); start 1's own search on [X Z] is
// not a round. A new partition whose RSS is not below the last one's ends
// the alternation at the last one: converged if the RSS was equal (two
// partitions of one RSS would otherwise take turns), not converged if it
// rose. m = 0 has one partition and takes no search: the no-break fit,
// converged, iterations 0. An m the searcher finds no partition for keeps
// rss +Inf and empty changes. The stop query is asked before each search;
// when it (or the searcher) stops, stopped is set and the fields hold what
// was finished.
#ifndef PLOVEN_PARTIAL_CHANGE_PARTIAL_SEARCH_H
#define PLOVEN_PARTIAL_CHANGE_PARTIAL_SEARCH_H

#include <functional>
#include <vector>

#include "kernels/stop.h"
#include "segments/segment_search.h"

// The caller's search: for the response r (M values) on the columns C (M x
// k column-major), the least-RSS partition for every m = 0 .. max_breaks,
// as search_partitions returns it (stopped set when the stop query ended
// it). Called with k = q (the alternation) and k = q + p (start 1).
using partition_searcher =
    std::function<partition_search(const double *r, const double *C, int k)>;

struct partial_search_options {
    int max_breaks = 0;
    int max_iterations = 50;  // rounds per m and start
    bool ml = false;          // the joint fits' sigma2 divisor (not used by
                              // the search itself)
    stop_query stop;
};

struct partial_search_result {
    partition_search search;   // rss: the joint fit's total RSS, by m
    std::vector<std::vector<double>> fixed;  // delta by m (p values)
    std::vector<int> iterations;             // by m: rounds of the start kept
    std::vector<unsigned char> converged;    // by m
    std::vector<int> start;                  // by m: 0 or 1, the start kept
    std::vector<double> start_rss[2];        // by m: each start's end RSS
    // by m, per start: the joint RSS of the start's first partition and of
    // each round taken after it (never rising).
    std::vector<std::vector<double>> trace[2];
    bool stopped = false;
};

// x: M responses (unused rows zero), X: M x q and Z: M x p column-major
// (unused rows zero), used: M flags.
partial_search_result partial_partition_search(const double *x, const double *X,
                                               const double *Z, const unsigned char *used,
                                               int M, int q, int p,
                                               const partition_searcher &searcher,
                                               const partial_search_options &options);

#endif
