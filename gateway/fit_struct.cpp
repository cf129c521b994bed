// SPDX-License-Identifier: BSD-3-Clause
#include "gateway/fit_struct.h"

#include <cmath>
#include <cstddef>

namespace {

const double not_a_number = std::nan("");

// Makes a real matrix and hands back its data through p. The host fills it with zeros, so elements
// a caller does not write stay 0. On failed memory in a MEX call the host leaves instead of
// returning null, hence no test here.
mxArray *matrix(std::size_t rows, std::size_t cols, double **p)
{
    mxArray *a = mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols),
                                      mxREAL);
    *p = mxGetPr(a);
    return a;
}

mxArray *logicals(std::size_t rows, std::size_t cols, mxLogical **p)
{
    mxArray *a = mxCreateLogicalMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols));
    *p = mxGetLogicals(a);
    return a;
}

mxArray *scalar(double v)
{
    return mxCreateDoubleScalar(v);
}

// An infinite RSS (no partition of that m) is NaN, as in the criterion.
double finite_or_nan(double v)
{
    // NaN passes through unchanged, and an infinity of either sign becomes NaN.
    return std::isinf(v) ? not_a_number : v;
}

// Change k (1-based observation) of m's partition, NaN beyond its changes.
double change_at(const break_fit &f, std::size_t m, std::size_t k)
{
    // Both indexes are checked before the read, so a caller may ask for more changes than the
    // search stored. Positions are kept from 0: a stored 41 is returned as 42.
    return m < f.search.changes.size() && k < f.search.changes[m].size()
               ? f.search.changes[m][k] + 1.0 : not_a_number;
}

// The column has count rows even if the partition holds fewer changes; the rest is NaN. A count of
// 0 gives a 0 x 1 matrix.
mxArray *changes_of(const break_fit &f, std::size_t m, std::size_t count)
{
    double *p;
    mxArray *a = matrix(count, 1, &p);
    for (std::size_t k = 0; k < count; ++k)
        p[k] = change_at(f, m, k);
    return a;
}

// Builds one struct whose fields are columns over the segments, not an array of structs, so the
// number of host arrays does not grow with the segments.
mxArray *segments_of(const break_fit &f, std::size_t n)
{
    const bool hac = f.options.covariance.kind == covariance_kind::hac;
    const char *names[8] = {"start", "stop", "used", "coefficients", "standard_errors",
                            "rss", "sigma2", "bandwidth"};
    // bandwidth is the last name, so passing 7 instead of 8 drops the field; the loop below stops
    // before case 7 under the same condition, and f.bandwidths is then not read.
    mxArray *s = mxCreateStructMatrix(1, 1, hac ? 8 : 7, names);
    const std::size_t S = f.segments.size();
    double *p;
    for (int c = 0; c < 8; ++c) {
        if (c == 7 && !hac)
            break;
        // Coefficients and standard errors have a column for each of the n regressors; the other
        // fields have a single column.
        const bool by_column = c == 3 || c == 4;
        mxArray *a = matrix(S, by_column ? n : 1, &p);
        for (std::size_t i = 0; i < S; ++i) {
            // The case numbers are the places in names, so the two must be changed together. start
            // is shifted by one and stop is not: 0 and 40 in the core come out as 1 and 40.
            const segment_fit &g = f.segments[i];
            switch (c) {
            case 0: p[i] = g.start + 1.0; break;
            case 1: p[i] = g.stop; break;
            case 2: p[i] = static_cast<double>(g.used); break;
            case 3:
            case 4:
                // The host stores matrices by columns, so segment i of S and regressor k meet at i
                // + S * k: with S = 3, i = 1 and k = 2 it is element 7.
                for (std::size_t k = 0; k < n; ++k)
                    p[i + S * k] = c == 3 ? g.coefficients[k] : g.standard_errors[k];
                break;
            case 5: p[i] = g.rss; break;
            case 6: p[i] = g.sigma2; break;
            default: p[i] = f.bandwidths[i]; break;
            }
        }
        // From here the struct owns the array, and nothing is freed in this code.
        mxSetField(s, 0, names[c], a);
    }
    return s;
}

mxArray *fixed_of(const break_fit &f)
{
    const char *names[3] = {"names", "coefficients", "standard_errors"};
    mxArray *s = mxCreateStructMatrix(1, 1, 3, names);
    const std::size_t Q = f.fixed.size();
    double *p;
    // The struct keeps the array itself, so p stays valid after the call. It is filled before the
    // next matrix call points p elsewhere; the same pattern recurs in the functions below.
    mxSetField(s, 0, "coefficients", matrix(Q, 1, &p));
    for (std::size_t k = 0; k < Q; ++k)
        p[k] = f.fixed[k];
    mxSetField(s, 0, "standard_errors", matrix(Q, 1, &p));
    // A fit without standard errors for these columns shows NaN, not the zeros the matrix starts
    // with.
    for (std::size_t k = 0; k < Q; ++k)
        p[k] = k < f.fixed_standard_errors.size() ? f.fixed_standard_errors[k] : not_a_number;
    return s;
}

