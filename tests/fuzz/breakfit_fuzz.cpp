// SPDX-License-Identifier: BSD-3-Clause
// The whole break fit under the fuzz target, on tiny inputs with NaN rows,
// zero and infinite weights and small minimum segments. What must hold
// whatever the input:
//   - it ends (the stop query, asked far beyond the fit's budget, never has
//     to stop it) and its status agrees with the used rows;
//   - candidates are used rows in 1 .. M-1, ascending;
//   - candidates and changes are admissible positions (where a weight
//     allows a change); the chosen partition is admissible: ascending
//     changes, at most max_breaks, every segment with min_segment used
//     rows, one refit per segment, one interval per change;
//   - every defined interval holds its change; a fit for exactly m breaks
//     has m, and is refused only when no admissible partition has them;
//   - where the data are of moderate size, the RSS and the used rows'
//     fitted values and residuals are finite; unused rows' are NaN;
//   - with fixed columns (a NaN in one leaves its row out), one
//     coefficient per column, or collinear_fixed naming one of them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "breakfit/fit_breaks.h"
#include "fuzz_input.h"

using namespace fuzz;

namespace {

break_fit_options decode_options(FuzzedDataProvider &in, int M)
{
    break_fit_options o;
    if (in.ConsumeIntegralInRange<int>(0, 2) == 0) {
        o.weights.resize(static_cast<std::size_t>(M > 1 ? M - 1 : 0));
        for (double &w : o.weights)
            w = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? nonnegative_penalty(in) : 1.0;
    }
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
        const int count = in.ConsumeIntegralInRange<int>(1, 3);
        for (int l = 0; l < count; ++l)
            o.lambdas.push_back(nonnegative_penalty(in));
    }
    o.min_segment = in.ConsumeIntegralInRange<long>(0, 4);
    o.max_breaks = in.ConsumeIntegralInRange<int>(-1, 4);
    o.max_candidates = in.ConsumeIntegralInRange<long>(0, 12);
    static const candidate_mode modes[] = {candidate_mode::all, candidate_mode::automatic,
                                           candidate_mode::path, candidate_mode::path};
    o.candidates = modes[in.ConsumeIntegralInRange<int>(0, 3)];
    static const break_criterion criteria[] = {break_criterion::bic, break_criterion::lwz,
                                               break_criterion::none,
                                               break_criterion::sequential};
    o.criterion = criteria[in.ConsumeIntegralInRange<int>(0, 3)];
    static const double levels[] = {0.95, 0.5, 0.99, 1e-6, 1.0 - 1e-9, std::nan("")};
    o.level = levels[in.ConsumeIntegralInRange<int>(0, 5)];
    o.tol = in.ConsumeBool() ? 0.0 : 1e-6;
    o.breaks = in.ConsumeIntegralInRange<int>(0, 4) == 0 ? in.ConsumeIntegralInRange<int>(0, 4)
                                                         : -1;
    o.threads = in.ConsumeIntegralInRange<unsigned>(0, 3);
    return o;
}

long used_between(const break_fit &f, int a, int b)
{
    long k = 0;
    for (int m = a; m < b; ++m)
        k += f.used_flags[static_cast<std::size_t>(m)];
    return k;
}

void check_partition(const break_fit &f, int M)
{
    for (std::size_t i = 0; i < f.candidates.size(); ++i) {
        const int c = f.candidates[i];
        if (c < 1 || c >= M || !f.used_flags[static_cast<std::size_t>(c)] ||
            (i > 0 && f.candidates[i - 1] >= c))
            finding("fit_breaks: a candidate that is not a used row in 1 .. M-1, ascending");
    }
    if (f.chosen < 0 || static_cast<std::size_t>(f.chosen) >= f.search.changes.size())
        finding("fit_breaks chose an m that was not searched");
    const std::vector<int> &changes = f.search.changes[static_cast<std::size_t>(f.chosen)];
    if (static_cast<int>(changes.size()) != f.chosen || f.chosen > f.options.max_breaks)
        finding("fit_breaks: the chosen partition has the wrong number of changes");
    // The screened search refines its partitions beyond the candidates, over
    // every admissible position.
    const std::vector<int> positions = admissible_positions(f.used_flags, f.options.weights);
    for (int c : f.candidates)
        if (!std::binary_search(positions.begin(), positions.end(), c))
            finding("fit_breaks: a candidate where no weight allows a change");
    int from = 0;
    std::size_t c = 0;
    for (int change : changes) {
        while (c < positions.size() && positions[c] < change)
            ++c;
        if (c == positions.size() || positions[c] != change || change <= from ||
            used_between(f, from, change) < f.options.min_segment)
            finding("fit_breaks: the chosen partition is not admissible");
        from = change;
    }
    if (used_between(f, from, M) < f.options.min_segment)
        finding("fit_breaks: the chosen partition's last segment is too short");
    if (f.segments.size() != changes.size() + 1 || f.intervals.size() != changes.size())
        finding("fit_breaks: not one refit per segment and one interval per change");
    for (std::size_t k = 0; k < changes.size(); ++k) {
        const change_interval &ci = f.intervals[k];
        if (std::isnan(ci.lower) && std::isnan(ci.upper))
            continue;
        const double at = changes[k];
        if (!(ci.lower <= at && at <= ci.upper)) {
            std::printf("change %d, interval [%.17g, %.17g]\n", changes[k], ci.lower, ci.upper);
            finding("fit_breaks: an interval that does not hold its change");
        }
    }
}

