// SPDX-License-Identifier: BSD-3-Clause
// The working-set solver against the sweep solver, and its path at scale.
//
// Problems: three breaks (at a quarter, half and three quarters), column 0
// the intercept, the others standard normal, unit noise, weights
// sqrt(j (M - j) / M), lambda = sqrt(N) + sqrt(2 log M).
//
// Table 1: time and work to a certified relative gap of 1e-8. The sweep
// solver cannot aim at a gap, so it is run with 100, 200, 400, ... sweeps
// until its B certifies (or a time budget is spent); the time shown is that
// of the run that first certified.
// Table 2: one fit and the 50-step warm-started path from lambda_max, the
// time per path step, and the ratio of a step to one O(M N) pass over the
// data (residuals and every c_j, the floor of a scan) measured in the same
// run; then the slope of log(time) against log(M).
// Table 3 (alone with `path`): the default 50-step path against the path as
// it was before its passes were made lean (bench/baseline_working_set.cpp),
// on two designs with plovenpath's default weights and grid: three breaks in
// the intercept, and three breaks in every coefficient (the family of the
// path that once stalled at M = 3e5). The two run alternately in one
// process, best of the repetitions; beside them the passes over the data per
// step, the certificates computed more than once in a fit, and the path's
// time over its floor (its scans times one lean pass measured in the same
// run).
//
//   working_set_bench [largest M, default 1000000] [sweep budget s, default 30]
//   working_set_bench path [repetitions, default 3] [largest M, default 1000000]
//
// Times are wall-clock on a shared machine: read the ratios within a run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "certificate/certify.h"
#include "problems.h"
#include "solver/solve_path.h"
#include "baseline_working_set.h"
#include "working_set/working_set.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

problem bench_problem(int M, int N, std::uint64_t seed) {
    problem p = make_problem(M, N, {M / 4, M / 2, 3 * M / 4}, 1.0, 0.0, seed);
    for (int j = 1; j < M; ++j)
        p.weights[j - 1] = std::sqrt(static_cast<double>(j) * (M - j) / M);
    p.lambda = std::sqrt(static_cast<double>(N)) + std::sqrt(2.0 * std::log(static_cast<double>(M)));
    return p;
}

// One O(M N) pass: residuals at a constant fit and the suffix sums c_j,
// with their norms; the least any scan must do.
double one_pass(const problem &p, std::vector<double> &work) {
    const int M = p.M, N = p.N;
    work.assign(static_cast<std::size_t>(N) * 2, 0.0);
    double *beta = work.data(), *c = beta + N;
    for (int k = 0; k < N; ++k) beta[k] = 0.1 * (k + 1);
    double largest = 0.0;
    for (int m = M - 1; m >= 0; --m) {
        double r = p.x[m];
        for (int k = 0; k < N; ++k) r -= p.Y[m + static_cast<std::size_t>(M) * k] * beta[k];
        double n2 = 0.0;
        for (int k = 0; k < N; ++k) {
            c[k] += p.Y[m + static_cast<std::size_t>(M) * k] * r;
            n2 += c[k] * c[k];
        }
        largest = std::max(largest, std::sqrt(n2) * p.weights[m > 0 ? m - 1 : 0]);
    }
    return largest;
}

double best_pass_seconds(const problem &p) {
    std::vector<double> work;
    double best = 1e300, sink = 0.0;
    for (int rep = 0; rep < 5; ++rep) {
        const double t0 = now();
        sink += one_pass(p, work);
        best = std::min(best, now() - t0);
    }
    if (sink == -1.0) std::printf(" ");
    return best;
}