mxArray *criterion_of(const break_fit &f)
{
    const bool fixed = f.fixed_count > 0;
    const char *names[11] = {"name", "m", "rss", "bic", "lwz", "aic", "breaks", "chosen",
                             "iterations", "converged", "start"};
    // The last three names belong to fits with fixed columns, so the count passed cuts them off
    // otherwise, and the early return below must follow the same flag.
    mxArray *s = mxCreateStructMatrix(1, 1, fixed ? 11 : 8, names);
    mxSetField(s, 0, "name", mxCreateString(criterion_name(f.options.criterion)));
    const std::size_t L = f.search.rss.size();
    double *p;
    // c is the place in names; row m of each column is the partition with m breaks, counted from
    // 0. bic, lwz and aic must be as long as rss, which sets L.
    for (int c = 1; c <= 5; ++c) {
        mxArray *a = matrix(L, 1, &p);
        for (std::size_t m = 0; m < L; ++m)
            p[m] = c == 1 ? static_cast<double>(m)
                   : c == 2 ? finite_or_nan(f.search.rss[m])
                   : c == 3 ? finite_or_nan(f.bic[m])
                   : c == 4 ? finite_or_nan(f.lwz[m]) : finite_or_nan(f.aic[m]);
        mxSetField(s, 0, names[c], a);
    }
    mxArray *by_m = mxCreateCellMatrix(static_cast<mwSize>(L), 1);
    mxSetField(s, 0, "breaks", by_m);
    // An m without a partition has an infinite or NaN RSS and gets an empty 0 x 1 matrix; asking
    // changes_of for m rows would give a column of NaN instead.
    for (std::size_t m = 0; m < L; ++m)
        mxSetCell(by_m, static_cast<mwIndex>(m),
                  changes_of(f, m, std::isinf(f.search.rss[m]) || std::isnan(f.search.rss[m])
                                       ? 0 : m));
    mxSetField(s, 0, "chosen", scalar(f.chosen));
    if (!fixed)
        return s;
    // These columns take their length from iterations, which need not be L. Where the two other
    // lists are shorter, converged reads false and start NaN.
    const std::size_t A = f.iterations.size();
    mxSetField(s, 0, "iterations", matrix(A, 1, &p));
    for (std::size_t m = 0; m < A; ++m)
        p[m] = static_cast<double>(f.iterations[m]);
    mxLogical *b;
    mxSetField(s, 0, "converged", logicals(A, 1, &b));
    for (std::size_t m = 0; m < A; ++m)
        b[m] = m < f.converged.size() && f.converged[m];
    mxSetField(s, 0, "start", matrix(A, 1, &p));
    for (std::size_t m = 0; m < A; ++m)
        p[m] = m < f.start.size() ? static_cast<double>(f.start[m]) : not_a_number;
    return s;
}

mxArray *fstats_of(const break_fit &f)
{
    const char *names[3] = {"position", "F", "critical"};
    mxArray *s = mxCreateStructMatrix(1, 1, 3, names);
    // The positions set the length of both columns, so f_values must hold at least as many
    // entries.
    const std::size_t F = f.f_positions.size();
    double *p;
    mxSetField(s, 0, "position", matrix(F, 1, &p));
    for (std::size_t k = 0; k < F; ++k)
        p[k] = f.f_positions[k] + 1.0;
    mxSetField(s, 0, "F", matrix(F, 1, &p));
    for (std::size_t k = 0; k < F; ++k)
        p[k] = f.f_values[k];
    mxSetField(s, 0, "critical", scalar(f.f_critical));
    return s;
}

