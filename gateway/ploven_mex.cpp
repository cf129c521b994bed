// SPDX-License-Identifier: BSD-3-Clause
// The MEX gateway: [B, info] = ploven(x, Y, lambda, weights, tol, max_sweeps).
//
// The only code that sees the host API. It checks the six inputs, creates the
// zero-filled M x N output, hands the raw data to the solver once with the
// host's Ctrl-C as its stop query, refuses a B that is not finite and, when
// asked, describes the fit in a struct.
//
// The same file builds for GNU Octave (mkoctfile --mex) and for MATLAB on
// Windows (-compatibleArrayDims); the shared checks of mex_checks.h widen
// every size the host hands out before comparing it.
//
// The host's error call does not return: MATLAB leaves the MEX call from
// inside it (and from an mxCreate* it cannot serve), by a jump that skips
// this module's frames or by unwinding them with an exception of its own.
// Errors are therefore raised only from mexFunction itself, where no object
// with a destructor is alive; the checks, the guarded solver and the
// certificate run in helpers that report through plain buffers, and the
// solver's catch encloses no host call.
#include "mex.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

#include "certificate/certify.h"
#include "gateway/host_stop.h"
#include "gateway/mex_checks.h"
#include "kernels/vectors.h"
#include "solver/solve_path.h"

