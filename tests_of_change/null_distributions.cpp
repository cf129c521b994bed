// SPDX-License-Identifier: BSD-3-Clause
#include "tests_of_change/null_distributions.h"

#include <algorithm>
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

double upper_probability(int k);
double log_upper(int k);
double quantile_on(const quantile_curve &curve, double alpha);

// The laws the table need not hold row by row, from those it does.
//
// sup-F(l+1|l) is the largest of l + 1 independent single-change
// functionals: its 1 - alpha quantile is sup-F(1)'s at the upper
// probability 1 - (1 - alpha)^(1/(l+1)). The table simulates it for the l
// its trimming allows; beyond, where a trimming between two of the table's
// reads a neighbour that cannot hold l + 1 segments, this gives the same law.
void next_change_curve(const null_table_row &single, int l, quantile_curve &curve)
{
    quantile_curve one;
    for (int k = 0; k < null_table_probability_count; ++k)
        one.value[k] = single.quantile[k];
    const double exponent = 1.0 / static_cast<double>(l + 1);
    for (int k = 0; k < null_table_probability_count; ++k) {
        // 1 - (1 - a)^e without cancellation: -expm1(e log1p(-a)).
        const double a = upper_probability(k);
        curve.value[k] = quantile_on(one, -std::expm1(exponent * std::log1p(-a)));
    }
}

// P(X <= x) for X ~ chi-square with k degrees of freedom: the regularised
// lower incomplete gamma P(k/2, x/2), by its series below a + 1 and its
// continued fraction (modified Lentz) above. log Gamma(k/2) by recursion
// from Gamma(1) = 1 and Gamma(1/2) = sqrt(pi): k/2 is a whole or a half.
double chi_square_cdf(double x, int k)
{
    if (!(x > 0.0))
        return 0.0;
    const double a = 0.5 * k, z = 0.5 * x;
    double log_gamma = k % 2 == 0 ? 0.0 : 0.5 * std::log(3.14159265358979323846);
    for (double b = k % 2 == 0 ? 1.0 : 0.5; b < a; b += 1.0)
        log_gamma += std::log(b);
    const double front = std::exp(a * std::log(z) - z - log_gamma);
    if (z < a + 1.0) {
        double term = 1.0 / a, sum = term;
        for (int n = 1; n < 10000 && std::fabs(term) > 1e-17 * std::fabs(sum); ++n) {
            term *= z / (a + n);
            sum += term;
        }
        return std::min(1.0, front * sum);
    }
    const double tiny = 1e-300;
    double b = z + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
    for (int n = 1; n < 10000; ++n) {
        const double an = -n * (n - a);
        b += 2.0;
        d = an * d + b;
        d = std::fabs(d) < tiny ? tiny : d;
        c = b + an / c;
        c = std::fabs(c) < tiny ? tiny : c;
        d = 1.0 / d;
        const double step = d * c;
        h *= step;
        if (std::fabs(step - 1.0) < 1e-16)
            break;
    }
    return std::max(0.0, 1.0 - front * h);
}

// At the trimming 1/(l+1) the only admissible partition of l changes is the
// equal one, and sup-F(l) is (1/l) sum_j |Z_j - mean Z|^2 with Z_j iid
// N(0, I_q): chi-square with l q degrees of freedom over l. Its quantiles
// at the table's probabilities, by bisection (70 halvings of a bracket
// that holds them).
void forced_partition_curve(int q, int l, quantile_curve &curve)
{
    const int k = l * q;
    for (int j = 0; j < null_table_probability_count; ++j) {
        const double target = 1.0 - upper_probability(j);
        double lo = 0.0, hi = static_cast<double>(k) + 40.0 * std::sqrt(2.0 * k) + 100.0;
        for (int it = 0; it < 70; ++it) {
            const double mid = 0.5 * (lo + hi);
            (chi_square_cdf(mid, k) < target ? lo : hi) = mid;
        }
        curve.value[j] = 0.5 * (lo + hi) / static_cast<double>(l);
    }
}

// The curve at grid trimming index g: its row, or for sup-F(l+1|l) beyond
// the table's rows the law derived from sup-F(1).
bool grid_curve(null_statistic statistic, const table_key &key, int q, int g, int l,
                quantile_curve &curve)
{
    const null_table_row *row = find_row(key, q, 5 * (g + 1));
    if (row != nullptr) {
        for (int k = 0; k < null_table_probability_count; ++k)
            curve.value[k] = row->quantile[k];
        return true;
    }
    if (statistic != null_statistic::sup_f_next)
        return false;
    const null_table_row *single =
        find_row({static_cast<int>(null_statistic::sup_f), 1, 0}, q, 5 * (g + 1));
    if (single == nullptr)
        return false;
    next_change_curve(*single, l, curve);
    return true;
}

