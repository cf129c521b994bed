// SPDX-License-Identifier: BSD-3-Clause
// The size of the tests for structural change: on seeded series with no
// break, the share of them each 5 % test rejects, through the whole break
// fit (fit_breaks, the full search, default trimming 0.15). Designs: M =
// 200 and 1,000, q = 1 (an intercept) and 3 (an intercept and two standard
// normal regressors), independent standard normal errors with the ols
// covariance (the segments' own variances, and one pooled variance); AR(1)
// errors (rho = 0.5) at M = 1,000 with the hac covariance (defaults:
// quadratic spectral kernel, Andrews' bandwidth, prewhitening) and with
// plain ols, whose over-rejection there the hac forms are meant to cure.
// sup-F(l+1|l) conditions on l breaks that are there: with no break its
// l = 1 partition is spurious and it rejects far less than 5 %, so its size
// is measured on series with one clear break (every coefficient doubled at
// the middle row).
//
// First it prints the time of the tests stage beside the search's on one
// series each of M = 1,000, 10,000 and 100,000 (N = 3, default options).
//
// Usage: change_test_size [series per design, default 2000] [threads,
// default the hardware's]. A p-value the table does not hold counts for
// nothing: with no table every rate prints as nan.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "breakfit/fit_breaks.h"
#include "problems.h"