void versus_sweeps(double budget) {
    std::printf("\nTime to a certified relative gap of 1e-8 (sweep solver: doubling max_sweeps, budget %.0f s per problem)\n", budget);
    std::printf("%8s %3s | %10s %7s %7s %9s | %10s %9s %9s | %8s\n", "M", "N", "exact s", "changes", "newton", "rel. gap",
                "sweep s", "sweeps", "rel. gap", "ratio");
    const int sizes[][2] = {{1000, 3}, {5000, 3}, {20000, 2}};
    for (const auto &s : sizes) {
        const problem p = bench_problem(s[0], s[1], 100 + s[0]);
        std::vector<double> B(static_cast<std::size_t>(p.M) * p.N);
        fit_options options;
        options.tol = 1e-8;
        const double t0 = now();
        const fit_info info = exact_fit(p.x.data(), p.Y.data(), p.M, p.N, p.lambda, p.weights.data(), nullptr,
                                        options, B.data());
        const double exact_s = now() - t0;

        double spent = 0.0, sweep_s = 0.0, gap = 1.0;
        long long sweeps = 0;
        bool reached = false;
        for (double max_sweeps = 100; spent < budget; max_sweeps *= 2) {
            std::vector<double> Bs(B.size(), 0.0);
            const double tol = 1e-12;
            sweep_report report;
            const double t1 = now();
            solve_path_run(p.x.data(), p.Y.data(), p.M, p.N, &p.lambda, p.weights.data(), &tol, &max_sweeps,
                           Bs.data(), stop_query(), &report);
            sweep_s = now() - t1;
            spent += sweep_s;
            certificate cert;
            certify(p.x.data(), p.Y.data(), p.M, p.N, p.lambda, p.weights.data(), Bs.data(), -1.0, &cert);
            gap = cert.relative_gap;
            sweeps = report.sweeps;
            if (gap <= 1e-8) {
                reached = true;
                break;
            }
            if (report.converged) break;  // its own test ended it short of the gap
        }
        std::printf("%8d %3d | %10.4f %7d %7lld %9.2e | %10.3f %9lld %9.2e | %7.0fx%s\n", p.M, p.N, exact_s,
                    info.changes, info.newton_steps, info.relative_gap, sweep_s, sweeps, gap,
                    sweep_s / exact_s, reached ? "" : "  (gap not reached: ratio is a lower bound)");
        std::fflush(stdout);
    }
}

struct scale_row {
    int M, N;
    double path_s;
};

void at_scale(int largest) {
    std::printf("\nOne fit and the 50-step path from lambda_max (to lambda_max/1000), warm-started\n");
    std::printf("%8s %3s | %9s %7s | %9s %10s %9s %9s %9s | %9s\n", "M", "N", "fit s", "changes", "path s", "step s",
                "pass s", "step/pass", "changes", "max gap");
    std::vector<scale_row> rows;
    for (int N : {2, 5}) {
        for (int M = 10000; M <= largest; M *= 10) {
            const problem p = bench_problem(M, N, 200 + M + N);
            std::vector<double> B(static_cast<std::size_t>(M) * N);
            const double pass_s = best_pass_seconds(p);
            double t0 = now();
            const fit_info info = exact_fit(p.x.data(), p.Y.data(), M, N, p.lambda, p.weights.data(), nullptr,
                                            fit_options(), B.data());
            const double fit_s = now() - t0;
            t0 = now();
            double top = 0.0;
            lambda_max(p.x.data(), p.Y.data(), M, N, p.weights.data(), &top);
            const std::vector<double> grid = lambda_grid(top, 50, 1e-3);
            path_rows path;
            const fit_status status = exact_path(p.x.data(), p.Y.data(), M, N, p.weights.data(), grid.data(), 50,
                                                 fit_options(), path_progress(), &path);
            const double path_s = now() - t0;
            double worst = 0.0;
            for (const fit_info &i : path.info) worst = std::max(worst, i.relative_gap);
            std::printf("%8d %3d | %9.4f %7d | %9.3f %10.5f %9.5f %9.1f %9d | %9.2e%s\n", M, N, fit_s, info.changes,
                        path_s, path_s / 50, pass_s, path_s / 50 / pass_s, path.info.back().changes, worst,
                        status == fit_status::certified && info.status == fit_status::certified ? ""
                                                                                               : "  (not all certified)");
            std::fflush(stdout);
            rows.push_back({M, N, path_s});
        }
    }
    std::printf("\nSlope of log(path time) against log(M) (1 is linear):\n");
    for (int N : {2, 5}) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        int n = 0;
        for (const scale_row &r : rows) {
            if (r.N != N) continue;
            const double lx = std::log(static_cast<double>(r.M)), ly = std::log(r.path_s);
            sx += lx;
            sy += ly;
            sxx += lx * lx;
            sxy += lx * ly;
            ++n;
        }
        if (n >= 2) std::printf("  N = %d: %.2f\n", N, (n * sxy - sx * sy) / (n * sxx - sx * sx));
    }
}

