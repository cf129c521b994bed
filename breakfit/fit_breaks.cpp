// SPDX-License-Identifier: BSD-3-Clause
#include "breakfit/fit_breaks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "partial_change/joint_fit.h"
#include "partial_change/partial_search.h"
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


// Zs, p: the fixed columns, unpenalised in every fit of the path (p = 0:
// none, Zs unread).
break_fit_status run_path(const std::vector<double> &xs,
                          const std::vector<double> &Ys, const double *Zs, int p,
                          int M, int N, const std::vector<unsigned char> &used,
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
        const bool computed =
            p > 0 ? lambda_max_fixed(xs.data(), Ys.data(), Zs, M, N, p, o.weights.data(), &top)
                  : lambda_max(xs.data(), Ys.data(), M, N, o.weights.data(), &top);
        if (!computed)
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
    std::vector<double> fixed(sz(p), 0.0), warm_fixed(sz(p), 0.0);
    candidate_pool pool(sz(o.max_candidates));
    fit.path_offset.assign(1, 0);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t l = 0; l < lambdas.size(); ++l) {
        const double *warm = l == 0 ? nullptr : B.data();
        const fit_info info =
            p > 0 ? exact_fit_fixed(xs.data(), Ys.data(), Zs, M, N, p, lambdas[l],
                                    o.weights.data(), warm,
                                    l == 0 ? nullptr : warm_fixed.data(), fo, B.data(),
                                    fixed.data())
                  : exact_fit(xs.data(), Ys.data(), M, N, lambdas[l], o.weights.data(), warm,
                              fo, B.data());
        warm_fixed = fixed;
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

// The criteria of a partial structural change: the p fixed coefficients
// counted once beside the (m + 1) N that change, the m dates and (BIC,
// AIC) the variance. Kept apart from inference's forms so that a fit
// without fixed columns keeps its figures to the bit.
double log_likelihood_term(double rss, double dn)
{
    const double pi = 3.14159265358979323846;
    return dn * (std::log(2.0 * pi) + std::log(rss / dn) + 1.0);
}

double bic_fixed(double rss, long n, int N, int m, int p)
{
    const double dn = static_cast<double>(n);
    const double k = static_cast<double>((m + 1) * N + m + 1 + p);
    return log_likelihood_term(rss, dn) + k * std::log(dn);
}

double aic_fixed(double rss, long n, int N, int m, int p)
{
    const double dn = static_cast<double>(n);
    const double k = static_cast<double>((m + 1) * N + m + 1 + p);
    return log_likelihood_term(rss, dn) + 2.0 * k;
}

double lwz_fixed(double rss, long n, int N, int m, int p)
{
    const double dn = static_cast<double>(n);
    const double q = static_cast<double>((m + 1) * N + m + p);
    if (!(dn > q))
        return std::numeric_limits<double>::quiet_NaN();
    return std::log(rss / (dn - q)) + q / dn * 0.299 * std::pow(std::log(dn), 2.1);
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
    const int p = fit.fixed_count;
    for (std::size_t m = 0; m < layers; ++m) {
        if (!(s.rss[m] < inf))
            continue;
        const int l = static_cast<int>(m);
        if (p > 0) {
            fit.bic[m] = bic_fixed(s.rss[m], fit.used, N, l, p);
            fit.lwz[m] = lwz_fixed(s.rss[m], fit.used, N, l, p);
            fit.aic[m] = aic_fixed(s.rss[m], fit.used, N, l, p);
            continue;
        }
        fit.bic[m] = bic(s.rss[m], fit.used, N, l);
        fit.lwz[m] = lwz(s.rss[m], fit.used, N, l);
        fit.aic[m] = aic(s.rss[m], fit.used, N, l);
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

// standard_errors false: the long-run covariances only (a joint fit with
// fixed columns has its own standard errors and bandwidths).
bool robust_covariances(const std::vector<double> &Yr, int M, int N,
                        const std::vector<int> &bounds, break_fit &fit,
                        segment_covariances &out, bool standard_errors = true)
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
        most_rank = std::max(most_rank, g.rank);
        if (!standard_errors)
            continue;
        const long_run_covariance &c = out.by_segment.back();
        const bool defined = c.defined && c.coefficient_covariance.size() == n * n;
        for (std::size_t k = 0; k < n; ++k)
            g.standard_errors[k] = defined ? std::sqrt(c.coefficient_covariance[k + n * k])
                                           : std::numeric_limits<double>::quiet_NaN();
        if (o.covariance.kind == covariance_kind::hac)
            fit.bandwidths[s] = c.bandwidth;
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

// Intervals live on the used rows: count them, then map back. Their law
// depends on delta' Q delta and delta' Omega delta only, the same in scaled
// and user units.
void change_intervals(const std::vector<double> &Yr, int M, int N,
                      const std::vector<int> &changes, const segment_covariances &cov,
                      break_fit &fit)
{
    const std::size_t rows = sz(M);
    const unsigned char *used = fit.used_flags.data();
    std::vector<double> Q_full;
    if (!fit.options.het_regressors)
        Q_full = regressor_moments(Yr.data(), used, M, N, 0, M);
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
    change_intervals(Yr, M, N, changes, cov, fit);
    return to_user_units(exponents, fit) ? break_fit_status::ok
                                         : break_fit_status::bad_scale;
}

// The joint fit at the chosen partition: X's coefficients per segment, delta
// and every standard error from its covariance; the intervals read its
// segments' moments and variances (ols) or the long-run covariances of its
// residuals (hc, hc1, hac), as the pure-change refit reads its own.
break_fit_status refit_partial(const std::vector<double> &xs, const std::vector<double> &Yr,
                               const std::vector<double> &Zr, int M, int N, int p,
                               const std::vector<int> &exponents,
                               const std::vector<int> &fixed_exponents, break_fit &fit)
{
    const break_fit_options &o = fit.options;
    const std::vector<int> &changes = fit.search.changes[sz(fit.chosen)];
    joint_covariance_options jc;
    jc.covariance = o.covariance;
    jc.covariance.stop = o.stop;
    jc.het_variance = o.het_variance;
    jc.het_regressors = o.het_regressors;
    joint_fit j = joint_least_squares(xs.data(), Yr.data(), Zr.data(), fit.used_flags.data(),
                                      M, N, p, changes.data(), changes.size(), &jc,
                                      o.covariance.ml_divisor);
    if (j.stopped || o.stop())
        return break_fit_status::stopped;
    if (j.segments.size() != changes.size() + 1 || j.fixed.size() != sz(p))
        return break_fit_status::non_finite;  // no fit came back at all
    fit.segments = std::move(j.segments);
    fit.fixed = std::move(j.fixed);
    fit.fixed_standard_errors = std::move(j.fixed_standard_errors);
    fit.fitted = std::move(j.fitted);
    fit.residuals = std::move(j.residuals);
    fit.rss = j.rss;
    fit.sigma2 = j.sigma2;
    const std::size_t segments = fit.segments.size();
    fit.bandwidths.assign(segments, std::numeric_limits<double>::quiet_NaN());
    if (o.covariance.kind == covariance_kind::hac) {  // NaN for the other kinds
        if (j.bandwidths.size() == segments)
            fit.bandwidths = j.bandwidths;
        else if (j.bandwidths.size() == 1)  // one pooled estimate (HetVariance off)
            fit.bandwidths.assign(segments, j.bandwidths[0]);
    }
    std::vector<int> bounds;
    bounds.push_back(0);
    bounds.insert(bounds.end(), changes.begin(), changes.end());
    bounds.push_back(M);
    segment_covariances cov;
    if (o.covariance.kind != covariance_kind::ols &&
        !robust_covariances(Yr, M, N, bounds, fit, cov, false))
        return break_fit_status::stopped;
    change_intervals(Yr, M, N, changes, cov, fit);
    if (!to_user_units(exponents, fit))
        return break_fit_status::bad_scale;
    for (std::size_t c = 0; c < sz(p); ++c) {
        const double d = fit.fixed[c], se = fit.fixed_standard_errors[c];
        fit.fixed[c] = std::ldexp(d, -fixed_exponents[c]);
        fit.fixed_standard_errors[c] = std::ldexp(se, -fixed_exponents[c]);
        if ((std::isfinite(d) && !std::isfinite(fit.fixed[c])) ||
            (std::isfinite(se) && !std::isfinite(fit.fixed_standard_errors[c]))) {
            fit.bad_column = N + static_cast<int>(c);
            return break_fit_status::bad_scale;
        }
    }
    return break_fit_status::ok;
}

// x - Z delta on the used rows, zero on the others.
std::vector<double> less_fixed_part(const double *x, const double *Z, const unsigned char *used,
                                    int M, int p, const std::vector<double> &delta)
{
    const std::size_t rows = sz(M);
    std::vector<double> r(rows, 0.0);
    for (std::size_t m = 0; m < rows; ++m) {
        if (!used[m])
            continue;
        double v = x[m];
        for (std::size_t c = 0; c < sz(p) && c < delta.size(); ++c)
            v -= Z[m + rows * c] * delta[c];
        r[m] = v;
    }
    return r;
}

// The tests for structural change on the refit's columns (powers of two:
// no statistic depends on the columns' units) with the user's y, and the
// sequential choice where the criterion asks for it (sequential_breaks).
// Zs, p, fixed: the fixed columns as the search saw them and its delta by
// m (p = 0: none).
break_fit_status run_tests(const double *x, const std::vector<double> &Yr, int M, int N,
                           const std::vector<int> &positions, const double *Zs, int p,
                           const std::vector<std::vector<double>> &fixed, break_fit &fit,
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
    if (p > 0) {
        d.Z = Zs;
        d.p = p;
        d.fixed = &fixed;
        d.options.fixed = p;
    }
    if (o.tests) {
        // Without fixed columns the curve reads the tests' prefix statistics.
        const std::unique_ptr<shared_test_statistics> shared = shared_statistics_of(d);
        change_test_result r = structural_change_tests(d, shared.get());
        if (r.stopped)
            return break_fit_status::stopped;
        fit.tests = std::move(r.tests);
        // With fixed columns the curve is a picture of y less the no-break
        // fit's Z delta, the fixed part under the hypothesis of no change.
        const std::vector<double> curve_x =
            p > 0 ? less_fixed_part(x, Zs, d.used, M, p,
                                    fixed.empty() ? std::vector<double>() : fixed[0])
                  : std::vector<double>();
        if (!(shared ? shared->curve(fit.f_positions, fit.f_values)
                     : f_statistic_curve(curve_x.data(), Yr.data(), d.used, M, N, d.positions,
                                         d.position_count, o.min_segment, d.options,
                                         fit.f_positions, fit.f_values)))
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

// A row whose Z holds a NaN or an Inf takes no part, as one with NaN in x
// or Y.
void drop_rows_of_fixed(const double *Z, int M, int p, std::vector<unsigned char> &used,
                        long &count)
{
    const std::size_t rows = sz(M);
    for (std::size_t m = 0; m < rows; ++m) {
        if (!used[m])
            continue;
        for (std::size_t c = 0; c < sz(p); ++c)
            if (!std::isfinite(Z[m + rows * c])) {
                used[m] = 0;
                --count;
                break;
            }
    }
}

// The fixed columns the path and the search see: each over its scale,
// unused rows zero.
std::vector<double> prepared_fixed(const double *Z, int M, int p,
                                   const std::vector<unsigned char> &used,
                                   const std::vector<double> &scales)
{
    const std::size_t rows = sz(M);
    std::vector<double> Zs(rows * sz(p), 0.0);
    for (std::size_t c = 0; c < sz(p); ++c)
        for (std::size_t m = 0; m < rows; ++m)
            if (used[m])
                Zs[m + rows * c] = Z[m + rows * c] / scales[c];
    return Zs;
}

// The path with Z unpenalised. Where the solver refuses the fixed columns
// before its first fit (its own test finds them collinear with X over all
// rows, which the check on the used rows let pass: lambda_max_fixed false,
// or a fit singular with no row), or has no room for them, the plain path
// of y less the no-break fit's Z delta: the candidates only have to hold
// the changes, which the exact search then places.
break_fit_status run_fixed_path(const std::vector<double> &xs, const std::vector<double> &Ys,
                                const std::vector<double> &Zs, int p, int M, int N,
                                break_fit &fit)
{
    break_fit_status status = run_path(xs, Ys, Zs.data(), p, M, N, fit.used_flags, fit);
    const bool refused = status == break_fit_status::out_of_memory ||
                         (status == break_fit_status::singular && fit.singular_row < 0);
    if (!refused || !fit.path_lambdas.empty())
        return status;
    fit.singular_row = -1;
    fit.path_offset.clear();
    fit.path_positions.clear();
    fit.path_uncertified = 0;
    fit.candidates.clear();
    const unsigned char *used = fit.used_flags.data();
    const joint_fit none = joint_least_squares(xs.data(), Ys.data(), Zs.data(), used, M, N,
                                               p, nullptr, 0, nullptr, false);
    const std::vector<double> rest = less_fixed_part(xs.data(), Zs.data(), used, M, p,
                                                     none.fixed);
    say(fit.options, "path on y less the fixed part of the fit without breaks");
    return run_path(rest, Ys, nullptr, 0, M, N, fit.used_flags, fit);
}

// The alternation of a partial structural change, its searcher the full
// search over every admissible position or the screened one over the
// path's candidates. fixed: its delta by m, in the units of Zs.
break_fit_status run_partial_search(const std::vector<double> &xs,
                                    const std::vector<double> &Ys,
                                    const std::vector<double> &Zs, int M, int N, int p,
                                    const std::vector<int> &positions, bool full,
                                    break_fit &fit, std::vector<std::vector<double>> &fixed)
{
    const break_fit_options &o = fit.options;
    const unsigned char *used = fit.used_flags.data();
    partition_searcher searcher;
    if (full) {
        full_search_options fo;
        fo.min_segment = o.min_segment;
        fo.max_breaks = o.max_breaks;
        fo.threads = o.threads;
        searcher = [&o, &positions, used, M, fo](const double *r, const double *C, int k) {
            return full_partition_search(r, C, used, M, k, positions.data(), positions.size(),
                                         fo, o.stop);
        };
    } else {
        const std::vector<int> &candidates = fit.candidates;
        searcher = [&o, &positions, &candidates, used, M](const double *r, const double *C,
                                                          int k) {
            return screened_search(r, C, used, M, k, candidates.data(), candidates.size(),
                                   positions.data(), positions.size(), o.min_segment,
                                   o.max_breaks, o.stop);
        };
    }
    partial_search_options po;
    po.max_breaks = o.max_breaks;
    po.ml = o.covariance.ml_divisor;
    po.stop = o.stop;
    partial_search_result r = partial_partition_search(xs.data(), Ys.data(), Zs.data(), used,
                                                       M, N, p, searcher, po);
    if (r.stopped || r.search.stopped)
        return break_fit_status::stopped;
    const std::size_t layers = sz(o.max_breaks) + 1;
    if (r.search.rss.size() != layers || r.search.changes.size() != layers ||
        r.fixed.size() != layers)
        return break_fit_status::non_finite;  // the alternation gave no row per m
    fit.search = std::move(r.search);
    fit.iterations = std::move(r.iterations);
    fit.converged = std::move(r.converged);
    fit.start = std::move(r.start);
    fixed = std::move(r.fixed);
    if (o.progress) {
        for (std::size_t m = 0; m < layers && m < fit.iterations.size(); ++m) {
            char line[160];
            const bool done = m < fit.converged.size() && fit.converged[m];
            std::snprintf(line, sizeof line,
                          "alternation m = %zu: %d round(s), %s, start %d  rss %-11.6g", m,
                          fit.iterations[m], done ? "converged" : "not converged",
                          m < fit.start.size() ? fit.start[m] : 0, fit.search.rss[m]);
            say(o, line);
        }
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
    return fit_breaks(x, Y, nullptr, M, N, 0, options);
}

break_fit fit_breaks(const double *x, const double *Y, const double *Z, int M, int N,
                     int p, const break_fit_options &options)
{
    const auto t0 = std::chrono::steady_clock::now();
    break_fit fit;
    if (p <= 0 || !Z) {
        p = 0;
        Z = nullptr;
    }
    try {
        fit.used_flags = used_rows(x, Y, M, N, &fit.used);
        if (p > 0)
            drop_rows_of_fixed(Z, M, p, fit.used_flags, fit.used);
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
        std::vector<double> xs, Ys, Zs;
        prepared_data(x, Y, M, N, fit.used_flags, fit.scales, xs, Ys);
        if (p > 0) {
            fit.fixed_count = p;
            fit.fixed_scales = column_scales(Z, fit.used_flags.data(), M, p);
            Zs = prepared_fixed(Z, M, p, fit.used_flags, fit.fixed_scales);
            int column = -1;
            if (!fixed_columns_independent(Ys.data(), Zs.data(), fit.used_flags.data(), M, N,
                                           p, &column)) {
                fit.status = break_fit_status::collinear_fixed;
                fit.bad_column = column;
                return fit;
            }
        }

        fit.stage = break_fit_stage::path;
        const break_fit_options &o = fit.options;
        // With fixed columns the alternation searches about 1 + 2 max_breaks
        // times on N columns (the first search, then each m's rounds from
        // either start) beside one search on N + p: the second it is
        // allowed covers them all.
        const double predicted =
            p > 0 ? full_search_seconds(fit.used, N + p, o.min_segment, o.max_breaks) +
                        (1.0 + 2.0 * o.max_breaks) *
                            full_search_seconds(fit.used, N, o.min_segment, o.max_breaks)
                  : full_search_seconds(fit.used, N, o.min_segment, o.max_breaks);
        const bool full = o.candidates == candidate_mode::all ||
                          (o.candidates == candidate_mode::automatic && predicted <= 1.0);
        fit.searched = full ? search_kind::full : search_kind::screened;
        if (full) {
            fit.candidates = positions;
        } else {
            fit.status = p > 0 ? run_fixed_path(xs, Ys, Zs, p, M, N, fit)
                               : run_path(xs, Ys, nullptr, 0, M, N, fit.used_flags, fit);
            if (fit.status != break_fit_status::ok)
                return fit;
        }
        fit.seconds[0] = seconds_since(t0);

        const auto t1 = std::chrono::steady_clock::now();
        fit.stage = break_fit_stage::search;
        std::vector<std::vector<double>> fixed_by_m;
        if (p > 0) {
            fit.status = run_partial_search(xs, Ys, Zs, M, N, p, positions, full, fit,
                                            fixed_by_m);
            if (fit.status != break_fit_status::ok)
                return fit;
        } else if (full) {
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
        std::vector<double> Zr;
        const std::vector<int> fixed_exponents =
            p > 0 ? refit_columns(Z, M, p, fit.used_flags, fit.fixed_scales, Zr)
                  : std::vector<int>();

        // The tests have no stage of their own for an allocation failure:
        // their workspace is the refit's (segment copies of about M N).
        const auto t4 = std::chrono::steady_clock::now();
        fit.stage = break_fit_stage::refit;
        fit.trimming = table_trimming(o.min_segment, fit.used);
        int sequential_breaks = 0;
        if (o.tests || (o.criterion == break_criterion::sequential && o.breaks < 0)) {
            fit.status = run_tests(x, Yr, M, N, positions, p > 0 ? Zs.data() : nullptr, p,
                                   fixed_by_m, fit, sequential_breaks);
            fit.seconds[4] = seconds_since(t4);
            if (fit.status != break_fit_status::ok)
                return fit;
            std::snprintf(line, sizeof line, "tests %zu statistics  %8.3f s", fit.tests.size(),
                          fit.seconds[4]);
            say(fit.options, line);
        }

        const auto t2 = std::chrono::steady_clock::now();
        choose(fit, sequential_breaks);
        fit.status = p > 0 ? refit_partial(xs, Yr, Zr, M, N, p, exponents, fixed_exponents, fit)
                           : refit(x, Yr, M, N, exponents, fit);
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
