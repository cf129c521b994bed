// SPDX-License-Identifier: BSD-3-Clause
// The tests for structural change of one fit, from the least-RSS partitions
// its search found: sup-F(l) for l = 1 .. L, UDmax and WDmax (at each of
// the null_levels) over them, and sup-F(l+1|l) for l = 0 .. L-1, each with
// its critical values and p-value from null_distributions.h at the fit's
// trimming eps = min_segment / n.
#ifndef PLOVEN_TESTS_OF_CHANGE_CHANGE_TESTS_H
#define PLOVEN_TESTS_OF_CHANGE_CHANGE_TESTS_H

#include <cstddef>
#include <vector>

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

// The trimming the table is read at for min_segment used rows of n. A
// floor(0.05 n) / n just below 0.05 (the rounding of a whole number of
// rows) is read as 0.05.
double table_trimming(long min_segment, long n);

#endif
