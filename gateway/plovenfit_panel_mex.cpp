// SPDX-License-Identifier: BSD-3-Clause
// The compiled core of plovenfit's panels (a private function of
// matlab/plovenfit.m): many series fitted in one call, over threads.
//
//   [summary, counts, changes, ..., fitted, warnings, errors] =
//       plovenfit_panel_core(ys, Xs, weights, lambdas, options[, Zs])
//
// ys is a cell of K column vectors. Xs, weights, lambdas and Zs are each
// either one array that every series shares (Xs an M x N matrix, every y
// then of M rows; Zs an M x p matrix, or [] for none) or a cell of K, one
// per series. options is plovenfit_core's row, shared; its Threads entry is
// the panel's thread count (0: the hardware's) and display 2 prints the
// panel's progress lines (series done and failed, elapsed, time left; at
// most one a second) instead of each fit's.
//
// The outputs are plovenfit_core's, for every series at once: summary and
// counts K x 19 and K x 13, row k series k's (NaN and 0 for a series that
// failed); each of the 13 parts the series' rows stacked in turn, series k's
// as plovenfit_core gives them with the same inputs and options (the same
// bits; its summary's Threads, too, is that call's), the parts' coefficient
// columns as wide as the widest series' X. warnings is R x 4,
// {identifier, message, series, count}: each warning the series' single
// calls raise, once, with the first series (1-based) that raises it and how
// many do, in the order they first come. errors is K x 2, {identifier,
// message} of the error plovenfit_core raises for the series, '' '' for
// one that succeeded: a series that fails, its own inputs included (sizes,
// no data), never stops the others. The call itself raises for inputs of
// the wrong type or count, an options row out of range, and a Ctrl-C
// (ploven:interrupted, once every worker has stopped and let go of what it
// held).
//
// As in plovenfit_core, nothing with a destructor is alive on the stack at
// a host call that may leave: the panel lives in one file-scope holder,
// released at the end of the call or at the start of the next; errors are
// raised only from mexFunction; the catch of the core's exceptions encloses
// the fits alone. The workers read the inputs' arrays, never the host.
#include "mex.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "breakfit/fit_breaks.h"
#include "gateway/fit_outputs.h"
#include "gateway/fit_arrays.h"
#include "gateway/host_stop.h"
#include "gateway/mex_checks.h"
#include "panels/panel_fit.h"

