// SPDX-License-Identifier: BSD-3-Clause
#include "gateway/fit_outputs.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gateway/host_stop.h"

namespace {

// What the stage that ran out of memory needed, and what to change.
const char *stage_need(break_fit_stage stage)
{
    // The text completes "plovenfit could not allocate ..." in fit_error, so it is a noun phrase
    // with no capital and no full stop; new cases must read on from those words.
    switch (stage) {
    case break_fit_stage::data:
        return "the copies of y and X it works on (memory of about 2 M N doubles)";
    case break_fit_stage::path:
        return "the workspace of the penalty path (memory growing with M N): use "
               "'Candidates', 'all' for small M, or fewer rows";
    case break_fit_stage::search:
        return "the tables of the exact search (memory growing with the positions or "
               "candidates searched times MaxBreaks): raise MinSegment or lower MaxBreaks; "
               "'Candidates', 'path' searches fewer (MaxCandidates)";
    case break_fit_stage::refit:
        return "the workspace of the segment refits (memory of about M N doubles)";
    }
    // Reached by a stage that is none of the four above, so that the sentence in fit_error still
    // ends in a noun.
    return "its workspace";
}

// The column whose coefficients have no double in its units: one of X's,
// or, past them, one of Z's.
void bad_scale_text(const break_fit &f, int N, char *message)
{
    // bad_column counts X's columns from 0 and then goes on through those of Z: with N = 3, a
    // bad_column of 4 is past X, at becomes 1 and the text names Fixed(:,2).
    const bool fixed = f.bad_column >= N;
    const std::size_t at = static_cast<std::size_t>(fixed ? f.bad_column - N : f.bad_column);
    const std::vector<double> &scales = fixed ? f.fixed_scales : f.scales;
    // The index is checked against the stored scales first; a column without one is reported with
    // a root mean square of NaN instead of a read past the end.
    const double rms = at < scales.size() ? scales[at] : std::nan("");
    std::snprintf(message, message_size,
                  "the coefficients of %s(:,%llu) (root mean square %g) are beyond the range "
                  "of double in its units: rescale that column",
                  fixed ? "Fixed" : "X", static_cast<unsigned long long>(at) + 1, rms);
}

}  // namespace

// The unnamed first argument is the context of the progress callback. options_from installs this
// function in o.progress, so the signature has to stay the one that member takes.
void print_line(void *, const char *line)
{
    // The line goes in as an argument, not as the format, so a percent sign in it is printed as it
    // is.
    mexPrintf("%s\n", line);
    // Octave's output is buffered: without this the lines of a long fit
    // would all appear at its end.
    host_flush_output();
}


