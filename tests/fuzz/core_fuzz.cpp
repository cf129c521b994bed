// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target of the core: bytes become small inputs (M <= 40, N <= 4)
// of the kinds the modules accept, and the routines run as inside a module
// (the sweep solver with a fatal takeover alive). Besides staying clean
// under AddressSanitizer and UndefinedBehaviorSanitizer, each run checks
// what must hold whatever the input. The last byte of the input picks the
// component: below 128 one of the sweep solver's (the corpus of the first
// target keeps its meaning), from 128 one of the engines after it, whose
// properties their own files list:
//   working_set_fuzz.cpp  exact_fit, exact_path, lambda_max
//   certificate_fuzz.cpp  certify
//   segments_fuzz.cpp     search_partitions against enumeration
//   inference_fuzz.cpp    argmax_cdf, argmax_quantile, change_date_interval
//   breakfit_fuzz.cpp     fit_breaks
// The sweep solver's components, here:
//   solve_path      ends in a fatal condition or returns; asked never to
//                   stop, solve_path_run writes the same bits and says it was
//                   not stopped; a stop query ends the same fit; where B is
//                   finite, a row behind an infinite weight (lambda > 0) is
//                   zero. (A non-finite B is possible for finite input, by
//                   overflow or underflow; the module refuses it.)
//   gaussj          singular or solved: a well-conditioned system's
//                   residual is at rounding level.
//   bracket_minimum a bracket's middle value is no higher than its ends.
//   brent           its minimum lies in the bracket and is no higher than
//                   the bracket's middle value.
// A failed check aborts, which libFuzzer reports as a finding. The
// environment variable PLOVEN_FUZZ_SKIP (names below, separated by commas)
// leaves components out: for hunting past a fault that is known and not yet
// mended.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "kernels/bracket_minimum.h"
#include "kernels/brent.h"
#include "kernels/gaussj.h"
#include "kernels/vectors.h"
#include "solver/block_objective.h"
#include "solver/solve_path.h"