bool curve_at(null_statistic statistic, int q, double trimming, int l, int level,
              quantile_curve& curve)
{
    table_key key;
    if (!resolve(statistic, l, level, key) || q < 1 || q > null_max_q) return false;
    if (!(trimming >= null_min_trimming - trimming_snap &&
          trimming <= null_max_trimming + trimming_snap))
        return false;
    // No l-change partition has a segment that holds one more change.
    if (statistic == null_statistic::sup_f_next &&
        !(static_cast<double>(l + 2) * trimming <= 1.0 + trimming_snap))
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
    quantile_curve lower, upper;
    if (!grid_curve(statistic, key, q, below, l, lower)) return false;
    if (weight == 0.0) {
        curve = lower;
        return true;
    }
    const double lower_trimming = null_min_trimming + below * trimming_step;
    if (!grid_curve(statistic, key, q, below + 1, l, upper)) {
        // sup-F(l) where the next trimming of the table cannot hold l
        // changes: toward the trimming 1/(l+1), where the partition is forced.
        const double forced = 1.0 / static_cast<double>(l + 1);
        if (statistic != null_statistic::sup_f || !(trimming <= forced + trimming_snap))
            return false;
        forced_partition_curve(q, l, upper);
        weight = std::min(1.0, (trimming - lower_trimming) / (forced - lower_trimming));
    }
    for (int k = 0; k < null_table_probability_count; ++k)
        curve.value[k] = (1.0 - weight) * lower.value[k] + weight * upper.value[k];
    return true;
}

// P(S >= quantile k) and its logarithm, from the exact thousandths: taken
// once, every reading of every law asks for them.
struct upper_probability_table {
    double value[null_table_probability_count];
    double log_value[null_table_probability_count];
    upper_probability_table()
    {
        for (int k = 0; k < null_table_probability_count; ++k) {
            value[k] = (1000 - null_table_permille[k]) / 1000.0;
            log_value[k] = std::log(value[k]);
        }
    }
};

const upper_probability_table &upper_probabilities()
{
    static const upper_probability_table table;
    return table;
}

double upper_probability(int k) { return upper_probabilities().value[k]; }
double log_upper(int k) { return upper_probabilities().log_value[k]; }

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
    const double *upper = upper_probabilities().value;
    for (int k = 0; k <= top; ++k)
        if (std::fabs(alpha - upper[k]) <= probability_snap) return curve.value[k];
    int above = 1;
    while (upper[above] > alpha) ++above;
    const int below = above - 1;
    const double fraction =
        (std::log(alpha) - log_upper(below)) / (log_upper(above) - log_upper(below));
    return curve.value[below] + fraction * (curve.value[above] - curve.value[below]);
}

// The 1 - alpha quantile for any alpha in (0, 1): critical_on inside the
// table, the exponential tail beyond its top and the line to 0 below its
// bottom, the inverses of p_value_on's.
double quantile_on(const quantile_curve &curve, double alpha)
{
    const int top = null_table_probability_count - 1;
    if (alpha < upper_probability(top)) {
        const int base = top - top_tail_points;
        const double rate =
            (log_upper(base) - log_upper(top)) / (curve.value[top] - curve.value[base]);
        return curve.value[top] + (log_upper(top) - std::log(alpha)) / rate;
    }
    if (alpha > upper_probability(0))
        return curve.value[0] * (1.0 - alpha) / (1.0 - upper_probability(0));
    return critical_on(curve, alpha);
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

std::vector<double> wd_max_weights(int q, double trimming, int L)
{
    const std::size_t count = L > 0 ? static_cast<std::size_t>(L) : 0;
    std::vector<double> weights(null_level_count * count, not_a_number);
    quantile_curve first, this_one;
    const bool first_read = curve_at(null_statistic::sup_f, q, trimming, 1, 0, first);
    double c1[null_level_count];
    for (int level = 0; level < null_level_count; ++level)
        c1[level] = first_read ? critical_on(first, null_levels[level]) : not_a_number;
    for (std::size_t i = 0; i < count; ++i) {
        const int l = static_cast<int>(i) + 1;
        const bool read = curve_at(null_statistic::sup_f, q, trimming, l, 0, this_one);
        for (int level = 0; level < null_level_count; ++level) {
            const double cl = read ? critical_on(this_one, null_levels[level]) : not_a_number;
            weights[static_cast<std::size_t>(level) * count + i] = c1[level] / cl;
        }
    }
    return weights;
}

null_reading null_read(null_statistic statistic, int q, double trimming, int l, int level,
                       double value)
{
    null_reading r;
    quantile_curve curve;
    const bool read = curve_at(statistic, q, trimming, l, level, curve);
    r.tabulated = level == 0 ? read : null_tabulated(statistic, q, trimming, l);
    for (int i = 0; i < null_level_count; ++i)
        r.critical[i] = read ? critical_on(curve, null_levels[i]) : not_a_number;
    r.p = read && !std::isnan(value) ? p_value_on(curve, value) : not_a_number;
    return r;
}
