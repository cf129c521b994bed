// SPDX-License-Identifier: BSD-3-Clause
#include "tests_of_change/null_distributions.h"

#include <cmath>
#include <limits>

#include "tests_of_change/null_table.h"

const double null_levels[null_level_count] = {0.10, 0.05, 0.025, 0.01};

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double trimming_step = 0.05;
constexpr double trimming_snap = 1e-12;
constexpr double probability_snap = 1e-12;  // alpha this close to a table point is that point
constexpr int top_tail_points = 9;  // the tail is fitted through 0.99 and 0.999

// The table's name of a distribution: sup-F(1|0), UDmax and WDmax over one
// change are sup-F(1) and are not stored again.
struct table_key {
    int statistic;
    int l;
    int level;
};

bool resolve(null_statistic statistic, int l, int level, table_key& key)
{
    key = {static_cast<int>(statistic), l, 0};
    switch (statistic) {
    case null_statistic::sup_f:
        return l >= 1;
    case null_statistic::ud_max:
        if (l == 1) key = {static_cast<int>(null_statistic::sup_f), 1, 0};
        return l >= 1;
    case null_statistic::wd_max:
        if (level < 0 || level >= null_level_count) return false;
        key.level = level;
        if (l == 1) key = {static_cast<int>(null_statistic::sup_f), 1, 0};
        return l >= 1;
    case null_statistic::sup_f_next:
        if (l == 0) key = {static_cast<int>(null_statistic::sup_f), 1, 0};
        return l >= 0;
    }
    return false;
}

// Row numbers by (statistic, q, trimming, l, level), built once: a lookup
// is then a few indexings, however often the tests of a fit ask.
constexpr int index_l = 20;  // l < 20 at every trimming of the table
constexpr int index_size = 4 * null_max_q * 5 * index_l * null_level_count;

int index_slot(int statistic, int q, int percent, int l, int level)
{
    return (((statistic * null_max_q + (q - 1)) * 5 + (percent / 5 - 1)) * index_l + l) *
               null_level_count + level;
}

struct row_index {
    int row[index_size];
    row_index()
    {
        for (int& r : row) r = -1;
        for (int r = 0; r < null_table_rows; ++r) {
            const null_table_row& t = null_table[r];
            row[index_slot(t.statistic, t.q, t.trimming_percent, t.l, t.level)] = r;
        }
    }
};

const null_table_row* find_row(const table_key& key, int q, int percent)
{
    static const row_index index;
    if (key.l >= index_l) return nullptr;
    const int r = index.row[index_slot(key.statistic, q, percent, key.l, key.level)];
    return r < 0 ? nullptr : &null_table[r];
}

// The quantiles of one distribution at a trimming: a table row, or the
// linear interpolation in eps of its two neighbours at each probability.
struct quantile_curve {
    double value[null_table_probability_count];
};

bool curve_at(null_statistic statistic, int q, double trimming, int l, int level,
              quantile_curve& curve)
{
    table_key key;
    if (!resolve(statistic, l, level, key) || q < 1 || q > null_max_q) return false;
    if (!(trimming >= null_min_trimming - trimming_snap &&
          trimming <= null_max_trimming + trimming_snap))
        return false;
    const double position = (trimming - null_min_trimming) / trimming_step;
    int below = static_cast<int>(std::floor(position));
    double weight = position - below;
    const int last = static_cast<int>((null_max_trimming - null_min_trimming) / trimming_step + 0.5);
    if (std::fabs(trimming - (null_min_trimming + below * trimming_step)) <= trimming_snap) {
        weight = 0.0;
    } else if (std::fabs(trimming - (null_min_trimming + (below + 1) * trimming_step)) <= trimming_snap) {
        below += 1;
        weight = 0.0;
    }
    if (below < 0 || below > last) {  // within the snap outside the grid's ends
        below = below < 0 ? 0 : last;
        weight = 0.0;
    }
    const null_table_row* lower = find_row(key, q, 5 * (below + 1));
    if (lower == nullptr) return false;
    if (weight == 0.0) {
        for (int k = 0; k < null_table_probability_count; ++k) curve.value[k] = lower->quantile[k];
        return true;
    }
    const null_table_row* upper = find_row(key, q, 5 * (below + 2));
    if (upper == nullptr) return false;
    for (int k = 0; k < null_table_probability_count; ++k)
        curve.value[k] = (1.0 - weight) * lower->quantile[k] + weight * upper->quantile[k];
    return true;
}

// P(S >= quantile k) and its logarithm, from the exact thousandths.
double upper_probability(int k) { return (1000 - null_table_permille[k]) / 1000.0; }
double log_upper(int k) { return std::log(upper_probability(k)); }

double p_value_on(const quantile_curve& curve, double value)
{
    const int top = null_table_probability_count - 1;
    if (value <= 0.0) return 1.0;
    if (value < curve.value[0])  // linear in the probability down to P = 0 at 0
        return 1.0 - (1.0 - upper_probability(0)) * (value / curve.value[0]);
    if (value >= curve.value[top]) {
        // log P(S >= v) linear in v through the 0.99 and 0.999 quantiles.
        const int base = top - top_tail_points;
        const double rate =
            (log_upper(base) - log_upper(top)) / (curve.value[top] - curve.value[base]);
        return upper_probability(top) * std::exp(-rate * (value - curve.value[top]));
    }
    int above = 1;
    while (curve.value[above] <= value) ++above;  // curve.value[top] > value ends it
    const int below = above - 1;
    const double fraction = (value - curve.value[below]) / (curve.value[above] - curve.value[below]);
    const double log_p = log_upper(below) + fraction * (log_upper(above) - log_upper(below));
    const double p = std::exp(log_p);
    return p > 1.0 ? 1.0 : p;
}

double critical_on(const quantile_curve& curve, double alpha)
{
    const int top = null_table_probability_count - 1;
    if (!(alpha >= upper_probability(top) - probability_snap &&
          alpha <= upper_probability(0) + probability_snap))
        return not_a_number;
    for (int k = 0; k <= top; ++k)
        if (std::fabs(alpha - upper_probability(k)) <= probability_snap) return curve.value[k];
    int above = 1;
    while (upper_probability(above) > alpha) ++above;
    const int below = above - 1;
    const double fraction =
        (std::log(alpha) - log_upper(below)) / (log_upper(above) - log_upper(below));
    return curve.value[below] + fraction * (curve.value[above] - curve.value[below]);
}

}  // namespace

bool null_tabulated(null_statistic statistic, int q, double trimming, int l)
{
    quantile_curve curve;
    return curve_at(statistic, q, trimming, l, 0, curve);
}

double null_critical_value(null_statistic statistic, int q, double trimming, int l, int level,
                           double alpha)
{
    quantile_curve curve;
    if (!curve_at(statistic, q, trimming, l, level, curve)) return not_a_number;
    return critical_on(curve, alpha);
}

double null_p_value(null_statistic statistic, int q, double trimming, int l, int level,
                    double value)
{
    quantile_curve curve;
    if (std::isnan(value) || !curve_at(statistic, q, trimming, l, level, curve)) return not_a_number;
    return p_value_on(curve, value);
}

double wd_max_weight(int q, double trimming, int l, int level)
{
    if (level < 0 || level >= null_level_count) return not_a_number;
    const double alpha = null_levels[level];
    const double first = null_critical_value(null_statistic::sup_f, q, trimming, 1, 0, alpha);
    const double this_one = null_critical_value(null_statistic::sup_f, q, trimming, l, 0, alpha);
    return first / this_one;
}
