// SPDX-License-Identifier: BSD-3-Clause
#include "breakfit/fit_breaks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "segments/full_search.h"
#include "segments/screened_search.h"
#include "working_set/working_set.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();

std::size_t sz(long n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
        .count();
}

void say(const break_fit_options &o, const char *line)
{
    if (o.progress)
        o.progress(o.progress_context, line);
}

// The data the path and the search see: scaled columns, unused rows zero
// (a zero row adds nothing to any sum of either).
void prepared_data(const double *x, const double *Y, int M, int N,
                   const std::vector<unsigned char> &used,
                   const std::vector<double> &scales, std::vector<double> &xs,
                   std::vector<double> &Ys)
{
    const std::size_t rows = sz(M), n = sz(N);
    xs.assign(rows, 0.0);
    Ys.assign(rows * n, 0.0);
    for (std::size_t m = 0; m < rows; ++m) {
        if (!used[m])
            continue;
        xs[m] = x[m];
        for (std::size_t c = 0; c < n; ++c)
            Ys[m + rows * c] = Y[m + rows * c] / scales[c];
    }
}

std::vector<double> default_weights(int M)
{
    std::vector<double> w(sz(M > 1 ? M - 1 : 0));
    const double dm = static_cast<double>(M);
    for (std::size_t j = 1; j <= w.size(); ++j) {
        const double dj = static_cast<double>(j);
        w[j - 1] = std::sqrt(dm / (dj * (dm - dj)));
    }
    return w;
}

// A change at an unused row is the same fit as one at the next used row:
// candidates always name the first used row of the new segment.
int first_used_from(const std::vector<unsigned char> &used, int p)
{
    const int M = static_cast<int>(used.size());
    while (p < M && !used[sz(p)])
        ++p;
    return p < M ? p : -1;
}


break_fit_status run_path(const std::vector<double> &xs,
                          const std::vector<double> &Ys, int M, int N,
                          const std::vector<unsigned char> &used,
                          break_fit &fit)
{
    const break_fit_options &o = fit.options;
    const std::size_t rows = sz(M), n = sz(N);
    // With no penalised position (every weight 0 or Inf) the path cannot
    // rank positions: every free one is a candidate, as the user asked.
    bool penalised = false;
    for (std::size_t j = 1; j < rows && !penalised; ++j)
        penalised = o.weights[j - 1] > 0.0 && std::isfinite(o.weights[j - 1]);
    if (!penalised) {
        for (std::size_t j = 1; j < rows; ++j) {
            const int p = o.weights[j - 1] == 0.0 ? first_used_from(used, static_cast<int>(j)) : -1;
            if (p > 0 && (fit.candidates.empty() || fit.candidates.back() < p))
                fit.candidates.push_back(p);
        }
        return break_fit_status::ok;
    }
    std::vector<double> lambdas = o.lambdas;
    if (lambdas.empty()) {
        double top = 0.0;
        if (!lambda_max(xs.data(), Ys.data(), M, N, o.weights.data(), &top))
            return break_fit_status::out_of_memory;
        // No change lowers the objective at any penalty (a response the
        // regressors fit exactly, or all-zero correlations): no candidates.
        if (!(top > 0.0))
            return break_fit_status::ok;
        lambdas = lambda_grid(top, 50, 1e-3);
    }
    fit_options fo;
    fo.tol = o.tol;
    fo.stop = o.stop;
    std::vector<double> B(rows * n, 0.0);
    candidate_pool pool(sz(o.max_candidates));
    fit.path_offset.assign(1, 0);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t l = 0; l < lambdas.size(); ++l) {
        const fit_info info =
            exact_fit(xs.data(), Ys.data(), M, N, lambdas[l], o.weights.data(),
                      l == 0 ? nullptr : B.data(), fo, B.data());
        if (info.status == fit_status::stopped)
            return break_fit_status::stopped;
        if (info.status == fit_status::out_of_memory)
            return break_fit_status::out_of_memory;
        if (info.status == fit_status::singular) {
            fit.singular_row = info.singular_row;
            return break_fit_status::singular;
        }
        if (info.status == fit_status::non_finite)
            return break_fit_status::non_finite;
        if (info.status == fit_status::not_certified)
            ++fit.path_uncertified;
        std::vector<int> positions;
        std::vector<double> norms;
        for (std::size_t j = 1; j < rows; ++j) {
            double s = 0.0;
            for (std::size_t c = 0; c < n; ++c)
                s += B[j + rows * c] * B[j + rows * c];
            if (s > 0.0) {
                fit.path_positions.push_back(static_cast<int>(j));
                const int p = first_used_from(used, static_cast<int>(j));
                if (p > 0 && (positions.empty() || positions.back() < p)) {
                    positions.push_back(p);
                    norms.push_back(std::sqrt(s));
                }
            }
        }
        fit.path_lambdas.push_back(lambdas[l]);
        fit.path_offset.push_back(fit.path_positions.size());
        pool.add(positions, norms);
        if (o.progress) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "path %3zu/%zu  lambda %-11.4g changes %5zu  candidates %5zu"
                          "  gap %8.1e  %8.3f s",
                          l + 1, lambdas.size(), lambdas[l], positions.size(),
                          pool.sorted().size(), info.relative_gap, seconds_since(t0));
            say(o, line);
        }
        if (pool.full())
            break;
    }
    fit.candidates = pool.sorted();
    return break_fit_status::ok;
}

