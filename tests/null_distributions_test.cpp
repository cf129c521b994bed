// SPDX-License-Identifier: BSD-3-Clause
// The null distributions' table and its lookup: the single-change p-values
// against R's strucchange (Hansen's approximation), the table's
// completeness and orderings, the shape of the p-value and critical-value
// curves, interpolation in eps, and NaN wherever nothing is tabulated. The
// table's bits are checked by the ctest critical_values_slice, which
// regenerates a slice of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests_of_change/null_distributions.h"
#include "tests_of_change/null_table.h"

namespace {

const double trimmings[] = {0.05, 0.10, 0.15, 0.20, 0.25};
const null_statistic statistics[] = {null_statistic::sup_f, null_statistic::ud_max,
                                     null_statistic::wd_max, null_statistic::sup_f_next};

int max_changes(double trimming) { return static_cast<int>(std::floor(1.0 / trimming + 1e-9)) - 1; }

// The l the table holds at a trimming of its grid: sup-F(l), UDmax and
// WDmax over l = 1 .. L, sup-F(l+1|l) for l = 0 .. L - 1.
int first_l(null_statistic s) { return s == null_statistic::sup_f_next ? 0 : 1; }
int last_l(null_statistic s, double trimming)
{
    return max_changes(trimming) - (s == null_statistic::sup_f_next ? 1 : 0);
}

// strucchange's approximation was fitted to the distribution on a grid of
// about 1000 steps, whose supremum falls short of the continuous one by
// c / sqrt(G); the table is extrapolated to the continuous limit, so its
// p-values are larger, by up to 0.044 at p = 0.5 and 0.011 at p = 0.05. On
// the plain grid of 1000 steps the generator's p-values agree with these
// within 0.0063 at every row (critical_values --fixture-study). So: within
// 0.01 in the tail (p <= 0.025), never below theirs by more than the Monte
// Carlo error, and above by no more than the discretisation.
TEST(NullDistributions, SingleChangePValuesAgreeWithStrucchange)
{
    std::ifstream in(std::string(PLOVEN_FIXTURES) + "/strucchange_supf_pvalues.txt");
    ASSERT_TRUE(in.good());
    int rows = 0;
    double largest = 0.0, largest_tail = 0.0;
    std::string where;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        int q;
        double trimming, statistic, theirs;
        ASSERT_TRUE(static_cast<bool>(fields >> q >> trimming >> statistic >> theirs)) << line;
        const double ours = null_p_value(null_statistic::sup_f, q, trimming, 1, 0, statistic);
        EXPECT_GE(ours, theirs - 0.003) << line;
        EXPECT_LE(ours, theirs + (theirs <= 0.025 ? 0.01 : 0.05)) << line;
        if (theirs <= 0.025) largest_tail = std::max(largest_tail, std::fabs(ours - theirs));
        if (std::fabs(ours - theirs) > largest) {
            largest = std::fabs(ours - theirs);
            where = line + ", ours " + std::to_string(ours);
        }
        ++rows;
    }
    EXPECT_EQ(rows, 400);
    std::printf("largest difference from strucchange: %.4f at %s; %.4f where p <= 0.025\n", largest,
                where.c_str(), largest_tail);
}

// Every distribution the trimming allows is there once, each row's
// quantiles are non-decreasing, and no row lies outside the grid.
TEST(NullDistributions, TableHoldsEveryDistributionOnceWithMonotoneQuantiles)
{
    int expected = 0;
    for (double trimming : trimmings) {
        const int L = max_changes(trimming);
        expected += null_max_q * (L + (L - 1) + null_level_count * (L - 1) + (L - 1));
    }
    EXPECT_EQ(null_table_rows, expected);
    for (int k = 1; k < null_table_probability_count; ++k)
        EXPECT_LT(null_table_permille[k - 1], null_table_permille[k]);
    for (int r = 0; r < null_table_rows; ++r) {
        const null_table_row& row = null_table[r];
        EXPECT_GT(row.quantile[0], 0.0f) << r;
        for (int k = 1; k < null_table_probability_count; ++k)
            ASSERT_LE(row.quantile[k - 1], row.quantile[k]) << "row " << r << " at " << k;
        for (int s = r + 1; s < null_table_rows; ++s)
            ASSERT_FALSE(row.statistic == null_table[s].statistic && row.q == null_table[s].q &&
                         row.trimming_percent == null_table[s].trimming_percent &&
                         row.l == null_table[s].l && row.level == null_table[s].level)
                << "rows " << r << " and " << s;
    }
}