// Every entry in its place, each p a probability, and the sequential
// criterion's m one it tested its way to.
void check_tests(const break_fit &f)
{
    const int L = f.search.max_breaks;
    if (f.options.tests && L >= 1 &&
        f.tests.size() != static_cast<std::size_t>(2 * L + 5))
        finding("fit_breaks: not 2 L + 5 tests for structural change");
    for (const change_test &t : f.tests)
        if (!(t.p >= 0.0 && t.p <= 1.0) && !std::isnan(t.p))
            finding("fit_breaks: a test's p-value outside [0, 1]");
    if (f.options.criterion == break_criterion::sequential && f.options.breaks < 0 &&
        f.chosen > f.options.max_breaks)
        finding("fit_breaks: the sequential criterion chose more breaks than it may");
}

}  // namespace

void fuzz_fit_breaks(FuzzedDataProvider &in)
{
    const int M = in.ConsumeIntegralInRange<int>(0, 24);
    const int N = in.ConsumeIntegralInRange<int>(0, 3);
    const std::size_t rows = static_cast<std::size_t>(M), n = static_cast<std::size_t>(N);
    const bool moderate = in.ConsumeIntegralInRange<int>(0, 3) != 0;
    std::vector<double> x = values(in, rows, moderate), Y = values(in, rows * n, moderate);
    if (N > 0 && in.ConsumeBool())
        for (std::size_t m = 0; m < rows; ++m)
            Y[m] = 1.0;
    if (in.ConsumeBool()) {  // a step, so that there is a break to find
        const std::size_t at = static_cast<std::size_t>(in.ConsumeIntegralInRange<int>(0, M));
        const double step = std::ldexp(moderate_value(in), 3);
        for (std::size_t m = at; m < rows; ++m)
            x[m] += step;
    }
    for (std::size_t m = 0; m < rows; ++m) {
        if (in.ConsumeIntegralInRange<int>(0, 7) != 0)
            continue;
        const std::size_t column = static_cast<std::size_t>(in.ConsumeIntegralInRange<int>(0, N));
        (column == n ? x[m] : Y[m + rows * column]) = std::nan("");
    }
    break_fit_options o = decode_options(in, M);
    // Fixed columns come last, so that inputs written before them still
    // decode to the same fit (with none).
    const int p = in.ConsumeIntegralInRange<int>(0, 2);
    const std::size_t np = static_cast<std::size_t>(p);
    std::vector<double> Z = values(in, rows * np, moderate);
    if (p > 0 && in.ConsumeBool())  // a dummy, as seasonal ones are
        for (std::size_t m = 0; m < rows; ++m)
            Z[m] = m % 2 == 0 ? 1.0 : 0.0;
    if (p > 0 && N > 0 && in.ConsumeBool())  // a repeat of X's first column
        for (std::size_t m = 0; m < rows; ++m)
            Z[m + rows * (np - 1)] = Y[m];
    if (p > 0 && rows > 0 && in.ConsumeBool())
        Z[static_cast<std::size_t>(in.ConsumeIntegralInRange<int>(0, M - 1))] = std::nan("");
    const std::size_t fits = o.lambdas.empty() ? 50 : o.lambdas.size();
    // The alternation runs the search again for every m and start.
    const long long rounds = p > 0 ? 2 * 50 * 5 + 2 : 1;
    stop_after limit{rounds *
                     static_cast<long long>(4 * fits * (10000 + 2 * 2000 + 16) + rows + 16)};
    o.stop = limit.query();
    const break_fit f = p > 0 ? fit_breaks(x.data(), Y.data(), Z.data(), M, N, p, o)
                              : fit_breaks(x.data(), Y.data(), M, N, o);
    if (limit.fired)
        finding("fit_breaks did not end within its budget");
    if (f.status == break_fit_status::out_of_memory)
        return;
    if ((f.status == break_fit_status::no_data) != (f.used == 0))
        finding("fit_breaks: no_data where there are used rows, or none without");
    if (f.status == break_fit_status::too_many_breaks && !(o.breaks > f.most_breaks))
        finding("fit_breaks refused a Breaks that an admissible partition holds");
    if (f.status == break_fit_status::collinear_fixed &&
        !(p > 0 && f.bad_column >= 0 && f.bad_column < p))
        finding("fit_breaks: collinear fixed columns without a fixed column to name");
    if (f.status != break_fit_status::ok)
        return;
    if (f.fixed.size() != np || f.fixed_standard_errors.size() != np ||
        (p > 0 && f.iterations.size() != f.search.rss.size()))
        finding("fit_breaks: not one coefficient per fixed column, or no rounds by m");
    if (o.breaks >= 0 && f.chosen != o.breaks)
        finding("fit_breaks: the fit does not have the breaks asked for");
    check_partition(f, M);
    check_tests(f);
    if (!(f.rss >= 0.0) && !std::isnan(f.rss))
        finding("fit_breaks: a negative RSS");
    if (!moderate || N == 0)
        return;
    if (!std::isfinite(f.rss))
        finding("fit_breaks: a non-finite RSS for data of moderate size");
    for (std::size_t m = 0; m < rows; ++m) {
        const bool finite = std::isfinite(f.fitted[m]) && std::isfinite(f.residuals[m]);
        if (f.used_flags[m] != (finite ? 1 : 0))
            finding("fit_breaks: fitted values or residuals not finite at used rows, or not NaN at unused ones");
    }
}