// sequential_breaks: the sequential criterion's m (fit_breaks ran it).
void choose(break_fit &fit, int sequential_breaks)
{
    const partition_search &s = fit.search;
    const std::size_t layers = s.rss.size();
    fit.bic.assign(layers, inf);
    fit.lwz.assign(layers, inf);
    fit.aic.assign(layers, inf);
    const int N = static_cast<int>(fit.scales.size());
    for (std::size_t m = 0; m < layers; ++m) {
        if (!(s.rss[m] < inf))
            continue;
        fit.bic[m] = bic(s.rss[m], fit.used, N, static_cast<int>(m));
        fit.lwz[m] = lwz(s.rss[m], fit.used, N, static_cast<int>(m));
        fit.aic[m] = aic(s.rss[m], fit.used, N, static_cast<int>(m));
    }
    int chosen = -1;
    if (fit.options.breaks >= 0) {
        chosen = fit.options.breaks;  // fit_breaks checked that it has a row
    } else if (fit.options.criterion == break_criterion::sequential) {
        chosen = sequential_breaks;
    } else if (fit.options.criterion == break_criterion::none) {
        for (std::size_t m = 0; m < layers; ++m)
            if (s.rss[m] < inf)
                chosen = static_cast<int>(m);
    } else {
        const std::vector<double> &c =
            fit.options.criterion == break_criterion::bic ? fit.bic : fit.lwz;
        for (std::size_t m = 0; m < layers; ++m)
            if (c[m] < inf && (chosen < 0 || c[m] < c[sz(chosen)]))
                chosen = static_cast<int>(m);
    }
    fit.chosen = chosen < 0 ? 0 : chosen;
}

// The refit's columns: Y(:,k) / 2^e_k with 2^e_k near the column's scale.
// Householder QR, the back substitution and the standard errors are then
// the unscaled ones to the last bit, times exact powers of two, wherever the
// unscaled ones neither overflow nor underflow; and they cannot overflow.
std::vector<int> refit_columns(const double *Y, int M, int N,
                               const std::vector<unsigned char> &used,
                               const std::vector<double> &scales,
                               std::vector<double> &Yr)
{
    const std::size_t rows = sz(M), n = sz(N);
    std::vector<int> exponents(n, 0);
    for (std::size_t c = 0; c < n; ++c)
        std::frexp(scales[c], &exponents[c]);
    Yr.assign(rows * n, 0.0);
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t m = 0; m < rows; ++m)
            if (used[m])
                Yr[m + rows * c] = std::ldexp(Y[m + rows * c], -exponents[c]);
    return exponents;
}

// Coefficients and standard errors back into the units of X; false (and
// bad_column set) when one has no finite double there.
bool to_user_units(const std::vector<int> &exponents, break_fit &fit)
{
    for (segment_fit &g : fit.segments) {
        for (std::size_t c = 0; c < exponents.size(); ++c) {
            const double b = g.coefficients[c], se = g.standard_errors[c];
            g.coefficients[c] = std::ldexp(b, -exponents[c]);
            g.standard_errors[c] = std::ldexp(se, -exponents[c]);
            if ((std::isfinite(b) && !std::isfinite(g.coefficients[c])) ||
                (std::isfinite(se) && !std::isfinite(g.standard_errors[c]))) {
                fit.bad_column = static_cast<int>(c);
                return false;
            }
        }
    }
    return true;
}

