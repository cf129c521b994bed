// SPDX-License-Identifier: BSD-3-Clause
// Many series on one X: a loop of single fits against the panel, on one
// thread and on all, the panel's scaling by threads, and where one series'
// time goes. A plain program printing its tables, one run side by side.
//
//   panel_bench [K for M = 200] [K for M = 2000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "breakfit/fit_breaks.h"
#include "kernels/worker_team.h"
#include "panels/panel_fit.h"
#include "problems.h"

namespace {

using steady = std::chrono::steady_clock;

double since(steady::time_point t0)
{
    return std::chrono::duration<double>(steady::now() - t0).count();
}

// One X and many responses: Y holds N columns of M rows back to back, each entry of xs is one
// response of length M, and the one options object serves every fit, so the loop and the panel
// solve the same problems.
struct design {
    int M = 0, N = 0;
    std::vector<double> Y;                // shared
    std::vector<std::vector<double>> xs;  // by series
    break_fit_options options;
};

// y_k on one X: two breaks at places of its own, a fifth of the series
// without any.
design make_design(int M, int N, std::size_t K)
{
    design d;
    d.M = M;
    d.N = N;
    // Only the regressors of this draw are kept; its response is dropped, and each series gets its
    // own below.
    d.Y = stepped_regression(M, N, {}, 0.0, 0.0, 1).Y;
    test_rng rng(99);
    for (std::size_t k = 0; k < K; ++k) {
        // Both places are drawn even when the series will have no break, so the later series'
        // draws don't depend on which ones go without. With M = 200, a starts from 40 and b from
        // 120, each plus up to a fifth of M.
        const int a = M / 5 + static_cast<int>(rng.uniform() * M / 5);
        const int b = 3 * M / 5 + static_cast<int>(rng.uniform() * M / 5);
        // Series 0, 5, 10, ... get the empty break list; the seed moves with k, so the noise
        // differs from series to series.
        const problem p = stepped_regression(M, N, k % 5 == 0 ? std::vector<int>{}
                                                             : std::vector<int>{a, b},
                                             1.0, 1.0, 1000 + k);
        // The same X for all: y from this X with p's breaks and noise.
        std::vector<double> x(static_cast<std::size_t>(M));
        for (int m = 0; m < M; ++m) {
            double v = p.x[m];
            for (int c = 0; c < N; ++c)
                v += (d.Y[m + static_cast<std::size_t>(M) * c] -
                      p.Y[m + static_cast<std::size_t>(M) * c]);
            x[m] = v;
        }
        d.xs.push_back(x);
    }
    return d;
}

// Sums over all series of one loop: stage adds up the seconds each fit reports for itself, while
// seconds is the wall-clock time around the whole loop.
struct loop_figures {
    double seconds = 0.0;
    double stage[5] = {0, 0, 0, 0, 0};
    std::size_t full = 0, failed = 0;
};

// Fits the series one after another, so threads can only speed up the inside of a single fit; the
// panel gets the whole batch in one call instead.
loop_figures single_loop(const design &d, unsigned threads)
{
    loop_figures r;
    break_fit_options o = d.options;
    o.threads = threads;
    const auto t0 = steady::now();
    for (const std::vector<double> &x : d.xs) {
        const break_fit f = fit_breaks(x.data(), d.Y.data(), d.M, d.N, o);
        for (int s = 0; s < 5; ++s)
            r.stage[s] += f.seconds[s];
        r.full += f.searched == search_kind::full ? 1 : 0;
        r.failed += f.status != break_fit_status::ok ? 1 : 0;
    }
    r.seconds = since(t0);
    return r;
}

// Times one fit_panel call over all series. The descriptors hold pointers into d, which must
// therefore outlive the call; failed is overwritten, not added to.
double panel_run(const design &d, unsigned threads, std::size_t *failed)
{
    std::vector<panel_series> series;
    for (const std::vector<double> &x : d.xs) {
        panel_series s;
        s.x = x.data();
        s.Y = d.Y.data();
        s.M = d.M;
        s.N = d.N;
        s.options = &d.options;
        series.push_back(s);
    }
    panel_options o;
    o.threads = threads;
    // The clock starts once the descriptors are built, so their cost stays out of the panel's
    // time.
    const auto t0 = steady::now();
    const panel_fit p = fit_panel(series.data(), series.size(), o);
    const double t = since(t0);
    *failed = p.failed;
    return t;
}

// The work every series of one X repeats: used rows, column scales, the
// default weights' admissible positions.
double x_only_seconds(const design &d)
{
    const auto t0 = steady::now();
    // Summing the result sizes and testing the sum after the clock stops keeps the results in use,
    // so the timed work isn't discarded as dead.
    std::size_t sink = 0;
    for (const std::vector<double> &x : d.xs) {
        long used = 0;
        const std::vector<unsigned char> flags = used_rows(x.data(), d.Y.data(), d.M, d.N, &used);
        const std::vector<double> scales = column_scales(d.Y.data(), flags.data(), d.M, d.N);
        // M - 1 unit weights, one for each gap between neighbouring rows.
        const std::vector<int> positions =
            admissible_positions(flags, std::vector<double>(d.M - 1, 1.0));
        sink += positions.size() + scales.size();
    }
    const double t = since(t0);
    if (sink == 0)
        std::printf("(no positions)\n");
    return t;
}

void run(int M, int N, std::size_t K)
{
    const design d = make_design(M, N, K);
    const unsigned all = hardware_threads();
    std::printf("\nM = %d, N = %d, K = %zu series on one X (%u hardware threads)\n", M, N, K,
                all);
    const loop_figures one = single_loop(d, 1);
    const loop_figures dflt = single_loop(d, 0);
    const double k = static_cast<double>(K);
    std::printf("  where one series' time goes (single fits, 1 thread; us per series):\n");
    // Stage 3 is the fit's total, so "other" is what remains of it after path, search, refit and
    // tests.
    std::printf("    path %.1f  search %.1f  tests %.1f  refit %.1f  other %.1f  total %.1f"
                "  (full search in %zu of %zu)\n",
                1e6 * one.stage[0] / k, 1e6 * one.stage[1] / k, 1e6 * one.stage[4] / k,
                1e6 * one.stage[2] / k,
                1e6 * (one.stage[3] - one.stage[0] - one.stage[1] - one.stage[2] -
                       one.stage[4]) / k,
                1e6 * one.stage[3] / k, one.full, K);
    std::printf("    X-only work (used rows, scales, positions): %.2f us per series\n",
                1e6 * x_only_seconds(d) / k);
    std::size_t failed = 0;
    const double p1 = panel_run(d, 1, &failed);
    const double pall = panel_run(d, all, &failed);
    std::printf("  %-44s %10s %12s %8s\n", "run", "seconds", "us/series", "vs loop");
    // The last column divides the one-thread loop's time by this run's: a loop of 4 s against a
    // run of 1 s prints 4.00.
    const auto row = [&](const char *name, double t) {
        std::printf("  %-44s %10.3f %12.1f %8.2f\n", name, t, 1e6 * t / k, one.seconds / t);
    };
    row("loop of fit_breaks, Threads 1", one.seconds);
    row("loop of fit_breaks, Threads default (all)", dflt.seconds);
    row("panel, 1 thread", p1);
    row("panel, all threads", pall);
    std::printf("  panel scaling by threads (failed series: %zu)\n", failed);
    std::printf("  %8s %10s %10s %10s\n", "threads", "seconds", "speed-up", "efficiency");
    std::vector<unsigned> counts = {1, 2, 4, 8};
    // A machine with, say, 6 hardware threads gets its own row, printed after the one for 8.
    if (all != 1 && all != 2 && all != 4 && all != 8)
        counts.push_back(all);
    for (unsigned t : counts) {
        // The one-thread time is reused as the base, so the first row shows a speed-up of exactly
        // 1.
        const double s = t == 1 ? p1 : panel_run(d, t, &failed);
        // Efficiency is speed-up per thread: 8 s on one thread and 2.5 s on four give 3.20 and
        // 0.80.
        std::printf("  %8u %10.3f %10.2f %10.2f\n", t, s, p1 / s, p1 / s / t);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const std::size_t small = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const std::size_t large = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000;
    run(200, 2, small);
    // A second argument of 0, or one that doesn't parse as a number, skips the longer series.
    if (large > 0)
        run(2000, 3, large);
    return 0;
}
