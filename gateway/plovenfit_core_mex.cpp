// SPDX-License-Identifier: BSD-3-Clause
// The compiled core of plovenfit (a private function of matlab/plovenfit.m):
//
//   [summary, counts, changes, intervals, segments, table, breaks, alternation,
//    fixed, fcurve, lambdas, path, candidates, tests, fitted, warnings] =
//       plovenfit_core(y, X, weights, lambdas, options[, Z])
//
// options = [MinSegment MaxBreaks MaxCandidates candidates criterion Level Tol
// display Threads Breaks covariance kernel Bandwidth Prewhite HetVariance
// HetRegressors divisor Tests Alpha] with 0 (-1 for MaxBreaks and Breaks,
// NaN for Level) asking for a default; MinSegment in (0, 0.5) is a fraction
// of the used rows; candidates 0 auto, 1 all, 2 path; criterion 0 bic, 1
// lwz, 2 none, 3 sequential; display 2 prints a line per path step and
// stage; covariance 0 ols, 1 hc, 2 hc1, 3 hac; kernel 0 qs, 1 bartlett, 2
// parzen; Bandwidth 0 Andrews' plug-in, else a positive number; Prewhite,
// HetVariance, HetRegressors and Tests 0 or 1; divisor 0 unbiased, 1 ml;
// Alpha in (0, 1), the sequential criterion's level (0: 0.05). Z, the
// regressors whose coefficients stay fixed over the sample (plovenfit's
// 'Fixed'), is M x p, or empty (or absent) for none: then the fit is the
// one without it, bit for bit. plovenfit checks and names the user's inputs;
// the checks here keep a wrong call from reading past an array and refuse a
// setting out of its range (never a default in its place).
//   summary   1 x 19, gateway/fit_arrays.h's write_summary
//   counts    1 x 13, the rows of each of the next 13 outputs
//   changes .. fitted   the fit's parts, gateway/fit_arrays.h's fit_part
//   warnings  R x 2 cell {identifier, message}: what plovenfit warns of,
//             in order (MaxBreaks reduced, an interval undefined, tests
//             without critical values)
// With display 2 each line is printed as it comes (mexPrintf).
//
// The host leaves the call from inside its error function, and so may an
// output it cannot allocate: by a jump that skips this module's frames, or
// by unwinding them with an exception of its own (which in Octave derives
// from std::exception). So nothing with a destructor is alive on the stack
// at any host call that may leave: the fit lives in one file-scope holder,
// released at the end of the call or, after the host left, at the start of
// the next; errors are raised only from mexFunction; and the catch of the
// core's exceptions encloses the fit alone, never an output's creation.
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

