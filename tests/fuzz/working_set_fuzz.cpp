// SPDX-License-Identifier: BSD-3-Clause
// The working-set solver under the fuzz target: exact_fit, exact_path on
// short grids, lambda_max. What must hold whatever the input:
//   - every fit ends within its budget of Newton steps and scans (a stop
//     query that fires only far beyond that budget must never be needed);
//   - a certified fit has a finite objective, gap and KKT violation, and is
//     within its gap of the best objective other solvers reach:
//     J(B) - J(B_ref) <= gap + the rounding of both objectives;
//   - the objective it reports is the one certify gives its B;
//   - no change behind an infinite weight;
//   - a path's status says what its fits say;
//   - lambda_max is not negative; above it (all weights positive) a
//     certified fit has no change.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "certificate/certify.h"
#include "fuzz_input.h"
#include "working_set/working_set.h"

using namespace fuzz;

namespace {

fit_options decode_options(FuzzedDataProvider &in)
{
    fit_options o;
    static const double tols[] = {1e-10, 1e-10, 1e-6, 1e-3, 1e-14};
    o.tol = tols[in.ConsumeIntegralInRange<int>(0, 4)];
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: break;  // the defaults, as every caller runs them
    case 1: o.max_newton = 200; o.max_scans = 40; break;
    case 2: o.max_newton = 20; o.max_scans = 5; break;
    default: o.max_newton = 1; o.max_scans = 1; break;
    }
    return o;
}

// Far more questions than a fit within its budget asks (a few per Newton
// step and per scan).
long long question_budget(const fit_options &o, int fits)
{
    return 64 * (o.max_newton + 2 * o.max_scans + 16) * (fits > 0 ? fits : 1);
}

// A lambda around lambda_max, where fits are neither empty nor trivial, or
// one decoded.
double decode_lambda(FuzzedDataProvider &in, const regression &p)
{
    static const double fractions[] = {1.1, 0.9, 0.5, 0.1, 1e-3, 1e-8};
    const int pick = in.ConsumeIntegralInRange<int>(0, 7);
    if (pick < 6) {
        double top = 0.0;
        if (lambda_max(p.x.data(), p.Y.data(), p.M, p.N, p.weights.data(), &top) &&
            std::isfinite(top) && top > 0.0)
            return fractions[pick] * top;
    }
    return nonnegative_penalty(in);
}

void check_infinite_weights(const regression &p, const double *B)
{
    for (int j = 1; j < p.M; ++j) {
        if (p.weights[j - 1] != inf)
            continue;
        for (int k = 0; k < p.N; ++k)
            if (B[j + static_cast<std::size_t>(p.M) * k] != 0.0)
                finding("a change behind an infinite weight");
    }
}

// What every fit the solver returns must satisfy; `candidates` are further
// solutions for the reference (the warm start, say).
void check_fit(const regression &p, double lambda, const fit_info &info, const double *B,
               const std::vector<const double *> &candidates)
{
    if (info.status != fit_status::certified && info.status != fit_status::not_certified)
        return;
    if (p.M > 0 && p.N > 0)
        check_infinite_weights(p, B);
    if (info.status != fit_status::certified)
        return;
    if (!std::isfinite(info.objective) || !std::isfinite(info.gap) || !std::isfinite(info.kkt))
        finding("a fit with a non-finite objective, gap or KKT violation is certified");
    if (p.M <= 0 || p.N <= 0)
        return;
    const evaluated fit = evaluate(p, lambda, B);
    if (std::memcmp(&fit.objective, &info.objective, sizeof(double)) != 0)
        finding("exact_fit reports an objective other than certify's for its B");
    if (!fit.finite || !bound_promised(p, lambda))
        return;
    const evaluated ref = reference_objective(p, lambda, candidates);
    if (!ref.finite)
        return;
    const double admitted = admitted_by_certificate(p, lambda, B, ref.B);
    if (!(fit.objective - ref.objective <= info.gap + fit.rounding + ref.rounding + admitted)) {
        std::printf("J(B) %.17g, J(B_ref) %.17g, gap %.17g, rounding %.3g + %.3g\n",
                    fit.objective, ref.objective, info.gap, fit.rounding, ref.rounding);
        print(p, lambda);
        finding("a certified fit is further from the optimum than its gap");
    }
}

}  // namespace

void fuzz_exact_fit(FuzzedDataProvider &in)
{
    const regression p = decode_regression(in, 40, in.ConsumeIntegralInRange<int>(0, 3) == 0);
    const double lambda = decode_lambda(in, p);
    fit_options o = decode_options(in);
    const std::size_t mn = static_cast<std::size_t>(p.M) * static_cast<std::size_t>(p.N);
    std::vector<double> warm;
    if (in.ConsumeBool()) {
        warm = values(in, mn);
        // Mostly sparse, as a warm start from a neighbouring lambda is.
        for (std::size_t i = 0; i < mn; ++i)
            if (i % static_cast<std::size_t>(p.M) != 0 && in.ConsumeIntegralInRange<int>(0, 3) != 0)
                warm[i] = 0.0;
    }
    stop_after limit{question_budget(o, 1)};
    o.stop = limit.query();
    std::vector<double> B(mn, 0.0);
    const fit_info info = exact_fit(p.x.data(), p.Y.data(), p.M, p.N, lambda, p.weights.data(),
                                    warm.empty() ? nullptr : warm.data(), o, B.data());
    if (limit.fired)
        finding("exact_fit did not end within its budget of Newton steps and scans");
    std::vector<const double *> candidates;
    if (!warm.empty())
        candidates.push_back(warm.data());
    check_fit(p, lambda, info, B.data(), candidates);
}

