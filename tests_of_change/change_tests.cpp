// SPDX-License-Identifier: BSD-3-Clause
#include "tests_of_change/change_tests.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

namespace {

// Turns the least-RSS partitions of a finished search into structural change tests, and picks a
// number of changes from them. Wald statistics are computed on each partition, then paired with
// critical values and p-values looked up at one trimming derived from the segment length. The
// maxima reuse the sup-F values already computed, so those come first. NaN marks an undefined
// statistic throughout, and a stop request travels up through a shared flag that ends the work
// early.
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// The level index the table reads for every kind but wd_max.
const int no_level = 0;

double trimming_of(const change_test_data &d) { return table_trimming(d.min_segment, d.n); }

// An entry with its critical values, p-value and whether it is tabulated.
change_test entry(const change_test_data &d, null_statistic kind, int l, int level,
                  double statistic)
{
    const double eps = trimming_of(d);
    const int read_level = kind == null_statistic::wd_max ? level : no_level;
    change_test t;
    t.kind = kind;
    t.l = l;
    t.level = kind == null_statistic::wd_max ? level : -1;
    t.statistic = statistic;
    const null_reading law = null_read(kind, d.N, eps, l, read_level, statistic);
    t.tabulated = law.tabulated;
    for (int i = 0; i < null_level_count; ++i)
        t.critical[i] = law.critical[i];
    t.p = law.p;
    return t;
}

const std::vector<int> *partition(const change_test_data &d, int l)
{
    const partition_search &s = *d.search;
    const std::size_t m = static_cast<std::size_t>(l);
    // The negated comparison rejects a NaN RSS as well as an infinite one. For l = 0 an empty
    // change list passes, and the result is still a non-null pointer.
    if (l < 0 || m >= s.changes.size() || m >= s.rss.size() || !(s.rss[m] < HUGE_VAL) ||
        s.changes[m].size() != m)
        return nullptr;
    return &s.changes[m];
}

// F(l) at the least-RSS l-change partition over all rows; pure holds the
// statistics when p = 0.
double sup_f_at(const change_test_data &d, shared_test_statistics *pure, int l, bool *stopped)
{
    const std::vector<int> *changes = partition(d, l);
    if (!changes)
        return not_a_number;
    const wald_statistic w =
        d.p > 0 ? partial_wald_f_statistic(d.x, d.Y, d.Z, d.used, d.M, d.N, d.p, changes->data(),
                                           changes->size(), d.options)
                : pure->wald(0, d.M, changes->data(), changes->size());
    if (w.stopped)
        *stopped = true;
    return w.defined ? w.value : not_a_number;
}

// y - Z delta at the used rows (the others keep y), delta the l-change
// fit's fixed coefficients; false when the search has none for l.
bool concentrated_response(const change_test_data &d, int l, std::vector<double> &y)
{
    const std::size_t m = static_cast<std::size_t>(l), p = static_cast<std::size_t>(d.p);
    if (!d.fixed || m >= d.fixed->size() || (*d.fixed)[m].size() != p)
        return false;
    const std::vector<double> &delta = (*d.fixed)[m];
    const std::size_t rows = static_cast<std::size_t>(d.M);
    y.assign(d.x, d.x + rows);
    for (std::size_t t = 0; t < rows; ++t) {
        if (d.used && !d.used[t])
            continue;
        for (std::size_t k = 0; k < p; ++k)
            y[t] -= d.Z[t + rows * k] * delta[k];
    }
    return true;
}

// The largest of weights[l] sup_f[l] over the defined ones, and its l.
void weighted_maximum(const std::vector<double> &sup_f, const std::vector<double> &weights,
                      double &value, int &argmax)
{
    value = not_a_number;
    argmax = -1;
    for (std::size_t i = 0; i < sup_f.size(); ++i) {
        const double v = weights[i] * sup_f[i];
        if (std::isnan(v))
            continue;
        // The argmax test admits the first defined value, since a comparison with the initial NaN
        // is false. The strict comparison keeps the smallest l on a tie.
        if (argmax < 0 || v > value) {
            value = v;
            argmax = static_cast<int>(i) + 1;
        }
    }
}

}  // namespace

std::unique_ptr<shared_test_statistics> shared_statistics_of(const change_test_data &d)
{
    if (d.p > 0)
        return nullptr;
    std::unique_ptr<shared_test_statistics> s(new shared_test_statistics(
        d.x, d.Y, d.used, d.M, d.N, d.positions, d.position_count, d.min_segment, d.options));
    for (int l = 0; l <= d.search->max_breaks; ++l)
        if (const std::vector<int> *changes = partition(d, l))
            s->announce_changes(changes->data(), changes->size());
    return s;
}

int maxima_breaks(const change_test_data &d, int L)
{
    const double eps = trimming_of(d);
    // Counting down makes the first hit the largest K, and both laws must hold there because UDmax
    // and WDmax share the same K.
    for (int K = L; K >= 1; --K)
        if (null_tabulated(null_statistic::ud_max, d.N, eps, K) &&
            null_tabulated(null_statistic::wd_max, d.N, eps, K))
            return K;
    return L;
}

