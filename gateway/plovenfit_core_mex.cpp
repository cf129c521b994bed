// SPDX-License-Identifier: BSD-3-Clause
// The compiled core of plovenfit (a private function of matlab/plovenfit.m):
//
//   [settings, lambdas, path, candidates, table, breaks, segments, coef, se,
//    ci, fitted, residuals, tests, fcurve, alternation, fixed] =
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
// one without it, bit for bit. plovenfit
// checks and names the user's inputs; the checks here keep a wrong call
// from reading past an array and refuse a setting out of its range (never a
// default in its place). Every output is a double array; positions are
// 1-based observations, a change being the first observation of its segment.
//   settings  [MinSegment (rows) MaxBreaks MaxCandidates Level Tol used
//              chosen rss sigma2 uncertified seconds_path seconds_search
//              seconds_refit seconds_total search Threads most_breaks
//              trimming f_critical], search 1 for the full search, 2 for
//              the screened one; trimming the eps the tests' table was read
//              at, f_critical the 5 % critical value of sup-F(1)
//   lambdas   L x 1; path: P x 2 rows [lambda index, change]
//   table     (MaxBreaks+1) x 5 rows [m rss bic lwz aic] (aic last, so a
//             reader of the first four keeps working); breaks: rows of
//             changes by m, NaN-padded
//   segments  S x 6 rows [start stop used rss sigma2 bandwidth] (bandwidth
//             NaN but with hac); coef, se: S x N
//   ci        m x 5 rows [lower upper lower_cut upper_cut gap], the cuts 1
//             where the interval was cut at the sample's first or last
//             change position, gap 0 for a defined interval, else why it is
//             not (interval_gap's order); fitted, residuals: M x 1
//   tests     T x 13 rows, one per change_test in the core's order: [kind l
//             argmax level statistic c10 c5 c2.5 c1 p tabulated segment
//             position], kind 0 sup_f, 1 ud_max, 2 wd_max, 3 sup_f_next;
//             level the WDmax weights' null_levels value; segment 1-based,
//             position the first observation of the extra break's new
//             segment; argmax, level, segment and position NaN where the
//             kind has none
//   fcurve    K x 2 rows [position value]: F(1) at each admissible position
//   alternation  (MaxBreaks+1) x 3 rows [iterations converged start] by m,
//             the rounds of the start kept, 1 where they converged, and
//             that start (0 from the no-break fit's delta on [X Z], 1 from
//             the pure-change partition on [X Z]); 0 x 3 without Z
//   fixed     p x 2 rows [coefficient standard_error] of Z's columns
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
#include "gateway/host_stop.h"
#include "gateway/mex_checks.h"

namespace {

const int option_count = fit_option_count;
const int output_count = fit_output_count;

// What one call holds while the host may leave it.
struct held_call {
    break_fit fit;
    std::vector<double> scratch; // for outputs nobody asked for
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
const char *fit(held_call &c, int nlhs, const mxArray *prhs[], int M, int N, int p,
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
        if (nlhs < output_count)
            c.scratch.reserve(largest_output(f, M, N));
        return nullptr;
    } catch (const std::exception &) { // bad_alloc, or a length beyond any allocation
        std::snprintf(message, message_size, "%s", fit_exception_text);
        return fit_exception_id;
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
        id = fit(*current, nlhs, prhs, M, N, p, message);
    if (id) {
        current.reset();
        mexErrMsgIdAndTxt(id, "%s", message);
        return;
    }
    write_outputs(current->fit, M, N, nlhs, plhs, current->scratch);
    current.reset();
}
