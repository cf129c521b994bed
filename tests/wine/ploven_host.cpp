// SPDX-License-Identifier: BSD-3-Clause
// A stand-in MATLAB for ploven.mexw64 under Wine: loads the module with
// LoadLibrary, finds mexFunction, builds the six inputs from a golden fixture
// and writes the output matrix to a file, byte for byte.
//
//   ploven_host MODULE run OUTDIR FIXTURE...
//       each fixture's B goes to OUTDIR/<fixture name>.B
//   ploven_host MODULE errors FIXTURE OUT
//       calls that must end in the named errors, then FIXTURE's call, whose
//       B goes to OUT: the host is still in working order after them
//   ploven_host MODULE interrupt FIXTURE OUT
//       loads the stand-in libut.dll, the host's interrupt query: FIXTURE's
//       fit with an interrupt pending at once and after some queries ends
//       in ploven:interrupted, then [B, info] of an uninterrupted call, B
//       to OUT. The other modes never load libut.dll: a host without the
//       query, where the module must load and fit all the same.
//   ploven_host MODULE outputs FIXTURE OUT
//       [B, info] of FIXTURE with the host's n-th array allocation failing,
//       for n = 1, 2, ... until the call needs no more: each ends in the
//       host's MATLAB:nomem; then the call that succeeded, B to OUT
//   ploven_host PROBE probe
//       the exit itself (unwind_probe.cpp): the probe's destructors ran in
//       both of its frames after the unwinding exit, none after a longjmp
//   ploven_host MODULE load
//       loads MODULE (any of the toolbox's) and finds its mexFunction
//
// Modules are called as MATLAB calls them, errors included (standin_call.h).
#include "mex.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "standin_array.h"
#include "standin_call.h"

