// SPDX-License-Identifier: BSD-3-Clause
// The table behind null_distributions.h, written by tools/critical_values
// into null_table.cpp: for each distribution its quantiles at the
// probabilities null_table_permille / 1000, non-decreasing.
#ifndef PLOVEN_TESTS_OF_CHANGE_NULL_TABLE_H
#define PLOVEN_TESTS_OF_CHANGE_NULL_TABLE_H

constexpr int null_table_probability_count = 78;

struct null_table_row {
    unsigned char statistic;  // null_statistic's order: sup_f, ud_max, wd_max, sup_f_next
    unsigned char q;
    unsigned char trimming_percent;  // 5, 10, 15, 20, 25
    unsigned char l;
    unsigned char level;  // wd_max: index into null_levels; 0 otherwise
    float quantile[null_table_probability_count];
};

extern const short null_table_permille[null_table_probability_count];
extern const null_table_row null_table[];
extern const int null_table_rows;

#endif
