// SPDX-License-Identifier: BSD-3-Clause
// A stand-in MATLAB for plovenpath.mexw64 under Wine: loads the module, fits
// the default path of a small seeded problem and checks every fit against
// the optimality conditions computed here, checks the row output against the
// full one, raises a bad-option error and calls again.
//
//   plovenpath_host MODULE
//
// Modules are called as MATLAB calls them, errors included (standin_call.h).
#include "mex.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "standin_array.h"
#include "standin_call.h"

namespace {

mxArray *text(const char *s)
{
    mxArray *a = mxCreateDoubleMatrix(1, static_cast<int>(std::strlen(s)), mxREAL);
    std::free(a->pr);
    a->pr = nullptr;
    a->is_double = false;
    a->text = strdup(s);
    return a;
}

// A change of level and slope at a third and two thirds of the series.
struct problem {
    int M = 240, N = 2;
    std::vector<double> y, X;
};

problem make_problem()
{
    problem p;
    p.y.resize(p.M);
    p.X.resize(static_cast<std::size_t>(p.M) * p.N);
    unsigned long long s = 12345;
    auto uniform = [&s]() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
    };
    for (int m = 0; m < p.M; ++m) {
        const double z = 2.0 * uniform();
        p.X[m] = 1.0;
        p.X[m + p.M] = z;
        const double level = m < 80 ? 1.0 : m < 160 ? 3.0 : 2.0;
        const double slope = m < 160 ? 0.5 : -1.0;
        p.y[m] = level + slope * z + 0.2 * uniform();
    }
    return p;
}

// Largest violation of the optimality conditions of B (M x N) relative to
// lambda times the largest weight.
double kkt_violation(const problem &p, const double *B, double lambda)
{
    const int M = p.M, N = p.N;
    std::vector<double> level(N, 0.0), r(M), c(N, 0.0);
    for (int m = 0; m < M; ++m) {
        double fit = 0.0;
        for (int k = 0; k < N; ++k) {
            level[k] += B[m + M * k];
            fit += p.X[m + M * k] * level[k];
        }
        r[m] = p.y[m] - fit;
    }
    double worst = 0.0, largest = 0.0;
    for (int j = M - 1; j >= 0; --j) {
        double cn = 0.0, bn = 0.0;
        for (int k = 0; k < N; ++k) {
            c[k] += p.X[j + M * k] * r[j];
            cn += c[k] * c[k];
            bn += B[j + M * k] * B[j + M * k];
        }
        cn = std::sqrt(cn);
        bn = std::sqrt(bn);
        if (j == 0) {
            worst = std::fmax(worst, cn);
            continue;
        }
        const double w = std::sqrt(static_cast<double>(M) / (static_cast<double>(j) * (M - j)));
        largest = std::fmax(largest, lambda * w);
        const double F = lambda * w;
        if (bn == 0.0) {
            worst = std::fmax(worst, cn - F);
        } else {
            double e = 0.0;
            for (int k = 0; k < N; ++k) {
                const double d = c[k] - F * B[j + M * k] / bn;
                e += d * d;
            }
            worst = std::fmax(worst, std::sqrt(e));
        }
    }
    return worst / largest;
}

