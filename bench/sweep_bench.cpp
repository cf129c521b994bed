// SPDX-License-Identifier: BSD-3-Clause
// The sweep solver against the straightforward loop it replaced, per sweep,
// side by side in one run, with the floor both are compared against:
//   slices  one pass that reads every suffix-summed curvature slice once
//   chain   the line searches' objective evaluations, replayed one after the
//           other (each waits for the value before it), on the fast kernel:
//           the sequential part of a sweep that no reordering removes
// Each repetition times the baseline, the new solver and both floor parts
// back to back, so the ratios hold on a busy machine; the table shows the
// median of each over the repetitions, and every fit is first checked to
// give the baseline's B bit for bit.
//
// Time per sweep = (fit with K sweeps - fit with 0 sweeps) / K: the
// statistics, computed once per call, are left out.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "allocation_meter.h"
#include "baseline_solve_path.h"
#include "problems.h"
#include "solver/block_kernels.h"
#include "solver/solve_path.h"
#include "solver/sweep_trace.h"

namespace {

typedef void (*solver_fn)(const double *, const double *, int, int,
                          const double *, const double *, const double *,
                          const double *, double *, const stop_query &,
                          sweep_report *);

problem bench_problem(int M, int N)
{
    // Three true breaks, unit noise and lambda = M/5, as solve_path_bench:
    // the early sweeps timed here line-search many rows, as every real fit
    // does.
    problem p = make_problem(M, N, {M / 4, M / 2, 3 * M / 4}, 1.0, 0.2 * M,
                             0x5eed0000u + static_cast<unsigned>(M + N));
    p.tol = 1e-12;
    return p;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double fit_seconds(solver_fn solver, const problem &p, double sweeps,
                   std::vector<double> &B, sweep_report *report = nullptr)
{
    B.assign(static_cast<std::size_t>(p.M) * p.N, 0.0);
    const auto start = std::chrono::steady_clock::now();
    solver(p.x.data(), p.Y.data(), p.M, p.N, &p.lambda, p.weights.data(), &p.tol,
           &sweeps, B.data(), stop_query(), report);
    return seconds_since(start);
}

double per_sweep(solver_fn solver, const problem &p, double sweeps, std::vector<double> &B)
{
    const double statistics = fit_seconds(solver, p, 0.0, B);
    return (fit_seconds(solver, p, sweeps, B) - statistics) / sweeps;
}

// Every line search of a fit, as the fast solver ran it.
struct recorded_searches : sweep_trace {
    struct search {
        std::size_t j;
        double ridge;
        std::size_t g, first, count; // offsets into gradients and abscissas
    };
    std::vector<search> searches;
    std::vector<double> gradients, abscissas;

    void line_search(std::size_t j, double F, const double *g, int n) override
    {
        searches.push_back({j, (F * F) * 0.5, gradients.size(), abscissas.size(), 0});
        gradients.insert(gradients.end(), g, g + n);
    }
    void evaluation(double a) override
    {
        abscissas.push_back(a);
        ++searches.back().count;
    }
};

// The recorded evaluations one after another: each abscissa is made to
// depend on the value before it (adding 0.0 times a finite value changes no
// bit), so no two evaluations overlap.
template <int NT>
double chain_seconds(const recorded_searches &r, const std::vector<double> &S, int N,
                     double *sink)
{
    const int n = NT > 0 ? NT : N;
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    std::vector<double> w(nn + 1), sol(n + 1);
    std::vector<int> ints(3 * n + 3);
    const block_kernels::scratch s{w.data(), ints.data(), ints.data() + n,
                                   ints.data() + 2 * n};
    block_kernels::slot at{sol.data(), false};
    double value = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto &search : r.searches) {
        const block_kernels::objective<NT> f{S.data() + search.j * nn,
                                             r.gradients.data() + search.g, n,
                                             search.ridge, s, nullptr};
        for (std::size_t e = 0; e < search.count; ++e)
            value = f(r.abscissas[search.first + e] + 0.0 * value, at);
    }
    const double seconds = seconds_since(start);
    *sink += value;
    return seconds;
}

double chain_seconds_any(const recorded_searches &r, const std::vector<double> &S,
                         int N, double *sink)
{
    switch (N) {
    case 2: return chain_seconds<2>(r, S, N, sink);
    case 3: return chain_seconds<3>(r, S, N, sink);
    case 10: return chain_seconds<10>(r, S, N, sink);
    default: return chain_seconds<0>(r, S, N, sink);
    }
}

// Reads every slice once, with independent partial sums so that the pass
// runs at memory speed.
double slice_pass_seconds(const std::vector<double> &S, double *sink)
{
    const auto start = std::chrono::steady_clock::now();
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    const std::size_t n = S.size() / 4 * 4;
    for (std::size_t i = 0; i < n; i += 4) {
        s0 += S[i];
        s1 += S[i + 1];
        s2 += S[i + 2];
        s3 += S[i + 3];
    }
    for (std::size_t i = n; i < S.size(); ++i)
        s0 += S[i];
    const double seconds = seconds_since(start);
    *sink += (s0 + s1) + (s2 + s3);
    return seconds;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

struct bench_case {
    int M, N;
    double sweeps;
};

bool run_case(const bench_case &c, int repetitions, double *sink)
{
    const problem p = bench_problem(c.M, c.N);
    std::vector<double> B_old, B_new;

    // Untimed: the same result and the peak workspace of each.
    sweep_report r_old, r_new;
    allocation_meter_start();
    fit_seconds(baseline_solve_path_run, p, c.sweeps, B_old, &r_old);
    const std::size_t peak_old = allocation_meter_stop();
    allocation_meter_start();
    fit_seconds(solve_path_run, p, c.sweeps, B_new, &r_new);
    bool released = false;
    const std::size_t peak_new = allocation_meter_stop(&released);
    const bool same = B_old.size() == B_new.size() &&
                      std::memcmp(B_old.data(), B_new.data(), B_old.size() * sizeof(double)) == 0 &&
                      r_old.sweeps == r_new.sweeps && r_old.line_searches == r_new.line_searches;

    recorded_searches trace;
    {
        std::vector<double> B(static_cast<std::size_t>(p.M) * p.N, 0.0);
        sweep_report r;
        solve_path_traced(p.x.data(), p.Y.data(), p.M, p.N, &p.lambda, p.weights.data(),
                          &p.tol, &c.sweeps, B.data(), stop_query(), &r, &trace);
    }
    const std::size_t nn = static_cast<std::size_t>(p.N) * p.N;
    std::vector<double> S(static_cast<std::size_t>(p.M) * nn), xs(static_cast<std::size_t>(p.M) * p.N);
    suffix_statistics(p.x.data(), p.Y.data(), p.M, p.N, S.data(), xs.data());

    std::vector<double> t_old, t_new, t_slices, t_chain, speedup, over_floor;
    for (int rep = 0; rep < repetitions; ++rep) {
        const double old_s = per_sweep(baseline_solve_path_run, p, c.sweeps, B_old);
        const double new_s = per_sweep(solve_path_run, p, c.sweeps, B_new);
        const double slices = slice_pass_seconds(S, sink);
        const double chain = chain_seconds_any(trace, S, p.N, sink) / c.sweeps;
        t_old.push_back(old_s);
        t_new.push_back(new_s);
        t_slices.push_back(slices);
        t_chain.push_back(chain);
        speedup.push_back(old_s / new_s);
        over_floor.push_back(new_s / (slices + chain));
    }
    const double formula = 8.0 * (2.0 * p.M * nn + 7.0 * p.M * p.N + nn + 2.0 * p.N);
    const double evaluations = static_cast<double>(trace.abscissas.size()) / c.sweeps;
    double flat = 0.0;
    for (double a : trace.abscissas)
        flat += 0.0 > a;
    flat /= static_cast<double>(trace.abscissas.size() ? trace.abscissas.size() : 1);
    std::printf("%7d %3d %4.0f %10.4f %10.4f %7.2fx | %8.4f %8.4f %8.4f %6.2fx | %8.2f %8.2f %8.2f %5.1f%% | %9.0f %5.1f%% %s\n",
                c.M, c.N, c.sweeps, 1e3 * median(t_old), 1e3 * median(t_new), median(speedup),
                1e3 * median(t_slices), 1e3 * median(t_chain),
                1e3 * (median(t_slices) + median(t_chain)), median(over_floor),
                peak_old / 1048576.0, peak_new / 1048576.0, formula / 1048576.0,
                100.0 * (1.0 - peak_new / formula), evaluations, 100.0 * flat,
                same && released ? "yes" : "NO");
    std::fflush(stdout);
    return same && released;
}

} // namespace

int main(int argc, char **argv)
{
    // Arguments: repetitions (default 5), then optionally the cases to run
    // by their position in the table (0 .. 4).
    int repetitions = 5;
    if (argc > 1)
        repetitions = std::max(1, std::atoi(argv[1]));
    std::vector<bool> wanted(5, argc <= 2);
    for (int i = 2; i < argc; ++i) {
        const int c = std::atoi(argv[i]);
        if (c >= 0 && c < 5)
            wanted[c] = true;
    }
    // (M, N, sweeps per fit): about a quarter of a second of baseline time
    // each; every fit runs all its sweeps (tol is far below the change).
    const bench_case cases[] = {
        {1000, 3, 800}, {5000, 3, 120}, {20000, 2, 40}, {100000, 2, 3}, {20000, 10, 4},
    };
    std::printf("ms per sweep, medians of %d repetitions; floor = slices + chain; "
                "peak and formula in MiB\n", repetitions);
    std::printf("%7s %3s %4s %10s %10s %8s | %8s %8s %8s %7s | %8s %8s %8s %6s | %9s %6s %s\n",
                "M", "N", "K", "old", "new", "old/new", "slices", "chain", "floor",
                "new/fl", "peak old", "peak new", "formula", "saved", "evals/sw", "flat", "same");
    double sink = 0.0;
    bool ok = true;
    for (int i = 0; i < 5; ++i)
        if (wanted[i])
            ok = run_case(cases[i], repetitions, &sink) && ok;
    if (sink == 12345.678)
        std::printf(" ");
    return ok ? 0 : 1;
}