namespace {

struct held_panel {
    std::vector<break_fit_options> options;  // one, or one per series
    std::vector<panel_series> series;        // those that passed their checks
    std::vector<std::size_t> fitted;         // the series of each entry above
    std::vector<const char *> ids;           // by series: its error, or null
    std::vector<char> messages;              // by series, message_size each
    panel_fit panel;
    std::vector<fit_presentation> presentations;  // by entry of series
    std::vector<std::size_t> rows;                // fit_part_count by entry
    // The warnings once each: by first series, with the count.
    std::vector<fit_warning> warnings;
    std::vector<std::size_t> warned_first, warned_count;
};

std::unique_ptr<held_panel> current;

const int panel_output_count = 2 + fit_part_count + 2;

// Input a: one array shared by all, or a cell with an element per series.
struct per_series {
    const mxArray *a = nullptr;
    bool cell = false;
    const mxArray *at(std::size_t k) const
    {
        return cell ? mxGetCell(a, static_cast<mwIndex>(k)) : a;
    }
};

// Every array a series reads must be a real double one (a cell's unset
// element included, which the host hands out as null).
const char *check_input(const per_series &in, std::size_t K, const char *name, char *message)
{
    const std::size_t count = in.cell ? K : 1;
    for (std::size_t k = 0; k < count; ++k) {
        char label[64];
        if (in.cell)
            std::snprintf(label, sizeof label, "%s{%llu}", name,
                          static_cast<unsigned long long>(k) + 1);
        else
            std::snprintf(label, sizeof label, "%s", name);
        const mxArray *a = in.at(k);
        if (!a) {
            std::snprintf(message, message_size, "%s must be a real double array", label);
            return "ploven:notDouble";
        }
        const char *id = check_real_double(a, label, message);
        if (id)
            return id;
    }
    return nullptr;
}

const char *check_call(int nlhs, int nrhs, const mxArray *prhs[], per_series in[5],
                       std::size_t *K, char *message)
{
    if (nrhs != 5 && nrhs != 6) {
        std::snprintf(message, message_size,
                      "expected 5 or 6 inputs (ys, Xs, weights, lambdas, options, Zs), got %d",
                      nrhs);
        return "ploven:nargin";
    }
    if (nlhs > panel_output_count) {
        std::snprintf(message, message_size, "returns at most %d outputs, %d were requested",
                      panel_output_count,
                      nlhs);
        return "ploven:nargout";
    }
    if (!mxIsCell(prhs[0])) {
        std::snprintf(message, message_size, "ys must be a cell of column vectors, one a series");
        return "ploven:notCell";
    }
    *K = static_cast<std::size_t>(mxGetNumberOfElements(prhs[0]));
    // ys, Xs, weights, lambdas, Zs
    const int at[5] = {0, 1, 2, 3, 5};
    const char *names[5] = {"ys", "Xs", "weights", "lambdas", "Zs"};
    for (int i = 0; i < 5; ++i) {
        if (at[i] >= nrhs)
            continue;
        in[i].a = prhs[at[i]];
        in[i].cell = mxIsCell(prhs[at[i]]);
        if (in[i].cell && mxGetNumberOfElements(prhs[at[i]]) != *K) {
            std::snprintf(message, message_size,
                          "%s must be one array shared by every series or a cell of one per "
                          "series (%llu, got %llu)",
                          names[i], static_cast<unsigned long long>(*K),
                          static_cast<unsigned long long>(mxGetNumberOfElements(prhs[at[i]])));
            return "ploven:sizeMismatch";
        }
        const char *id = check_input(in[i], *K, names[i], message);
        if (id)
            return id;
    }
    const char *id = check_real_double(prhs[4], "options", message);
    if (id)
        return id;
    if (element_count(prhs[4]) != fit_option_count) {
        std::snprintf(message, message_size, "options must have %d elements (got %llu)",
                      fit_option_count, element_count(prhs[4]));
        return "ploven:shortInput";
    }
    return check_settings(mxGetPr(prhs[4]), message);
}

void present_all(held_panel &c, int requested_max_breaks);

// Each series' checks and the panel's arguments; its fits, into the held
// panel. Returns the call's error, or nullptr: the series' own are held.
const char *fit(held_panel &c, const mxArray *prhs[], const per_series in[5], std::size_t K,
                char *message)
{
    try {
        const double *v = mxGetPr(prhs[4]);
        c.ids.assign(K, nullptr);
        c.messages.assign(K * message_size, '\0');
        const bool own_options = in[2].cell || in[3].cell;
        if (!own_options)
            c.options.push_back(options_from(in[2].a, in[3].a, v, 0));
        c.series.reserve(K);
        c.fitted.reserve(K);
        for (std::size_t k = 0; k < K; ++k) {
            panel_series s;
            const mxArray *y = in[0].at(k), *X = in[1].at(k), *w = in[2].at(k),
                          *Z = in[4].a ? in[4].at(k) : nullptr;
            char *text = &c.messages[k * message_size];
            if ((c.ids[k] = check_series_sizes(y, X, w, Z, text, &s.M, &s.N, &s.p)))
                continue;
            if (own_options)
                c.options.push_back(options_from(w, in[3].at(k), v, 0));
            s.x = mxGetPr(y);
            s.Y = mxGetPr(X);
            s.Z = s.p > 0 ? mxGetPr(Z) : nullptr;
            c.series.push_back(s);
            c.fitted.push_back(k);
        }
        // Pointers into c.options only now that it has stopped growing.
        for (std::size_t i = 0; i < c.series.size(); ++i)
            c.series[i].options = &c.options[own_options ? i : 0];
        panel_options po;
        po.threads = static_cast<unsigned>(v[8]);
        po.stop = host_stop_query();
        if (static_cast<int>(v[fit_display_at]) >= 2)
            po.progress = print_line;
        c.panel = fit_panel(c.series.data(), c.series.size(), po);
        if (c.panel.stopped) {
            host_stop_acknowledge();
            std::snprintf(message, message_size, "plovenfit was interrupted");
            return "ploven:interrupted";
        }
        for (std::size_t i = 0; i < c.series.size(); ++i) {
            const std::size_t k = c.fitted[i];
            char *text = &c.messages[k * message_size];
            if (c.panel.thrown[i]) {
                std::snprintf(text, message_size, "%s", fit_exception_text);
                c.ids[k] = fit_exception_id;
            } else {
                c.ids[k] = fit_error(c.panel.fits[i], c.series[i].N, c.series[i].p, text);
            }
        }
        present_all(c, static_cast<int>(v[1]));
        return nullptr;
    } catch (const std::exception &) {
        std::snprintf(message, message_size, "%s", fit_exception_text);
        return fit_exception_id;
    }
}

// Each fit's presentation, and its warnings gathered once each.
void present_all(held_panel &c, int requested_max_breaks)
{
    c.presentations.resize(c.series.size());
    c.rows.assign(c.series.size() * fit_part_count, 0);
    for (std::size_t i = 0; i < c.series.size(); ++i) {
        const std::size_t k = c.fitted[i];
        if (c.ids[k])
            continue;
        c.presentations[i] = present(c.panel.fits[i], requested_max_breaks, c.series[i].N);
        part_rows(c.panel.fits[i], c.presentations[i], c.series[i].M,
                  &c.rows[i * fit_part_count]);
        for (fit_warning &w : c.presentations[i].warnings) {
            std::size_t at = 0;
            while (at < c.warnings.size() && std::strcmp(c.warnings[at].id, w.id) != 0)
                ++at;
            if (at < c.warnings.size()) {
                ++c.warned_count[at];
                continue;
            }
            c.warnings.push_back(w);
            c.warned_first.push_back(k + 1);
            c.warned_count.push_back(1);
        }
    }
}

// The outputs; each fit is let go of once written, so that the arrays and
// the fits are not all held at once.
void write_panel(held_panel &c, std::size_t K, int nlhs, mxArray *plhs[])
{
    const mwSize rows = static_cast<mwSize>(K);
    const std::size_t S = c.series.size();
    plhs[0] = mxCreateDoubleMatrix(rows, fit_summary_count, mxREAL);
    double *summary = mxGetPr(plhs[0]);
    for (std::size_t e = 0; e < K * fit_summary_count; ++e)
        summary[e] = std::nan("");
    double *counts = nullptr;
    if (nlhs > 1) {
        plhs[1] = mxCreateDoubleMatrix(rows, fit_part_count, mxREAL);
        counts = mxGetPr(plhs[1]);
    }
    // The parts' sizes: every fitted series' rows, the widest X.
    int widest = 1;
    std::size_t total[fit_part_count] = {};
    for (std::size_t i = 0; i < S; ++i) {
        if (c.ids[c.fitted[i]])
            continue;
        widest = c.series[i].N > widest ? c.series[i].N : widest;
        for (int j = 0; j < fit_part_count; ++j)
            total[j] += c.rows[i * fit_part_count + static_cast<std::size_t>(j)];
    }
    double *parts[fit_part_count] = {};
    for (int j = 0; j < fit_part_count && 2 + j < nlhs; ++j) {
        plhs[2 + j] = mxCreateDoubleMatrix(static_cast<mwSize>(total[j]),
                                           static_cast<mwSize>(part_columns(j, widest)),
                                           mxREAL);
        parts[j] = mxGetPr(plhs[2 + j]);
    }
    std::size_t at[fit_part_count] = {};
    for (std::size_t i = 0; i < S; ++i) {
        const std::size_t k = c.fitted[i];
        if (c.ids[k])
            continue;
        const break_fit &f = c.panel.fits[i];
        write_summary(f, summary + k, K);
        for (int j = 0; j < fit_part_count; ++j) {
            const std::size_t n = c.rows[i * fit_part_count + static_cast<std::size_t>(j)];
            if (counts)
                counts[k + K * static_cast<std::size_t>(j)] = static_cast<double>(n);
            if (parts[j])
                write_part(j, f, c.presentations[i], widest, parts[j], total[j], at[j]);
            at[j] += n;
        }
        c.panel.fits[i] = break_fit();
    }
    const int warned = 2 + fit_part_count;
    if (nlhs > warned) {
        const std::size_t R = c.warnings.size();
        plhs[warned] = mxCreateCellMatrix(static_cast<mwSize>(R), 4);
        for (std::size_t j = 0; j < R; ++j) {
            mxSetCell(plhs[warned], static_cast<mwIndex>(j), mxCreateString(c.warnings[j].id));
            mxSetCell(plhs[warned], static_cast<mwIndex>(j + R),
                      mxCreateString(c.warnings[j].text.c_str()));
            mxSetCell(plhs[warned], static_cast<mwIndex>(j + 2 * R),
                      mxCreateDoubleScalar(static_cast<double>(c.warned_first[j])));
            mxSetCell(plhs[warned], static_cast<mwIndex>(j + 3 * R),
                      mxCreateDoubleScalar(static_cast<double>(c.warned_count[j])));
        }
    }
    if (nlhs <= warned + 1)
        return;
    mxArray *errors = plhs[warned + 1] = mxCreateCellMatrix(rows, 2);
    for (std::size_t k = 0; k < K; ++k) {
        const bool failed = c.ids[k] != nullptr;
        mxSetCell(errors, static_cast<mwIndex>(k), mxCreateString(failed ? c.ids[k] : ""));
        mxSetCell(errors, static_cast<mwIndex>(k + K),
                  mxCreateString(failed ? &c.messages[k * message_size] : ""));
    }
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    char message[message_size];
    // Whatever a call that the host left from inside one of its calls held.
    current.reset();
    per_series in[5];
    std::size_t K = 0;
    const char *id = check_call(nlhs, nrhs, prhs, in, &K, message);
    if (!id) {
        current.reset(new (std::nothrow) held_panel);
        if (!current) {
            std::snprintf(message, message_size, "%s", fit_exception_text);
            id = fit_exception_id;
        }
    }
    if (!id)
        id = fit(*current, prhs, in, K, message);
    if (id) {
        current.reset();
        mexErrMsgIdAndTxt(id, "%s", message);
        return;
    }
    write_panel(*current, K, nlhs, plhs);
    current.reset();
}
