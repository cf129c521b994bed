// SPDX-License-Identifier: BSD-3-Clause
#include "breakfit/fit_report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "tests_of_change/null_distributions.h"

namespace {

// Turns a finished fit into the words reported beside its values: warnings, test labels, the
// listing order of tests, and names for gaps and criteria. fit_warnings drives the flow, reading
// the fit without changing it and appending up to three warnings to one vector, the last of them
// through untabulated. That helper walks the tests in the order test_order gives, which rests on
// test_kind_code and level_of, so changing the kind numbers also changes the order of labels in
// the message. All message text with values in it is built by format.
std::string format(const char *pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    // The measuring pass consumes args, so the writing pass needs its own copy, taken before the
    // first vsnprintf runs.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // A negative n (a formatting error) or zero leaves s empty. Otherwise vsnprintf's terminating
    // null lands on the string's own terminator, hence size() + 1.
    if (n > 0)
        std::vsnprintf(&s[0], s.size() + 1, pattern, again);
    va_end(again);
    return s;
}

// WDmax's weights from the highest level down; 1 for the kinds without.
double level_of(const change_test &t)
{
    return t.level >= 0 && t.level < null_level_count ? null_levels[t.level] : 1.0;
}

// How the messages and the summary name a test: supF(2), UDmax, WDmax,
// supF(2|1).
std::string test_label(const change_test &t)
{
    switch (t.kind) {
    case null_statistic::sup_f:
        return format("supF(%d)", t.l);
    case null_statistic::ud_max:
        return "UDmax";
    case null_statistic::wd_max:
        // The level is left out of the label, so WDmax tests at several levels share one label and
        // untabulated lists them once.
        return "WDmax";
    case null_statistic::sup_f_next:
        break;
    }
    // With l = 1 this gives supF(2|1): l + 1 breaks against l.
    return format("supF(%d|%d)", t.l + 1, t.l);
}

// One warning for every test whose null distribution the table lacks,
// saying what it covers and, where it is the fix, which MaxBreaks it holds.
// An undefined statistic (no segment can hold one more break) needs none.
void untabulated(const break_fit &f, int q, std::vector<fit_warning> &out)
{
    const std::vector<std::size_t> order = test_order(f.tests);
    std::vector<std::string> labels;
    for (std::size_t i : order) {
        const change_test &t = f.tests[i];
        if (t.tabulated || std::isnan(t.statistic))
            continue;
        const std::string label = test_label(t);
        // A linear search keeps the first appearance of each label, and with it the sorted order.
        if (std::find(labels.begin(), labels.end(), label) == labels.end())
            labels.push_back(label);
    }
    if (labels.empty())
        return;
    std::string covers;
    // The causes are tried in turn and only the first that applies is named: too many regressors
    // hides a trimming outside the table's range.
    if (q > null_max_q) {
        covers = format("the table holds q = 1 to %d regressors whose coefficients change",
                        null_max_q);
    } else if (f.trimming < null_min_trimming || f.trimming > null_max_trimming) {
        covers = format("the table holds trimmings MinSegmentRows/n from %g to %g: choose "
                        "MinSegment within them",
                        null_min_trimming, null_max_trimming);
    } else {
        // supF(1), supF(2), ... as long as each is tabulated.
        int held = 0;
        for (std::size_t i : order) {
            const change_test &t = f.tests[i];
            if (t.kind != null_statistic::sup_f)
                continue;
            // Relies on the order putting supF first, by rising l. With supF(1) and supF(2)
            // tabulated and supF(3) not, held stops at 2 and the message advises MaxBreaks <= 2; a
            // missing l ends the run as well.
            if (!t.tabulated || t.l != held + 1)
                break;
            ++held;
        }
        if (held > 0)
            covers = format("at this trimming the table holds up to %d break(s) (its "
                            "neighbouring trimmings allow no more): MaxBreaks <= %d has them all",
                            held, held);
        else
            covers = "the table of critical values holds none of them at this q and trimming";
    }
    std::string joined;
    for (const std::string &l : labels)
        joined += (joined.empty() ? "" : ", ") + l;
    out.push_back({"ploven:noCriticalValues",
                   format("no critical values for %s (q = %d, trimming %.4g): %s; their "
                          "critical values and p are NaN",
                          joined.c_str(), q, f.trimming, covers.c_str())});
}

}  // namespace