// Orderings that hold for every simulated path hold for the table's
// critical values, up to the Monte Carlo error: UDmax over more changes and
// sup-F(l+1|l) for larger l are larger, WDmax (weights >= 1) is at least
// UDmax, and sup-F(l) grows with q.
TEST(NullDistributions, CriticalValuesKeepThePathwiseOrderings)
{
    const double slack = 1.005;
    for (double trimming : trimmings)
        for (int q = 1; q <= null_max_q; ++q)
            for (int level = 0; level < null_level_count; ++level) {
                const double alpha = null_levels[level];
                const int L = max_changes(trimming);
                for (int l = 2; l <= L; ++l) {
                    const double ud = null_critical_value(null_statistic::ud_max, q, trimming, l, 0, alpha);
                    EXPECT_LE(null_critical_value(null_statistic::ud_max, q, trimming, l - 1, 0, alpha),
                              ud * slack);
                    EXPECT_LE(ud, slack * null_critical_value(null_statistic::wd_max, q, trimming, l,
                                                              level, alpha));
                    EXPECT_GE(wd_max_weight(q, trimming, l, level) * slack, 1.0);
                }
                for (int l = 1; l <= L - 1; ++l)
                    EXPECT_LE(null_critical_value(null_statistic::sup_f_next, q, trimming, l - 1, 0, alpha),
                              slack * null_critical_value(null_statistic::sup_f_next, q, trimming, l, 0, alpha));
                if (q > 1) {
                    EXPECT_LT(null_critical_value(null_statistic::sup_f, q - 1, trimming, 1, 0, alpha),
                              null_critical_value(null_statistic::sup_f, q, trimming, 1, 0, alpha));
                }
            }
}

// p in [0, 1] and non-increasing in the value, from 0 past the tail; the
// critical values decrease in alpha and are the p-value curve read the
// other way; off the grid of trimmings every value lies between the
// neighbours'. Checked for every distribution at the grid's trimmings and
// midway between them.
TEST(NullDistributions, PValuesAndCriticalValuesAreMonotoneAndInverse)
{
    const double alphas[] = {0.99, 0.9, 0.77, 0.5, 0.2, 0.1, 0.073, 0.05, 0.03, 0.025,
                             0.0123, 0.01, 0.0077, 0.004, 0.0025, 0.00123, 0.001};
    for (null_statistic s : statistics)
        for (int q = 1; q <= null_max_q; ++q)
            for (int t = 0; t < 9; ++t) {
                const double trimming = 0.05 + 0.025 * t;
                const double lower = trimmings[t / 2], upper = trimmings[(t + 1) / 2];
                const int levels = s == null_statistic::wd_max ? null_level_count : 1;
                for (int level = 0; level < levels; ++level)
                    for (int l = first_l(s); l <= last_l(s, upper); ++l) {
                        ASSERT_TRUE(null_tabulated(s, q, trimming, l));
                        double previous = 0.0;
                        for (double alpha : alphas) {
                            const double c = null_critical_value(s, q, trimming, l, level, alpha);
                            ASSERT_GE(c, previous);
                            previous = c;
                            // Between two quantiles (at a table point two may tie,
                            // and p then jumps over alpha).
                            const bool between = std::fabs(alpha * 1000.0 - std::round(alpha * 1000.0)) > 1e-6;
                            const bool flat =
                                null_critical_value(s, q, trimming, l, level, alpha * 1.001) ==
                                null_critical_value(s, q, trimming, l, level, alpha * 0.999);
                            if (between && !flat) {
                                EXPECT_NEAR(null_p_value(s, q, trimming, l, level, c), alpha,
                                            1e-12 + 1e-9 * alpha);
                            }
                            const double a = null_critical_value(s, q, lower, l, level, alpha);
                            const double b = null_critical_value(s, q, upper, l, level, alpha);
                            EXPECT_LE(c, std::max(a, b));
                            EXPECT_GE(c, std::min(a, b));
                        }
                        double p_previous = 1.0;
                        const double top = null_critical_value(s, q, trimming, l, level, 0.001);
                        for (int k = 0; k <= 400; ++k) {
                            const double p = null_p_value(s, q, trimming, l, level, top * 2.0 * k / 400.0);
                            ASSERT_GE(p, 0.0);
                            ASSERT_LE(p, p_previous);
                            p_previous = p;
                        }
                        EXPECT_EQ(null_p_value(s, q, trimming, l, level, 0.0), 1.0);
                        EXPECT_LT(p_previous, 1e-5);  // twice the 0.999 quantile, in the tail
                    }
            }
}