namespace {

// next_change_test, with the shared statistics when p = 0.
change_test next_change_entry(const change_test_data &d, shared_test_statistics *pure, int l,
                              bool *stopped)
{
    const std::vector<int> *changes = partition(d, l);
    next_change_statistic s;
    s.value = not_a_number;
    // Partial change: the field's sequential test holds delta at its
    // l-change estimate and asks of each segment whether its X
    // coefficients change once more, so the segment test is the pure-change
    // one on y - Z delta, with the pure-change law at q. Delta is not
    // refitted on a segment's rows: p is no degree of freedom there.
    std::vector<double> concentrated;
    const bool partial = d.p > 0;
    if (changes && (!partial || concentrated_response(d, l, concentrated))) {
        wald_options options = d.options;
        if (partial)
            options.fixed = 0;
        s = partial ? sup_f_next(concentrated.data(), d.Y, d.used, d.M, d.N, changes->data(),
                                 changes->size(), d.positions, d.position_count,
                                 d.min_segment, options)
                    : pure->next(changes->data(), changes->size());
    }
    if (s.stopped)
        *stopped = true;
    change_test t = entry(d, null_statistic::sup_f_next, l, -1, s.value);
    t.segment = s.segment;
    t.position = s.position;
    return t;
}

}  // namespace

change_test next_change_test(const change_test_data &d, int l, bool *stopped)
{
    const std::unique_ptr<shared_test_statistics> pure = shared_statistics_of(d);
    return next_change_entry(d, pure.get(), l, stopped);
}

change_test_result structural_change_tests(const change_test_data &d)
{
    const std::unique_ptr<shared_test_statistics> shared = shared_statistics_of(d);
    return structural_change_tests(d, shared.get());
}

change_test_result structural_change_tests(const change_test_data &d,
                                           shared_test_statistics *shared)
{
    change_test_result r;
    const int L = d.search->max_breaks;
    const double eps = trimming_of(d);
    std::unique_ptr<shared_test_statistics> own;
    if (!shared && d.p == 0) {
        own = shared_statistics_of(d);
        shared = own.get();
    }
    shared_test_statistics *pure = d.p == 0 ? shared : nullptr;
    std::vector<double> sup_f;
    for (int l = 1; l <= L; ++l) {
        sup_f.push_back(sup_f_at(d, pure, l, &r.stopped));
        if (r.stopped)
            return r;
        r.tests.push_back(entry(d, null_statistic::sup_f, l, -1, sup_f.back()));
    }
    if (L >= 1) {
        // The maxima run over as many l as the table holds their law for.
        const int K = maxima_breaks(d, L);
        const std::vector<double> head(sup_f.begin(), sup_f.begin() + K);
        double value = 0.0;
        int argmax = -1;
        weighted_maximum(head, std::vector<double>(head.size(), 1.0), value, argmax);
        r.tests.push_back(entry(d, null_statistic::ud_max, K, -1, value));
        r.tests.back().argmax = argmax;
        const std::vector<double> all_weights = wd_max_weights(d.N, eps, K);
        for (int level = 0; level < null_level_count; ++level) {
            const auto from = all_weights.begin() + static_cast<std::ptrdiff_t>(level) * K;
            const std::vector<double> weights(from, from + K);
            weighted_maximum(head, weights, value, argmax);
            // A weight the table lacks would drop its l from the maximum:
            // no WDmax then.
            for (double w : weights)
                if (std::isnan(w)) {
                    value = not_a_number;
                    argmax = -1;
                }
            r.tests.push_back(entry(d, null_statistic::wd_max, K, level, value));
            r.tests.back().argmax = argmax;
        }
    }
    for (int l = 0; l < L; ++l) {
        r.tests.push_back(next_change_entry(d, pure, l, &r.stopped));
        if (r.stopped)
            return r;
    }
    return r;
}

sequential_choice choose_sequentially(const change_test_data &d, double alpha, int max_breaks,
                                      const std::vector<change_test> &known)
{
    sequential_choice c;
    std::unique_ptr<shared_test_statistics> pure;  // once an entry is computed
    for (int l = 0; l < max_breaks; ++l) {
        const change_test *t = nullptr;
        for (const change_test &k : known)
            if (k.kind == null_statistic::sup_f_next && k.l == l)
                t = &k;
        if (!t) {
            if (!pure)
                pure = shared_statistics_of(d);
            c.computed.push_back(next_change_entry(d, pure.get(), l, &c.stopped));
            if (c.stopped)
                return c;
            t = &c.computed.back();
        }
        if (std::isnan(t->statistic))
            return c;
        if (!t->tabulated) {
            c.tabulated = false;
            c.untabulated_l = l;
            return c;
        }
        if (!(t->p < alpha))
            return c;
        c.breaks = l + 1;
    }
    return c;
}

double table_trimming(long min_segment, long n)
{
    const double eps = static_cast<double>(min_segment) / static_cast<double>(n);
    // For n = 119 and 5 rows, 5/119 is about 0.042, but 6 exceeds 5.95, so 0.05 is returned. With
    // 4 rows, 5 does not exceed 5.95 and the plain ratio is kept, which the table then refuses.
    if (eps < null_min_trimming && static_cast<double>(min_segment + 1) > null_min_trimming * static_cast<double>(n))
        return null_min_trimming;
    return eps;
}
