// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target of the core: bytes become small inputs (M <= 40, N <= 4)
// of the kinds the module accepts, and the routines run with a fatal
// takeover alive, as inside the module. Besides staying clean under
// AddressSanitizer and UndefinedBehaviorSanitizer, each run checks what must
// hold whatever the input:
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
// A failed check aborts, which libFuzzer reports as a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "kernels/bracket_minimum.h"
#include "kernels/brent.h"
#include "kernels/gaussj.h"
#include "kernels/vectors.h"
#include "solver/block_objective.h"
#include "solver/solve_path.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();

// On standard output: the fuzz run closes the target's standard error, where
// every fatal condition writes its report (libFuzzer keeps its own copy).
[[noreturn]] void finding(const char *what)
{
    std::printf("core_fuzz: %s\n", what);
    std::fflush(stdout);
    std::abort();
}

// A value from a few bytes: a small signed mantissa times a power of two
// picked mostly near 1, sometimes at the edges of the double range, where
// products overflow and underflow.
double value(FuzzedDataProvider &in)
{
    static const int exponents[] = {0, 0, 0, 0, -1, 1, -4, 4, -20, 20,
                                    -500, 500, -540, 530, -1000, 1000};
    const int mantissa = in.ConsumeIntegralInRange<int>(-64, 64);
    const int e = exponents[in.ConsumeIntegralInRange<int>(0, 15)];
    return std::ldexp(mantissa / 8.0, e);
}

// Like value, but infinities and zero are common: weights and lambda.
double penalty(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return inf;
    case 1: return 0.0;
    case 2: return -inf;
    default: return value(in);
    }
}

std::vector<double> values(FuzzedDataProvider &in, std::size_t n)
{
    std::vector<double> v(n);
    for (double &d : v) d = value(in);
    return v;
}

bool all_finite(const std::vector<double> &v)
{
    for (double d : v)
        if (!std::isfinite(d)) return false;
    return true;
}

struct stop_after {
    long long left;
    static bool ask(void *self)
    {
        stop_after *s = static_cast<stop_after *>(self);
        return s->left-- <= 0;
    }
};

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
    const std::vector<double> L = values(in, n * n);
    k.H.assign(n * n, 0.0);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
            for (std::size_t t = 0; t < n; ++t)
                k.H[r + n * c] += L[r + n * t] * L[c + n * t];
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: fuzz_solve_path(in); break;
    case 1: fuzz_gaussj(in); break;
    case 2: fuzz_line_search(in, false); break;
    default: fuzz_line_search(in, true); break;
    }
    return 0;
}
