// SPDX-License-Identifier: BSD-3-Clause
// The MEX gateway: B = ploven(x, Y, lambda, weights, tol, max_sweeps).
//
// The only code that sees the host API. It checks the six inputs, creates the
// zero-filled M x N output and hands the raw data to solve_path once.
//
// The same file builds for GNU Octave (mkoctfile --mex, 64-bit mwSize) and for
// MATLAB on Windows (-compatibleArrayDims, 32-bit mwSize), so every size the
// host hands out is widened to unsigned long long before it is compared.
//
// The host's error call does not return: MATLAB leaves the MEX call from
// inside it. Errors are therefore raised only from mexFunction itself, where
// no object with a destructor is alive; the checks and the guarded solver run
// in helpers that report through plain buffers.
#include "mex.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernels/vectors.h"
#include "solver/solve_path.h"

namespace {

const unsigned long long max_dimension = 2147483647ULL;

const int input_count = 6;
const char *const input_names[input_count] = {"x",       "Y",   "lambda",
                                              "weights", "tol", "max_sweeps"};

// Error text is formatted into a fixed buffer owned by mexFunction.
const std::size_t message_size = 256;

unsigned long long element_count(const mxArray *a) {
    return static_cast<unsigned long long>(mxGetNumberOfElements(a));
}

const char *not_double_reason(const mxArray *a) {
    if (!mxIsDouble(a)) return "not of class double";
    if (mxIsComplex(a)) return "complex";
    if (mxIsSparse(a)) return "sparse";
    return nullptr;
}

// Index of the first element of v[0 .. n-1] that is NaN (or, when
// reject_inf, infinite), or n when there is none.
unsigned long long first_bad(const double *v, unsigned long long n,
                             bool reject_inf) {
    for (unsigned long long i = 0; i < n; ++i) {
        if (std::isnan(v[i]) || (reject_inf && std::isinf(v[i]))) return i;
    }
    return n;
}

const char *bad_kind(double v) { return std::isnan(v) ? "NaN" : "Inf"; }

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
    for (int i = 0; i < input_count; ++i) {
        const char *reason = not_double_reason(prhs[i]);
        if (reason) {
            std::snprintf(message, message_size,
                          "%s must be a real, full double array (got one that "
                          "is %s)",
                          input_names[i], reason);
            return "ploven:notDouble";
        }
    }

    // Only the first two dimensions define the problem; a 3-D Y is read
    // through them, as its data starts with the M x N matrix.
    const mwSize *dims = mxGetDimensions(prhs[1]);
    const unsigned long long rows = static_cast<unsigned long long>(dims[0]);
    const unsigned long long cols = static_cast<unsigned long long>(dims[1]);
    if (rows > max_dimension || cols > max_dimension) {
        std::snprintf(message, message_size,
                      "Y must have at most %llu rows and %llu columns "
                      "(got %llu x %llu)",
                      max_dimension, max_dimension, rows, cols);
        return "ploven:tooLarge";
    }
    const int m = static_cast<int>(rows);
    const int n = static_cast<int>(cols);

    const unsigned long long x_count = element_count(prhs[0]);
    if (x_count < rows) {
        std::snprintf(message, message_size,
                      "x must have at least M = %d elements (got %llu)", m,
                      x_count);
        return "ploven:shortInput";
    }
    const unsigned long long weight_need = m > 1 ? rows - 1 : 0;
    const unsigned long long weight_count = element_count(prhs[3]);
    if (weight_count < weight_need) {
        std::snprintf(message, message_size,
                      "weights must have at least M-1 = %d elements (got %llu)",
                      m - 1, weight_count);
        return "ploven:shortInput";
    }
    const int scalar_inputs[3] = {2, 4, 5};
    for (int i : scalar_inputs) {
        if (element_count(prhs[i]) == 0) {
            std::snprintf(message, message_size,
                          "%s must have at least 1 element (got 0)",
                          input_names[i]);
            return "ploven:shortInput";
        }
    }

    // NaN would otherwise surface as a misleading singular-matrix error. An
    // infinite weight is meaningful (it forbids a change at its position),
    // and so is an infinite lambda; only NaN is refused there.
    const double *x = mxGetPr(prhs[0]);
    unsigned long long at = first_bad(x, rows, true);
    if (at < rows) {
        std::snprintf(message, message_size,
                      "x must be finite (x(%llu) is %s)", at + 1,
                      bad_kind(x[at]));
        return "ploven:nonFinite";
    }
    const double *Y = mxGetPr(prhs[1]);
    const unsigned long long y_read = rows * cols;
    at = first_bad(Y, y_read, true);
    if (at < y_read) {
        std::snprintf(message, message_size,
                      "Y must be finite (Y(%llu,%llu) is %s)", at % rows + 1,
                      at / rows + 1, bad_kind(Y[at]));
        return "ploven:nonFinite";
    }
    const double *weights = mxGetPr(prhs[3]);
    at = first_bad(weights, weight_need, false);
    if (at < weight_need) {
        std::snprintf(message, message_size,
                      "weights must not be NaN (weights(%llu) is NaN)",
                      at + 1);
        return "ploven:nonFinite";
    }
    if (std::isnan(mxGetPr(prhs[2])[0])) {
        std::snprintf(message, message_size,
                      "lambda must not be NaN (lambda(1) is NaN)");
        return "ploven:nonFinite";
    }

    *M = m;
    *N = n;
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

const char *fatal_identifier(const char *message) {
    if (std::strcmp(message, "gaussj: Singular Matrix") == 0)
        return "ploven:singularMatrix";
    if (std::strcmp(message, "Too many iterations in brent") == 0)
        return "ploven:lineSearch";
    if (std::strncmp(message, "allocation failure", 18) == 0)
        return "ploven:outOfMemory";
    return "ploven:fatal";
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