// The covariance side of the refit, where the options ask for hc, hc1 or
// hac: each segment's sandwich gives its standard errors (in the refit's
// units, mapped back with the coefficients) and its long-run covariance.
struct segment_covariances {
    std::vector<long_run_covariance> by_segment;
    long_run_covariance pooled;      // over every used row (HetVariance off)
};

bool robust_covariances(const std::vector<double> &Yr, int M, int N,
                        const std::vector<int> &bounds, break_fit &fit,
                        segment_covariances &out)
{
    const break_fit_options &o = fit.options;
    const std::size_t n = sz(N);
    const unsigned char *used = fit.used_flags.data();
    int most_rank = 0;
    for (std::size_t s = 0; s + 1 < bounds.size(); ++s) {
        if (o.stop())
            return false;
        segment_fit &g = fit.segments[s];
        out.by_segment.push_back(segment_long_run_covariance(
            Yr.data(), fit.residuals.data(), used, M, N, bounds[s], bounds[s + 1], g.rank,
            o.covariance));
        const long_run_covariance &c = out.by_segment.back();
        const bool defined = c.defined && c.coefficient_covariance.size() == n * n;
        for (std::size_t k = 0; k < n; ++k)
            g.standard_errors[k] = defined ? std::sqrt(c.coefficient_covariance[k + n * k])
                                           : std::numeric_limits<double>::quiet_NaN();
        if (o.covariance.kind == covariance_kind::hac)
            fit.bandwidths[s] = c.bandwidth;
        most_rank = std::max(most_rank, g.rank);
    }
    // The pooled estimate is that of one regression on the whole sample with
    // the refit's residuals: its small-sample factor counts N columns, as
    // the established R package computes it.
    if (!o.het_variance) {
        if (o.stop())
            return false;
        out.pooled = segment_long_run_covariance(Yr.data(), fit.residuals.data(), used, M, N,
                                                 0, M, most_rank, o.covariance);
    }
    return true;
}

// Each change's interval from the sides the options ask for, in used rows.
change_interval interval_at(double at, std::size_t c, const std::vector<double> &Q_full,
                            const segment_covariances &cov, const break_fit &fit)
{
    const break_fit_options &o = fit.options;
    const segment_fit &before = fit.segments[c], &after = fit.segments[c + 1];
    if (o.covariance.kind == covariance_kind::ols) {
        if (o.het_variance && o.het_regressors)
            return change_date_interval(at, before, after, o.level);
        segment_fit b = before, a = after;
        if (!o.het_variance)
            b.sigma2 = a.sigma2 = fit.sigma2;
        if (!o.het_regressors)
            b.moments = a.moments = Q_full;
        return change_date_interval(at, b, a, o.level);
    }
    const std::size_t n = before.coefficients.size();
    std::vector<double> delta(n);
    for (std::size_t k = 0; k < n; ++k)
        delta[k] = after.coefficients[k] - before.coefficients[k];
    const std::vector<double> &Q1 = o.het_regressors ? before.moments : Q_full;
    const std::vector<double> &Q2 = o.het_regressors ? after.moments : Q_full;
    const long_run_covariance &c1 = o.het_variance ? cov.by_segment[c] : cov.pooled;
    const long_run_covariance &c2 = o.het_variance ? cov.by_segment[c + 1] : cov.pooled;
    return general_change_date_interval(at, delta, Q1, c1.omega, Q2, c2.omega,
                                        c1.defined && c2.defined, o.level);
}

