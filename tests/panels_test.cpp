// SPDX-License-Identifier: BSD-3-Clause
// A panel's series against the same fits made one at a time: every value
// the gateway writes, to the bit, for any number of threads; failures that
// stay with their series; a stop that ends every worker.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "breakfit/fit_breaks.h"
#include "kernels/worker_team.h"
#include "panels/panel_fit.h"
#include "problems.h"

namespace {

// Marks a missing entry in x or Y. Since NaN never equals itself, results that may hold it are
// compared by their bits below, not with ==.
const double nan = std::numeric_limits<double>::quiet_NaN();

// The data and options of one series, owned here.
struct series_data {
    // M rows, N columns in Y and p in Z. Y is stored column after column, so row m of column j is
    // Y[m + j * M].
    int M = 0, N = 0, p = 0;
    std::vector<double> x, Y, Z;
    break_fit_options options;
};

// Borrows rather than copies: the pointers, the one to the options included, lead into s, which
// must stay alive and unresized while the view is in use. A temporary passed here would leave them
// dangling.
panel_series view(const series_data &s)
{
    panel_series v;
    v.x = s.x.data();
    v.Y = s.Y.data();
    // Without fixed regressors Z is an empty vector, so a plain null is passed along with p = 0.
    v.Z = s.p > 0 ? s.Z.data() : nullptr;
    v.M = s.M;
    v.N = s.N;
    v.p = s.p;
    v.options = &s.options;
    return v;
}

// Gives the reference result. The overload without Z is taken when p is 0, so both entry points of
// fit_breaks are compared with the panel.
break_fit single_fit(const series_data &s)
{
    return s.p > 0 ? fit_breaks(s.x.data(), s.Y.data(), s.Z.data(), s.M, s.N, s.p, s.options)
                   : fit_breaks(s.x.data(), s.Y.data(), s.M, s.N, s.options);
}

// Compares bit patterns, so a NaN matches the same NaN and 0.0 differs from -0.0; no rounding
// difference is let through.
void same_doubles(const std::vector<double> &a, const std::vector<double> &b,
                  const std::string &what)
{
    // The size must match before b is indexed. A fatal assertion leaves only this helper, so the
    // caller goes on to compare its remaining fields.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(bits_of(a[i]), bits_of(b[i])) << what << "[" << i << "]";
}

void same_double(double a, double b, const std::string &what)
{
    EXPECT_EQ(bits_of(a), bits_of(b)) << what;
}

// Everything plovenfit_core writes for a fit, and its error's inputs; only
// the times may differ.
void expect_same_fit(const break_fit &a, const break_fit &b, const std::string &name)
{
    EXPECT_EQ(a.status, b.status) << name;
    EXPECT_EQ(a.stage, b.stage) << name;
    EXPECT_EQ(a.bad_column, b.bad_column) << name;
    EXPECT_EQ(a.singular_row, b.singular_row) << name;
    EXPECT_EQ(a.options.min_segment, b.options.min_segment) << name;
    same_double(a.options.min_segment_fraction, b.options.min_segment_fraction, name);
    EXPECT_EQ(a.options.max_breaks, b.options.max_breaks) << name;
    EXPECT_EQ(a.options.breaks, b.options.breaks) << name;
    EXPECT_EQ(a.options.max_candidates, b.options.max_candidates) << name;
    // Holds for every panel thread count tried, so the count recorded with a fit may not depend on
    // how the panel shared out its threads.
    EXPECT_EQ(a.options.threads, b.options.threads) << name;
    same_double(a.options.level, b.options.level, name + " level");
    same_double(a.options.tol, b.options.tol, name + " tol");
    EXPECT_EQ(a.used, b.used) << name;
    EXPECT_EQ(a.used_flags, b.used_flags) << name;
    same_doubles(a.scales, b.scales, name + " scales");
    same_doubles(a.path_lambdas, b.path_lambdas, name + " path_lambdas");
    EXPECT_EQ(a.path_offset, b.path_offset) << name;
    EXPECT_EQ(a.path_positions, b.path_positions) << name;
    EXPECT_EQ(a.path_uncertified, b.path_uncertified) << name;
    EXPECT_EQ(a.candidates, b.candidates) << name;
    EXPECT_EQ(a.searched, b.searched) << name;
    EXPECT_EQ(a.most_breaks, b.most_breaks) << name;
    same_doubles(a.search.rss, b.search.rss, name + " rss");
    EXPECT_EQ(a.search.changes, b.search.changes) << name;
    same_doubles(a.bic, b.bic, name + " bic");
    same_doubles(a.lwz, b.lwz, name + " lwz");
    same_doubles(a.aic, b.aic, name + " aic");
    EXPECT_EQ(a.chosen, b.chosen) << name;
    // Ends the whole comparison for this series when the counts differ, because the loop reads
    // b.segments at a's indices; the fields further down are then not compared.
    ASSERT_EQ(a.segments.size(), b.segments.size()) << name;
    for (std::size_t i = 0; i < a.segments.size(); ++i) {
        const segment_fit &s = a.segments[i], &t = b.segments[i];
        EXPECT_EQ(s.start, t.start) << name;
        EXPECT_EQ(s.stop, t.stop) << name;
        EXPECT_EQ(s.used, t.used) << name;
        same_doubles(s.coefficients, t.coefficients, name + " coefficients");
        same_doubles(s.standard_errors, t.standard_errors, name + " standard errors");
        same_double(s.rss, t.rss, name + " segment rss");
        same_double(s.sigma2, t.sigma2, name + " segment sigma2");
    }
    ASSERT_EQ(a.intervals.size(), b.intervals.size()) << name;
    for (std::size_t i = 0; i < a.intervals.size(); ++i) {
        same_double(a.intervals[i].lower, b.intervals[i].lower, name + " lower");
        same_double(a.intervals[i].upper, b.intervals[i].upper, name + " upper");
        EXPECT_EQ(a.intervals[i].lower_cut, b.intervals[i].lower_cut) << name;
        EXPECT_EQ(a.intervals[i].upper_cut, b.intervals[i].upper_cut) << name;
        EXPECT_EQ(a.intervals[i].gap, b.intervals[i].gap) << name;
    }
    same_doubles(a.bandwidths, b.bandwidths, name + " bandwidths");
    ASSERT_EQ(a.tests.size(), b.tests.size()) << name;
    for (std::size_t i = 0; i < a.tests.size(); ++i) {
        const change_test &s = a.tests[i], &t = b.tests[i];
        EXPECT_EQ(s.kind, t.kind) << name;
        EXPECT_EQ(s.l, t.l) << name;
        EXPECT_EQ(s.argmax, t.argmax) << name;
        EXPECT_EQ(s.level, t.level) << name;
        same_double(s.statistic, t.statistic, name + " statistic");
        // The critical values are a fixed set of null_level_count entries, so they are compared
        // one by one, without a size check.
        for (int c = 0; c < null_level_count; ++c)
            same_double(s.critical[c], t.critical[c], name + " critical");
        same_double(s.p, t.p, name + " p");
        EXPECT_EQ(s.tabulated, t.tabulated) << name;
        EXPECT_EQ(s.segment, t.segment) << name;
        EXPECT_EQ(s.position, t.position) << name;
    }
    same_double(a.trimming, b.trimming, name + " trimming");
    EXPECT_EQ(a.f_positions, b.f_positions) << name;
    same_doubles(a.f_values, b.f_values, name + " f_values");
    same_double(a.f_critical, b.f_critical, name + " f_critical");
    same_doubles(a.fitted, b.fitted, name + " fitted");
    same_doubles(a.residuals, b.residuals, name + " residuals");
    same_double(a.rss, b.rss, name + " rss");
    same_double(a.sigma2, b.sigma2, name + " sigma2");
    EXPECT_EQ(a.fixed_count, b.fixed_count) << name;
    same_doubles(a.fixed, b.fixed, name + " fixed");
    same_doubles(a.fixed_standard_errors, b.fixed_standard_errors, name + " fixed se");
    same_doubles(a.fixed_scales, b.fixed_scales, name + " fixed scales");
    EXPECT_EQ(a.iterations, b.iterations) << name;
    EXPECT_EQ(a.converged, b.converged) << name;
    EXPECT_EQ(a.start, b.start) << name;
}

// Builds a series with default options from a generated regression. The seed decides the data, so
// a call with the same arguments can be repeated and a different seed gives another series.
series_data stepped(int M, int N, const std::vector<int> &breaks, std::uint64_t seed)
{
    const problem p = stepped_regression(M, N, breaks, 1.5, 0.7, seed);
    series_data s;
    s.M = M;
    s.N = N;
    s.x = p.x;
    s.Y = p.Y;
    return s;
}

// Series on one X with the same rows missing in each, and the fits' own
// variety: breaks or none, a screened search, hac and the sequential
// criterion.
std::vector<series_data> shared_x_series()
{
    const int M = 160, N = 2;
    // Only the Y of this problem is used; it becomes the common regressors of all nine series.
    const series_data base = stepped(M, N, {50, 110}, 11);
    std::vector<series_data> all;
    // Series 0, 3 and 6 have no breaks. The others break at 40 + 7k and at 120, so k = 1 gives 47
    // and k = 8 gives 96, which keeps the first break below the second.
    for (int k = 0; k < 9; ++k) {
        series_data s = stepped(M, N, k % 3 == 0 ? std::vector<int>{}
                                      : std::vector<int>{40 + 7 * k, 120}, 100 + k);
        // Each series keeps the x drawn with its own seed but takes a copy of the same Y. The
        // values are equal while the addresses differ, so the views do not reveal by their
        // pointers that X is shared.
        s.Y = base.Y;
        // The offset M selects the second column: with M = 160, row 3 is entry 163. One missing
        // cell per row is enough, and the neighbours 77 and 78 make a gap two rows long.
        for (int m : {3, 77, 78, 150})
            s.Y[static_cast<std::size_t>(m + M)] = nan;
        if (k == 4)
            s.options.candidates = candidate_mode::path;
        if (k == 5) {
            s.options.covariance.kind = covariance_kind::hac;
            s.options.het_variance = false;
        }
        if (k == 6)
            s.options.criterion = break_criterion::sequential;
        all.push_back(s);
    }
    return all;
}

// Series of their own lengths, columns and fixed regressors.
std::vector<series_data> separate_series()
{
    std::vector<series_data> all;
    all.push_back(stepped(120, 1, {60}, 1));
    all.push_back(stepped(200, 3, {70, 140}, 2));
    series_data missing = stepped(90, 2, {45}, 3);
    // One row is lost through x (row 10) and another through the first column of Y (row 50), so
    // the missing rows have to be gathered from both.
    missing.x[10] = nan;
    missing.Y[50] = nan;
    all.push_back(missing);
    series_data fixed = stepped(150, 2, {75}, 4);
    test_rng rng(5);
    fixed.p = 1;
    fixed.Z.resize(150);
    for (std::size_t m = 0; m < 150; ++m) {
        fixed.Z[m] = rng.normal();
        // Adds a fixed effect of 0.5 to x after generation, with the same coefficient in every
        // row, so the break at 75 is left to the columns of Y.
        fixed.x[m] += 0.5 * fixed.Z[m];
    }
    all.push_back(fixed);
    series_data weighted = stepped(100, 2, {30}, 6);
    // 100 rows have 99 places between neighbours, hence 99 weights. The infinite ones cover the
    // first 20 only, well before the break at 30.
    weighted.options.weights.assign(99, 1.0);
    for (std::size_t j = 0; j < 20; ++j)
        weighted.options.weights[j] = std::numeric_limits<double>::infinity();
    weighted.options.max_breaks = 2;
    all.push_back(weighted);
    series_data screened = stepped(300, 2, {100, 200}, 7);
    screened.options.candidates = candidate_mode::path;
    // Gives the path its own decreasing lambdas, where the screened series of the shared set
    // leaves them at their default.
    screened.options.lambdas = {2.0, 1.0, 0.5, 0.25};
    all.push_back(screened);
    return all;
}

// Among good series: one with no data, one too short for its segments, one
// asking for more breaks than fit, one whose fixed column repeats X's.
std::vector<series_data> mixed_series()
{
    std::vector<series_data> all;
    all.push_back(stepped(100, 2, {50}, 21));
    series_data empty = stepped(60, 2, {}, 22);
    // With every x missing no row is left to fit, which must be reported as no_data.
    empty.x.assign(60, nan);
    all.push_back(empty);
    all.push_back(stepped(80, 2, {40}, 23));
    series_data short_series = stepped(60, 2, {}, 24);
    // One more than the 60 rows, so not even a single segment is long enough: no_partition.
    short_series.options.min_segment = 61;
    all.push_back(short_series);
    series_data too_many = stepped(60, 2, {30}, 25);
    // Nine breaks mean ten segments, on average six rows each out of 60, which is expected to be
    // refused as too_many_breaks.
    too_many.options.breaks = 9;
    all.push_back(too_many);
    series_data collinear = stepped(70, 2, {35}, 26);
    collinear.p = 1;
    // The last 70 of the 140 values in Y are its second column, so the fixed regressor duplicates
    // a column of X exactly and the fit must end as collinear_fixed.
    collinear.Z.assign(collinear.Y.begin() + 70, collinear.Y.end());
    all.push_back(collinear);
    all.push_back(stepped(120, 1, {30, 90}, 27));
    return all;
}

// Keeps pointers into the elements of all, so the argument must outlive the result and must not
// grow or be reassigned meanwhile.
std::vector<panel_series> views(const std::vector<series_data> &all)
{
    std::vector<panel_series> v;
    for (const series_data &s : all)
        v.push_back(view(s));
    return v;
}

// Fits each series alone once, then runs the panel with several thread counts against those same
// results. A difference at one count only points to the scheduling, a difference at all of them to
// the panel's own way of fitting.
void expect_panel_is_single_fits(const std::vector<series_data> &all, const char *name)
{
    std::vector<break_fit> singles;
    for (const series_data &s : all)
        singles.push_back(single_fit(s));
    const std::vector<panel_series> v = views(all);
    for (unsigned threads : {1u, 4u, 0u}) {
        panel_options o;
        o.threads = threads;
        const panel_fit panel = fit_panel(v.data(), v.size(), o);
        ASSERT_FALSE(panel.stopped);
        ASSERT_EQ(panel.fits.size(), all.size());
        // Failed series count as done too: the mixed set gives 7 done with 4 failed.
        EXPECT_EQ(panel.done, all.size());
        std::size_t failed = 0;
        for (std::size_t k = 0; k < all.size(); ++k) {
            // An expected failure must arrive as a status in the fit, not as an exception caught
            // by the panel.
            EXPECT_FALSE(panel.thrown[k]);
            // Recounts the failures through panel_series_failed, so the total in panel.failed is
            // checked against the individual series.
            failed += panel_series_failed(panel, k) ? 1 : 0;
            expect_same_fit(panel.fits[k], singles[k],
                            std::string(name) + " series " + std::to_string(k) +
                                ", threads " + std::to_string(threads));
        }
        EXPECT_EQ(panel.failed, failed);
    }
}

TEST(Panel, SharedRegressorsWithMissingRowsAreTheSingleFits)
{
    expect_panel_is_single_fits(shared_x_series(), "shared");
}

TEST(Panel, SeparateSeriesAreTheSingleFits)
{
    expect_panel_is_single_fits(separate_series(), "separate");
}

TEST(Panel, FailingSeriesKeepTheirErrorsAndStopNoOther)
{
    const std::vector<series_data> all = mixed_series();
    expect_panel_is_single_fits(all, "mixed");
    panel_options o;
    o.threads = 3;
    const std::vector<panel_series> v = views(all);
    const panel_fit panel = fit_panel(v.data(), v.size(), o);
    // In the order mixed_series builds them; adding or moving a series there means changing this
    // list and the counts below.
    const break_fit_status want[7] = {
        break_fit_status::ok,           break_fit_status::no_data,
        break_fit_status::ok,           break_fit_status::no_partition,
        break_fit_status::too_many_breaks, break_fit_status::collinear_fixed,
        break_fit_status::ok};
    for (std::size_t k = 0; k < 7; ++k)
        EXPECT_EQ(panel.fits[k].status, want[k]) << k;
    EXPECT_EQ(panel.failed, 4u);
    EXPECT_EQ(panel.done, 7u);
}

// The threads a series records are those of the call on its own, even
// when its search ran on fewer inside the panel.
TEST(Panel, RecordedThreadsAreThoseOfTheSingleCall)
{
    std::vector<series_data> all = separate_series();
    // More than the panel's two threads, so the recorded 3 cannot come from the panel's own
    // setting. The remaining series leave the option at its default, which is recorded as
    // hardware_threads().
    all[0].options.threads = 3;
    const std::vector<panel_series> v = views(all);
    panel_options o;
    o.threads = 2;
    const panel_fit panel = fit_panel(v.data(), v.size(), o);
    EXPECT_EQ(panel.fits[0].options.threads, 3u);
    for (std::size_t k = 1; k < all.size(); ++k)
        EXPECT_EQ(panel.fits[k].options.threads, hardware_threads()) << k;
    EXPECT_EQ(panel.threads, 2u);
}

TEST(Panel, NoSeriesIsAnEmptyPanel)
{
    panel_options o;
    // A null array is allowed here because the count is zero.
    const panel_fit panel = fit_panel(nullptr, 0, o);
    EXPECT_TRUE(panel.fits.empty());
    EXPECT_FALSE(panel.stopped);
    EXPECT_EQ(panel.done, 0u);
}

// Counts the calling thread's polls; says stop from the given one on, and
// notes any call from another thread.
struct host_probe {
    // Taken when the probe is constructed, so it must be created on the thread that will call
    // fit_panel.
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> polls{0};
    // A negative value means the probe never asks for a stop.
    int stop_at = -1;
    std::atomic<bool> foreign{false};
    std::vector<std::string> lines;
};

bool probe_stop(void *context)
{
    host_probe &h = *static_cast<host_probe *>(context);
    if (std::this_thread::get_id() != h.caller)
        h.foreign = true;
    const int n = ++h.polls;
    // Stays true once reached: with stop_at = 3 the first two polls return false, and the third
    // and all later ones true.
    return h.stop_at >= 0 && n >= h.stop_at;
}

void probe_line(void *context, const char *line)
{
    host_probe &h = *static_cast<host_probe *>(context);
    if (std::this_thread::get_id() != h.caller)
        h.foreign = true;
    // Stores a copy as a string, so the text need not remain valid after the callback returns.
    h.lines.push_back(line);
}

// Enough series that the panel runs for many polls.
std::vector<series_data> long_panel(std::size_t K)
{
    std::vector<series_data> all;
    // A separate seed for each series, so the panel holds K different problems of equal size.
    for (std::size_t k = 0; k < K; ++k)
        all.push_back(stepped(400, 2, {130, 270}, 300 + k));
    return all;
}

TEST(Panel, StopMidPanelEndsEveryWorker)
{
    // The stop comes at the third poll, and the test needs fits still outstanding then. A much
    // smaller panel or a longer poll interval could let it finish first.
    const std::vector<series_data> all = long_panel(400);
    const std::vector<panel_series> v = views(all);
    for (unsigned threads : {1u, 4u}) {
        // A fresh probe for each thread count, since the poll counter and the foreign flag would
        // otherwise carry over.
        host_probe h;
        h.stop_at = 3;
        panel_options o;
        o.threads = threads;
        o.stop = {probe_stop, &h};
        o.progress = probe_line;
        o.progress_context = &h;
        o.poll_seconds = 0.01;
        const panel_fit panel = fit_panel(v.data(), v.size(), o);
        EXPECT_TRUE(panel.stopped) << threads;
        EXPECT_LT(panel.done, all.size()) << threads;
        EXPECT_FALSE(h.foreign) << threads;
        // The series done before the stop are whole fits.
        std::size_t whole = 0;
        // An ok status alone is not enough; the fitted values must be there as well. The sum can
        // equal done only because every series here is expected to fit without error.
        for (const break_fit &f : panel.fits)
            whole += f.status == break_fit_status::ok && !f.fitted.empty() ? 1 : 0;
        EXPECT_EQ(whole, panel.done) << threads;
    }
}

TEST(Panel, HostIsAskedOnlyByTheCallingThreadAndHearsTheEnd)
{
    const std::vector<series_data> all = long_panel(40);
    const std::vector<panel_series> v = views(all);
    host_probe h;
    panel_options o;
    o.threads = 4;
    o.stop = {probe_stop, &h};
    o.progress = probe_line;
    o.progress_context = &h;
    const panel_fit panel = fit_panel(v.data(), v.size(), o);
    EXPECT_FALSE(panel.stopped);
    EXPECT_FALSE(h.foreign);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(h.lines.empty());
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the line, after the last comma, free.
    EXPECT_EQ(h.lines.back().rfind("series 40 of 40 done, 0 failed, ", 0), 0u)
        << h.lines.back();
}

}  // namespace
