// SPDX-License-Identifier: BSD-3-Clause
// The screened search, for data too long for the full one: the exact
// programme over a few candidate positions, then each m's partition refined
// over every admissible position.
//
// For every m = 0 .. max_breaks:
//   - the programme runs over the candidates and a grid of about 1024
//     positions (cheap at any M), so that every row starts near a good
//     partition; when these admit no partition with m breaks but the
//     admissible positions do, a partition with the most breaks joins them
//     (so no such m is left without a row);
//   - the partition zooms in: the exact programme over windows of positions
//     around its changes, at a step that shrinks to one position, moves the
//     changes jointly (the moves one-break scans cannot make);
//   - then each change in turn moves to the admissible position between its
//     neighbours that gives the least RSS of the two segments it divides
//     (an exact one-break scan, O(rows x N^2)), until no move lowers it;
//   - the rows then share their changes (the programme over all of them and
//     the start) and a row that gains is refined again;
//   - a row is never worse than the programme's over the candidates.
// Cost: a few passes of O(M N^2) per row and level, independent of the
// candidates. The result is a local optimum over all positions, not a
// proven global one: on seeded series of 500 to 5,000 rows it is the full
// search's partition in over 99 % of the rows; the misses are near-ties
// between distant partitions with more breaks than the data hold.
#ifndef PLOVEN_SEGMENTS_SCREENED_SEARCH_H
#define PLOVEN_SEGMENTS_SCREENED_SEARCH_H

#include <cstddef>
#include <vector>

#include "kernels/stop.h"
#include "segments/segment_search.h"

// candidates: sorted distinct positions (a subset of positions); positions:
// every admissible change position, sorted distinct in 1 .. M-1. The rss of
// each row is recomputed from prefix statistics over its bounds, summed left
// to right, as search_partitions reports it.
partition_search screened_search(const double *x, const double *Y,
                                 const unsigned char *used, int M, int N,
                                 const int *candidates, std::size_t candidate_count,
                                 const int *positions, std::size_t position_count,
                                 long min_segment, int max_breaks,
                                 const stop_query &stop);

// The RSS of the partition with these changes (ascending, 1 .. M-1): each
// segment's segment_rss from prefix statistics at the changes, summed left to
// right, the figure search_partitions reports for it.
double partition_rss(const double *x, const double *Y, const unsigned char *used,
                     int M, int N, const std::vector<int> &changes);

// The largest number of breaks of any admissible partition over `positions`
// (every segment at least min_segment used rows; -1 when not even one
// segment fits), and, when `partition` is not null, one partition with that
// many.
int most_breaks(const unsigned char *used, int M, const int *positions,
                std::size_t count, long min_segment, std::vector<int> *partition);

#endif