break_fit_status refit(const double *x, const std::vector<double> &Yr, int M,
                       int N, const std::vector<int> &exponents, break_fit &fit)
{
    const std::size_t rows = sz(M);
    const break_fit_options &o = fit.options;
    const bool ml = o.covariance.ml_divisor;
    const std::vector<int> &changes = fit.search.changes[sz(fit.chosen)];
    fit.fitted.assign(rows, std::numeric_limits<double>::quiet_NaN());
    fit.residuals.assign(rows, std::numeric_limits<double>::quiet_NaN());
    std::vector<int> bounds;
    bounds.push_back(0);
    bounds.insert(bounds.end(), changes.begin(), changes.end());
    bounds.push_back(M);
    const unsigned char *used = fit.used_flags.data();
    fit.rss = 0.0;
    long rank = 0;
    for (std::size_t s = 0; s + 1 < bounds.size(); ++s) {
        if (o.stop())
            return break_fit_status::stopped;
        fit.segments.push_back(refit_segment(x, Yr.data(), used, M, N, bounds[s],
                                             bounds[s + 1], fit.fitted.data(),
                                             fit.residuals.data(), ml));
        fit.rss += fit.segments.back().rss;
        rank += fit.segments.back().rank;
    }
    fit.sigma2 = fit.used > rank
                     ? fit.rss / static_cast<double>(ml ? fit.used : fit.used - rank)
                     : std::numeric_limits<double>::quiet_NaN();
    fit.bandwidths.assign(fit.segments.size(), std::numeric_limits<double>::quiet_NaN());
    segment_covariances cov;
    if (o.covariance.kind != covariance_kind::ols &&
        !robust_covariances(Yr, M, N, bounds, fit, cov))
        return break_fit_status::stopped;
    std::vector<double> Q_full;
    if (!o.het_regressors)
        Q_full = regressor_moments(Yr.data(), used, M, N, 0, M);

    // Intervals live on the used rows: count them, then map back. Their law
    // depends on delta' Q delta and delta' Omega delta only, the same in
    // scaled and user units.
    std::vector<int> used_index;  // 0-based rows of the used rows, in order
    std::vector<long> before(rows + 1, 0);
    for (std::size_t m = 0; m < rows; ++m) {
        before[m + 1] = before[m] + (used[m] ? 1 : 0);
        if (used[m])
            used_index.push_back(static_cast<int>(m));
    }
    const double last = static_cast<double>(fit.used - 1);
    for (std::size_t c = 0; c < changes.size(); ++c) {
        const double at = static_cast<double>(before[sz(changes[c])]);
        change_interval ci = interval_at(at, c, Q_full, cov, fit);
        cut_to_sample(ci, 1.0, last);
        if (!std::isnan(ci.lower)) {
            ci.lower = used_index[sz(static_cast<long>(ci.lower))];
            ci.upper = used_index[sz(static_cast<long>(ci.upper))];
        }
        fit.intervals.push_back(ci);
    }
    return to_user_units(exponents, fit) ? break_fit_status::ok
                                         : break_fit_status::bad_scale;
}

// The tests for structural change on the refit's columns (powers of two:
// no statistic depends on the columns' units) with the user's y, and the
// sequential choice where the criterion asks for it (sequential_breaks).
break_fit_status run_tests(const double *x, const std::vector<double> &Yr, int M, int N,
                           const std::vector<int> &positions, break_fit &fit,
                           int &sequential_breaks)
{
    const break_fit_options &o = fit.options;
    change_test_data d;
    d.x = x;
    d.Y = Yr.data();
    d.used = fit.used_flags.data();
    d.M = M;
    d.N = N;
    d.n = fit.used;
    d.search = &fit.search;
    d.positions = positions.data();
    d.position_count = positions.size();
    d.min_segment = o.min_segment;
    d.options.covariance = o.covariance;
    d.options.covariance.stop = o.stop;
    d.options.het_variance = o.het_variance;
    d.options.het_regressors = o.het_regressors;
    if (o.tests) {
        change_test_result r = structural_change_tests(d);
        if (r.stopped)
            return break_fit_status::stopped;
        fit.tests = std::move(r.tests);
        if (!f_statistic_curve(x, Yr.data(), d.used, M, N, d.positions, d.position_count,
                               o.min_segment, d.options, fit.f_positions, fit.f_values))
            return break_fit_status::stopped;
        fit.f_critical = null_critical_value(null_statistic::sup_f, N, fit.trimming, 1, 0,
                                             null_levels[1]);
    }
    if (o.criterion == break_criterion::sequential && o.breaks < 0) {
        sequential_choice c = choose_sequentially(d, o.alpha, o.max_breaks, fit.tests);
        if (c.stopped)
            return break_fit_status::stopped;
        if (!o.tests)
            fit.tests = std::move(c.computed);
        if (!c.tabulated)
            return break_fit_status::no_critical_values;
        sequential_breaks = c.breaks;
    }
    return break_fit_status::ok;
}

}  // namespace