void fuzz_exact_path(FuzzedDataProvider &in)
{
    const regression p = decode_regression(in, 40, in.ConsumeIntegralInRange<int>(0, 3) == 0);
    const int count = in.ConsumeIntegralInRange<int>(1, 4);
    std::vector<double> lambdas;
    if (in.ConsumeBool()) {
        lambdas = lambda_grid(decode_lambda(in, p), count, in.ConsumeBool() ? 1e-3 : 0.5);
    } else {
        for (int l = 0; l < count; ++l)
            lambdas.push_back(decode_lambda(in, p));
    }
    fit_options o = decode_options(in);
    stop_after limit{question_budget(o, count)};
    o.stop = limit.query();
    path_rows rows;
    const fit_status overall = exact_path(p.x.data(), p.Y.data(), p.M, p.N, p.weights.data(),
                                          lambdas.data(), count, o, path_progress(), &rows);
    if (limit.fired)
        finding("exact_path did not end within its budget of Newton steps and scans");
    if (overall == fit_status::out_of_memory)
        return;
    // Data the solver cannot handle (a ridge that cannot factor, squares
    // that overflow) end the path at that fit, with the fits before it.
    const bool ended = overall == fit_status::singular || overall == fit_status::non_finite;
    if (ended && (rows.failed.status != overall || rows.info.size() >= static_cast<std::size_t>(count)))
        finding("exact_path ended early without saying which fit failed");
    const int fitted = ended ? static_cast<int>(rows.info.size()) : count;
    if (rows.info.size() != static_cast<std::size_t>(fitted) ||
        rows.offset.size() != static_cast<std::size_t>(fitted) + 1)
        finding("exact_path returned without a fit for every lambda");
    bool all_certified = true;
    for (const fit_info &f : rows.info)
        all_certified = all_certified && f.status == fit_status::certified;
    if (!ended && (overall == fit_status::certified) != all_certified)
        finding("exact_path's status disagrees with its fits");
    if (fitted == 0)
        return;
    // The bound of one fit of the path, chosen by the input: a reference
    // for every fit would cost the run most of its executions.
    const std::size_t l = static_cast<std::size_t>(in.ConsumeIntegralInRange<int>(0, fitted - 1));
    std::vector<double> B(static_cast<std::size_t>(p.M) * static_cast<std::size_t>(p.N), 0.0);
    for (std::size_t f = 0; f < rows.info.size(); ++f) {
        const fit_info &info = rows.info[f];
        if (info.status == fit_status::certified &&
            (!std::isfinite(info.objective) || !std::isfinite(info.gap) || !std::isfinite(info.kkt)))
            finding("a fit with a non-finite objective, gap or KKT violation is certified");
    }
    if (p.M > 0 && p.N > 0) {
        expand_rows(rows, l, B.data());
        check_fit(p, lambdas[l], rows.info[l], B.data(), {});
    }
}

void fuzz_lambda_max(FuzzedDataProvider &in)
{
    const regression p = decode_regression(in, 40, false);
    double top = -1.0;
    if (!lambda_max(p.x.data(), p.Y.data(), p.M, p.N, p.weights.data(), &top))
        return;
    if (top < 0.0)
        finding("lambda_max is negative");
    if (!std::isfinite(top) || !(top > 0.0) || p.N <= 0)
        return;
    // Zero weights leave positions free: lambda_max does not speak of them.
    double smallest = inf, size = 0.0;
    for (double w : p.weights) {
        if (w == 0.0)
            return;
        if (w < smallest)
            smallest = w;
    }
    const std::size_t M = static_cast<std::size_t>(p.M);
    for (std::size_t m = 0; m < M; ++m)
        for (int k = 0; k < p.N; ++k)
            size += std::fabs(p.x[m] * p.Y[m + M * k]);
    // The largest correlation must stand clear of its own rounding.
    if (!(top * smallest > 1e-4 * size) || !std::isfinite(size))
        return;
    const double lambda = 1.01 * top;
    // lambda_max comes from a least-squares fit by the normal equations:
    // as exact as the certificate's promise, no more.
    if (!bound_promised(p, lambda))
        return;
    fit_options o;
    stop_after limit{question_budget(o, 1)};
    o.stop = limit.query();
    std::vector<double> B(M * static_cast<std::size_t>(p.N), 0.0);
    const fit_info info = exact_fit(p.x.data(), p.Y.data(), p.M, p.N, lambda, p.weights.data(),
                                    nullptr, o, B.data());
    if (limit.fired)
        finding("exact_fit did not end within its budget of Newton steps and scans");
    if (info.status == fit_status::certified &&
        (!std::isfinite(info.objective) || !std::isfinite(info.gap) || !std::isfinite(info.kkt)))
        finding("a fit with a non-finite objective, gap or KKT violation is certified");
    else if (info.status == fit_status::certified && info.changes != 0) {
        print(p, lambda);
        std::printf("lambda_max %.17g, changes %d, objective %.17g, gap %.3g\n", top,
                    info.changes, info.objective, info.gap);
        finding("a certified fit above lambda_max has a change");
    }
}