// ploven:badValue for a setting out of its range, named as plovenfit's
// option; 0 (-1 for MaxBreaks and Breaks, NaN for Level) is the default.
const char *check_settings(const double *v, char *message)
{
    // One row for each whole-number option: at is its place in the options row, unset the value
    // that means "use the default", least and most the inclusive range.
    struct count_option {
        int at;
        const char *name;
        double unset, least, most;
    };
    // The largest 32-bit int. options_from casts these entries to int, long or unsigned, and a
    // double beyond the target's range would make that cast undefined.
    const double most = 2147483647.0;
    // MaxBreaks and Breaks take -1 as unset because 0 is a real request there (no break); for the
    // two others 0 lies below the least value and is free to mean unset.
    const count_option counts[4] = {{1, "MaxBreaks", -1.0, 0.0, most},
                                    {2, "MaxCandidates", 0.0, 1.0, most},
                                    {8, "Threads", 0.0, 1.0, 1024.0},
                                    {9, "Breaks", -1.0, 0.0, most}};
    for (const count_option &c : counts) {
        const double x = v[c.at];
        // The unset value lies outside the range tested next, so it has to be let through before
        // that test.
        if (x == c.unset)
            continue;
        // The range test is written as a negation so that NaN, for which both comparisons are
        // false, is rejected too. A MaxBreaks of 2.5 is in range but differs from its floor, 2,
        // and fails on the second part.
        if (!(x >= c.least && x <= c.most) || x != std::floor(x)) {
            std::snprintf(message, message_size,
                          "%s must be a whole number from %.0f to %.0f (got %g)", c.name,
                          c.least, c.most, x);
            return "ploven:badValue";
        }
    }
    const double h = v[0];
    // Three forms pass: a fraction strictly between 0 and 0.5, a whole number from 1, and 0 for
    // the default. So 0.15 and 30 are accepted, while 0.5, 0.7 and 1.5 are not. NaN fails the
    // first two forms and differs from 0, so it ends in the error.
    if (!(h > 0.0 && h < 0.5) && !(h >= 1.0 && h <= most && h == std::floor(h)) && h != 0.0) {
        std::snprintf(message, message_size,
                      "MinSegment must be a whole number from 1 to %.0f or a trimming "
                      "fraction in (0, 0.5) (got %g)",
                      most, h);
        return "ploven:badValue";
    }
    // The chain stops at the first bad entry, so one call reports one option even when several are
    // wrong.
    const char *choice = nullptr;
    // Codes are compared with the exact values allowed, which also turns away NaN and fractions.
    // options_from uses entries 4, 10 and 11 as array indexes without a check of its own, so a
    // code added to the lists here needs its element there.
    if (v[3] != 0.0 && v[3] != 1.0 && v[3] != 2.0)
        choice = "Candidates must be one of: auto, all, path";
    else if (v[4] != 0.0 && v[4] != 1.0 && v[4] != 2.0 && v[4] != 3.0)
        choice = "Criterion must be one of: bic, lwz, none, sequential";
    else if (!std::isnan(v[5]) && !(v[5] > 0.0 && v[5] < 1.0))
        choice = "Level must be a number between 0 and 1 (exclusive)";
    else if (!(v[6] > 0.0) || !std::isfinite(v[6]))
        choice = "Tol must be a positive finite number";
    else if (v[7] != 0.0 && v[7] != 1.0 && v[7] != 2.0)
        choice = "Display must be one of: off, final, iter";
    else if (v[10] != 0.0 && v[10] != 1.0 && v[10] != 2.0 && v[10] != 3.0)
        choice = "Covariance must be one of: ols, hc, hc1, hac";
    else if (v[11] != 0.0 && v[11] != 1.0 && v[11] != 2.0)
        choice = "Kernel must be one of: qs, bartlett, parzen";
    else if (!(v[12] >= 0.0) || !std::isfinite(v[12]))
        choice = "Bandwidth must be a positive finite number or 'andrews'";
    else if ((v[13] != 0.0 && v[13] != 1.0) || (v[14] != 0.0 && v[14] != 1.0) ||
             (v[15] != 0.0 && v[15] != 1.0))
        choice = "Prewhite, HetVariance and HetRegressors must be true or false";
    else if (v[16] != 0.0 && v[16] != 1.0)
        choice = "VarianceDivisor must be one of: unbiased, ml";
    else if (v[17] != 0.0 && v[17] != 1.0)
        choice = "Tests must be true or false";
    else if (v[18] != 0.0 && !(v[18] > 0.0 && v[18] < 1.0))
        choice = "Alpha must be a number between 0 and 1 (exclusive)";
    // The range errors above return at once with their own text; the fixed texts of the chain
    // share this exit.
    if (choice) {
        std::snprintf(message, message_size, "%s", choice);
        return "ploven:badValue";
    }
    return nullptr;
}