long resolved_min_segment(const break_fit_options &given, long n, int N)
{
    if (given.min_segment > 0)
        return given.min_segment;
    const double dn = static_cast<double>(n);
    // The literature's trimming: floor(fraction n), as its tables use it.
    if (given.min_segment_fraction > 0.0)
        return static_cast<long>(std::floor(std::min(given.min_segment_fraction, 1.0) * dn));
    return std::max(static_cast<long>(std::floor(0.15 * dn)), static_cast<long>(N) + 1);
}

break_fit_options resolved_options(const break_fit_options &given, long n,
                                   int N, int most)
{
    break_fit_options o = given;
    o.min_segment = resolved_min_segment(given, n, N);
    // n < 2^31, so the number of breaks that fit is an int.
    const long fit_most = most >= 0 ? most
                          : o.min_segment > 0 ? n / o.min_segment - 1 : 0;
    const int limit = static_cast<int>(std::max(fit_most, 0L));
    if (o.max_breaks < 0 || o.max_breaks > limit)
        o.max_breaks = limit;
    if (given.breaks >= 0)
        o.max_breaks = given.max_breaks < 0 ? given.breaks
                                            : std::max(given.breaks, o.max_breaks);
    if (o.max_candidates <= 0)
        o.max_candidates = static_cast<long>(std::min(
            std::max(10LL, 5LL * o.max_breaks), 2147483647LL));
    if (o.threads == 0)
        o.threads = hardware_threads();
    if (std::isnan(o.level))
        o.level = 0.95;
    if (!(o.alpha > 0.0))
        o.alpha = 0.05;
    if (!(o.tol > 0.0))
        o.tol = 1e-10;
    if (!(o.covariance.bandwidth > 0.0))
        o.covariance.bandwidth = 0.0;  // Andrews' plug-in
    return o;
}

std::vector<int> admissible_positions(const std::vector<unsigned char> &used,
                                      const std::vector<double> &weights)
{
    std::vector<int> positions;
    bool allowed = false;  // a finite weight since the last used row
    for (std::size_t j = 1; j < used.size() && j <= weights.size(); ++j) {
        allowed = allowed || std::isfinite(weights[j - 1]);
        if (!used[j])
            continue;
        if (allowed)
            positions.push_back(static_cast<int>(j));
        allowed = false;
    }
    return positions;
}

std::vector<unsigned char> used_rows(const double *x, const double *Y, int M,
                                     int N, long *count)
{
    const std::size_t rows = sz(M), n = sz(N);
    std::vector<unsigned char> used(rows, 1);
    long k = 0;
    for (std::size_t m = 0; m < rows; ++m) {
        bool ok = !std::isnan(x[m]);
        for (std::size_t c = 0; c < n && ok; ++c)
            ok = !std::isnan(Y[m + rows * c]);
        used[m] = ok ? 1 : 0;
        k += ok ? 1 : 0;
    }
    if (count)
        *count = k;
    return used;
}

std::vector<double> column_scales(const double *Y, const unsigned char *used,
                                  int M, int N)
{
    const std::size_t rows = sz(M), n = sz(N);
    std::vector<double> scales(n, 1.0);
    for (std::size_t c = 0; c < n; ++c) {
        const double *col = Y + rows * c;
        double largest = 0.0, first = 0.0;
        long k = 0;
        bool constant = true;
        for (std::size_t m = 0; m < rows; ++m) {
            if (used && !used[m])
                continue;
            if (k == 0)
                first = col[m];
            else if (col[m] != first)
                constant = false;
            largest = std::max(largest, std::fabs(col[m]));
            ++k;
        }
        if (k == 0 || !(largest > 0.0))
            continue;
        if (constant) {
            scales[c] = std::fabs(first);  // the column becomes +-1 exactly
            continue;
        }
        // Dividing by a power of two is exact, so the sum is the plain one
        // scaled exactly, without its overflow or underflow; 2^(e-1) keeps
        // the divisor finite for columns up to the largest double.
        int e = 0;
        std::frexp(largest, &e);
        double ss = 0.0;
        for (std::size_t m = 0; m < rows; ++m) {
            if (used && !used[m])
                continue;
            const double v = std::ldexp(col[m], 1 - e);
            ss += v * v;
        }
        scales[c] = std::ldexp(std::sqrt(ss / static_cast<double>(k)), e - 1);
    }
    return scales;
}