TEST(NullDistributions, SharedDistributionsAndSnappedTrimmings)
{
    for (int q : {1, 4, 10})
        for (double alpha : {0.1, 0.01}) {
            const double sup_f_1 = null_critical_value(null_statistic::sup_f, q, 0.15, 1, 0, alpha);
            EXPECT_EQ(null_critical_value(null_statistic::sup_f_next, q, 0.15, 0, 0, alpha), sup_f_1);
            EXPECT_EQ(null_critical_value(null_statistic::ud_max, q, 0.15, 1, 0, alpha), sup_f_1);
            EXPECT_EQ(null_critical_value(null_statistic::wd_max, q, 0.15, 1, 2, alpha), sup_f_1);
            EXPECT_EQ(wd_max_weight(q, 0.15, 1, 1), 1.0);
            EXPECT_EQ(null_critical_value(null_statistic::sup_f, q, 0.15 + 5e-13, 1, 0, alpha), sup_f_1);
            EXPECT_EQ(null_critical_value(null_statistic::sup_f, q, 0.05 - 5e-13, 2, 0, alpha),
                      null_critical_value(null_statistic::sup_f, q, 0.05, 2, 0, alpha));
        }
}

// Beyond the rows: at the trimming 1/(l+1) the l-change partition is forced
// and sup-F(l) is chi-square(l q) / l (95 % points 12.5916 for 6 degrees of
// freedom, 21.0261 for 12, 43.7730 for 30); between the last trimming of the
// table that holds l and 1/(l+1) the quantiles run linearly from one to the
// other. sup-F(l+1|l) where a neighbouring trimming holds no such row is
// the largest of l + 1 independent sup-F(1): P = 1 - (1 - p_1)^(l+1).
TEST(NullDistributions, LawsBeyondTheRowsForcedPartitionAndIndependentCopies)
{
    const struct {
        int q, l;
        double chi2_95;
    } forced[] = {{1, 6, 12.5916}, {2, 6, 21.0261}, {5, 6, 43.7730}};
    for (const auto &c : forced) {
        const double at = 1.0 / 7.0;
        const double cv = null_critical_value(null_statistic::sup_f, c.q, at, c.l, 0, 0.05);
        EXPECT_NEAR(cv, c.chi2_95 / c.l, 2e-4 * cv) << c.q;
        EXPECT_NEAR(null_p_value(null_statistic::sup_f, c.q, at, c.l, 0, cv), 0.05, 1e-9);
        // Halfway from 0.10 in eps, halfway in value.
        const double mid = 0.5 * (0.10 + at);
        EXPECT_NEAR(null_critical_value(null_statistic::sup_f, c.q, mid, c.l, 0, 0.05),
                    0.5 * (null_critical_value(null_statistic::sup_f, c.q, 0.10, c.l, 0, 0.05) + cv),
                    1e-9 * cv);
        EXPECT_TRUE(std::isnan(null_critical_value(null_statistic::sup_f, c.q, at + 1e-6, c.l, 0, 0.05)));
        // The maxima are not extended that way.
        EXPECT_FALSE(null_tabulated(null_statistic::ud_max, c.q, mid, c.l));
    }
    // n = 50 rows, 7 per segment: sup-F(6|5) reads 0.10's row and the law
    // derived from 0.15's sup-F(1); sup-F(5|4) at 0.05 is a row of its own,
    // the simulated maximum of 5 copies, which the formula reproduces.
    for (int q : {1, 3}) {
        for (double v : {8.0, 12.0, 16.0, 20.0}) {
            const double p1 = null_p_value(null_statistic::sup_f, q, 0.05, 1, 0, v);
            EXPECT_NEAR(null_p_value(null_statistic::sup_f_next, q, 0.05, 4, 0, v),
                        1.0 - std::pow(1.0 - p1, 5.0), 0.01) << q << " " << v;
            const double p15 = null_p_value(null_statistic::sup_f, q, 0.15, 1, 0, v);
            const double p10 = null_p_value(null_statistic::sup_f_next, q, 0.10, 5, 0, v);
            const double p = null_p_value(null_statistic::sup_f_next, q, 0.14, 5, 0, v);
            const double derived = 1.0 - std::pow(1.0 - p15, 6.0);
            EXPECT_LE(p, std::max(p10, derived) + 0.01) << q << " " << v;
            EXPECT_GE(p, std::min(p10, derived) - 0.01) << q << " " << v;
        }
    }
}

