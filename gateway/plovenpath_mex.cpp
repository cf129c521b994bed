// SPDX-License-Identifier: BSD-3-Clause
// The MEX gateway: [B, info] = plovenpath(y, X, Name, Value, ...).
//
// Checks the inputs and options, runs the exact working-set fits (one
// lambda or a warm-started path) with the host's Ctrl-C as the stop query,
// and hands back B (M x N, M x N x L, or the path's non-zero rows) and info.
//
// The host's error call does not return (MATLAB leaves the MEX call from
// inside it, and so may an output it cannot allocate), by a jump that skips
// this module's frames or by unwinding them with an exception of its own, so
// nothing with a destructor may be alive on the stack then. The fits'
// results therefore live in one file-scope holder, released at the end of
// the call or, after an error from the host, at the start of the next one;
// the catches of the core's exceptions enclose no host call that may leave.
#include "mex.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "gateway/host_stop.h"
#include "gateway/mex_checks.h"
#include "working_set/working_set.h"

namespace {

enum class display { off, iter };
enum class output { full, rows };

struct call {
    int M = 0, N = 0;
    const double *y = nullptr, *X = nullptr;
    std::vector<double> weights, lambdas;
    bool default_lambdas = true;
    double lambda_top = 0.0;
    double tol = 1e-10;
    display show = display::off;
    output form = output::full;
    path_rows rows;
    fit_status status = fit_status::certified;
    double seconds = 0.0;
};

std::unique_ptr<call> current;

const char *const option_names = "Lambda, Weights, Tol, Display or Output";

bool same_name(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// The text of a char row vector, or false when a is not one that fits.
bool text_of(const mxArray *a, char *text, std::size_t size) {
    if (!mxIsChar(a) || element_count(a) >= size) return false;
    return mxGetString(a, text, static_cast<mwSize>(size)) == 0;
}

const char *check_choice(const mxArray *a, const char *name, const char *one,
                         const char *two, int *which, char *message) {
    char text[32];
    if (text_of(a, text, sizeof text)) {
        if (same_name(text, one)) {
            *which = 0;
            return nullptr;
        }
        if (same_name(text, two)) {
            *which = 1;
            return nullptr;
        }
    }
    std::snprintf(message, message_size, "%s must be '%s' or '%s'", name, one, two);
    return "ploven:badOption";
}

const char *check_options(int nrhs, const mxArray *prhs[], call &c, char *message) {
    const char *id = nullptr;
    bool have_weights = false;
    for (int i = 2; i < nrhs; i += 2) {
        char name[32];
        if (!text_of(prhs[i], name, sizeof name)) {
            std::snprintf(message, message_size,
                          "option name %d must be a character row (one of %s)", (i - 2) / 2 + 1,
                          option_names);
            return "ploven:badOption";
        }
        const mxArray *v = prhs[i + 1];
        if (same_name(name, "Lambda")) {
            if ((id = check_real_double(v, "Lambda", message)) ||
                (id = check_min_elements(v, "Lambda", 1, nullptr, message)) ||
                (id = check_finite(mxGetPr(v), element_count(v), "Lambda", message)))
                return id;
            const double *p = mxGetPr(v);
            c.lambdas.assign(p, p + element_count(v));
            for (std::size_t l = 0; l < c.lambdas.size(); ++l) {
                if (c.lambdas[l] < 0.0) {
                    std::snprintf(message, message_size,
                                  "Lambda must be >= 0 (Lambda(%zu) is %g)", l + 1, c.lambdas[l]);
                    return "ploven:badValue";
                }
            }
            c.default_lambdas = false;
        } else if (same_name(name, "Weights")) {
            const unsigned long long need = c.M > 1 ? static_cast<unsigned long long>(c.M) - 1 : 0;
            if ((id = check_real_double(v, "Weights", message)) ||
                (id = check_min_elements(v, "Weights", need, "M-1", message)))
                return id;
            if (element_count(v) != need) {
                std::snprintf(message, message_size,
                              "Weights must have exactly M-1 = %llu elements (got %llu)", need,
                              element_count(v));
                return "ploven:sizeMismatch";
            }
            if ((id = check_not_nan(mxGetPr(v), need, "Weights", message)))
                return id;
            const double *p = mxGetPr(v);
            c.weights.assign(p, p + need);
            for (std::size_t j = 0; j < c.weights.size(); ++j) {
                if (c.weights[j] < 0.0) {
                    std::snprintf(message, message_size,
                                  "Weights must be >= 0 (Weights(%zu) is %g)", j + 1, c.weights[j]);
                    return "ploven:badValue";
                }
            }
            have_weights = true;
        } else if (same_name(name, "Tol")) {
            if ((id = check_real_double(v, "Tol", message))) return id;
            if (element_count(v) != 1 || !(mxGetPr(v)[0] > 0.0) || !std::isfinite(mxGetPr(v)[0])) {
                std::snprintf(message, message_size, "Tol must be a positive finite scalar");
                return "ploven:badValue";
            }
            c.tol = mxGetPr(v)[0];
        } else if (same_name(name, "Display")) {
            int which = 0;
            if ((id = check_choice(v, "Display", "off", "iter", &which, message))) return id;
            c.show = which == 0 ? display::off : display::iter;
        } else if (same_name(name, "Output")) {
            int which = 0;
            if ((id = check_choice(v, "Output", "full", "rows", &which, message))) return id;
            c.form = which == 0 ? output::full : output::rows;
        } else {
            std::snprintf(message, message_size, "unknown option '%s' (expected %s)", name,
                          option_names);
            return "ploven:badOption";
        }
    }
    if (!have_weights) {
        // The spread of c_j under no change grows like sqrt(j (M - j) / M):
        // these weights keep every position's threshold level with it.
        c.weights.assign(c.M > 1 ? c.M - 1 : 0, 0.0);
        for (int j = 1; j < c.M; ++j)
            c.weights[j - 1] = std::sqrt(static_cast<double>(c.M) /
                                         (static_cast<double>(j) * (c.M - j)));
    }
    return nullptr;
}

const char *check_inputs(int nlhs, int nrhs, const mxArray *prhs[], call &c, char *message) {
    if (nrhs < 2 || nrhs % 2 != 0) {
        std::snprintf(message, message_size,
                      "expected y, X and name-value pairs, got %d input%s", nrhs,
                      nrhs == 1 ? "" : "s");
        return "ploven:nargin";
    }
    if (nlhs > 2) {
        std::snprintf(message, message_size,
                      "returns at most two outputs (B, info), %d were requested", nlhs);
        return "ploven:nargout";
    }
    const char *id = nullptr;
    if ((id = check_real_double(prhs[0], "y", message)) ||
        (id = check_real_double(prhs[1], "X", message)))
        return id;
    unsigned long long rows = 0, cols = 0;
    if ((id = check_matrix_size(prhs[1], "X", &rows, &cols, message)) ||
        (id = check_min_elements(prhs[1], "X", rows * cols, "M*N", message)))
        return id;
    // More elements than M*N: a third dimension, which the fit would not read.
    if (element_count(prhs[1]) != rows * cols) {
        std::snprintf(message, message_size,
                      "X must be an M x N matrix (got %llu elements for %llu x %llu)",
                      element_count(prhs[1]), rows, cols);
        return "ploven:sizeMismatch";
    }
    if (element_count(prhs[0]) != rows) {
        std::snprintf(message, message_size,
                      "y must have one element per row of X (M = %llu), got %llu", rows,
                      element_count(prhs[0]));
        return "ploven:sizeMismatch";
    }
    if ((id = check_finite(mxGetPr(prhs[0]), rows, "y", message)) ||
        (id = check_finite_matrix(mxGetPr(prhs[1]), rows, cols, "X", message)))
        return id;
    c.M = static_cast<int>(rows);
    c.N = static_cast<int>(cols);
    c.y = mxGetPr(prhs[0]);
    c.X = mxGetPr(prhs[1]);
    return check_options(nrhs, prhs, c, message);
}

void print_step(void *context, int l, int count, const fit_info &info) {
    (void)context;
    mexPrintf("plovenpath %3d/%d  lambda %-11.5g %6d changes  gap %9.2e  kkt %9.2e  %8.3f s%s\n",
              l + 1, count, info.lambda, info.changes, info.relative_gap, info.kkt, info.seconds,
              info.status == fit_status::certified ? "" : "  (not certified)");
}

// Runs every fit. Returns the status of the path; an allocation failure of
// the gateway's own reads as out_of_memory. The only host call inside is the
// progress line's mexPrintf, which returns in both hosts, so the catch never
// meets the host's own exception (Octave's derive from std::exception).
fit_status run(call &c) {
    const auto start = std::chrono::steady_clock::now();
    try {
        if (!lambda_max(c.y, c.X, c.M, c.N, c.weights.data(), &c.lambda_top))
            return fit_status::out_of_memory;
        if (c.default_lambdas)
            c.lambdas = c.lambda_top > 0.0 ? lambda_grid(c.lambda_top, 50, 1e-3)
                                            : std::vector<double>(1, 0.0);
        fit_options options;
        options.tol = c.tol;
        options.stop = host_stop_query();
        path_progress progress;
        if (c.show == display::iter) progress.step = print_step;
        c.status = exact_path(c.y, c.X, c.M, c.N, c.weights.data(), c.lambdas.data(),
                              static_cast<int>(c.lambdas.size()), options, progress, &c.rows);
    } catch (const std::exception &) {  // bad_alloc, or a length beyond any allocation
        c.status = fit_status::out_of_memory;
    }
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return c.status;
}

// Every B must be finite: finite inputs can still overflow in a fit.
const char *check_rows_finite(const call &c, char *message) {
    const path_rows &r = c.rows;
    for (double v : r.start)
        if (!std::isfinite(v)) goto bad;
    for (double v : r.jump)
        if (!std::isfinite(v)) goto bad;
    return nullptr;
bad:
    std::snprintf(message, message_size,
                  "B is not finite: the fit overflowed or underflowed; rescale y and X");
    return "ploven:nonFiniteResult";
}

mxArray *column(const std::vector<double> &v) {
    mxArray *a = mxCreateDoubleMatrix(static_cast<mwSize>(v.size()), 1, mxREAL);
    if (!v.empty()) std::memcpy(mxGetPr(a), v.data(), v.size() * sizeof(double));
    return a;
}

// Written straight into the host's array: no vector of ours may be alive
// when the host cannot allocate it and leaves.
template <class F>
mxArray *per_lambda(const call &c, F field) {
    const std::vector<fit_info> &info = c.rows.info;
    mxArray *a = mxCreateDoubleMatrix(static_cast<mwSize>(info.size()), 1, mxREAL);
    double *p = mxGetPr(a);
    for (std::size_t l = 0; l < info.size(); ++l) p[l] = field(info[l]);
    return a;
}

mxArray *make_info(const call &c) {
    const char *fields[] = {"lambda",       "changes", "objective",    "gap",
                            "relative_gap", "kkt",     "certified",    "newton_steps",
                            "scans",        "step_seconds", "lambda_max", "seconds"};
    const int count = sizeof fields / sizeof fields[0];
    mxArray *info = mxCreateStructMatrix(1, 1, count, fields);
    mxSetField(info, 0, "lambda", column(c.rows.lambdas));
    mxSetField(info, 0, "changes", per_lambda(c, [](const fit_info &i) { return double(i.changes); }));
    mxSetField(info, 0, "objective", per_lambda(c, [](const fit_info &i) { return i.objective; }));
    mxSetField(info, 0, "gap", per_lambda(c, [](const fit_info &i) { return i.gap; }));
    mxSetField(info, 0, "relative_gap", per_lambda(c, [](const fit_info &i) { return i.relative_gap; }));
    mxSetField(info, 0, "kkt", per_lambda(c, [](const fit_info &i) { return i.kkt; }));
    mxSetField(info, 0, "certified", per_lambda(c, [](const fit_info &i) {
                   return i.status == fit_status::certified ? 1.0 : 0.0;
               }));
    mxSetField(info, 0, "newton_steps", per_lambda(c, [](const fit_info &i) { return double(i.newton_steps); }));
    mxSetField(info, 0, "scans", per_lambda(c, [](const fit_info &i) { return double(i.scans); }));
    mxSetField(info, 0, "step_seconds", per_lambda(c, [](const fit_info &i) { return i.seconds; }));
    mxSetField(info, 0, "lambda_max", mxCreateDoubleScalar(c.lambda_top));
    mxSetField(info, 0, "seconds", mxCreateDoubleScalar(c.seconds));
    return info;
}

// B as M x N (one lambda) or M x N x L.
mxArray *make_full(const call &c) {
    const std::size_t L = c.rows.lambdas.size();
    const std::size_t slice = static_cast<std::size_t>(c.M) * c.N;
    mxArray *B;
    if (L == 1) {
        B = mxCreateDoubleMatrix(static_cast<mwSize>(c.M), static_cast<mwSize>(c.N), mxREAL);
    } else {
        const mwSize dims[3] = {static_cast<mwSize>(c.M), static_cast<mwSize>(c.N),
                                static_cast<mwSize>(L)};
        B = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
    }
    double *p = mxGetPr(B);
    for (std::size_t l = 0; l < L && slice > 0; ++l) expand_rows(c.rows, l, p + l * slice);
    return B;
}

// B as the path's rows: start (L x N), and one row per change of every fit:
// fit (its lambda's index), row (of B, from 2) and jump (K x N).
mxArray *make_rows(const call &c) {
    const path_rows &r = c.rows;
    const std::size_t L = r.lambdas.size(), K = r.position.size(), N = c.N;
    const char *fields[] = {"lambda", "start", "fit", "row", "jump"};
    mxArray *B = mxCreateStructMatrix(1, 1, 5, fields);
    mxSetField(B, 0, "lambda", column(r.lambdas));
    mxArray *start = mxCreateDoubleMatrix(static_cast<mwSize>(L), static_cast<mwSize>(N), mxREAL);
    for (std::size_t l = 0; l < L; ++l)
        for (std::size_t k = 0; k < N; ++k) mxGetPr(start)[l + L * k] = r.start[l * N + k];
    mxSetField(B, 0, "start", start);
    mxArray *fit = mxCreateDoubleMatrix(static_cast<mwSize>(K), 1, mxREAL);
    mxArray *row = mxCreateDoubleMatrix(static_cast<mwSize>(K), 1, mxREAL);
    mxArray *jump = mxCreateDoubleMatrix(static_cast<mwSize>(K), static_cast<mwSize>(N), mxREAL);
    for (std::size_t l = 0; l < L; ++l)
        for (std::size_t e = r.offset[l]; e < r.offset[l + 1]; ++e) {
            mxGetPr(fit)[e] = static_cast<double>(l + 1);
            mxGetPr(row)[e] = static_cast<double>(r.position[e] + 1);
            for (std::size_t k = 0; k < N; ++k) mxGetPr(jump)[e + K * k] = r.jump[e * N + k];
        }
    mxSetField(B, 0, "fit", fit);
    mxSetField(B, 0, "row", row);
    mxSetField(B, 0, "jump", jump);
    return B;
}

// The outputs; false (message set) when a full B would not fit the host's
// sizes.
bool outputs_fit(const call &c, char *message) {
    if (c.form == output::rows) return true;
    const unsigned long long L = c.rows.lambdas.size();
    if (L > max_dimension) {
        std::snprintf(message, message_size, "too many lambdas for a full B; use 'Output', 'rows'");
        return false;
    }
    return true;
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    char message[message_size];
    // Whatever a call that the host left from inside an error held.
    current.reset();
    current.reset(new (std::nothrow) call);
    if (!current) {
        mexErrMsgIdAndTxt("ploven:outOfMemory", "no memory for the call");
        return;
    }
    const char *id = nullptr;
    // The checks read the inputs through accessors that never leave.
    try {
        id = check_inputs(nlhs, nrhs, prhs, *current, message);
    } catch (const std::exception &) {  // bad_alloc, or a length beyond any allocation
        std::snprintf(message, message_size, "no memory for the weights or lambdas");
        id = "ploven:outOfMemory";
    }
    if (id) {
        current.reset();
        mexErrMsgIdAndTxt(id, "%s", message);
        return;
    }
    switch (run(*current)) {
    case fit_status::stopped:
        current.reset();
        host_stop_acknowledge();
        mexErrMsgIdAndTxt("ploven:interrupted",
                          "interrupted by the user (Ctrl-C); nothing is returned");
        return;
    case fit_status::out_of_memory:
        current.reset();
        mexErrMsgIdAndTxt("ploven:outOfMemory", "the fit could not allocate its workspace");
        return;
    case fit_status::singular: {
        const int row = current->rows.failed.singular_row + 1;
        const double lambda = current->rows.failed.lambda;
        current.reset();
        mexErrMsgIdAndTxt("ploven:singularMatrix",
                          "the segment starting at observation %d cannot be "
                          "factored at lambda %g, even with a ridge: the squares of y or X "
                          "overflow; rescale y and the columns of X to values near 1",
                          row, lambda);
        return;
    }
    case fit_status::non_finite:
        current.reset();
        mexErrMsgIdAndTxt("ploven:nonFiniteResult",
                          "a fit has an objective or gap that is not finite (the squares "
                          "of y or X overflow); rescale y and the columns of X to values "
                          "near 1");
        return;
    default:
        break;
    }
    if ((id = check_rows_finite(*current, message))) {
        current.reset();
        mexErrMsgIdAndTxt(id, "%s", message);
        return;
    }
    if (!outputs_fit(*current, message)) {
        current.reset();
        mexErrMsgIdAndTxt("ploven:tooLarge", "%s", message);
        return;
    }
    plhs[0] = current->form == output::rows ? make_rows(*current) : make_full(*current);
    if (nlhs == 2) plhs[1] = make_info(*current);
    const bool certified = current->status == fit_status::certified;
    double worst = 0.0;
    for (const fit_info &i : current->rows.info) worst = std::max(worst, i.relative_gap);
    const double tol = current->tol;
    current.reset();
    if (!certified)
        mexWarnMsgIdAndTxt("ploven:notCertified",
                           "not every fit reached the tolerance %g: the largest relative gap "
                           "bound is %g (see info.certified)",
                           tol, worst);
}