bool candidate_pool::add(const std::vector<int> &positions,
                         const std::vector<double> &norms)
{
    if (full_)
        return false;
    struct cluster {
        std::size_t first, last;  // indices into positions
        double norm;
        std::size_t fresh;
    };
    std::vector<cluster> clusters;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const std::size_t p = sz(positions[i]);
        if (p >= in_.size())
            in_.resize(p + 1, 0);
        const bool fresh = !in_[p];
        if (!clusters.empty() && positions[clusters.back().last] + 1 == positions[i]) {
            cluster &c = clusters.back();
            c.last = i;
            c.norm = std::max(c.norm, norms[i]);
            c.fresh += fresh ? 1 : 0;
        } else {
            clusters.push_back({i, i, norms[i], fresh ? 1u : 0u});
        }
    }
    std::vector<cluster> wanted;
    std::size_t need = 0;
    for (const cluster &c : clusters)
        if (c.fresh > 0) {
            wanted.push_back(c);
            need += c.fresh;
        }
    auto take = [&](const cluster &c) {
        for (std::size_t i = c.first; i <= c.last; ++i) {
            const std::size_t p = sz(positions[i]);
            if (!in_[p]) {
                in_[p] = 1;
                members_.push_back(positions[i]);
            }
        }
    };
    if (members_.size() + need <= cap_) {
        for (const cluster &c : wanted)
            take(c);
        full_ = members_.size() >= cap_;
        return !full_;
    }
    // Too many at once: the clusters with the largest jumps first, each whole.
    std::stable_sort(wanted.begin(), wanted.end(),
                     [](const cluster &a, const cluster &b) { return a.norm > b.norm; });
    for (const cluster &c : wanted) {
        if (members_.size() + c.fresh > cap_ && !members_.empty())
            break;
        take(c);
    }
    full_ = true;
    return false;
}

std::vector<int> candidate_pool::sorted() const
{
    std::vector<int> s = members_;
    std::sort(s.begin(), s.end());
    return s;
}