mxArray *path_of(const break_fit &f)
{
    const char *names[4] = {"lambdas", "changes", "candidates", "uncertified"};
    mxArray *s = mxCreateStructMatrix(1, 1, 4, names);
    const std::size_t L = f.path_lambdas.size();
    double *p;
    mxSetField(s, 0, "lambdas", matrix(L, 1, &p));
    for (std::size_t l = 0; l < L; ++l)
        p[l] = f.path_lambdas[l];
    mxArray *per_lambda = mxCreateCellMatrix(static_cast<mwSize>(L), 1);
    mxSetField(s, 0, "changes", per_lambda);
    for (std::size_t l = 0; l < L; ++l) {
        // The changes of all lambdas lie in one list, and path_offset, with L + 1 entries, marks
        // where each begins. Offsets 0, 0, 2, 5 give the first lambda no change, the second
        // entries 0 and 1, the third entries 2 to 4.
        const std::size_t from = f.path_offset[l], to = f.path_offset[l + 1];
        mxSetCell(per_lambda, static_cast<mwIndex>(l), matrix(to - from, 1, &p));
        for (std::size_t e = from; e < to; ++e)
            p[e - from] = f.path_positions[e] + 1.0;
    }
    const std::size_t K = f.candidates.size();
    mxSetField(s, 0, "candidates", matrix(K, 1, &p));
    for (std::size_t k = 0; k < K; ++k)
        p[k] = f.candidates[k] + 1.0;
    mxSetField(s, 0, "uncertified", scalar(f.path_uncertified));
    return s;
}

mxArray *seconds_of(const break_fit &f)
{
    const char *names[4] = {"path", "search", "refit", "total"};
    mxArray *s = mxCreateStructMatrix(1, 1, 4, names);
    // The order of names is the order of f.seconds; write_summary puts out the same four in that
    // order.
    for (int k = 0; k < 4; ++k)
        mxSetField(s, 0, names[k], scalar(f.seconds[k]));
    return s;
}

// The kind's code, whatever the enum's order.
double kind_code(null_statistic kind)
{
    // The numbers are part of what write_tests promises its reader, so they are spelled out and do
    // not move if the enum is reordered.
    switch (kind) {
    case null_statistic::sup_f:
        return 0.0;
    case null_statistic::ud_max:
        return 1.0;
    case null_statistic::wd_max:
        return 2.0;
    case null_statistic::sup_f_next:
        return 3.0;
    }
    return not_a_number;
}

}  // namespace

// test_order holds indexes into f.tests, so the result belongs to this fit and must be passed to
// write_tests with the same one.
fit_presentation present(const break_fit &f, int requested_max_breaks, int N)
{
    fit_presentation r;
    r.warnings = fit_warnings(f, requested_max_breaks, N);
    r.test_order = test_order(f.tests);
    return r;
}

// Gives 23 names, one more with fixed and two more with time, so 26 at most. The pointers are to
// string literals and stay valid after the return.
int fit_field_names(bool fixed, bool time, const char **names)
{
    int n = 0;
    for (const char *name : {"changes", "change_ci", "change_ci_cut", "change_ci_clamped",
                             "change_ci_undefined"})
        names[n++] = name;
    if (time) {
        names[n++] = "change_times";
        names[n++] = "change_time_ci";
    }
    names[n++] = "segments";
    if (fixed)
        names[n++] = "fixed";
    for (const char *name : {"fitted", "residuals", "rss", "sigma2", "search", "criterion",
                             "names", "tests", "trimming", "fstats", "path", "options", "nobs",
                             "nused", "nmissing", "time", "seconds"})
        names[n++] = name;
    return n;
}

