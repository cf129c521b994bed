// The MEX gateway: B = ploven(x, Y, lambda, weights, tol, max_sweeps).
//
// The only code that sees the host API. It checks the six inputs, creates the
// zero-filled M x N output and hands the raw data to solve_path once.
//
// The same file builds for GNU Octave (mkoctfile --mex) and for MATLAB on
// Windows (-compatibleArrayDims); the shared checks of mex_checks.h widen
// every size the host hands out before comparing it.
//
// The host's error call does not return: MATLAB leaves the MEX call from
// inside it. Errors are therefore raised only from mexFunction itself, where
// no object with a destructor is alive; the checks and the guarded solver run
// in helpers that report through plain buffers.
#include "mex.h"

#include <cstdio>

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
    if (nlhs > 1) {
        std::snprintf(message, message_size,
                      "returns one output (B), %d were requested", nlhs);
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
    if ((id = check_matrix_size(prhs[1], "Y", &rows, &cols, message)))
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

// Runs the fit with fatal conditions turned into a thrown fatal_condition.
// The takeover and the exception both end inside this frame; the caller gets
// the message as plain text. Returns false after a fatal condition.
bool guarded_solve(const double *x, const double *Y, int M, int N,
                   const double *lambda, const double *weights,
                   const double *tol, const double *max_sweeps, double *B,
                   char *message) {
    try {
        fatal_takeover takeover;
        solve_path(x, Y, M, N, lambda, weights, tol, max_sweeps, B);
        return true;
    } catch (const fatal_condition &condition) {
        std::snprintf(message, message_size, "%s", condition.message());
        return false;
    }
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
    plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(M),
                                   static_cast<mwSize>(N), mxREAL);
    const double *x = mxGetPr(prhs[0]);
    const double *Y = mxGetPr(prhs[1]);
    const double *lambda = mxGetPr(prhs[2]);
    const double *weights = mxGetPr(prhs[3]);
    const double *tol = mxGetPr(prhs[4]);
    const double *max_sweeps = mxGetPr(prhs[5]);
    double *B = mxGetPr(plhs[0]);

    if (!guarded_solve(x, Y, M, N, lambda, weights, tol, max_sweeps, B,
                       message)) {
        mexErrMsgIdAndTxt(fatal_identifier(message), "%s", message);
    }
}