namespace {

mxArray *column(const double *values, int n)
{
    mxArray *a = mxCreateDoubleMatrix(n, 1, mxREAL);
    if (n > 0) std::memcpy(mxGetPr(a), values, sizeof(double) * n);
    return a;
}

mxArray *scalar(double v) { return column(&v, 1); }

struct fixture {
    int M = 0, N = 0;
    double lambda = 0, tol = 0, max_sweeps = 0;
    std::vector<double> x, Y, weights, B;
};

bool read_fixture(const char *path, fixture &f)
{
    std::FILE *in = std::fopen(path, "rb");
    if (!in) {
        std::fprintf(stderr, "%s: cannot open\n", path);
        return false;
    }
    std::vector<double> v;
    double d;
    while (std::fread(&d, sizeof d, 1, in) == 1) v.push_back(d);
    std::fclose(in);
    if (v.size() < 5) {
        std::fprintf(stderr, "%s: shorter than its header\n", path);
        return false;
    }
    const double M = v[0], N = v[1];
    if (!(M >= 0 && N >= 0 && M <= 1e6 && N <= 1e4 && M == std::floor(M) &&
          N == std::floor(N))) {
        std::fprintf(stderr, "%s: bad sizes %g x %g\n", path, M, N);
        return false;
    }
    f.M = static_cast<int>(M);
    f.N = static_cast<int>(N);
    const std::size_t m = f.M, mn = m * f.N, w = m > 0 ? m - 1 : 0;
    if (v.size() != 5 + m + mn + w + mn) {
        std::fprintf(stderr, "%s: %zu values, %zu expected for %d x %d\n", path,
                     v.size(), 5 + m + mn + w + mn, f.M, f.N);
        return false;
    }
    f.lambda = v[2];
    f.tol = v[3];
    f.max_sweeps = v[4];
    auto at = v.begin() + 5;
    f.x.assign(at, at + m);
    at += m;
    f.Y.assign(at, at + mn);
    at += mn;
    f.weights.assign(at, at + w);
    at += w;
    f.B.assign(at, at + mn);
    return true;
}

struct inputs {
    const mxArray *rhs[6];
};

inputs make_inputs(const fixture &f)
{
    mxArray *Y = mxCreateDoubleMatrix(f.M, f.N, mxREAL);
    if (!f.Y.empty()) std::memcpy(mxGetPr(Y), f.Y.data(), sizeof(double) * f.Y.size());
    return {{column(f.x.data(), f.M), Y, scalar(f.lambda),
             column(f.weights.data(), static_cast<int>(f.weights.size())),
             scalar(f.tol), scalar(f.max_sweeps)}};
}

// The module's output for a fixture, written to out. False, with the reason
// on stderr, when the call failed or B has the wrong shape.
bool run_fixture(mex_function fn, const char *path, const std::string &out)
{
    fixture f;
    if (!read_fixture(path, f)) return false;
    inputs in = make_inputs(f);
    mxArray *plhs[1] = {nullptr};
    if (!call_module(fn, 1, plhs, 6, in.rhs)) {
        std::fprintf(stderr, "%s: error %s: %s\n", path, error_id, error_message);
        return false;
    }
    const mxArray *B = plhs[0];
    if (!B || B->dims[0] != f.M || B->dims[1] != f.N || B->is_complex) {
        std::fprintf(stderr, "%s: output is not a real %d x %d matrix\n", path, f.M,
                     f.N);
        return false;
    }
    std::FILE *o = std::fopen(out.c_str(), "wb");
    if (!o) {
        std::fprintf(stderr, "%s: cannot write\n", out.c_str());
        return false;
    }
    const bool ok = B->numel == 0 || std::fwrite(B->pr, sizeof(double), B->numel, o) == B->numel;
    return std::fclose(o) == 0 && ok;
}

std::string base_name(const char *path)
{
    std::string s(path);
    const std::size_t slash = s.find_last_of("/\\");
    if (slash != std::string::npos) s.erase(0, slash + 1);
    const std::size_t dot = s.rfind('.');
    if (dot != std::string::npos) s.erase(dot);
    return s;
}

// A small problem of its own for the error cases: 4 observations, 2
// regressors, sound unless a case spoils it.
fixture small_problem()
{
    fixture f;
    f.M = 4;
    f.N = 2;
    f.lambda = 1.0;
    f.tol = 1e-8;
    f.max_sweeps = 100;
    f.x = {1.0, 2.0, 0.5, 3.0};
    f.Y = {1.0, 1.0, 1.0, 1.0, 0.5, -1.0, 2.0, 0.25};
    f.weights = {1.0, 1.0, 1.0};
    return f;
}

enum class spoil {
    five_inputs,
    three_outputs,
    complex_lambda,
    nan_in_x,
    no_elements,
    zero_column,
    overflow
};

struct error_case {
    const char *name;
    spoil what;
    const char *id;
    const char *message_part; // must appear in the message
};

const error_case error_cases[] = {
    {"five inputs", spoil::five_inputs, "ploven:nargin", "got 5"},
    {"complex lambda", spoil::complex_lambda, "ploven:notDouble", "lambda"},
    {"three outputs", spoil::three_outputs, "ploven:nargout", "3 were requested"},
    {"NaN in x", spoil::nan_in_x, "ploven:nonFinite", "x(3)"},
    // A 4 x 2 x 0 array: its dimensions promise 8 elements it does not have.
    {"Y with no element", spoil::no_elements, "ploven:shortInput",
     "Y must have at least M*N = 8 elements (got 0)"},
    // A fatal condition of the solver, raised after its report on stderr.
    {"zero column of Y", spoil::zero_column, "ploven:singularMatrix",
     "gaussj: Singular Matrix"},
    {"overflowing Y", spoil::overflow, "ploven:nonFiniteResult", "B(1,1) is NaN"},
};

bool run_error_case(mex_function fn, const error_case &c)
{
    fixture f = small_problem();
    if (c.what == spoil::nan_in_x) f.x[2] = std::nan("");
    if (c.what == spoil::zero_column)
        for (int m = 0; m < f.M; ++m) f.Y[m + f.M * 1] = 0.0;
    if (c.what == spoil::overflow) {
        // Finite and accepted, but its squares overflow inside the fit.
        f.N = 1;
        f.x = {1.0, 2.0, 3.0, 4.0};
        f.Y.assign(4, 1e160);
    }
    inputs in = make_inputs(f);
    if (c.what == spoil::complex_lambda)
        const_cast<mxArray *>(in.rhs[2])->is_complex = true;
    if (c.what == spoil::no_elements) {
        mxArray *Y = const_cast<mxArray *>(in.rhs[1]);
        Y->numel = 0;
        Y->pr = nullptr;
    }
    const int nrhs = c.what == spoil::five_inputs ? 5 : 6;
    const int nlhs = c.what == spoil::three_outputs ? 3 : 1;

    mxArray *plhs[3] = {nullptr, nullptr, nullptr};
    return expect_error(fn, nlhs, plhs, nrhs, in.rhs, c.name, c.id, c.message_part);
}

typedef void (*arm_fn)(long long after);
typedef bool (*pending_fn)();

// The second output of a converged fit: every field, in order, of the
// expected kind.
bool check_info(const mxArray *info)
{
    const char *const names[] = {"sweeps", "converged", "change",
                                 "line_searches", "kkt", "seconds"};
    if (!info || info->nfields != 6 || info->numel != 1) {
        std::printf("info is not a 1 x 1 struct with 6 fields\n");
        return false;
    }
    for (int k = 0; k < 6; ++k) {
        if (std::strcmp(info->field_names[k], names[k]) != 0 || !info->fields[k]) {
            std::printf("info field %d is not %s\n", k + 1, names[k]);
            return false;
        }
    }
    const mxArray *converged = field(info, "converged");
    const double sweeps = field(info, "sweeps")->pr[0];
    const double kkt = field(info, "kkt")->pr[0];
    std::printf("info: sweeps %.0f, converged %d, kkt %.3g\n", sweeps,
                converged->is_logical && converged->logical_value, kkt);
    return converged->is_logical && converged->logical_value && sweeps >= 1 &&
           kkt >= 0 && kkt < 1e-6;
}

bool run_interrupts(mex_function fn, const char *path, const std::string &out)
{
    HMODULE ut = LoadLibraryA("libut.dll");
    FARPROC arm_p = ut ? GetProcAddress(ut, "ploven_standin_interrupt_after") : nullptr;
    FARPROC pending_p = ut ? GetProcAddress(ut, "utIsInterruptPending") : nullptr;
    if (!arm_p || !pending_p) {
        std::fprintf(stderr, "libut.dll: the stand-in interrupt query is missing\n");
        return false;
    }
    arm_fn arm = reinterpret_cast<arm_fn>(reinterpret_cast<void *>(arm_p));
    pending_fn pending = reinterpret_cast<pending_fn>(reinterpret_cast<void *>(pending_p));
    fixture f;
    if (!read_fixture(path, f)) return false;

    bool ok = true;
    // Pending before the fit, and pending after 50 queries: some sweeps in.
    for (long long after : {0LL, 50LL}) {
        arm(after);
        inputs in = make_inputs(f);
        mxArray *plhs[1] = {nullptr};
        const bool returned = call_module(fn, 1, plhs, 6, in.rhs);
        const bool interrupted =
            !returned && std::strcmp(error_id, "ploven:interrupted") == 0;
        // The module clears the interrupt it acted on.
        const bool cleared = !pending();
        std::printf("interrupt after %lld queries: %s%s%s\n", after,
                    returned ? "returned" : error_id, returned ? "" : ": ",
                    returned ? "" : error_message);
        if (!interrupted || !cleared) {
            std::printf("expected ploven:interrupted and a cleared interrupt\n");
            ok = false;
        }
    }
    arm(-1);
    inputs in = make_inputs(f);
    mxArray *plhs[2] = {nullptr, nullptr};
    if (!call_module(fn, 2, plhs, 6, in.rhs)) {
        std::printf("[B, info]: error %s: %s\n", error_id, error_message);
        return false;
    }
    ok = check_info(plhs[1]) && ok;
    std::FILE *o = std::fopen(out.c_str(), "wb");
    const mxArray *B = plhs[0];
    const bool written = o && std::fwrite(B->pr, sizeof(double), B->numel, o) == B->numel;
    return (o ? std::fclose(o) == 0 : false) && written && ok;
}

// Every array the module makes may be the one the host cannot allocate:
// each such call must end in the host's own error, and the one that
// succeeds must still give B bit for bit.
bool run_allocation_failures(mex_function fn, const char *path, const std::string &out)
{
    fixture f;
    if (!read_fixture(path, f)) return false;
    bool ok = true;
    for (long long n = 0; n < 64; ++n) {
        inputs in = make_inputs(f);
        mxArray *plhs[2] = {nullptr, nullptr};
        fail_allocation_after(n);
        const bool returned = call_module(fn, 2, plhs, 6, in.rhs);
        fail_allocation_after(-1);
        if (!returned) {
            const bool nomem = std::strcmp(error_id, "MATLAB:nomem") == 0;
            std::printf("allocation %lld fails: %s%s\n", n + 1, error_id,
                        nomem ? "" : " (expected MATLAB:nomem)");
            ok = ok && nomem;
            continue;
        }
        // B and info's struct and its six fields.
        std::printf("[B, info] makes %lld arrays\n", n);
        if (n != 8) {
            std::printf("expected 8 arrays\n");
            ok = false;
        }
        ok = check_info(plhs[1]) && ok;
        std::FILE *o = std::fopen(out.c_str(), "wb");
        const mxArray *B = plhs[0];
        const bool written = o && std::fwrite(B->pr, sizeof(double), B->numel, o) == B->numel;
        return (o ? std::fclose(o) == 0 : false) && written && ok;
    }
    std::printf("[B, info] never returned\n");
    return false;
}

bool run_probe(mex_function fn)
{
    bool ok = true;
    const char *const expected_id[2] = {"probe:leave", "MATLAB:nomem"};
    const double expected_count = unwinding_exit() ? 2.0 : 0.0;
    for (int how = 0; how < 2; ++how) {
        const mxArray *rhs[2] = {scalar(0.0), scalar(how)};
        mxArray *plhs[1] = {nullptr};
        if (how == 1) fail_allocation_after(0);
        const bool returned = call_module(fn, 0, plhs, 2, rhs);
        fail_allocation_after(-1);
        const double count = rhs[0]->pr[0];
        std::printf("probe leaving by %s: %s, %g destructor(s) ran\n",
                    how == 0 ? "mexErrMsgIdAndTxt" : "a failed mxCreateDoubleMatrix",
                    returned ? "returned" : error_id, count);
        if (returned || std::strcmp(error_id, expected_id[how]) != 0 ||
            count != expected_count) {
            std::printf("expected %s and %g destructor(s)\n", expected_id[how],
                        expected_count);
            ok = false;
        }
    }
    return ok;
}

int usage()
{
    std::fprintf(stderr, "usage: ploven_host MODULE run OUTDIR FIXTURE...\n"
                         "       ploven_host MODULE errors FIXTURE OUT\n"
                         "       ploven_host MODULE interrupt FIXTURE OUT\n"
                         "       ploven_host MODULE outputs FIXTURE OUT\n"
                         "       ploven_host PROBE probe\n"
                         "       ploven_host MODULE load\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) return usage();
    const std::string mode = argv[2];
    if (!((mode == "run" && argc >= 5) ||
          ((mode == "errors" || mode == "interrupt" || mode == "outputs") && argc == 5) ||
          ((mode == "load" || mode == "probe") && argc == 3)))
        return usage();

    // Dependencies of the module (libmx.dll, libmex.dll) are looked up beside
    // this executable, as MATLAB's are beside MATLAB.
    HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        std::fprintf(stderr, "%s: LoadLibrary failed, error %lu\n", argv[1],
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    FARPROC entry = GetProcAddress(module, "mexFunction");
    if (!entry) {
        std::fprintf(stderr, "%s: no mexFunction export\n", argv[1]);
        return 1;
    }
    mex_function fn = reinterpret_cast<mex_function>(reinterpret_cast<void *>(entry));

    bool ok = true;
    if (mode != "interrupt" && GetModuleHandleA("libut.dll")) {
        // These runs stand for a host without the interrupt query.
        std::fprintf(stderr, "libut.dll is loaded in a run without the interrupt query\n");
        return 1;
    }
    if (mode == "load") {
        std::printf("%s: loaded, mexFunction found\n", argv[1]);
    } else if (mode == "run") {
        for (int i = 4; i < argc; ++i) {
            const std::string out = std::string(argv[3]) + "/" + base_name(argv[i]) + ".B";
            const bool done = run_fixture(fn, argv[i], out);
            std::printf("%s: %s\n", base_name(argv[i]).c_str(), done ? "written" : "FAILED");
            ok = ok && done;
        }
    } else if (mode == "interrupt") {
        ok = run_interrupts(fn, argv[3], argv[4]);
    } else if (mode == "outputs") {
        ok = run_allocation_failures(fn, argv[3], argv[4]);
    } else if (mode == "probe") {
        ok = run_probe(fn);
    } else {
        for (const error_case &c : error_cases) ok = run_error_case(fn, c) && ok;
        const bool done = run_fixture(fn, argv[3], argv[4]);
        std::printf("valid call after the errors: %s\n", done ? "written" : "FAILED");
        ok = ok && done;
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