namespace {

const int option_count = fit_option_count;
const int output_count = 2 + fit_part_count + 1;

// What one call holds while the host may leave it.
struct held_call {
    break_fit fit;
    fit_presentation presentation;
};

std::unique_ptr<held_call> current;

const char *check_call(int nlhs, int nrhs, const mxArray *prhs[], char *message,
                       int *M, int *N, int *p)
{
    if (nrhs != 5 && nrhs != 6) {
        std::snprintf(message, message_size,
                      "expected 5 or 6 inputs (y, X, weights, lambdas, options, Fixed), "
                      "got %d",
                      nrhs);
        return "ploven:nargin";
    }
    if (nlhs > output_count) {
        std::snprintf(message, message_size, "returns at most %d outputs, %d were requested",
                      output_count, nlhs);
        return "ploven:nargout";
    }
    const char *names[5] = {"y", "X", "weights", "lambdas", "options"};
    for (int i = 0; i < 5; ++i) {
        const char *id = check_real_double(prhs[i], names[i], message);
        if (id)
            return id;
    }
    if (element_count(prhs[4]) != option_count) {
        std::snprintf(message, message_size, "options must have %d elements (got %llu)",
                      option_count, element_count(prhs[4]));
        return "ploven:shortInput";
    }
    const char *id = check_settings(mxGetPr(prhs[4]), message);
    if (id)
        return id;
    return check_series_sizes(prhs[0], prhs[1], prhs[2], nrhs > 5 ? prhs[5] : nullptr, message,
                              M, N, p);
}

// The fit, into the held call; returns an error identifier (text in
// message) or nullptr. Calls no host function that may leave (the progress
// lines' do not), so its catch cannot meet the host's exception; every
// exception of the core ends here.
const char *fit(held_call &c, const mxArray *prhs[], int M, int N, int p,
                char *message)
{
    try {
        const double *v = mxGetPr(prhs[4]);
        const int display = static_cast<int>(v[fit_display_at]);
        // Without Z, the call of the fit that has none: the same bits by
        // construction, not by the core's promise alone.
        if (p == 0)
            c.fit = fit_breaks(mxGetPr(prhs[0]), mxGetPr(prhs[1]), M, N,
                               options_from(prhs[2], prhs[3], v, display));
        else
            c.fit = fit_breaks(mxGetPr(prhs[0]), mxGetPr(prhs[1]), mxGetPr(prhs[5]), M, N, p,
                               options_from(prhs[2], prhs[3], v, display));
        const break_fit &f = c.fit;
        const char *id = fit_error(f, N, p, message);
        if (f.status == break_fit_status::stopped)
            host_stop_acknowledge();
        if (id)
            return id;
        c.presentation = present(f, static_cast<int>(v[1]), N);
        return nullptr;
    } catch (const std::exception &) { // bad_alloc, or a length beyond any allocation
        std::snprintf(message, message_size, "%s", fit_exception_text);
        return fit_exception_id;
    }
}

void write_fit(const held_call &c, int M, int N, int nlhs, mxArray *plhs[])
{
    plhs[0] = mxCreateDoubleMatrix(1, fit_summary_count, mxREAL);
    write_summary(c.fit, mxGetPr(plhs[0]), 1);
    std::size_t rows[fit_part_count];
    part_rows(c.fit, c.presentation, M, rows);
    if (nlhs > 1) {
        plhs[1] = mxCreateDoubleMatrix(1, fit_part_count, mxREAL);
        for (int j = 0; j < fit_part_count; ++j)
            mxGetPr(plhs[1])[j] = static_cast<double>(rows[j]);
    }
    for (int j = 0; j < fit_part_count && 2 + j < nlhs; ++j) {
        plhs[2 + j] = mxCreateDoubleMatrix(static_cast<mwSize>(rows[j]),
                                           static_cast<mwSize>(part_columns(j, N)), mxREAL);
        write_part(j, c.fit, c.presentation, N, mxGetPr(plhs[2 + j]), rows[j], 0);
    }
    if (nlhs <= 2 + fit_part_count)
        return;
    const std::size_t R = c.presentation.warnings.size();
    mxArray *w = plhs[2 + fit_part_count] = mxCreateCellMatrix(static_cast<mwSize>(R), 2);
    for (std::size_t k = 0; k < R; ++k) {
        mxSetCell(w, static_cast<mwIndex>(k), mxCreateString(c.presentation.warnings[k].id));
        mxSetCell(w, static_cast<mwIndex>(k + R),
                  mxCreateString(c.presentation.warnings[k].text.c_str()));
    }
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                            const mxArray *prhs[])
{
    char message[message_size];
    // Whatever a call that the host left from inside one of its calls held.
    current.reset();
    int M = 0, N = 0, p = 0;
    const char *id = check_call(nlhs, nrhs, prhs, message, &M, &N, &p);
    if (!id) {
        current.reset(new (std::nothrow) held_call);
        if (!current) {
            std::snprintf(message, message_size, "plovenfit ran out of memory");
            id = "ploven:outOfMemory";
        }
    }
    if (!id)
        id = fit(*current, prhs, M, N, p, message);
    if (id) {
        current.reset();
        mexErrMsgIdAndTxt(id, "%s", message);
        return;
    }
    write_fit(*current, M, N, nlhs, plhs);
    current.reset();
}