// Three breaks in the intercept only (levels 0, +1, -0.5, +0.5 noise sd),
// the other coefficients fixed.
problem intercept_problem(int M, int N, std::uint64_t seed) {
    problem p = make_problem(M, N, {}, 1.0, 0.0, seed);
    const double level[4] = {0.0, 1.0, -0.5, 0.5};
    for (int m = 0; m < M; ++m) p.x[m] += level[std::min(3, static_cast<int>(4.0 * m / M))];
    return p;
}

// The scan's arithmetic and no more: residuals at fixed levels, the running
// c_j, |y r| and y^2 sums, and the test of ||c_j|| against its threshold, N
// fixed at compile time so that every sum stays in a register.
template <int N>
long long lean_pass(const problem &p, double lambda) {
    const int M = p.M;
    double beta[N], c[N] = {}, cabs[N] = {}, curv[N] = {};
    for (int k = 0; k < N; ++k) beta[k] = 0.1 * (k + 1);
    const double *Y = p.Y.data();
    long long over = 0;
    double rss = 0.0;
    for (int m = M - 1; m >= 1; --m) {
        double r = p.x[m];
        for (int k = 0; k < N; ++k) r -= Y[m + static_cast<std::size_t>(M) * k] * beta[k];
        rss += r * r;
        double cn2 = 0.0;
        for (int k = 0; k < N; ++k) {
            const double y = Y[m + static_cast<std::size_t>(M) * k];
            c[k] += y * r;
            cabs[k] += std::fabs(y * r);
            curv[k] += y * y;
            cn2 += c[k] * c[k];
        }
        const double F = lambda * p.weights[m - 1];
        over += cn2 > F * F;
    }
    return over + (rss + cabs[0] + curv[0] == -1.0);
}

double best_lean_pass_seconds(const problem &p, double lambda) {
    double best = 1e300;
    // Kept: the pass must run inside its timing.
    static volatile long long sink = 0;
    for (int rep = 0; rep < 5; ++rep) {
        const double t0 = now();
        sink = sink + (p.N == 2 ? lean_pass<2>(p, lambda) : p.N == 5 ? lean_pass<5>(p, lambda) : 0);
        best = std::min(best, now() - t0);
    }
    return best;
}

struct path_run {
    double seconds = 1e300;
    path_rows rows;
    fit_status status = fit_status::not_certified;
};

// The same positions and statuses, levels within 1e-9 of the largest, and
// objectives within the two certified gaps and the rounding of r'r (the
// passes sum in blocks of four rows where the baseline adds one row at a
// time).
bool same_paths(const path_rows &a, const path_rows &b) {
    if (a.lambdas.size() != b.lambdas.size() || a.offset != b.offset || a.position != b.position ||
        a.start.size() != b.start.size() || a.jump.size() != b.jump.size())
        return false;
    double largest = 0.0, move = 0.0;
    for (std::size_t i = 0; i < a.start.size(); ++i) {
        largest = std::max(largest, std::fabs(b.start[i]));
        move = std::max(move, std::fabs(a.start[i] - b.start[i]));
    }
    for (std::size_t i = 0; i < a.jump.size(); ++i) {
        largest = std::max(largest, std::fabs(b.jump[i]));
        move = std::max(move, std::fabs(a.jump[i] - b.jump[i]));
    }
    if (!(move <= 1e-9 * largest)) return false;
    for (std::size_t l = 0; l < a.info.size(); ++l) {
        const fit_info &x = a.info[l], &y = b.info[l];
        // r'r summed in two orders: a rounding of about eps sqrt(M) of it.
        const double slack = x.gap + y.gap +
                             4.0 * std::numeric_limits<double>::epsilon() *
                                 std::sqrt(static_cast<double>(a.M)) * std::fabs(y.objective);
        if (!(std::fabs(x.objective - y.objective) <= slack) || x.status != y.status) return false;
    }
    return true;
}