// Turns the row of doubles into typed options. The casts and table lookups below have no checks,
// so check_settings must have returned nullptr for the same v first.
break_fit_options options_from(const mxArray *weights, const mxArray *lambdas,
                               const double *v, int display)
{
    break_fit_options o;
    const double *w = mxGetPr(weights);
    // The elements are copied, and an empty array gives an empty list. Weights of the wrong length
    // are turned away by check_series_sizes, not here.
    o.weights.assign(w, w + element_count(weights));
    const double *l = mxGetPr(lambdas);
    o.lambdas.assign(l, l + element_count(lambdas));
    // In range: check_settings passed them.
    if (v[0] < 1.0)
        o.min_segment_fraction = v[0];
    else
        o.min_segment = static_cast<long>(v[0]);
    o.max_breaks = static_cast<int>(v[1]);
    o.max_candidates = static_cast<long>(v[2]);
    // Code 1 is all and 2 is path; what remains after the checks is 0, automatic.
    o.candidates = v[3] == 1.0 ? candidate_mode::all
                   : v[3] == 2.0 ? candidate_mode::path : candidate_mode::automatic;
    o.threads = static_cast<unsigned>(v[8]);
    o.breaks = static_cast<int>(v[9]);
    // The order is the code of the option: 0 bic, 1 lwz, 2 none, 3 sequential, as in the error
    // text of check_settings. Reordering the array would silently change what callers get.
    const break_criterion criteria[4] = {break_criterion::bic, break_criterion::lwz,
                                         break_criterion::none, break_criterion::sequential};
    o.criterion = criteria[static_cast<int>(v[4])];
    o.tests = v[17] != 0.0;
    // With 0, the unset value, alpha keeps the value that break_fit_options starts with.
    if (v[18] != 0.0)
        o.alpha = v[18];
    // NaN, the unset value of Level, is passed on as it is; no default is put in its place here.
    o.level = v[5];
    o.tol = v[6];
    // Indexed by the code again: the option's 'hc' is the core's hc0, and 'hac' is the last, 3.
    const covariance_kind kinds[4] = {covariance_kind::ols, covariance_kind::hc0,
                                      covariance_kind::hc1, covariance_kind::hac};
    const hac_kernel kernels[3] = {hac_kernel::quadratic_spectral, hac_kernel::bartlett,
                                   hac_kernel::parzen};
    o.covariance.kind = kinds[static_cast<int>(v[10])];
    o.covariance.kernel = kernels[static_cast<int>(v[11])];
    o.covariance.bandwidth = v[12];
    o.covariance.prewhite = v[13] != 0.0;
    o.het_variance = v[14] != 0.0;
    o.het_regressors = v[15] != 0.0;
    o.covariance.ml_divisor = v[16] != 0.0;
    o.stop = host_stop_query();
    // display is an argument of its own, not read from v[7], so a caller can silence a fit without
    // changing the row. Below 2 the progress member keeps its initial value.
    if (display >= 2)
        o.progress = print_line;
    return o;
}


// Maps the status to an error identifier and writes the text to message, which must hold
// message_size characters. N and p must be those of the fit: N tells X's columns from Fixed's, and
// p decides whether Fixed is mentioned.
const char *fit_error(const break_fit &f, int N, int p, char *message)
{
    switch (f.status) {
    // message is left untouched, so it must not be read after a nullptr.
    case break_fit_status::ok:
        return nullptr;
    case break_fit_status::stopped:
        std::snprintf(message, message_size, "plovenfit was interrupted");
        return "ploven:interrupted";
    case break_fit_status::out_of_memory:
        std::snprintf(message, message_size, "plovenfit could not allocate %s",
                      stage_need(f.stage));
        return "ploven:outOfMemory";
    case break_fit_status::bad_scale:
        bad_scale_text(f, N, message);
        return "ploven:badScale";
    case break_fit_status::no_data:
        // Fixed is named among the places of the NaN only when the call had fixed columns.
        if (p > 0)
            std::snprintf(message, message_size,
                          "every row has a NaN in y, X or Fixed: no data to fit");
        else
            std::snprintf(message, message_size,
                          "every row of y and X has a NaN: no data to fit");
        return "ploven:noData";
    // Here bad_column counts within Z from 0, unlike bad_scale, where Z's columns follow X's: the
    // value 0 gives Fixed(:,1) whatever N is.
    case break_fit_status::collinear_fixed:
        std::snprintf(message, message_size,
                      "Fixed(:,%d) is a combination of the columns of X and of Fixed "
                      "before it on the used rows: its coefficient is not identified",
                      f.bad_column + 1);
        return "ploven:collinearFixed";
    // singular_row is counted from 0 and the text from 1, as the host's indexes are.
    case break_fit_status::singular:
        std::snprintf(message, message_size,
                      "plovenfit: the segment starting at observation %d cannot be "
                      "factored, even with a ridge: the squares of y or X overflow; "
                      "rescale y and the columns of X to values near 1",
                      f.singular_row + 1);
        return "ploven:singularMatrix";
    case break_fit_status::no_critical_values:
        std::snprintf(message, message_size,
                      "plovenfit: Criterion 'sequential' needs the critical values of "
                      "sup-F(l+1|l), tabulated for 1 to %d regressors and trimmings "
                      "MinSegmentRows/n from %g to %g (got %d regressors, %g)",
                      null_max_q, null_min_trimming, null_max_trimming, N, f.trimming);
        return "ploven:noCriticalValues";
    case break_fit_status::non_finite:
        std::snprintf(message, message_size,
                      "plovenfit: the fit is not finite (the squares of y or X "
                      "overflow); rescale y and the columns of X to values near 1");
        return "ploven:nonFiniteResult";
    // f.options holds the row count worked out from the fraction, not just what the user gave.
    // With 0.05 and 60 used rows it is floor(3) = 3, too few for N = 3, which needs 4.
    case break_fit_status::short_segments:
        std::snprintf(message, message_size,
                      "MinSegment = %g gives segments of floor(%g x %ld used rows) = "
                      "%ld rows, fewer than N + 1 = %d: every segment needs a residual; "
                      "use a larger fraction or a number of rows",
                      f.options.min_segment_fraction, f.options.min_segment_fraction,
                      f.used, f.options.min_segment, N + 1);
        return "ploven:minSegment";
    // The suffix on Weights appears when fewer breaks fit than the segment length alone would
    // allow. With 100 used rows and segments of 20, the integer division gives 100 / 20 - 1 = 4: a
    // most_breaks of 4 gets no suffix, 2 gets it. min_segment must not be 0 here.
    case break_fit_status::too_many_breaks:
        std::snprintf(message, message_size,
                      "Breaks = %d has no admissible partition: at most %d break(s) "
                      "fit in %ld used rows with MinSegment %ld rows%s",
                      f.options.breaks, f.most_breaks, f.used, f.options.min_segment,
                      f.most_breaks < f.used / f.options.min_segment - 1
                          ? " and the changes that Weights allow" : "");
        return "ploven:badValue";
    case break_fit_status::no_partition:
        std::snprintf(message, message_size,
                      "MinSegment = %ld is more than the %ld usable rows: "
                      "no valid partition",
                      f.options.min_segment, f.used);
        return "ploven:minSegment";
    }
    return nullptr;
}