break_fit fit_breaks(const double *x, const double *Y, int M, int N,
                     const break_fit_options &options)
{
    const auto t0 = std::chrono::steady_clock::now();
    break_fit fit;
    try {
        fit.used_flags = used_rows(x, Y, M, N, &fit.used);
        break_fit_options given = options;
        if (given.weights.empty())
            given.weights = default_weights(M);
        fit.options = resolved_options(given, fit.used, N);
        if (fit.used == 0) {
            fit.status = break_fit_status::no_data;
            return fit;
        }
        // A segment length the user gave as a number of rows is theirs to
        // choose; one that a fraction gave them unawares is refused.
        if (given.min_segment <= 0 && given.min_segment_fraction > 0.0 &&
            fit.options.min_segment < static_cast<long>(N) + 1) {
            fit.status = break_fit_status::short_segments;
            return fit;
        }
        if (fit.used < fit.options.min_segment) {
            fit.status = break_fit_status::no_partition;
            return fit;
        }
        const std::vector<int> positions =
            admissible_positions(fit.used_flags, given.weights);
        fit.most_breaks = most_breaks(fit.used_flags.data(), M, positions.data(),
                                      positions.size(), fit.options.min_segment, nullptr);
        fit.options = resolved_options(given, fit.used, N, fit.most_breaks);
        if (fit.options.breaks > fit.most_breaks) {
            fit.status = break_fit_status::too_many_breaks;
            return fit;
        }
        fit.scales = column_scales(Y, fit.used_flags.data(), M, N);
        std::vector<double> xs, Ys;
        prepared_data(x, Y, M, N, fit.used_flags, fit.scales, xs, Ys);

        fit.stage = break_fit_stage::path;
        const break_fit_options &o = fit.options;
        const bool full =
            o.candidates == candidate_mode::all ||
            (o.candidates == candidate_mode::automatic &&
             full_search_seconds(fit.used, N, o.min_segment, o.max_breaks) <= 1.0);
        fit.searched = full ? search_kind::full : search_kind::screened;
        if (full) {
            fit.candidates = positions;
        } else {
            fit.status = run_path(xs, Ys, M, N, fit.used_flags, fit);
            if (fit.status != break_fit_status::ok)
                return fit;
        }
        fit.seconds[0] = seconds_since(t0);

        const auto t1 = std::chrono::steady_clock::now();
        fit.stage = break_fit_stage::search;
        if (full) {
            full_search_options fo;
            fo.min_segment = o.min_segment;
            fo.max_breaks = o.max_breaks;
            fo.threads = o.threads;
            fit.search = full_partition_search(xs.data(), Ys.data(), fit.used_flags.data(),
                                               M, N, positions.data(), positions.size(),
                                               fo, o.stop);
        } else {
            fit.search = screened_search(xs.data(), Ys.data(), fit.used_flags.data(), M, N,
                                         fit.candidates.data(), fit.candidates.size(),
                                         positions.data(), positions.size(),
                                         o.min_segment, o.max_breaks, o.stop);
        }
        if (fit.search.stopped) {
            fit.status = break_fit_status::stopped;
            return fit;
        }
        fit.seconds[1] = seconds_since(t1);
        // Both searches give a row to every m that has an admissible
        // partition (Breaks was checked against them above), unless its
        // RSS overflowed: a y whose squares overflow, not a Breaks too large.
        if (o.breaks >= 0 && !(fit.search.rss[sz(o.breaks)] < inf)) {
            fit.status = break_fit_status::non_finite;
            return fit;
        }
        char line[200];
        if (full)
            std::snprintf(line, sizeof line,
                          "full search m = 0..%d over %zu positions, min segment %ld, "
                          "%u thread(s)  %8.3f s",
                          o.max_breaks, positions.size(), o.min_segment, o.threads,
                          fit.seconds[1]);
        else
            std::snprintf(line, sizeof line,
                          "screened search m = 0..%d over %zu candidates (refined over %zu "
                          "positions), min segment %ld  %8.3f s",
                          o.max_breaks, fit.candidates.size(), positions.size(),
                          o.min_segment, fit.seconds[1]);
        say(fit.options, line);

        // The search's copy of the columns is done with: its room holds the
        // refit's, which the tests read too.
        std::vector<double>().swap(Ys);
        std::vector<double> Yr;
        const std::vector<int> exponents =
            refit_columns(Y, M, N, fit.used_flags, fit.scales, Yr);

        // The tests have no stage of their own for an allocation failure:
        // their workspace is the refit's (segment copies of about M N).
        const auto t4 = std::chrono::steady_clock::now();
        fit.stage = break_fit_stage::refit;
        fit.trimming = table_trimming(o.min_segment, fit.used);
        int sequential_breaks = 0;
        if (o.tests || (o.criterion == break_criterion::sequential && o.breaks < 0)) {
            fit.status = run_tests(x, Yr, M, N, positions, fit, sequential_breaks);
            fit.seconds[4] = seconds_since(t4);
            if (fit.status != break_fit_status::ok)
                return fit;
            std::snprintf(line, sizeof line, "tests %zu statistics  %8.3f s", fit.tests.size(),
                          fit.seconds[4]);
            say(fit.options, line);
        }

        const auto t2 = std::chrono::steady_clock::now();
        choose(fit, sequential_breaks);
        fit.status = refit(x, Yr, M, N, exponents, fit);
        fit.seconds[2] = seconds_since(t2);
        if (fit.status != break_fit_status::ok)
            return fit;
        // The path runs on scaled columns but the user's y: a y whose
        // squares overflow reaches here only when no path ran.
        if (!std::isfinite(fit.rss)) {
            fit.status = break_fit_status::non_finite;
            return fit;
        }
        std::snprintf(line, sizeof line, "refit %d breaks  %8.3f s", fit.chosen,
                      fit.seconds[2]);
        say(fit.options, line);
    } catch (const std::bad_alloc &) {
        fit.status = break_fit_status::out_of_memory;
    }
    fit.seconds[3] = seconds_since(t0);
    return fit;
}

// Placeholder until partial change lands.
break_fit fit_breaks(const double *x, const double *Y, const double *, int M, int N,
                     int, const break_fit_options &options)
{
    return fit_breaks(x, Y, M, N, options);
}
