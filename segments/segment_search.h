// SPDX-License-Identifier: BSD-3-Clause
// The exact search for the partition of least residual sum of squares.
//
// The data are M rows (response x_m, regressors y_m, N of them) in a fixed
// order. A partition into m + 1 segments is given by m change positions
// (0-based row where a new segment starts); it is admissible when every
// change is one of a given set of candidate positions and every segment
// holds at least `min_segment` used rows. Rows marked unused (missing data)
// keep their place but contribute to no statistic and to no count.
//
// For every m = 0 .. max_breaks the search returns the admissible partition
// whose segment-wise least-squares fits have the smallest total RSS: a
// dynamic programme over the candidates, O(K^2 (N^3 + max_breaks)) time for
// K candidates and O(K N^2 + K max_breaks) memory. A segment's RSS comes from
// prefix statistics at the candidate positions (one pass over the data),
// from the difference of two prefixes and one N x N factorisation; the
// result does not depend on how the rows between candidates are split.
//
// Ties go to the partition whose changes come first, in the order the
// dynamic programme meets them; the same inputs give the same bits.
#ifndef PLOVEN_SEGMENTS_SEGMENT_SEARCH_H
#define PLOVEN_SEGMENTS_SEGMENT_SEARCH_H

#include <cstddef>
#include <vector>

#include "kernels/stop.h"

// Prefix statistics at a sorted set of boundaries 0 = b_0 < b_1 < ... <
// b_{B-1} = M: for each boundary the sums over used rows m < b of 1, e_m^2,
// y_m e_m and y_m y_m' (e_m is x_m less a global least-squares fit, which
// leaves every segment RSS unchanged in exact arithmetic and keeps the
// differences of large sums from cancelling).
struct prefix_statistics {
    int N = 0;
    std::vector<int> bounds;     // b_0 .. b_{B-1}
    std::vector<long> counts;    // used rows before each boundary
    std::vector<double> ee;      // per boundary
    std::vector<double> ye;      // N per boundary
    std::vector<double> yy;      // N*N per boundary, column-major
};

// x: M responses; Y: M x N column-major; used: M flags (null: every row);
// candidates: sorted distinct positions in 1 .. M-1.
prefix_statistics prefix_statistics_at(const double *x, const double *Y,
                                       const unsigned char *used, int M, int N,
                                       const int *candidates, std::size_t count);

// The same from the residuals e of global_residuals, for callers that ask
// for statistics at many sets of boundaries of the same data.
prefix_statistics prefix_statistics_from(const double *e, const double *Y,
                                         const unsigned char *used, int M, int N,
                                         const int *candidates, std::size_t count);

// The residuals e_m of the global least-squares fit that the statistics
// are built on (M values, zero at unused rows).
std::vector<double> global_residuals(const double *x, const double *Y,
                                     const unsigned char *used, int M, int N);

// Moments of the rows between boundaries i < j into the caller's buffers
// (ee, ye: N, yy: N*N column-major); returns the used rows between them.
long segment_moments(const prefix_statistics &s, std::size_t i, std::size_t j,
                     double *ee, double *ye, double *yy);

// RSS of the least-squares fit on the rows between boundaries i < j. A
// singular moment matrix (collinear or empty columns inside the segment) is
// solved in the least-squares sense: columns that add nothing are dropped.
// Never negative.
double segment_rss(const prefix_statistics &s, std::size_t i, std::size_t j);

// The same, with the caller's scratch space (no allocation once it is large
// enough): for loops over many segments.
double segment_rss(const prefix_statistics &s, std::size_t i, std::size_t j,
                   std::vector<double> &work);

// Least-squares RSS from moments: sxx = sum e^2, sxy = sum y e (N), Sxx =
// sum y y' (N x N column-major, overwritten), with a column dropped when its
// pivot falls below `tolerance` times its diagonal entry. Returns the RSS,
// clamped at zero; `coefficients` (may be null) gets the solution, zero in
// dropped columns.
double moments_rss(double sxx, const double *sxy, double *Sxx, int N,
                   double *coefficients);

struct partition_search {
    int max_breaks = 0;                  // the m searched are 0 .. max_breaks
    std::vector<double> rss;             // by m; +Inf when no partition fits
    std::vector<std::vector<int>> changes; // by m: 0-based rows, ascending
    bool stopped = false;                // the stop query ended the search
};

// The search over `candidates` (sorted distinct, 1 .. M-1) for m = 0 ..
// max_breaks; min_segment >= 1 used rows per segment. Its tables hold
// (min(max_breaks, K) + 1) * (K + 2) entries; beyond 1 GiB of them it throws
// std::bad_alloc without allocating.
partition_search search_partitions(const double *x, const double *Y,
                                   const unsigned char *used, int M, int N,
                                   const int *candidates, std::size_t count,
                                   long min_segment, int max_breaks,
                                   const stop_query &stop);

#endif