// Returns the first failure's identifier with its text in message, or nullptr. M and N are written
// only on success, so a caller must not use them after an error.
const char *check_series_sizes(const mxArray *y, const mxArray *X, const mxArray *w,
                               const mxArray *Z, char *message, int *M, int *N, int *p)
{
    unsigned long long rows = 0, cols = 0;
    const char *id = check_matrix_size(X, "X", &rows, &cols, message);
    if (id)
        return id;
    // Only the number of elements is compared, so y may be a row or a column.
    if (element_count(y) != rows) {
        std::snprintf(message, message_size,
                      "y must have as many elements as X has rows (%llu, got %llu)", rows,
                      element_count(y));
        return "ploven:sizeMismatch";
    }
    const unsigned long long wn = element_count(w);
    // Adding 1 to wn instead of taking 1 from rows keeps the unsigned arithmetic from wrapping at
    // zero rows. With one row, weights must be empty, since no nonzero wn gives wn + 1 = 1.
    if (wn != 0 && wn + 1 != rows) {
        std::snprintf(message, message_size,
                      "weights must be empty or have M-1 = %llu elements (got %llu)",
                      rows > 0 ? rows - 1 : 0, wn);
        return "ploven:badWeights";
    }
    // Comes after the comparison of y with X, so an X without rows beside a y with elements is
    // reported as a size mismatch, not as missing data.
    if (rows == 0) {
        std::snprintf(message, message_size, "y is empty: there is no observation to fit");
        return "ploven:noData";
    }
    if (cols == 0) {
        std::snprintf(message, message_size, "X must have at least one column (got %llu x 0)",
                      rows);
        return "ploven:sizeMismatch";
    }
    *p = 0;
    // An empty Z counts as no fixed columns whatever its shape or type, since the checks of both
    // are inside this branch.
    if (Z && element_count(Z) != 0) {
        if ((id = check_real_double(Z, "Fixed", message)))
            return id;
        unsigned long long z_rows = 0, z_cols = 0;
        if ((id = check_matrix_size(Z, "Fixed", &z_rows, &z_cols, message)))
            return id;
        // Elements beyond rows x cols: a third dimension (no import of the
        // host's dimension count is needed to see it).
        if (z_rows != rows || element_count(Z) != z_rows * z_cols) {
            std::snprintf(message, message_size,
                          "plovenfit: 'Fixed' must be a matrix with as many rows as y (%llu, "
                          "got %llu)",
                          rows, z_rows);
            return "ploven:sizeMismatch";
        }
        *p = static_cast<int>(z_cols);
    }
    *M = static_cast<int>(rows);
    *N = static_cast<int>(cols);
    return nullptr;
}