namespace {

struct design {
    const char *name;
    int M, q;
    double rho;  // AR(1) coefficient of the errors
    covariance_kind kind;
    bool het_variance;
    double shift;  // of every coefficient at the middle row: sup-F(2|1)'s null
};

// The columns the rates are reported for: sup-F(1..5), UDmax, WDmax at
// 5 %, sup-F(2|1).
const int rate_columns = 8;
const char *const column_names[rate_columns] = {"supF(1)", "supF(2)", "supF(3)", "supF(4)",
                                                "supF(5)", "UDmax", "WDmax5", "supF(2|1)"};

void series(const design &d, std::uint64_t seed, std::vector<double> &x, std::vector<double> &Y)
{
    test_rng rng(seed);
    const std::size_t M = static_cast<std::size_t>(d.M);
    x.assign(M, 0.0);
    Y.assign(M * static_cast<std::size_t>(d.q), 1.0);
    double u = rng.normal() / std::sqrt(1.0 - d.rho * d.rho);  // stationary start
    for (std::size_t m = 0; m < M; ++m) {
        for (int k = 1; k < d.q; ++k)
            Y[m + M * static_cast<std::size_t>(k)] = rng.normal();
        if (m > 0)
            u = d.rho * u + rng.normal();
        double mean = 0.0;
        for (int k = 0; k < d.q; ++k)
            mean += Y[m + M * static_cast<std::size_t>(k)];
        x[m] = (m >= M / 2 ? 1.0 + d.shift : 1.0) * mean + u;
    }
}

// Per series and column: 1 rejected, 0 not, -1 no p-value.
void rejections(const break_fit &f, signed char *out)
{
    for (int c = 0; c < rate_columns; ++c)
        out[c] = -1;
    for (const change_test &t : f.tests) {
        int c = -1;
        if (t.kind == null_statistic::sup_f && t.l >= 1 && t.l <= 5)
            c = t.l - 1;
        else if (t.kind == null_statistic::ud_max)
            c = 5;
        else if (t.kind == null_statistic::wd_max && t.level == 1)
            c = 6;
        else if (t.kind == null_statistic::sup_f_next && t.l == 1)
            c = 7;
        if (c >= 0 && !std::isnan(t.p))
            out[c] = t.p < 0.05 ? 1 : 0;
    }
}

void run_design(const design &d, std::uint64_t design_index, int count, unsigned threads)
{
    std::vector<signed char> result(static_cast<std::size_t>(count) * rate_columns, -1);
    std::atomic<int> next(0);
    auto work = [&]() {
        std::vector<double> x, Y;
        for (int s = next++; s < count; s = next++) {
            series(d, 1000003ull * design_index + static_cast<std::uint64_t>(s), x, Y);
            break_fit_options o;
            o.candidates = candidate_mode::all;
            o.threads = 1;
            o.max_breaks = 5;
            o.covariance.kind = d.kind;
            o.het_variance = d.het_variance;
            const break_fit f = fit_breaks(x.data(), Y.data(), d.M, d.q, o);
            if (f.status == break_fit_status::ok)
                rejections(f, &result[static_cast<std::size_t>(s) * rate_columns]);
        }
    };
    std::vector<std::thread> team;
    for (unsigned t = 0; t < threads; ++t)
        team.emplace_back(work);
    for (std::thread &t : team)
        t.join();
    std::printf("%-34s %5d %2d", d.name, d.M, d.q);
    for (int c = 0; c < rate_columns; ++c) {
        int held = 0, rejected = 0;
        for (int s = 0; s < count; ++s) {
            const signed char r = result[static_cast<std::size_t>(s) * rate_columns + c];
            held += r >= 0 ? 1 : 0;
            rejected += r == 1 ? 1 : 0;
        }
        const double rate = held > 0 ? 100.0 * rejected / held : std::nan("");
        std::printf(" %9.1f", rate);
    }
    std::printf("\n");
    std::fflush(stdout);
}

void time_stages()
{
    std::printf("tests stage against the search (N = 3, default options, one series each)\n");
    std::printf("%9s %8s %10s %10s %10s %10s %8s\n", "M", "search", "path s", "search s",
                "tests s", "refit s", "tests/srch");
    for (int M : {1000, 10000, 100000}) {
        const design d = {"", M, 3, 0.0, covariance_kind::ols, true, 0.0};
        std::vector<double> x, Y;
        series(d, 7, x, Y);
        const break_fit f = fit_breaks(x.data(), Y.data(), M, 3, break_fit_options());
        const double search = f.seconds[0] + f.seconds[1];
        std::printf("%9d %8s %10.4f %10.4f %10.4f %10.4f %8.2f\n", M,
                    f.searched == search_kind::full ? "full" : "screened", f.seconds[0],
                    f.seconds[1], f.seconds[4], f.seconds[2], f.seconds[4] / search);
    }
    std::printf("(tests/srch: the tests' time over the path's and the search's)\n\n");
}

}  // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2]))
                                : std::thread::hardware_concurrency();
    if (threads == 0)
        threads = 1;
    if (count <= 0) {
        std::fprintf(stderr, "usage: change_test_size [series per design > 0] [threads]\n");
        return 2;
    }
    time_stages();
    const design designs[] = {
        {"iid, ols", 200, 1, 0.0, covariance_kind::ols, true, 0.0},
        {"iid, ols, pooled variance", 200, 1, 0.0, covariance_kind::ols, false, 0.0},
        {"iid, ols", 200, 3, 0.0, covariance_kind::ols, true, 0.0},
        {"iid, ols, pooled variance", 200, 3, 0.0, covariance_kind::ols, false, 0.0},
        {"iid, ols", 1000, 1, 0.0, covariance_kind::ols, true, 0.0},
        {"iid, ols, pooled variance", 1000, 1, 0.0, covariance_kind::ols, false, 0.0},
        {"iid, ols", 1000, 3, 0.0, covariance_kind::ols, true, 0.0},
        {"iid, ols, pooled variance", 1000, 3, 0.0, covariance_kind::ols, false, 0.0},
        {"AR(1) 0.5, hac", 1000, 1, 0.5, covariance_kind::hac, true, 0.0},
        {"AR(1) 0.5, ols", 1000, 1, 0.5, covariance_kind::ols, true, 0.0},
        {"AR(1) 0.5, hac", 1000, 3, 0.5, covariance_kind::hac, true, 0.0},
        {"AR(1) 0.5, ols", 1000, 3, 0.5, covariance_kind::ols, true, 0.0},
        // One break of every coefficient (x 2 at the middle row): only
        // sup-F(2|1) is under its null here; the others show power.
        {"one break, iid, ols", 200, 1, 0.0, covariance_kind::ols, true, 1.0},
        {"one break, iid, ols", 200, 3, 0.0, covariance_kind::ols, true, 1.0},
        {"one break, iid, ols", 1000, 1, 0.0, covariance_kind::ols, true, 1.0},
        {"one break, iid, ols", 1000, 3, 0.0, covariance_kind::ols, true, 1.0},
        {"one break, AR(1) 0.5, hac", 1000, 3, 0.5, covariance_kind::hac, true, 1.0},
    };
    std::printf("rejections at 5 %% (%%) of %d seeded series each, trimming 0.15, %u threads; "
                "with no break but in the last designs, where sup-F(2|1) alone is under its "
                "null (the l breaks it conditions on are there)\n", count, threads);
    std::printf("%-34s %5s %2s", "design", "M", "q");
    for (const char *c : column_names)
        std::printf(" %9s", c);
    std::printf("\n");
    std::uint64_t index = 0;
    for (const design &d : designs)
        run_design(d, ++index, count, threads);
    std::printf("(nan: the table of null distributions holds no p-value for it)\n");
    return 0;
}
