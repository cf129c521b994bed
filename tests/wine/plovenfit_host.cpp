// SPDX-License-Identifier: BSD-3-Clause
// A stand-in MATLAB for plovenfit_core.mexw64 under Wine: loads the module,
// calls it on a generated regression with two breaks, and compares the fit
// struct's values with the same fit computed here by the core itself (this
// loader is linked with it, for the same platform), to the last bit; then calls that
// must raise the named errors, calls stopped by the host's interrupt query
// in each stage, calls in which each output in turn cannot be allocated
// (the host's MATLAB:nomem), and a valid call after them that still agrees.
// The first fit prints its progress lines through the host.
//
//   plovenfit_host MODULE
//
// Modules are called as MATLAB calls them, errors included (standin_call.h).
#include "mex.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "breakfit/fit_breaks.h"
#include "standin_array.h"
#include "standin_call.h"

namespace {

mxArray *matrix(const std::vector<double> &v, int rows, int cols)
{
    mxArray *a = mxCreateDoubleMatrix(rows, cols, mxREAL);
    if (!v.empty())
        std::memcpy(mxGetPr(a), v.data(), sizeof(double) * v.size());
    return a;
}

// y = 1 + 2 z (rows < 80), -1 + 2 z (80 .. 159), -1 - z (160 ..) plus a
// deterministic noise of amplitude 0.3: changes at observations 81 and 161
// (the estimates may be an observation or two off).
void make_data(int M, std::vector<double> &y, std::vector<double> &X)
{
    y.assign(M, 0.0);
    X.assign(2 * static_cast<std::size_t>(M), 1.0);
    unsigned long long s = 12345;
    auto uniform = [&s]() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
    };
    for (int m = 0; m < M; ++m) {
        const double z = 2.0 * uniform();
        X[m + M] = z;
        const double a = m < 80 ? 1.0 : -1.0, b = m < 160 ? 2.0 : -1.0;
        y[m] = a + b * z + 0.6 * uniform();
    }
}

bool same(const mxArray *a, const std::vector<double> &want, const char *what)
{
    if (!a || a->numel != want.size() ||
        (!want.empty() && std::memcmp(a->pr, want.data(), sizeof(double) * want.size()) != 0)) {
        std::printf("FAIL: %s differs from the core's (%zu values, %zu expected)\n", what,
                    a ? a->numel : 0, want.size());
        return false;
    }
    return true;
}

// Columns from .. from + count - 1 of output a equal want, to the bit.
bool same_columns(const mxArray *a, std::size_t from, std::size_t count,
                  const std::vector<double> &want, const char *what)
{
    const std::size_t rows = a && a->ndim == 2 ? static_cast<std::size_t>(a->dims[0]) : 0;
    if (!a || (from + count) * rows > a->numel || rows * count != want.size() ||
        (!want.empty() &&
         std::memcmp(a->pr + from * rows, want.data(), sizeof(double) * want.size()) != 0)) {
        std::printf("FAIL: %s differs from the core's (%zu values expected)\n", what,
                    want.size());
        return false;
    }
    return true;
}