bool check_path(mex_function fn, const problem &p)
{
    mxArray *y = mxCreateDoubleMatrix(p.M, 1, mxREAL);
    mxArray *X = mxCreateDoubleMatrix(p.M, p.N, mxREAL);
    std::memcpy(y->pr, p.y.data(), p.y.size() * sizeof(double));
    std::memcpy(X->pr, p.X.data(), p.X.size() * sizeof(double));

    const mxArray *full_in[2] = {y, X};
    mxArray *out[2] = {nullptr, nullptr};
    if (!call_module(fn, 2, out, 2, full_in)) {
        std::printf("default path: error %s: %s\n", error_id, error_message);
        return false;
    }
    const mxArray *B = out[0], *info = out[1];
    if (!B || B->ndim != 3 || B->dims[0] != p.M || B->dims[1] != p.N || B->dims[2] != 50 || !info) {
        std::printf("default path: B is not %d x %d x 50 or info is missing\n", p.M, p.N);
        return false;
    }
    const mxArray *lambda = field(info, "lambda"), *certified = field(info, "certified");
    const mxArray *gap = field(info, "relative_gap"), *changes = field(info, "changes");
    if (!lambda || !certified || !gap || !changes || lambda->numel != 50) {
        std::printf("default path: info lacks lambda, certified, relative_gap or changes\n");
        return false;
    }
    bool ok = true;
    double worst_kkt = 0.0, worst_gap = 0.0;
    const std::size_t slice = static_cast<std::size_t>(p.M) * p.N;
    for (int l = 0; l < 50; ++l) {
        const double v = kkt_violation(p, B->pr + l * slice, lambda->pr[l]);
        worst_kkt = std::fmax(worst_kkt, v);
        worst_gap = std::fmax(worst_gap, gap->pr[l]);
        if (certified->pr[l] != 1.0 || !(gap->pr[l] <= 1e-10) || !(v < 1e-8)) {
            std::printf("fit %d: certified %g, relative gap %g, KKT %g\n", l + 1,
                        certified->pr[l], gap->pr[l], v);
            ok = false;
        }
    }
    std::printf("default path: 50 fits, %g to %g changes, largest gap %.3g, largest KKT %.3g\n",
                changes->pr[0], changes->pr[49], worst_gap, worst_kkt);

    // The same path as rows, to the last bit.
    const mxArray *rows_in[4] = {y, X, text("Output"), text("rows")};
    mxArray *rows_out[1] = {nullptr};
    if (!call_module(fn, 1, rows_out, 4, rows_in)) {
        std::printf("rows: error %s: %s\n", error_id, error_message);
        return false;
    }
    const mxArray *R = rows_out[0];
    const mxArray *start = field(R, "start"), *fit = field(R, "fit"), *row = field(R, "row"),
                  *jump = field(R, "jump");
    if (!start || !fit || !row || !jump) {
        std::printf("rows: fields missing\n");
        return false;
    }
    std::vector<double> rebuilt(slice * 50, 0.0);
    const std::size_t K = fit->numel;
    for (int l = 0; l < 50; ++l)
        for (int k = 0; k < p.N; ++k) rebuilt[l * slice + p.M * k] = start->pr[l + 50 * k];
    for (std::size_t e = 0; e < K; ++e) {
        const std::size_t l = static_cast<std::size_t>(fit->pr[e]) - 1;
        const std::size_t r = static_cast<std::size_t>(row->pr[e]) - 1;
        for (int k = 0; k < p.N; ++k) rebuilt[l * slice + r + p.M * k] = jump->pr[e + K * k];
    }
    if (std::memcmp(rebuilt.data(), B->pr, rebuilt.size() * sizeof(double)) != 0) {
        std::printf("rows: differ from the full B\n");
        ok = false;
    } else {
        std::printf("rows: %zu changes over the path, identical to the full B\n", K);
    }
    return ok;
}

bool check_error(mex_function fn, const problem &p)
{
    mxArray *y = mxCreateDoubleMatrix(p.M, 1, mxREAL);
    mxArray *X = mxCreateDoubleMatrix(p.M, p.N, mxREAL);
    const mxArray *in[4] = {y, X, text("Lambada"), y};
    mxArray *out[1] = {nullptr};
    if (call_module(fn, 1, out, 4, in)) {
        std::printf("unknown option: returned without an error\n");
        return false;
    }
    std::printf("unknown option: error %s: %s\n", error_id, error_message);
    return std::strcmp(error_id, "ploven:badOption") == 0 &&
           std::strstr(error_message, "'Lambada'") != nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: plovenpath_host MODULE\n");
        return 2;
    }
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
    const problem p = make_problem();
    bool ok = check_error(fn, p);
    ok = check_path(fn, p) && ok;
    std::printf("%s\n", ok ? "plovenpath.mexw64: all checks passed" : "plovenpath.mexw64: FAILED");
    std::fflush(stdout);
    return ok ? 0 : 1;
}