void versus_baseline(int repetitions, int largest) {
    std::printf("\nThe 50-step path against the baseline path (one thread; best of %d, alternated in one run)\n",
                repetitions);
    std::printf("%-10s %8s %2s | %9s %9s %7s | %6s %8s %7s %7s | %8s %9s %8s | %s\n", "design", "M", "N",
                "base s", "new s", "ratio", "scans", "certs", "redone", "pass/st", "pass s", "step/pass",
                "new/fl", "same fits");
    const int sizes[][2] = {{1000000, 5}, {1000000, 2}, {10000, 2}};
    for (int design = 0; design < 2; ++design) {
        for (const auto &size : sizes) {
            const int M = size[0], N = size[1];
            if (M > largest) continue;
            const problem p = design == 0 ? intercept_problem(M, N, 300 + N) : make_problem(M, N, {M / 4, M / 2, 3 * M / 4}, 1.0, 0.0, 400 + N);
            double top = 0.0;
            lambda_max(p.x.data(), p.Y.data(), M, N, p.weights.data(), &top);
            const std::vector<double> grid = lambda_grid(top, 50, 1e-3);
            path_run base, lean;
            for (int rep = 0; rep < repetitions; ++rep) {
                for (int which = 0; which < 2; ++which) {
                    path_run &run = which == 0 ? base : lean;
                    path_rows rows;
                    const double t0 = now();
                    const fit_status status =
                        which == 0 ? baseline_exact_path(p.x.data(), p.Y.data(), M, N, p.weights.data(), grid.data(),
                                                         50, fit_options(), path_progress(), &rows)
                                   : exact_path(p.x.data(), p.Y.data(), M, N, p.weights.data(), grid.data(), 50,
                                                fit_options(), path_progress(), &rows);
                    const double t = now() - t0;
                    if (t < run.seconds) run.seconds = t;
                    run.rows = std::move(rows);
                    run.status = status;
                }
            }
            const double pass_s = best_lean_pass_seconds(p, grid[25]);
            long long scans = 0, certificates = 0, redone = 0, cert_passes = 0;
            for (const fit_info &i : lean.rows.info) {
                scans += i.scans;
                certificates += i.certificates;
                cert_passes += i.certificate_passes;
                redone += i.certificates > 1;
            }
            const double steps = static_cast<double>(lean.rows.info.size());
            const double floor_s = static_cast<double>(scans) * pass_s;
            std::printf("%-10s %8d %2d | %9.3f %9.3f %6.2fx | %6lld %8lld %7lld %7.2f | %8.5f %9.2f %8.2f | %s%s\n",
                        design == 0 ? "intercept" : "every coef", M, N, base.seconds, lean.seconds,
                        base.seconds / lean.seconds, scans, certificates, redone,
                        static_cast<double>(scans + cert_passes) / steps, pass_s, lean.seconds / steps / pass_s,
                        lean.seconds / floor_s, same_paths(base.rows, lean.rows) ? "yes" : "no",
                        base.status == fit_status::certified && lean.status == fit_status::certified
                            ? ""
                            : "  (not all certified)");
            std::fflush(stdout);
        }
    }
    std::printf("ratio: base over new; certs: certificates computed, redone: fits that needed more than one;\n"
                "pass/st: scans and certificate passes per step; pass s: one lean pass (the scan's arithmetic);\n"
                "new/fl: the new path over its floor, its scans times one lean pass;\n"
                "same fits: positions and status, levels within 1e-9 of the largest, objectives within the gaps and rounding\n");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "path") == 0) {
        versus_baseline(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3,
                        argc > 3 ? std::atoi(argv[3]) : 1000000);
        return 0;
    }
    const int largest = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const double budget = argc > 2 ? std::atof(argv[2]) : 30.0;
    versus_sweeps(budget);
    at_scale(largest);
    versus_baseline(3, largest);
    return 0;
}
