// SPDX-License-Identifier: BSD-3-Clause
// The full search over every position against the programme it replaced
// (bench/baseline_segment_search.cpp), side by side in one run.
//
// Problems: two breaks in every coefficient (at 0.3 M and 0.7 M) or ten
// (every M/11), column 0 the intercept, the others standard normal, unit
// noise; the default minimum segment floor(0.15 M) (and, for the ten-break
// series, 0.05 M) with as many breaks as fit. Each row gives the baseline on
// one thread, the full search on one thread and on all of them, and on all
// of them with pruning (with the starts it dropped), and checks that every
// partition agrees with the baseline's (or, where the baseline is not run,
// with the one-thread run).
//
//   segment_search_bench [largest M, default 100000] [largest M of the
//                         baseline, default 10000]
//
// The baseline's time beyond its largest M is not measured (it grows as M^2;
// at 10^5 it would take minutes). Times are wall-clock on a shared machine:
// read the ratios within a run.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "baseline_segment_search.h"
#include "problems.h"
#include "segments/full_search.h"

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct timed {
    partition_search result;
    double seconds = 0.0;
};

timed run_full(const problem &p, const std::vector<int> &all, long h, int max_breaks,
               unsigned threads, bool prune, std::size_t *dropped = nullptr)
{
    full_search_options o;
    o.min_segment = h;
    o.max_breaks = max_breaks;
    o.threads = threads;
    o.prune = prune;
    timed t;
    full_search_work work;
    const double t0 = now();
    t.result = full_partition_search(p.x.data(), p.Y.data(), nullptr, p.M, p.N, all.data(),
                                     all.size(), o, stop_query(), &work);
    t.seconds = now() - t0;
    if (dropped)
        *dropped = work.dropped;
    return t;
}

bool same_partitions(const partition_search &a, const partition_search &b)
{
    return a.changes == b.changes && a.rss == b.rss;
}

}  // namespace

int main(int argc, char **argv)
{
    const int largest = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int baseline_largest = argc > 2 ? std::atoi(argv[2]) : 10000;
    const unsigned all_threads = hardware_threads();
    std::printf("full search against the baseline programme; %u hardware threads\n",
                all_threads);
    std::printf("%8s %2s %6s %3s %6s | %9s | %9s %9s %9s %7s | %7s %7s %7s | %s\n", "M", "N",
                "h", "brk", "design", "baseline", "1 thr", "all thr", "pruned", "dropped",
                "x1 thr", "x all", "scaling", "agree");
    bool all_agree = true;
    for (int M : {1000, 10000, 50000, 100000}) {
        if (M > largest)
            break;
        for (int N : {1, 2, 3, 5}) {
            if (N == 2 && M < 100000)
                continue;  // (10^5, 2): the goal of ten seconds on all threads
            for (int design = 0; design < 2; ++design) {
                std::vector<int> breaks;
                long h = static_cast<long>(std::floor(0.15 * M));
                if (design == 0) {
                    breaks = {3 * M / 10, 7 * M / 10};
                } else {
                    for (int k = 1; k <= 10; ++k)
                        breaks.push_back(k * M / 11);
                    h = static_cast<long>(std::floor(0.05 * M));
                }
                if (h < N + 1)
                    h = N + 1;
                const int max_breaks = static_cast<int>(M / h) - 1;
                const problem p = make_problem(M, N, breaks, 1.0, 0.0, 1000u + M + N);
                std::vector<int> all;
                for (int j = 1; j < M; ++j)
                    all.push_back(j);
                double base_seconds = NAN;
                partition_search reference;
                bool have_reference = false;
                if (M <= baseline_largest) {
                    const double t0 = now();
                    reference = baseline_search_partitions(p.x.data(), p.Y.data(), nullptr, M,
                                                           N, all.data(), all.size(), h,
                                                           max_breaks, stop_query());
                    base_seconds = now() - t0;
                    have_reference = true;
                }
                std::size_t dropped = 0;
                const timed one = run_full(p, all, h, max_breaks, 1, false);
                const timed many = run_full(p, all, h, max_breaks, all_threads, false);
                const timed pruned = run_full(p, all, h, max_breaks, all_threads, true, &dropped);
                if (!have_reference)
                    reference = one.result;
                const bool agree = same_partitions(one.result, reference) &&
                                   same_partitions(many.result, reference) &&
                                   same_partitions(pruned.result, reference);
                all_agree = all_agree && agree;
                std::printf("%8d %2d %6ld %3zu %6s | %9.3f | %9.3f %9.3f %9.3f %7zu | %7.1f "
                            "%7.1f %7.1f | %s%s\n",
                            M, N, h, breaks.size(), design == 0 ? "2 brk" : "10 brk",
                            base_seconds, one.seconds, many.seconds, pruned.seconds, dropped,
                            base_seconds / one.seconds, base_seconds / many.seconds,
                            one.seconds / many.seconds, agree ? "yes" : "NO",
                            have_reference ? "" : " (with 1 thread)");
                std::fflush(stdout);
            }
        }
    }
    std::printf("x1 thr, x all: the baseline's time over the full search's on one and on all "
                "threads; scaling: one thread over all; dropped: starts pruning removed\n");
    return all_agree ? 0 : 1;
}