TEST(NullDistributions, NothingOutsideTheTable)
{
    struct off_table {
        null_statistic s;
        int q;
        double trimming;
        int l;
        int level;
    };
    const off_table cases[] = {
        {null_statistic::sup_f, 0, 0.15, 1, 0},       {null_statistic::sup_f, 11, 0.15, 1, 0},
        {null_statistic::sup_f, 1, 0.04, 1, 0},       {null_statistic::sup_f, 1, 0.26, 1, 0},
        {null_statistic::sup_f, 1, 0.05 - 2e-12, 1, 0},
        {null_statistic::sup_f, 1, NAN, 1, 0},        {null_statistic::sup_f, 1, 0.15, 0, 0},
        {null_statistic::sup_f, 1, 0.25, 4, 0},       // (l + 1) eps > 1
        {null_statistic::sup_f, 1, 0.22, 4, 0},       // 0.25 does not hold it
        {null_statistic::ud_max, 3, 0.15, 6, 0},      {null_statistic::ud_max, 3, 0.15, 0, 0},
        {null_statistic::sup_f_next, 2, 0.25, 3, 0},  {null_statistic::sup_f_next, 2, 0.05, 19, 0},
        {null_statistic::sup_f_next, 2, 0.05, -1, 0}, {null_statistic::wd_max, 2, 0.10, 3, 4},
        {null_statistic::wd_max, 2, 0.10, 3, -1},
    };
    for (const off_table& c : cases) {
        const bool level_only = c.level != 0;
        EXPECT_EQ(null_tabulated(c.s, c.q, c.trimming, c.l), level_only) << c.q << " " << c.trimming << " " << c.l;
        EXPECT_TRUE(std::isnan(null_critical_value(c.s, c.q, c.trimming, c.l, c.level, 0.05)));
        EXPECT_TRUE(std::isnan(null_p_value(c.s, c.q, c.trimming, c.l, c.level, 10.0)));
    }
    EXPECT_TRUE(std::isnan(wd_max_weight(2, 0.10, 3, 4)));
    EXPECT_TRUE(std::isnan(wd_max_weight(2, 0.25, 4, 0)));
    EXPECT_TRUE(std::isnan(null_p_value(null_statistic::sup_f, 1, 0.15, 1, 0, NAN)));
    for (double alpha : {0.0, 0.0009, 0.995, 1.0, -0.1})
        EXPECT_TRUE(std::isnan(null_critical_value(null_statistic::sup_f, 1, 0.15, 1, 0, alpha))) << alpha;
}

}  // namespace
