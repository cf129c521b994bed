// SPDX-License-Identifier: BSD-3-Clause
// The path with fixed columns against the plain path, in one run.
//
// Problem: three breaks (at a quarter, half and three quarters), column 0
// the intercept, the others standard normal, unit noise, and p standard
// normal fixed columns with coefficients 0.5, 1, 1.5, ... added to the
// response. Three 50-step paths from their own lambda_max down by 1e-3:
// exact_path on that response (the fixed columns' part left in, as noise),
// exact_path on the response without it (the same change-point problem the
// joint fit solves), and exact_path_fixed on the response with Z. Best of
// the repetitions, run alternately; then the ratios.
//
//   fixed_path_bench [M, default 100000] [N, default 2] [p, default 4] [repetitions, default 3]
//
// Times are wall-clock on a shared machine: read the ratios within a run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "problems.h"
#include "working_set/working_set.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct run {
    double best = 1e300;
    fit_status status = fit_status::certified;
    double gap = 0.0;
    long long newton = 0, scans = 0;
    int changes = 0;

    void take(double seconds, fit_status s, const path_rows &rows) {
        best = std::min(best, seconds);
        status = s;
        gap = 0.0;
        newton = scans = 0;
        changes = 0;
        for (const fit_info &i : rows.info) {
            gap = std::max(gap, i.relative_gap);
            newton += i.newton_steps;
            scans += i.scans;
            changes = std::max(changes, i.changes);
        }
    }
    void print(const char *what) const {
        std::printf("%-38s %8.3f s  status %d  largest relative gap %.2g  newton %lld  scans %lld  "
                    "most changes %d\n",
                    what, best, static_cast<int>(status), gap, newton, scans, changes);
    }
};

}  // namespace

int main(int argc, char **argv) {
    const int M = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int N = argc > 2 ? std::atoi(argv[2]) : 2;
    const int p = argc > 3 ? std::atoi(argv[3]) : 4;
    const int reps = argc > 4 ? std::atoi(argv[4]) : 3;
    const int count = 50;
    problem q = make_problem(M, N, {M / 4, M / 2, 3 * M / 4}, 1.0, 0.0, 5);
    std::vector<double> Z(static_cast<std::size_t>(M) * p), without = q.x;
    test_rng rng(77);
    for (int k = 0; k < p; ++k)
        for (int m = 0; m < M; ++m) {
            const double z = rng.normal();
            Z[m + static_cast<std::size_t>(M) * k] = z;
            q.x[m] += 0.5 * (k + 1) * z;
        }
    double top = 0.0, top_without = 0.0, top_fixed = 0.0;
    lambda_max(q.x.data(), q.Y.data(), M, N, q.weights.data(), &top);
    lambda_max(without.data(), q.Y.data(), M, N, q.weights.data(), &top_without);
    const double t0 = now();
    lambda_max_fixed(q.x.data(), q.Y.data(), Z.data(), M, N, p, q.weights.data(), &top_fixed);
    std::printf("M = %d, N = %d, p = %d: lambda_max_fixed %.4f s\n", M, N, p, now() - t0);
    const std::vector<double> grid = lambda_grid(top, count, 1e-3),
                              grid_without = lambda_grid(top_without, count, 1e-3),
                              grid_fixed = lambda_grid(top_fixed, count, 1e-3);
    run plain, plain_without, fixed;
    for (int r = 0; r < reps; ++r) {
        path_rows rows;
        double s = now();
        fit_status st = exact_path(q.x.data(), q.Y.data(), M, N, q.weights.data(), grid.data(),
                                   count, fit_options(), path_progress(), &rows);
        plain.take(now() - s, st, rows);
        s = now();
        st = exact_path(without.data(), q.Y.data(), M, N, q.weights.data(), grid_without.data(),
                        count, fit_options(), path_progress(), &rows);
        plain_without.take(now() - s, st, rows);
        s = now();
        st = exact_path_fixed(q.x.data(), q.Y.data(), Z.data(), M, N, p, q.weights.data(),
                              grid_fixed.data(), count, fit_options(), path_progress(), &rows);
        fixed.take(now() - s, st, rows);
    }
    plain.print("exact_path, x");
    plain_without.print("exact_path, x without Z's part");
    fixed.print("exact_path_fixed, x and Z");
    std::printf("ratios: fixed / plain on x %.2f, fixed / plain without Z's part %.2f\n",
                fixed.best / plain.best, fixed.best / plain_without.best);
    return 0;
}
