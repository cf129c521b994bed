// SPDX-License-Identifier: BSD-3-Clause
// The tests for structural change of one fit, from the least-RSS partitions
// its search found: sup-F(l) for l = 1 .. L, UDmax and WDmax (at each of
// the null_levels) over them, and sup-F(l+1|l) for l = 0 .. L-1, each with
// its critical values and p-value from null_distributions.h at the fit's
// trimming eps = min_segment / n.
#ifndef PLOVEN_TESTS_OF_CHANGE_CHANGE_TESTS_H
#define PLOVEN_TESTS_OF_CHANGE_CHANGE_TESTS_H

#include <cstddef>
#include <memory>
#include <vector>

#include "segments/segment_search.h"
#include "tests_of_change/null_distributions.h"
#include "tests_of_change/statistics.h"

struct change_test {
    null_statistic kind = null_statistic::sup_f;
    int l = 0;              // as null_statistic says for the kind
    int argmax = -1;        // ud_max, wd_max: the l attaining the maximum
    int level = -1;         // wd_max: index of its weights in null_levels
    double statistic = 0.0; // NaN when not defined
    double critical[null_level_count] = {0.0, 0.0, 0.0, 0.0};
    double p = 0.0;         // NaN when not tabulated or not defined
    bool tabulated = false; // the table holds its distribution
    int segment = -1;       // sup_f_next: 0-based segment of the partition
    int position = -1;      // sup_f_next: 0-based first row of the new segment
};

// What the tests read: the data (x the response, Y the columns the
// statistics are computed on, M x N column-major), the used rows (null:
// all), n of them, the search's least-RSS partition for each l = 0 .. L
// (search.changes; rows with +Inf RSS have none), the positions a change
// may start at (sorted, 0-based), the used rows per segment, the
// covariance. q = N coefficients change; with p > 0 columns Z beside them,
// p more stay fixed (partial change). The tables are read at q either way:
// the null laws do not depend on p.
struct change_test_data {
    const double *x = nullptr;
    const double *Y = nullptr;
    const unsigned char *used = nullptr;
    int M = 0, N = 0;
    long n = 0;
    const partition_search *search = nullptr;
    const int *positions = nullptr;
    std::size_t position_count = 0;
    long min_segment = 0;
    wald_options options;  // its covariance's stop query is asked throughout
    // Partial structural change: p columns Z (M x p column-major) whose
    // coefficients stay fixed; fixed[l] is the search's delta for the
    // partition of l changes (p values). p = 0: none (Z and fixed unread).
    const double *Z = nullptr;
    int p = 0;
    const std::vector<std::vector<double>> *fixed = nullptr;
};

// Partial change (p > 0): sup-F(l) is partial_wald_f_statistic at the
// search's l-change partition; sup-F(l+1|l) is sup_f_next on y~ = y - Z
// delta_l (delta_l = fixed[l], subtracted column by column in order at the
// used rows) with X and options.fixed = 0: delta held at its l-change
// estimate, each segment tested for one more change of X's coefficients.
// NaN when fixed holds no delta for l.
//
// Every entry, in this order, L = search.max_breaks:
//   sup_f l = 1 .. L; ud_max (l = K, argmax); wd_max at each of the
//   null_levels (l = K, level, argmax); sup_f_next l = 0 .. L-1 (segment,
//   position); K = maxima_breaks(data, L).
// Each has the critical values at null_levels, its p-value and whether the
// table holds it, at the trimming table_trimming(min_segment, n). A
// statistic whose partition is missing or which is not defined is NaN; the
// maxima run over the defined ones (WDmax is NaN where a weight is not
// tabulated). stopped: the stop query ended it (the
// entries are then incomplete).
struct change_test_result {
    std::vector<change_test> tests;
    bool stopped = false;
};

change_test_result structural_change_tests(const change_test_data &data);

// The statistics of data shared between its tests (null with p > 0, whose
// sup-F(l+1|l) reads another response for each l), told every partition of
// the search; for the F curve of the same data after the tests.
std::unique_ptr<shared_test_statistics> shared_statistics_of(const change_test_data &data);

// The same entries, with shared (from shared_statistics_of(data), or null).
change_test_result structural_change_tests(const change_test_data &data,
                                           shared_test_statistics *shared);

// The largest K <= L for which the table holds the laws of UDmax and WDmax
// over l = 1 .. K at the data's q and trimming (L where it holds none: q or
// the trimming beyond the table). Near the trimming's limit, the default
// MaxBreaks (as many as fit: 6 for n = 50, 0.14) can exceed what the
// neighbouring trimmings of the table allow (5 at 0.15); the maxima then
// run over l = 1 .. 5 rather than have no p-value.
int maxima_breaks(const change_test_data &data, int L);

// The sup_f_next entry for l (the partition search->changes[l]).
change_test next_change_test(const change_test_data &data, int l, bool *stopped);

// The sequential choice of the number of changes: l = 0, 1, .. while
// sup-F(l+1|l) has p < alpha, at most max_breaks. It reads the sup_f_next
// entries of `known` (the full list, or empty) and computes only those it
// needs that are not there; `computed` holds those, in order of l.
// tabulated false: the p-value it needed at untabulated_l is not in the
// table (breaks is then the l reached). A statistic that is not defined
// (no segment can hold a change) ends the choice at that l.
struct sequential_choice {
    int breaks = 0;
    bool tabulated = true;
    int untabulated_l = -1;
    bool stopped = false;
    std::vector<change_test> computed;
};

sequential_choice choose_sequentially(const change_test_data &data, double alpha,
                                      int max_breaks, const std::vector<change_test> &known);

// The trimming the table is read at for min_segment used rows of n. A
// floor(0.05 n) / n just below 0.05 (the rounding of a whole number of
// rows) is read as 0.05.
double table_trimming(long min_segment, long n);

#endif