// s must have been made with the names from fit_field_names, with fixed true when f.fixed_count >
// 0, because the fixed field is written under that condition.
void set_fit(mxArray *s, mwIndex i, const break_fit &f, int M, int N)
{
    // A negative chosen is taken as 0; cast directly to an unsigned size it would become a huge
    // count.
    const std::size_t chosen = f.chosen > 0 ? static_cast<std::size_t>(f.chosen) : 0;
    // chosen serves twice: it selects the partition and is the number of changes that partition
    // has.
    mxSetField(s, i, "changes", changes_of(f, chosen, chosen));
    const std::size_t C = f.intervals.size();
    double *p;
    mxSetField(s, i, "change_ci", matrix(C, 2, &p));
    for (std::size_t k = 0; k < C; ++k) {
        // Lower ends fill the first column and upper ends the second, C elements further on: with
        // C = 2, the second interval goes to p[1] and p[3].
        p[k] = f.intervals[k].lower + 1.0;
        p[k + C] = f.intervals[k].upper + 1.0;
    }
    mxLogical *b;
    mxSetField(s, i, "change_ci_cut", logicals(C, 2, &b));
    for (std::size_t k = 0; k < C; ++k) {
        b[k] = f.intervals[k].lower_cut;
        b[k + C] = f.intervals[k].upper_cut;
    }
    mxSetField(s, i, "change_ci_clamped", logicals(C, 1, &b));
    // True when either end was cut, so it is the row-wise "or" of the two columns of
    // change_ci_cut.
    for (std::size_t k = 0; k < C; ++k)
        b[k] = f.intervals[k].lower_cut || f.intervals[k].upper_cut;
    // Sized by the changes, not by the intervals: a change without an interval gets an empty text,
    // so the cell lines up with the changes field.
    mxArray *undefined = mxCreateCellMatrix(static_cast<mwSize>(chosen), 1);
    mxSetField(s, i, "change_ci_undefined", undefined);
    for (std::size_t k = 0; k < chosen; ++k)
        mxSetCell(undefined, static_cast<mwIndex>(k),
                  mxCreateString(k < C ? interval_gap_text(f.intervals[k].gap) : ""));
    mxSetField(s, i, "segments", segments_of(f, static_cast<std::size_t>(N)));
    if (f.fixed_count > 0)
        mxSetField(s, i, "fixed", fixed_of(f));
    mxSetField(s, i, "fitted", matrix(static_cast<std::size_t>(M), 1, &p));
    // The vector's own length bounds the loop while the matrix has M rows, so it must not be
    // longer than M.
    for (std::size_t m = 0; m < f.fitted.size(); ++m)
        p[m] = f.fitted[m];
    mxSetField(s, i, "residuals", matrix(static_cast<std::size_t>(M), 1, &p));
    for (std::size_t m = 0; m < f.residuals.size(); ++m)
        p[m] = f.residuals[m];
    mxSetField(s, i, "rss", scalar(f.rss));
    mxSetField(s, i, "sigma2", scalar(f.sigma2));
    mxSetField(s, i, "search",
               mxCreateString(f.searched == search_kind::full ? "all" : "screened"));
    mxSetField(s, i, "criterion", criterion_of(f));
    mxSetField(s, i, "trimming", scalar(f.trimming));
    mxSetField(s, i, "fstats", fstats_of(f));
    mxSetField(s, i, "path", path_of(f));
    mxSetField(s, i, "nobs", scalar(M));
    mxSetField(s, i, "nused", scalar(static_cast<double>(f.used)));
    // Rows left out of the fit: with M = 120 and 113 used it is 7.
    mxSetField(s, i, "nmissing", scalar(M - static_cast<double>(f.used)));
    mxSetField(s, i, "seconds", seconds_of(f));
}

// rows is the height of the whole matrix and must be at least the number of tests. It may be
// larger: rows past the tests are not touched, so p can also point to a later row of a matrix that
// several fits share.
void write_tests(const break_fit &f, const fit_presentation &r, double *p, std::size_t rows)
{
    const std::size_t T = r.test_order.size();
    for (std::size_t j = 0; j < T; ++j) {
        const change_test &t = f.tests[r.test_order[j]];
        // Negative indexes mean "none" and become NaN. level is an index into null_levels and is
        // checked at both ends before the lookup. argmax is written as it is, while segment and
        // position are shifted to count from 1.
        const double row[fit_test_columns] = {
            kind_code(t.kind), static_cast<double>(t.l), t.statistic, t.critical[0],
            t.critical[1], t.critical[2], t.critical[3], t.p,
            t.level < 0 || t.level >= null_level_count ? not_a_number : null_levels[t.level],
            t.argmax < 0 ? not_a_number : static_cast<double>(t.argmax),
            t.segment < 0 ? not_a_number : t.segment + 1.0, t.position < 0 ? not_a_number : t.position + 1.0};
        for (int c = 0; c < fit_test_columns; ++c)
            p[j + rows * static_cast<std::size_t>(c)] = row[c];
    }
}

void write_summary(const break_fit &f, double *row, std::size_t stride)
{
    // The reader knows these values by place alone. An initializer shorter than fit_summary_count
    // would still compile and end in zeros, so a new value needs the count raised and its place
    // kept in step with the reader.
    const double values[fit_summary_count] = {
        static_cast<double>(f.options.min_segment), static_cast<double>(f.options.max_breaks),
        static_cast<double>(f.options.max_candidates), f.options.level, f.options.tol,
        static_cast<double>(f.used), static_cast<double>(f.chosen), f.rss, f.sigma2,
        static_cast<double>(f.path_uncertified), f.seconds[0], f.seconds[1], f.seconds[2],
        f.seconds[3], f.searched == search_kind::full ? 1.0 : 2.0,
        static_cast<double>(f.options.threads), static_cast<double>(f.most_breaks),
        f.trimming, f.f_critical};
    // stride is the distance between neighbouring values: 1 for a plain vector, the number of rows
    // for one row of a matrix. With 50 rows, value 3 goes to row[150].
    for (int k = 0; k < fit_summary_count; ++k)
        row[static_cast<std::size_t>(k) * stride] = values[k];
}