int test_kind_code(null_statistic kind)
{
    switch (kind) {
    case null_statistic::sup_f:
        return 0;
    case null_statistic::ud_max:
        return 1;
    case null_statistic::wd_max:
        return 2;
    case null_statistic::sup_f_next:
        return 3;
    }
    // Reached only by a value outside the listed kinds, which test_order then places last.
    return 4;
}

const char *interval_gap_text(interval_gap gap)
{
    switch (gap) {
    case interval_gap::none:
        return "";
    case interval_gap::no_shift:
        return "no shift of the fitted coefficients";
    case interval_gap::no_residual_df:
        return "a segment beside it has no residual degrees of freedom";
    case interval_gap::one_side_exact:
        return "a segment beside it is fitted exactly";
    case interval_gap::covariance_undefined:
        return "the covariance of a segment beside it is undefined";
    case interval_gap::no_long_run_variance:
        return "delta'*Omega*delta is not positive";
    case interval_gap::no_quantile:
        return "the limiting law has no finite quantile";
    }
    return "";
}

const char *criterion_name(break_criterion criterion)
{
    switch (criterion) {
    case break_criterion::bic:
        return "bic";
    case break_criterion::lwz:
        return "lwz";
    case break_criterion::none:
        return "none";
    case break_criterion::sequential:
        return "sequential";
    }
    return "";
}

std::vector<std::size_t> test_order(const std::vector<change_test> &tests)
{
    std::vector<std::size_t> order(tests.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorts indices, not tests, so the result indexes the caller's vector. Tests equal in kind,
    // level and l keep their input order.
    std::stable_sort(order.begin(), order.end(), [&tests](std::size_t a, std::size_t b) {
        const change_test &s = tests[a], &t = tests[b];
        if (test_kind_code(s.kind) != test_kind_code(t.kind))
            return test_kind_code(s.kind) < test_kind_code(t.kind);
        if (level_of(s) != level_of(t))
            return level_of(s) > level_of(t);
        return s.l < t.l;
    });
    return order;
}

std::vector<fit_warning> fit_warnings(const break_fit &f, int requested_max_breaks, int N)
{
    std::vector<fit_warning> out;
    const long n = f.used, h = f.options.min_segment;
    const int limit = f.options.max_breaks;
    if (requested_max_breaks >= 0 && limit < requested_max_breaks) {
        // Infinite weights lower the limit below what the segment length
        // allows.
        const bool weights = h > 0 && limit < n / h - 1;
        // The clause on Weights appears only if the limit is below n / h - 1: with n = 100 and h =
        // 15 that is 5, so a limit of 3 gets it and a limit of 5 does not. Testing h > 0 first
        // avoids a division by zero.
        out.push_back({"ploven:maxBreaksReduced",
                       format("MaxBreaks = %d is more than the %d break(s) that fit in %ld used "
                              "rows with MinSegment %ld%s: MaxBreaks %d is used",
                              requested_max_breaks, limit, n, h,
                              weights ? " and the changes that Weights allow" : "", limit)});
    }
    // A negative chosen becomes a huge size_t and fails the comparison, so it gives a null pointer
    // just as an index past the end does.
    const std::vector<int> *changes =
        static_cast<std::size_t>(f.chosen) < f.search.changes.size()
            ? &f.search.changes[static_cast<std::size_t>(f.chosen)] : nullptr;
    std::string why;
    for (std::size_t k = 0; k < f.intervals.size(); ++k) {
        if (f.intervals[k].gap == interval_gap::none)
            continue;
        // Positions are printed one higher than stored: 49 reads as observation 50. An interval
        // with no matching change prints NaN in place of a number.
        const std::string at = changes && k < changes->size()
                                   ? format("%d", (*changes)[k] + 1) : std::string("NaN");
        why += format("%s%s (%s)", why.empty() ? "" : ", ", at.c_str(),
                      interval_gap_text(f.intervals[k].gap));
    }
    // All undefined intervals share one warning, each with its own reason in brackets.
    if (!why.empty())
        out.push_back({"ploven:intervalUndefined",
                       format("the change-date interval of the change(s) at observation(s) %s "
                              "is undefined: NaN",
                              why.c_str())});
    untabulated(f, N, out);
    return out;
}
