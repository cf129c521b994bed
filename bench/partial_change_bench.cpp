// SPDX-License-Identifier: BSD-3-Clause
// What holding some coefficients fixed costs: the whole break fit
// (fit_breaks, default options but the search) of a quarterly series with a
// breaking intercept and slope and three seasonal dummies, once with the
// dummies held fixed (p = 3) and once with them left out (the pure-change
// model on the same X), side by side in one run. Both searches: the full
// one over every position (up to M = 10,000) and the screened one over the
// path's candidates. The alternation's rounds and the start it kept are
// printed with each partial fit; the ratio is of the medians of the runs.
//
// Usage: partial_change_bench [runs per cell, default 3].
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "breakfit/fit_breaks.h"
#include "problems.h"

namespace {

struct series {
    int M = 0;
    std::vector<double> x, X, Z;  // X: intercept and one normal; Z: dummies
};

series quarterly(int M, std::uint64_t seed)
{
    test_rng rng(seed);
    series s;
    s.M = M;
    const std::size_t m_count = static_cast<std::size_t>(M);
    s.x.assign(m_count, 0.0);
    s.X.assign(2 * m_count, 1.0);
    s.Z.assign(3 * m_count, 0.0);
    const double seasonal[3] = {0.8, -0.5, 0.3};
    for (std::size_t m = 0; m < m_count; ++m) {
        const double z = rng.normal();
        s.X[m_count + m] = z;
        const std::size_t quarter = m % 4;
        if (quarter < 3)
            s.Z[quarter * m_count + m] = 1.0;
        const double level = m < m_count / 3 ? 1.0 : m < 2 * m_count / 3 ? 2.0 : 0.5;
        const double slope = m < m_count / 3 ? 0.5 : m < 2 * m_count / 3 ? 0.5 : -0.5;
        s.x[m] = level + slope * z + (quarter < 3 ? seasonal[quarter] : 0.0) + rng.normal();
    }
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("%8s %9s %10s %10s %7s  %s\n", "M", "search", "pure (s)", "fixed (s)",
                "ratio", "rounds by m (start kept), breaks pure/fixed");
    const int sizes[] = {1000, 10000, 100000};
    for (int M : sizes) {
        const series s = quarterly(M, 20270102u + static_cast<unsigned>(M));
        for (int c = 0; c < 2; ++c) {
            const bool all = c == 0;
            if (all && M > 10000)
                continue;
            break_fit_options o;
            o.candidates = all ? candidate_mode::all : candidate_mode::path;
            o.max_breaks = 5;
            o.tests = false;
            std::vector<double> pure, fixed;
            break_fit fp, ff;
            for (int r = 0; r < runs; ++r) {
                auto t0 = std::chrono::steady_clock::now();
                fp = fit_breaks(s.x.data(), s.X.data(), M, 2, o);
                auto t1 = std::chrono::steady_clock::now();
                ff = fit_breaks(s.x.data(), s.X.data(), s.Z.data(), M, 2, 3, o);
                auto t2 = std::chrono::steady_clock::now();
                pure.push_back(std::chrono::duration<double>(t1 - t0).count());
                fixed.push_back(std::chrono::duration<double>(t2 - t1).count());
            }
            const double a = median(pure), b = median(fixed);
            std::printf("%8d %9s %10.4f %10.4f %7.2f  ", M, all ? "full" : "screened", a, b,
                        b / a);
            if (fp.status != break_fit_status::ok || ff.status != break_fit_status::ok) {
                std::printf("status %d / %d\n", static_cast<int>(fp.status),
                            static_cast<int>(ff.status));
                continue;
            }
            for (std::size_t m = 0; m < ff.iterations.size(); ++m)
                std::printf("%d(%d)%s ", ff.iterations[m], ff.start[m],
                            ff.converged[m] ? "" : "!");
            std::printf(" %d/%d\n", fp.chosen, ff.chosen);
        }
    }
    return 0;
}
