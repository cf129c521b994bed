// SPDX-License-Identifier: BSD-3-Clause
#include "partial_change/partial_search.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "partial_change/joint_fit.h"

namespace {

const double infinity = std::numeric_limits<double>::infinity();

std::size_t sz(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// A partition and its joint fit.
struct alternation_state {
    std::vector<int> changes;
    std::vector<double> fixed;
    double rss = infinity;
};

// Where one start's alternation for one m ended.
struct alternation_end {
    alternation_state state;
    int iterations = 0;
    bool converged = false;
    std::vector<double> trace;
};

struct problem {
    const double *x, *X, *Z;
    const unsigned char *used;
    int M, q, p;
};

alternation_state joint_state(const problem &d, const std::vector<int> &changes)
{
    const joint_fit f = joint_least_squares(d.x, d.X, d.Z, d.used, d.M, d.q, d.p,
                                            changes.data(), changes.size(), nullptr, false);
    alternation_state s;
    s.changes = changes;
    s.fixed = f.fixed;
    s.rss = f.rss;
    return s;
}

// y - Z delta on the used rows, zero on the others (as the searcher takes it).
std::vector<double> adjusted_response(const problem &d, const std::vector<double> &delta)
{
    const std::size_t rows = sz(d.M), np = sz(d.p);
    std::vector<double> r(rows, 0.0);
    for (std::size_t m = 0; m < rows; ++m) {
        if (d.used && !d.used[m])
            continue;
        double s = d.x[m];
        for (std::size_t c = 0; c < np; ++c)
            s -= d.Z[m + rows * c] * delta[c];
        r[m] = s;
    }
    return r;
}

bool feasible(const partition_search &s, int m)
{
    return sz(m) < s.rss.size() && s.rss[sz(m)] < infinity;
}

// Rounds from `end` (its state already fitted, `end.iterations` rounds
// spent) until the partition repeats, a round would not lower the RSS, or
// max_iterations rounds are spent.
void alternate(const problem &d, int m, const partition_searcher &searcher,
               const partial_search_options &options, alternation_end &end, bool &stopped)
{
    while (end.iterations < options.max_iterations) {
        if (options.stop()) {
            stopped = true;
            return;
        }
        const std::vector<double> r = adjusted_response(d, end.state.fixed);
        const partition_search s = searcher(r.data(), d.X, d.q);
        ++end.iterations;
        if (s.stopped) {
            stopped = true;
            return;
        }
        if (!feasible(s, m))
            return;
        if (s.changes[sz(m)] == end.state.changes) {
            end.converged = true;
            return;
        }
        alternation_state next = joint_state(d, s.changes[sz(m)]);
        // An exact searcher cannot raise the RSS; a screened one can, and
        // an equal one would let two partitions take turns: either ends the
        // alternation at the partition met first.
        if (!(next.rss < end.state.rss)) {
            end.converged = next.rss == end.state.rss;
            return;
        }
        end.state = std::move(next);
        end.trace.push_back(end.state.rss);
    }
}

// Each start's first partition for every m, from one search.
std::vector<alternation_end> first_partitions(const problem &d, const partition_search &s,
                                              int max_breaks, int iterations)
{
    std::vector<alternation_end> ends(sz(max_breaks + 1));
    for (int m = 1; m <= max_breaks; ++m) {
        alternation_end &e = ends[sz(m)];
        e.iterations = iterations;
        if (!feasible(s, m))
            continue;
        e.state = joint_state(d, s.changes[sz(m)]);
        e.trace.push_back(e.state.rss);
    }
    return ends;
}

}  // namespace

partial_search_result partial_partition_search(const double *x, const double *X,
                                               const double *Z, const unsigned char *used,
                                               int M, int q, int p,
                                               const partition_searcher &searcher,
                                               const partial_search_options &options)
{
    const problem d{x, X, Z, used, M, q, p};
    const int max_breaks = options.max_breaks > 0 ? options.max_breaks : 0;
    const std::size_t levels = sz(max_breaks + 1), rows = sz(M);
    partial_search_result result;
    result.search.max_breaks = max_breaks;
    result.search.rss.assign(levels, infinity);
    result.search.changes.assign(levels, std::vector<int>());
    result.fixed.assign(levels, std::vector<double>());
    result.iterations.assign(levels, 0);
    result.converged.assign(levels, 0);
    result.start.assign(levels, 0);
    for (int s = 0; s < 2; ++s) {
        result.start_rss[s].assign(levels, infinity);
        result.trace[s].assign(levels, std::vector<double>());
    }
    auto stop_here = [&result]() {
        result.stopped = true;
        result.search.stopped = true;
        return result;
    };

    // m = 0 has one partition: the no-break fit is its joint optimum.
    const alternation_state none = joint_state(d, std::vector<int>());
    result.search.rss[0] = none.rss;
    result.fixed[0] = none.fixed;
    result.converged[0] = 1;
    result.start_rss[0][0] = result.start_rss[1][0] = none.rss;
    result.trace[0][0] = result.trace[1][0] = std::vector<double>(1, none.rss);
    if (max_breaks == 0)
        return result;

    // Start 0: one search given the no-break delta serves every m.
    if (options.stop())
        return stop_here();
    const std::vector<double> r0 = adjusted_response(d, none.fixed);
    const partition_search s0 = searcher(r0.data(), X, q);
    if (s0.stopped)
        return stop_here();
    std::vector<alternation_end> ends[2];
    ends[0] = first_partitions(d, s0, max_breaks, 1);

    // Start 1: the pure-change partition on [X Z], its columns built once.
    if (options.stop())
        return stop_here();
    std::vector<double> XZ(rows * sz(q + p));
    for (std::size_t i = 0; i < rows * sz(q); ++i)
        XZ[i] = X[i];
    for (std::size_t i = 0; i < rows * sz(p); ++i)
        XZ[rows * sz(q) + i] = Z[i];
    const partition_search s1 = searcher(x, XZ.data(), q + p);
    if (s1.stopped)
        return stop_here();
    ends[1] = first_partitions(d, s1, max_breaks, 0);

    for (int m = 1; m <= max_breaks; ++m) {
        const std::size_t i = sz(m);
        for (int s = 0; s < 2; ++s) {
            alternation_end &e = ends[s][i];
            if (e.state.rss < infinity) {
                bool stopped = false;
                alternate(d, m, searcher, options, e, stopped);
                if (stopped)
                    return stop_here();
            }
            result.start_rss[s][i] = e.state.rss;
            result.trace[s][i] = e.trace;
        }
        const int kept = ends[1][i].state.rss < ends[0][i].state.rss ? 1 : 0;
        const alternation_end &e = ends[kept][i];
        result.start[i] = kept;
        result.iterations[i] = e.iterations;
        result.converged[i] = e.converged ? 1 : 0;
        result.search.rss[i] = e.state.rss;
        result.search.changes[i] = e.state.changes;
        result.fixed[i] = e.state.fixed;
    }
    return result;
}