// The outputs: summary, counts, the 13 parts (changes, intervals, segments,
// table, breaks, alternation, fixed, fcurve, lambdas, path, candidates,
// tests, fitted), warnings.
bool compare(mxArray **out, const break_fit &f, int M)
{
    bool ok = true;
    std::vector<double> changes, rss, fitted(f.fitted);
    for (int c : f.search.changes[f.chosen])
        changes.push_back(c + 1.0);
    for (double r : f.search.rss)
        rss.push_back(std::isinf(r) ? std::nan("") : r);
    std::vector<double> coef;
    for (std::size_t c = 0; c < 2; ++c)
        for (const segment_fit &s : f.segments)
            coef.push_back(s.coefficients[c]);
    std::vector<double> ci;
    for (const change_interval &i : f.intervals)
        ci.push_back(i.lower + 1.0);
    for (const change_interval &i : f.intervals)
        ci.push_back(i.upper + 1.0);
    std::vector<double> positions;
    for (int p : f.f_positions)
        positions.push_back(p + 1.0);
    ok &= same(out[2], changes, "the changes");
    ok &= same_columns(out[3], 0, 2, ci, "the change intervals");
    ok &= same_columns(out[5], 1, 1, rss, "the criterion's RSS");
    ok &= same_columns(out[4], 6, 2, coef, "the coefficients");
    ok &= same_columns(out[14], 0, 1, fitted, "the fitted values");
    ok &= same_columns(out[9], 0, 1, positions, "the F curve's positions");
    // A row of 12 per test.
    if (!out[13] || out[13]->numel != 12 * f.tests.size()) {
        std::printf("FAIL: %zu test values, the core has %zu tests\n",
                    out[13] ? out[13]->numel : 0, f.tests.size());
        ok = false;
    }
    // The summary's entry 6 is the chosen m.
    if (!out[0] || out[0]->pr[6] != static_cast<double>(f.chosen)) {
        std::printf("FAIL: chosen m %g, core %d\n", out[0] ? out[0]->pr[6] : -1.0, f.chosen);
        ok = false;
    }
    std::printf("changes:");
    for (double c : changes)
        std::printf(" %g", c);
    std::printf(" (M = %d)\n", M);
    if (changes.size() != 2 || std::fabs(changes[0] - 81.0) > 2.0 ||
        std::fabs(changes[1] - 161.0) > 2.0) {
        std::printf("FAIL: changes are not those of the data, near 81 and 161\n");
        ok = false;
    }
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: plovenfit_host MODULE\n");
        return 2;
    }
    HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        std::fprintf(stderr, "%s: LoadLibrary failed, error %lu\n", argv[1], GetLastError());
        return 1;
    }
    const mex_function fn = reinterpret_cast<mex_function>(
        reinterpret_cast<void *>(GetProcAddress(module, "mexFunction")));
    if (!fn) {
        std::fprintf(stderr, "%s: no mexFunction export\n", argv[1]);
        return 1;
    }
    const int M = 240;
    std::vector<double> y, X;
    make_data(M, y, X);
    // Display 2: the progress lines go through the host's printing.
    const std::vector<double> options = {0, -1, 0, 0, 0, std::nan(""), 1e-10, 2, 0, -1, 0, 0, 0, 1, 1, 1, 0, 1, 0};
    const mxArray *rhs[5] = {matrix(y, M, 1), matrix(X, M, 2), matrix({}, 0, 0),
                             matrix({}, 0, 0), matrix(options, 1, 19)};
    break_fit_options o;
    const break_fit f = fit_breaks(y.data(), X.data(), M, 2, o);

    bool ok = true;
    mxArray *out[16] = {};
    if (!call_module(fn, 16, out, 5, rhs)) {
        std::printf("FAIL: the fit raised %s: %s\n", error_id, error_message);
        return 1;
    }
    ok &= compare(out, f, M);

    // Errors, each with its identifier; the module stays in working order.
    const std::vector<double> big = {1000, -1, 0, 0, 0, std::nan(""), 1e-10, 0, 0, -1, 0, 0, 0, 1, 1, 1, 0, 1, 0};
    const mxArray *large_h[5] = {rhs[0], rhs[1], rhs[2], rhs[3], matrix(big, 1, 19)};
    // MinSegment 3e9 once became the default in silence.
    const std::vector<double> huge = {3e9, -1, 0, 0, 0, std::nan(""), 1e-10, 0, 0, -1, 0, 0, 0, 1, 1, 1, 0, 1, 0};
    const mxArray *huge_h[5] = {rhs[0], rhs[1], rhs[2], rhs[3], matrix(huge, 1, 19)};
    const mxArray *short_y[5] = {matrix(std::vector<double>(y.begin(), y.end() - 1), M - 1, 1),
                                 rhs[1], rhs[2], rhs[3], rhs[4]};
    struct error_case {
        const char *id;
        int nrhs;
        const mxArray **rhs;
    };
    const error_case cases[] = {{"ploven:nargin", 4, rhs},
                                {"ploven:sizeMismatch", 5, short_y},
                                {"ploven:minSegment", 5, large_h},
                                {"ploven:badValue", 5, huge_h}};
    for (const error_case &c : cases) {
        mxArray *none[16] = {};
        if (call_module(fn, 1, none, c.nrhs, c.rhs) || std::strcmp(error_id, c.id) != 0) {
            std::printf("FAIL: expected %s, got \"%s\"\n", c.id, error_id);
            ok = false;
        } else {
            std::printf("%s: %s\n", error_id, error_message);
        }
    }
    // With the host's interrupt query (the stand-in libut.dll, loaded now):
    // Ctrl-C pending at once, or after some queries (inside the path and
    // the search), ends the call with ploven:interrupted and clears it.
    typedef void (*arm_fn)(long long);
    typedef bool (*pending_fn)();
    HMODULE ut = LoadLibraryA("libut.dll");
    FARPROC arm_p = ut ? GetProcAddress(ut, "ploven_standin_interrupt_after") : nullptr;
    FARPROC pending_p = ut ? GetProcAddress(ut, "utIsInterruptPending") : nullptr;
    if (!arm_p || !pending_p) {
        std::printf("FAIL: libut.dll: the stand-in interrupt query is missing\n");
        return 1;
    }
    const arm_fn arm = reinterpret_cast<arm_fn>(reinterpret_cast<void *>(arm_p));
    const pending_fn pending = reinterpret_cast<pending_fn>(reinterpret_cast<void *>(pending_p));
    const std::vector<double> quiet = {0, -1, 0, 0, 0, std::nan(""), 1e-10, 0, 0, -1, 0, 0, 0, 1, 1, 1, 0, 1, 0};
    const std::vector<double> all = {0, -1, 0, 1, 0, std::nan(""), 1e-10, 0, 0, -1, 0, 0, 0, 1, 1, 1, 0, 1, 0};
    // Candidates 2, the screened search: its path is what the second case stops.
    const std::vector<double> screened = {0, -1, 0, 2, 0, std::nan(""), 1e-10, 0, 0, -1, 0, 0, 0, 1, 1, 1, 0, 1, 0};
    const mxArray *default_rhs[5] = {rhs[0], rhs[1], rhs[2], rhs[3], matrix(quiet, 1, 19)};
    const mxArray *all_rhs[5] = {rhs[0], rhs[1], rhs[2], rhs[3], matrix(all, 1, 19)};
    const mxArray *screened_rhs[5] = {rhs[0], rhs[1], rhs[2], rhs[3], matrix(screened, 1, 19)};
    struct stop_case {
        const char *stage;
        long long after;
        const mxArray **rhs;
    };
    const stop_case stops[] = {{"before the fit", 0, default_rhs},
                               {"in the path", 30, screened_rhs},
                               // a query a block of rows: seven at M = 240
                               {"in the full search", 3, all_rhs}};
    for (const stop_case &c : stops) {
        arm(c.after);
        mxArray *none[16] = {};
        const bool returned = call_module(fn, 16, none, 5, c.rhs);
        const bool interrupted = !returned && std::strcmp(error_id, "ploven:interrupted") == 0;
        std::printf("interrupt %s (after %lld queries): %s\n", c.stage, c.after,
                    returned ? "returned" : error_id);
        if (!interrupted || pending()) {
            std::printf("FAIL: expected ploven:interrupted and a cleared interrupt\n");
            ok = false;
        }
    }
    arm(-1);
    // Every output is one array; the fit after each failed one still agrees.
    long long made = 0;
    for (; made < 64; ++made) {
        mxArray *none[16] = {};
        fail_allocation_after(made);
        const bool returned = call_module(fn, 16, none, 5, default_rhs);
        fail_allocation_after(-1);
        if (returned)
            break;
        if (std::strcmp(error_id, "MATLAB:nomem") != 0) {
            std::printf("FAIL: allocation %lld: %s: %s (expected MATLAB:nomem)\n", made + 1,
                        error_id, error_message);
            ok = false;
        }
        mxArray *after[16] = {};
        if (!call_module(fn, 16, after, 5, default_rhs) || !compare(after, f, M)) {
            std::printf("FAIL: the fit after failed allocation %lld\n", made + 1);
            ok = false;
        }
    }
    std::printf("the 16 outputs make %lld arrays; each failing ended the call with "
                "MATLAB:nomem\n", made);
    if (made != 16) {
        std::printf("FAIL: expected 16 arrays\n");
        ok = false;
    }
    mxArray *again[16] = {};
    if (!call_module(fn, 16, again, 5, default_rhs) || !compare(again, f, M)) {
        std::printf("FAIL: the fit after the errors and interrupts\n");
        ok = false;
    }
    std::printf(ok ? "plovenfit_core.mexw64 agrees with the core\n" : "FAILED\n");
    return ok ? 0 : 1;
}
