// SPDX-License-Identifier: BSD-3-Clause
// Speed and memory of solve_path on synthetic piecewise regressions.
//
// Each case reports, per benchmark iteration (manual time = time per sweep):
//   sweeps, line_searches    work done by the timed fit (fixed max_sweeps)
//   peak_bytes               most bytes the core held from malloc at once
//   formula_bytes            8 * (2MNN + 7MN + NN + 2N), the workspace
//   slice_pass_s             one pass that gathers every slice of the
//                            suffix-summed curvature array once
//   sweep_over_slice_pass    time per sweep / slice_pass_s
// The time per sweep is (fit with K sweeps - fit with 0 sweeps) / K, so the
// one-time statistics are left out. Every figure of a row comes from the
// same iteration, so the ratio holds on a noisy machine where absolute
// times do not.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "allocation_meter.h"
#include "problems.h"
#include "solver/solve_path.h"

// --- cases ---------------------------------------------------------------------

namespace {

problem bench_problem(int M, int N)
{
    // Three true breaks and unit noise. With these weights the threshold of
    // a jump row grows like M, so lambda = M/5 leaves a dozen change points
    // at convergence; the early sweeps the benchmark times still line-search
    // many rows, as every real fit does.
    problem p = make_problem(M, N, {M / 4, M / 2, 3 * M / 4}, 1.0, 0.2 * M,
                             0x5eed0000u + static_cast<unsigned>(M + N));
    p.tol = 1e-12;
    return p;
}

double seconds_of_fit(const problem &p, double max_sweeps, std::vector<double> &B,
                      long long *sweeps, long long *line_searches)
{
    B.assign(static_cast<std::size_t>(p.M) * p.N, 0.0);
    const auto start = std::chrono::steady_clock::now();
    solve_path_counted(p.x.data(), p.Y.data(), p.M, p.N, &p.lambda,
                       p.weights.data(), &p.tol, &max_sweeps, B.data(), sweeps,
                       line_searches);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(B.data());
    return std::chrono::duration<double>(stop - start).count();
}

// Gathers every slice of an M x N x N array once, as the sweep does.
double seconds_of_slice_pass(const std::vector<double> &yy, int M, int N,
                             std::vector<double> &block)
{
    const auto start = std::chrono::steady_clock::now();
    double sink = 0.0;
    for (int j = 0; j < M; ++j) {
        gather_slice(yy.data(), M, N, j, block.data());
        sink += block[static_cast<std::size_t>(j) % block.size()];
    }
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double>(stop - start).count();
}

void BM_solve_path(benchmark::State &state)
{
    const int M = static_cast<int>(state.range(0));
    const int N = static_cast<int>(state.range(1));
    const double max_sweeps = static_cast<double>(state.range(2));
    const problem p = bench_problem(M, N);
    std::vector<double> B;

    // Untimed: peak allocation of one full call.
    allocation_meter_start();
    long long sweeps = 0, line_searches = 0;
    seconds_of_fit(p, max_sweeps, B, &sweeps, &line_searches);
    bool released = false;
    const std::size_t peak = allocation_meter_stop(&released);
    if (!released) state.SkipWithError("the fit did not release all it allocated");

    // A stand-in for the suffix-summed array: same size and layout, so the
    // pass has the same memory traffic.
    std::vector<double> yy(static_cast<std::size_t>(M) * N * N, 1.0);
    std::vector<double> block(static_cast<std::size_t>(N) * N);

    double per_sweep = 0.0, pass = 0.0;
    for (auto _ : state) {
        const double statistics = seconds_of_fit(p, 0.0, B, nullptr, nullptr);
        const double full = seconds_of_fit(p, max_sweeps, B, &sweeps, &line_searches);
        pass = seconds_of_slice_pass(yy, M, N, block);
        per_sweep = (full - statistics) / static_cast<double>(sweeps);
        state.SetIterationTime(per_sweep);
    }

    const double m = M, n = N;
    state.counters["sweeps"] = static_cast<double>(sweeps);
    state.counters["line_searches"] = static_cast<double>(line_searches);
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["formula_bytes"] = 8.0 * (2 * m * n * n + 7 * m * n + n * n + 2 * n);
    state.counters["slice_pass_s"] = pass;
    state.counters["sweep_over_slice_pass"] = per_sweep / pass;
}

}  // namespace

// (M, N, max_sweeps): each fit takes a second or two; max_sweeps stays
// below what the fit needs to converge, so every run performs exactly
// max_sweeps sweeps.
BENCHMARK(BM_solve_path)
    ->Args({1000, 1, 4000})
    ->Args({10000, 3, 40})
    ->Args({100000, 2, 4})
    ->Args({20000, 10, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