namespace {

const int input_count = 6;
const char *const input_names[input_count] = {"x",       "Y",   "lambda",
                                              "weights", "tol", "max_sweeps"};

// Checks everything the solver will read. Returns the error identifier with
// its text in message, or nullptr when the call may go ahead; then *M and *N
// hold the sizes taken from Y.
const char *check_inputs(int nlhs, int nrhs, const mxArray *prhs[],
                         char *message, int *M, int *N) {
    if (nrhs != input_count) {
        std::snprintf(message, message_size,
                      "expected 6 inputs (x, Y, lambda, weights, tol, "
                      "max_sweeps), got %d",
                      nrhs);
        return "ploven:nargin";
    }
    if (nlhs > 2) {
        std::snprintf(message, message_size,
                      "returns at most two outputs (B, info), %d were "
                      "requested",
                      nlhs);
        return "ploven:nargout";
    }
    const char *id = nullptr;
    for (int i = 0; i < input_count; ++i) {
        if ((id = check_real_double(prhs[i], input_names[i], message)))
            return id;
    }

    // Only the first two dimensions define the problem; a 3-D Y is read
    // through them, as its data starts with the M x N matrix.
    unsigned long long rows = 0;
    unsigned long long cols = 0;
    // An array such as zeros(6, 2, 0) has M = 6 and N = 2 but no element:
    // nothing of it may be read.
    if ((id = check_matrix_size(prhs[1], "Y", &rows, &cols, message)) ||
        (id = check_min_elements(prhs[1], "Y", rows * cols, "M*N", message)))
        return id;

    const unsigned long long weight_need = rows > 1 ? rows - 1 : 0;
    if ((id = check_min_elements(prhs[0], "x", rows, "M", message)) ||
        (id = check_min_elements(prhs[3], "weights", weight_need, "M-1",
                                 message)))
        return id;
    const int scalar_inputs[3] = {2, 4, 5};
    for (int i : scalar_inputs) {
        if ((id = check_min_elements(prhs[i], input_names[i], 1, nullptr,
                                     message)))
            return id;
    }

    // NaN would otherwise surface as a misleading singular-matrix error. An
    // infinite weight is meaningful (it forbids a change at its position),
    // and so is an infinite lambda; only NaN is refused there.
    if ((id = check_finite(mxGetPr(prhs[0]), rows, "x", message)) ||
        (id = check_finite_matrix(mxGetPr(prhs[1]), rows, cols, "Y",
                                  message)) ||
        (id = check_not_nan(mxGetPr(prhs[3]), weight_need, "weights",
                            message)) ||
        (id = check_not_nan(mxGetPr(prhs[2]), 1, "lambda", message)))
        return id;

    *M = static_cast<int>(rows);
    *N = static_cast<int>(cols);
    return nullptr;
}

enum class fit_end { done, fatal, stopped };

// Runs the fit with fatal conditions turned into a thrown fatal_condition.
// The takeover and the exception both end inside this frame; the caller gets
// the message as plain text.
fit_end guarded_fit(const double *x, const double *Y, int M, int N,
                    const double *lambda, const double *weights,
                    const double *tol, const double *max_sweeps, double *B,
                    sweep_report *report, double *seconds, char *message) {
    const stop_query stop = host_stop_query();
    const auto start = std::chrono::steady_clock::now();
    try {
        fatal_takeover takeover;
        solve_path_run(x, Y, M, N, lambda, weights, tol, max_sweeps, B, stop,
                       report);
    } catch (const fatal_condition &condition) {
        std::snprintf(message, message_size, "%s", condition.message());
        return fit_end::fatal;
    } catch (const std::exception &) {
        // The solver reports its own allocations as fatal conditions; this
        // is the last line that keeps any other from leaving mexFunction.
        std::snprintf(message, message_size, "allocation failure in the fit");
        return fit_end::fatal;
    }
    *seconds = std::chrono::duration<double>(
                   std::chrono::steady_clock::now() - start)
                   .count();
    if (report->stopped) {
        std::snprintf(message, message_size,
                      "interrupted by the user (Ctrl-C) after %lld sweep%s; "
                      "nothing is returned",
                      report->sweeps, report->sweeps == 1 ? "" : "s");
        return fit_end::stopped;
    }
    return fit_end::done;
}

// The largest violation of the optimality conditions of B, relative to the
// scale certify states; NaN when its workspace cannot be had.
double relative_kkt(const double *x, const double *Y, int M, int N,
                    double lambda, const double *weights, const double *B) {
    try {
        certificate c;
        if (!certify(x, Y, M, N, lambda, weights, B, -1.0, &c)) return std::nan("");
        return c.kkt;
    } catch (const std::exception &) {  // a length beyond any allocation
        return std::nan("");
    }
}

// info: what the fit did and how close B is to the optimum. Created only
// after every error has been ruled out, so that nothing is half built when
// the host takes over.
mxArray *fit_info(const sweep_report &report, double kkt, double seconds) {
    const char *fields[] = {"sweeps",        "converged", "change",
                            "line_searches", "kkt",       "seconds"};
    mxArray *info = mxCreateStructMatrix(1, 1, 6, fields);
    // Counts beyond 2^53 would round; no fit runs that long.
    mxSetField(info, 0, "sweeps",
               mxCreateDoubleScalar(static_cast<double>(report.sweeps)));
    mxSetField(info, 0, "converged", mxCreateLogicalScalar(report.converged));
    mxSetField(info, 0, "change", mxCreateDoubleScalar(report.change));
    mxSetField(info, 0, "line_searches",
               mxCreateDoubleScalar(static_cast<double>(report.line_searches)));
    mxSetField(info, 0, "kkt", mxCreateDoubleScalar(kkt));
    mxSetField(info, 0, "seconds", mxCreateDoubleScalar(seconds));
    return info;
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                            const mxArray *prhs[]) {
    char message[message_size];
    int M = 0;
    int N = 0;
    const char *id = check_inputs(nlhs, nrhs, prhs, message, &M, &N);
    if (id) {
        mexErrMsgIdAndTxt(id, "%s", message);
        return;
    }

    // The host zero-fills the new matrix; rows the solver leaves alone stay 0.
    // On an error below the host frees it with the call's other arrays.
    plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(M),
                                   static_cast<mwSize>(N), mxREAL);
    const double *x = mxGetPr(prhs[0]);
    const double *Y = mxGetPr(prhs[1]);
    const double *lambda = mxGetPr(prhs[2]);
    const double *weights = mxGetPr(prhs[3]);
    const double *tol = mxGetPr(prhs[4]);
    const double *max_sweeps = mxGetPr(prhs[5]);
    double *B = mxGetPr(plhs[0]);

    sweep_report report;
    double seconds = 0.0;
    switch (guarded_fit(x, Y, M, N, lambda, weights, tol, max_sweeps, B,
                        &report, &seconds, message)) {
    case fit_end::fatal:
        mexErrMsgIdAndTxt(fatal_identifier(message), "%s", message);
        return;
    case fit_end::stopped:
        // One Ctrl-C, one error: the host must not act on it a second time.
        host_stop_acknowledge();
        mexErrMsgIdAndTxt("ploven:interrupted", "%s", message);
        return;
    case fit_end::done:
        break;
    }
    // Finite inputs whose products overflow or underflow give NaN or Inf: a
    // failure, not a result.
    id = check_finite_result(B, static_cast<unsigned long long>(M),
                             static_cast<unsigned long long>(N), "B", message);
    if (id) {
        mexErrMsgIdAndTxt(id, "%s", message);
        return;
    }
    if (nlhs == 2) {
        const double kkt = relative_kkt(x, Y, M, N, lambda[0], weights, B);
        plhs[1] = fit_info(report, kkt, seconds);
    }
}