namespace {

using namespace fuzz;

void fuzz_solve_path(FuzzedDataProvider &in)
{
    const int M = in.ConsumeIntegralInRange<int>(0, 40);
    const int N = in.ConsumeIntegralInRange<int>(0, 4);
    const std::size_t mn = static_cast<std::size_t>(M) * N;
    const std::vector<double> x = values(in, M), Y = values(in, mn);
    std::vector<double> weights(M > 0 ? M - 1 : 0);
    for (double &w : weights) w = penalty(in);
    const double lambda = penalty(in);
    // tol: mostly a small positive value; negative, zero, NaN and huge ones
    // take the loop's other ways out.
    static const double tols[] = {1e-8, 1e-8, 1e-4, 1e-12, 0.0, -1.0,
                                  1e10, std::nan("")};
    const double tol = tols[in.ConsumeIntegralInRange<int>(0, 7)];
    const double max_sweeps = in.ConsumeIntegralInRange<int>(0, 30) / 2.0;

    std::vector<double> B(mn, 0.0), again(mn, 0.0), stopped(mn, 0.0);
    sweep_report report, stop_report;
    try {
        fatal_takeover takeover;
        solve_path(x.data(), Y.data(), M, N, &lambda, weights.data(), &tol,
                   &max_sweeps, B.data());
    } catch (const fatal_condition &) {
        return;
    }
    stop_after never{std::numeric_limits<long long>::max()};
    stop_after soon{in.ConsumeIntegralInRange<long long>(0, 60)};
    try {
        fatal_takeover takeover;
        solve_path_run(x.data(), Y.data(), M, N, &lambda, weights.data(), &tol,
                       &max_sweeps, again.data(), stop_query{stop_after::ask, &never},
                       &report);
        solve_path_run(x.data(), Y.data(), M, N, &lambda, weights.data(), &tol,
                       &max_sweeps, stopped.data(), stop_query{stop_after::ask, &soon},
                       &stop_report);
    } catch (const fatal_condition &) {
        finding("a fit that returned once ended in a fatal condition the next time");
    }
    for (std::size_t i = 0; i < mn; ++i) {
        if (std::memcmp(&B[i], &again[i], sizeof(double)) != 0)
            finding("solve_path_run with a query that never stops differs from solve_path");
    }
    if (report.stopped) finding("a query that never stops stopped the fit");
    if (static_cast<double>(report.sweeps) > std::fmax(0.0, std::ceil(max_sweeps)))
        finding("more sweeps than max_sweeps");
    if (stop_report.sweeps > report.sweeps) finding("a stopped fit ran more sweeps");
    if (!stop_report.stopped && stop_report.sweeps != report.sweeps)
        finding("a fit the query did not stop ended elsewhere");

    if (!all_finite(B) || !(lambda > 0)) return;
    for (int j = 1; j < M; ++j) {
        if (weights[j - 1] != inf) continue;
        for (int k = 0; k < N; ++k)
            if (B[j + static_cast<std::size_t>(M) * k] != 0.0)
                finding("a change behind an infinite weight");
    }
}

void fuzz_gaussj(FuzzedDataProvider &in)
{
    const int n = in.ConsumeIntegralInRange<int>(0, 4);
    const int m = in.ConsumeIntegralInRange<int>(0, 2);
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    std::vector<double> a = values(in, nn), b = values(in, static_cast<std::size_t>(n) * m);
    if (in.ConsumeBool() && n > 0) {
        // All NaN: no pivot candidate at all.
        for (double &v : a) v = std::nan("");
    }
    const std::vector<double> a0 = a, b0 = b;
    try {
        fatal_takeover takeover;
        gaussj(a.data(), n, b.data(), m);
    } catch (const fatal_condition &) {
        return;
    }
    // Strictly dominant diagonal by a factor of 2 with moderate entries: the
    // system is well conditioned, so the residual must be at rounding level.
    double scale = 0.0;
    for (int r = 0; r < n; ++r) {
        double off = 0.0;
        for (int c = 0; c < n; ++c) {
            const double v = std::fabs(a0[r * n + c]);
            if (!(v < 1e100 && v > 1e-100) && v != 0.0) return;
            if (c != r) off += v;
            scale = std::fmax(scale, v);
        }
        if (!(std::fabs(a0[r * n + r]) > 2.0 * off)) return;
    }
    for (double v : b0)
        if (!(std::fabs(v) < 1e100)) return;
    for (int l = 0; l < m; ++l) {
        double bmax = 0.0, xmax = 0.0, worst = 0.0;
        for (int r = 0; r < n; ++r) {
            bmax = std::fmax(bmax, std::fabs(b0[r * m + l]));
            xmax = std::fmax(xmax, std::fabs(b[r * m + l]));
        }
        for (int r = 0; r < n; ++r) {
            double s = 0.0;
            for (int c = 0; c < n; ++c) s += a0[r * n + c] * b[c * m + l];
            worst = std::fmax(worst, std::fabs(s - b0[r * m + l]));
        }
        if (!(worst <= 1e-12 * (scale * xmax + bmax) + 1e-300))
            finding("gaussj: residual of a well-conditioned system above rounding");
    }
}

// A symmetric H = L L' (positive semidefinite), a vector g and a threshold F:
// the block objective of a penalised block.
struct block {
    int N;
    std::vector<double> H, g;
    double F;
};

block make_block(FuzzedDataProvider &in)
{
    block k;
    k.N = in.ConsumeIntegralInRange<int>(0, 4);
    const std::size_t n = static_cast<std::size_t>(k.N);
    k.H = semidefinite(in, n);
    k.g = values(in, n);
    k.F = value(in);
    return k;
}

void fuzz_line_search(FuzzedDataProvider &in, bool with_brent)
{
    const block k = make_block(in);
    double a = value(in), b = value(in);
    if (in.ConsumeBool()) {
        a = 1e-16;
        b = 1e6;
    }
    if (a == b) return;  // two distinct starting points are required
    static const double tols[] = {1e-8, 1e-4, 1e-12, 0.0, 0.1};
    const double tol = tols[in.ConsumeIntegralInRange<int>(0, 4)];
    double c = 0.0, fa = 0.0, fb = 0.0, fc = 0.0, xmin = 0.0, fmin = 0.0;
    try {
        fatal_takeover takeover;
        bracket_minimum(&a, &b, &c, &fa, &fb, &fc, k.H.data(), k.N, k.F,
                        k.g.data(), block_objective);
        if (!(std::isfinite(a) && std::isfinite(b) && std::isfinite(c) &&
              std::isfinite(fa) && std::isfinite(fb) && std::isfinite(fc)))
            return;
        if (fb > fa || fb > fc)
            finding("bracket_minimum: the middle value is above an end");
        if (!with_brent || !((b - a) * (c - b) > 0.0)) return;
        fmin = brent(a, b, c, k.H.data(), k.N, k.F, k.g.data(),
                     block_objective, tol, &xmin);
    } catch (const fatal_condition &) {
        return;
    }
    if (!(xmin >= std::fmin(a, c) && xmin <= std::fmax(a, c)))
        finding("brent: the minimum lies outside the bracket");
    if (fmin > fb) finding("brent: the minimum is above the bracket's middle value");
}

struct component {
    const char *name;
    void (*run)(FuzzedDataProvider &in);
};

void fuzz_solve_path_component(FuzzedDataProvider &in) { fuzz_solve_path(in); }
void fuzz_gaussj_component(FuzzedDataProvider &in) { fuzz_gaussj(in); }
void fuzz_bracket(FuzzedDataProvider &in) { fuzz_line_search(in, false); }
void fuzz_brent(FuzzedDataProvider &in) { fuzz_line_search(in, true); }

// In the order of their selector values: the first four by the last byte
// modulo 4 below 128, the others by (byte - 128) modulo their count.
const component sweep_components[] = {
    {"solve_path", fuzz_solve_path_component},
    {"gaussj", fuzz_gaussj_component},
    {"bracket_minimum", fuzz_bracket},
    {"brent", fuzz_brent},
};
const component engine_components[] = {
    {"exact_fit", fuzz_exact_fit},
    {"exact_path", fuzz_exact_path},
    {"lambda_max", fuzz_lambda_max},
    {"certify", fuzz_certify},
    {"search_partitions", fuzz_segments},
    {"argmax_cdf", fuzz_argmax_law},
    {"change_date_interval", fuzz_change_interval},
    {"fit_breaks", fuzz_fit_breaks},
};

std::string skipped;  // ",name,name," from PLOVEN_FUZZ_SKIP

bool is_skipped(const char *name)
{
    return !skipped.empty() && skipped.find("," + std::string(name) + ",") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (const char *skip = std::getenv("PLOVEN_FUZZ_SKIP"))
        skipped = "," + std::string(skip) + ",";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const unsigned selector = in.ConsumeIntegral<std::uint8_t>();
    const std::size_t engines = sizeof engine_components / sizeof engine_components[0];
    const component &c = selector < 128 ? sweep_components[selector % 4]
                                        : engine_components[(selector - 128) % engines];
    if (!is_skipped(c.name))
        c.run(in);
    return 0;
}
