// SPDX-License-Identifier: BSD-3-Clause
// The null distributions of the tests for structural change, from our own
// simulation (tools/critical_values/): quantiles of sup-F(l), UDmax, WDmax
// and sup-F(l+1|l) for q = 1 .. 10 regressors whose coefficients change and
// trimmings eps = 0.05, 0.10, 0.15, 0.20, 0.25, compiled into the library.
//
// The limits are functionals of a q-dimensional Brownian motion W on [0, 1]
// (Bai and Perron 1998): sup-F(l) tends to the supremum over partitions
// 0 = t_0 < t_1 < .. < t_{l+1} = 1 with every t_j - t_{j-1} >= eps of
//   (1/l) [ sum_j |W(t_j) - W(t_{j-1})|^2 / (t_j - t_{j-1}) - |W(1)|^2 ],
// UDmax (over l = 1 .. L) to the maximum of those, WDmax at a level to the
// maximum of c(1)/c(l) times them (c the critical values at that level),
// and sup-F(l+1|l) to the maximum of l + 1 independent copies of the
// single-change functional.
//
// Between the trimmings of the table, quantiles are interpolated linearly
// in eps (a trimming within 1e-12 of a table trimming is that trimming).
// Where the next trimming of the table cannot hold l changes but eps can
// (eps = 0.14 and l = 6: the default MaxBreaks for n = 50):
//   - sup-F(l) runs toward eps = 1/(l+1), where the only admissible
//     partition is the equal one and the law is chi-square(l q) / l;
//   - sup-F(l+1|l) takes the law of its independent copies from sup-F(1),
//     P(S >= v) = 1 - (1 - p_1(v))^(l+1), where the table has no row (it
//     is tabulated wherever some segment can hold one more change, (l + 2)
//     eps <= 1);
//   - UDmax and WDmax over such an L are not tabulated.
// Outside [0.05, 0.25], for q outside 1 .. 10, or for an l that eps itself
// does not allow, nothing is tabulated and every value below is NaN.
// sup-F(1|0), UDmax and WDmax over l = 1 are sup-F(1). The table holds each distribution's quantiles at probabilities
// 0.01, 0.05, 0.10 .. 0.45, 0.50 .. 0.90 by 0.01, .. 0.99 by 0.005 and
// .. 0.999 by 0.001 (tests_of_change/null_table.h).
//
// p-values invert the quantiles: between two of them log P(S >= v) is
// linear in v; below the 0.01 quantile P(S < v) falls linearly to 0 at
// v = 0; beyond the 0.999 quantile the tail is extrapolated, log P(S >= v)
// linear in v through the 0.99 and 0.999 quantiles (an exponential tail,
// as a chi-square's is up to a power). p is in [0, 1] and non-increasing
// in the value. Critical values are the same curve read the other way, so
// null_p_value(null_critical_value(alpha)) is alpha.
#ifndef PLOVEN_TESTS_OF_CHANGE_NULL_DISTRIBUTIONS_H
#define PLOVEN_TESTS_OF_CHANGE_NULL_DISTRIBUTIONS_H

#include <vector>

enum class null_statistic {
    sup_f,       // l: the changes under the alternative, 1 ..
    ud_max,      // l: L, the largest number of changes of the maximum, 1 ..
    wd_max,      // l: L as for ud_max; level: the index of its weights
    sup_f_next,  // l: the changes under the null, 0 .. (l + 1 segments)
};

// The levels of the critical values reported and of the WDmax weights.
constexpr int null_level_count = 4;
extern const double null_levels[null_level_count];  // 0.10 0.05 0.025 0.01

constexpr int null_max_q = 10;
constexpr double null_min_trimming = 0.05;
constexpr double null_max_trimming = 0.25;

// Whether the table holds the distribution (level is not part of it).
bool null_tabulated(null_statistic statistic, int q, double trimming, int l);

// The critical value at level alpha: the 1 - alpha quantile. NaN where not
// tabulated or alpha outside the table's probabilities (0.001 .. 0.99).
// level matters for wd_max only (its weights) and must then be 0 .. 3.
double null_critical_value(null_statistic statistic, int q, double trimming,
                           int l, int level, double alpha);

// P(S >= value) under the null. NaN where not tabulated or value is NaN.
double null_p_value(null_statistic statistic, int q, double trimming, int l,
                    int level, double value);

// WDmax's weight of sup-F(l) at null_levels[level]: c(1) / c(l).
double wd_max_weight(int q, double trimming, int l, int level);

// wd_max_weight for l = 1 .. L at every level, entry level * L + l - 1:
// each law read once for all levels.
std::vector<double> wd_max_weights(int q, double trimming, int L);

// What a test reports from one law, read once: null_tabulated, and
// null_critical_value at each of null_levels and null_p_value at value with
// the level given, the same values as those calls.
struct null_reading {
    bool tabulated = false;
    double critical[null_level_count] = {0.0, 0.0, 0.0, 0.0};
    double p = 0.0;
};

null_reading null_read(null_statistic statistic, int q, double trimming, int l, int level,
                       double value);

#endif
