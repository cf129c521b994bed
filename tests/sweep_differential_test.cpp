// SPDX-License-Identifier: BSD-3-Clause
// The sweep solver against the straightforward loop it replaced (compiled in
// from bench/): the same B to the bit, the same counts, the same change
// measure and the same fatal reports, on a seeded table of problems chosen
// to reach every shortcut the fast solver takes and every place where one
// could go wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "baseline_solve_path.h"
#include "kernels/vectors.h"
#include "problems.h"
#include "solver/solve_path.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();

typedef void (*solver_fn)(const double *, const double *, int, int,
                          const double *, const double *, const double *,
                          const double *, double *, const stop_query &,
                          sweep_report *);

struct outcome {
    std::vector<double> B;
    sweep_report report;
    std::string fatal; // message of a fatal condition, empty if none
};

outcome run(solver_fn solver, const problem &p, const stop_query &stop = stop_query())
{
    outcome o;
    o.B.assign(static_cast<std::size_t>(p.M > 0 ? p.M : 0) * (p.N > 0 ? p.N : 0), 0.0);
    fatal_takeover takeover;
    testing::internal::CaptureStderr();
    try {
        solver(p.x.data(), p.Y.data(), p.M, p.N, &p.lambda, p.weights.data(),
               &p.tol, &p.max_sweeps, o.B.data(), stop, &o.report);
    } catch (const fatal_condition &e) {
        o.fatal = e.message();
    }
    testing::internal::GetCapturedStderr();
    return o;
}

// Bits must agree, except that two NaNs agree whatever their sign and
// payload: an optimiser may order the operands of a NaN-producing addition
// either way.
bool same_bits(double a, double b)
{
    return bits_of(a) == bits_of(b) || (std::isnan(a) && std::isnan(b));
}

void expect_identical(const problem &p, const stop_query &stop = stop_query())
{
    const outcome want = run(baseline_solve_path_run, p, stop);
    const outcome got = run(solve_path_run, p, stop);
    EXPECT_EQ(got.fatal, want.fatal);
    if (!want.fatal.empty())
        return; // the partial B of a fatal fit is discarded by every caller
    EXPECT_EQ(got.report.sweeps, want.report.sweeps);
    EXPECT_EQ(got.report.line_searches, want.report.line_searches);
    EXPECT_TRUE(same_bits(got.report.change, want.report.change))
        << got.report.change << " vs " << want.report.change;
    EXPECT_EQ(got.report.converged, want.report.converged);
    EXPECT_EQ(got.report.stopped, want.report.stopped);
    ASSERT_EQ(got.B.size(), want.B.size());
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < got.B.size(); ++i)
        if (!same_bits(got.B[i], want.B[i]) && differing++ == 0)
            first = i;
    EXPECT_EQ(differing, 0u) << "first at " << first << ": " << got.B[first]
                             << " vs " << want.B[first];
}

std::string name_of(const problem &p, const std::string &what)
{
    return what + " M=" + std::to_string(p.M) + " N=" + std::to_string(p.N) +
           " lambda=" + std::to_string(p.lambda) + " sweeps=" + std::to_string(p.max_sweeps);
}

// Regressors of +-1 only: every slice has equal diagonal magnitudes and
// many equal off-diagonal ones, so pivot searches meet ties at every step.
problem sign_regressors(int M, int N, double lambda, std::uint64_t seed)
{
    problem p = make_problem(M, N, {M / 3, 2 * M / 3}, 0.5, lambda, seed);
    test_rng rng(seed ^ 0xabcdefull);
    for (std::size_t i = static_cast<std::size_t>(M); i < p.Y.size(); ++i)
        p.Y[i] = rng.uniform() < 0.5 ? -1.0 : 1.0;
    return p;
}

TEST(SweepDifferential, SeededProblemsOfEveryBlockSize)
{
    for (int N = 1; N <= 12; ++N) {
        for (const double lambda_scale : {0.3, 2.0, 8.0}) {
            const int M = 20 + 7 * N;
            problem p = make_problem(M, N, {M / 4, M / 2, 3 * M / 4}, 0.4,
                                     lambda_scale * M / 10.0, 100u + N);
            p.tol = 1e-9;
            p.max_sweeps = 6;
            SCOPED_TRACE(name_of(p, "seeded"));
            expect_identical(p);
        }
    }
}

TEST(SweepDifferential, BlocksBeyondTheFixedSizes)
{
    // Sizes the solver takes at run time rather than at compile time.
    for (const int N : {13, 16}) {
        problem p = make_problem(60, N, {20, 40}, 0.4, 9.0, 150u + N);
        p.max_sweeps = 3;
        SCOPED_TRACE(name_of(p, "large block"));
        expect_identical(p);
        problem ties = sign_regressors(50, N, 2.0, 160u + N);
        ties.max_sweeps = 2;
        SCOPED_TRACE(name_of(ties, "large block ties"));
        expect_identical(ties);
    }
}

TEST(SweepDifferential, ConvergedFits)
{
    for (int N = 1; N <= 4; ++N) {
        problem p = make_problem(40, N, {13, 26}, 0.3, 4.0, 200u + N);
        p.tol = 1e-7;
        p.max_sweeps = 20000;
        SCOPED_TRACE(name_of(p, "converged"));
        expect_identical(p);
        EXPECT_TRUE(run(solve_path_run, p).report.converged);
    }
}

TEST(SweepDifferential, PivotTies)
{
    for (int N = 2; N <= 7; ++N) {
        for (const double lambda : {-1.0, 0.5, 3.0}) {
            problem p = sign_regressors(40, N, lambda, 300u + N);
            p.max_sweeps = 4;
            SCOPED_TRACE(name_of(p, "ties"));
            expect_identical(p);
        }
    }
    // A diagonal curvature with equal entries: the whole pivot order is
    // decided by the tie rule.
    problem p;
    p.M = 6;
    p.N = 3;
    p.Y.assign(18, 0.0);
    for (int m = 0; m < 6; ++m)
        p.Y[m + 6 * (m % 3)] = 1.0;
    p.x = {1, -2, 3, 4, -5, 6};
    p.weights.assign(5, 1.0);
    p.lambda = 0.25;
    p.tol = 0.0;
    p.max_sweeps = 5;
    SCOPED_TRACE("diagonal");
    expect_identical(p);
}

TEST(SweepDifferential, ExactlyZeroRowsAndObservations)
{
    for (int N = 1; N <= 5; ++N) {
        // Large lambda: most rows zero in every sweep, so the skipped
        // products are the common case.
        problem p = make_problem(50, N, {25}, 0.2, 40.0, 400u + N);
        p.max_sweeps = 8;
        SCOPED_TRACE(name_of(p, "zero rows"));
        expect_identical(p);
        // Observations whose regressors and response are exactly zero
        // (negative zeros among them) give equal neighbouring slices.
        for (int m = 10; m < 20; ++m) {
            for (int k = 0; k < N; ++k)
                p.Y[m + static_cast<std::size_t>(p.M) * k] = (m % 2) ? -0.0 : 0.0;
            p.x[m] = (m % 3) ? 0.0 : -0.0;
        }
        p.lambda = 1.0;
        SCOPED_TRACE(name_of(p, "zero observations"));
        expect_identical(p);
    }
}

TEST(SweepDifferential, LargeResponsesInfiniteWeightsAndSweepLimits)
{
    for (int N = 1; N <= 4; ++N) {
        problem p = make_problem(30, N, {10, 20}, 0.5, 3.0, 500u + N);
        // Block objectives whose minimum lies beyond 1e6.
        problem large = p;
        for (double &v : large.x)
            v *= 1e7;
        large.lambda = 1e6;
        large.max_sweeps = 3;
        SCOPED_TRACE(name_of(large, "large responses"));
        expect_identical(large);

        problem forbidden = p;
        for (std::size_t j = 0; j < forbidden.weights.size(); j += 3)
            forbidden.weights[j] = inf;
        SCOPED_TRACE(name_of(forbidden, "infinite weights"));
        expect_identical(forbidden);

        for (const double sweeps : {0.0, 1.0, 2.5}) {
            problem limited = p;
            limited.max_sweeps = sweeps;
            limited.tol = 0.0;
            SCOPED_TRACE(name_of(limited, "sweep limit"));
            expect_identical(limited);
        }
        problem negative = p;
        negative.lambda = -0.5;
        negative.max_sweeps = 3;
        SCOPED_TRACE(name_of(negative, "negative lambda"));
        expect_identical(negative);
    }
}

TEST(SweepDifferential, LongSequenceCrossesTheStopQueryInterval)
{
    problem p = make_problem(700, 2, {100, 350, 600}, 1.0, 60.0, 600u);
    p.max_sweeps = 3;
    bool asked = false;
    stop_query never{[](void *c) { *static_cast<bool *>(c) = true; return false; }, &asked};
    expect_identical(p, never);
    EXPECT_TRUE(asked);
    stop_query at_once{[](void *) { return true; }, nullptr};
    expect_identical(p, at_once);
}

TEST(SweepDifferential, NonFiniteStatisticsAndDegenerateSizes)
{
    for (int N = 1; N <= 3; ++N) {
        // Regressors that overflow the products: the slices hold infinities
        // and no zero row may be skipped (infinity times zero is NaN).
        problem p = make_problem(12, N, {6}, 0.3, 1.0, 700u + N);
        p.Y[3] = 1e200;
        p.max_sweeps = 2;
        SCOPED_TRACE(name_of(p, "overflow"));
        expect_identical(p);
    }
    for (const auto &mn : {std::pair<int, int>{0, 2}, {3, 0}, {-1, 2}, {3, -2}, {1, 3}, {2, 1}}) {
        for (const double lambda : {1.0, -1.0}) {
            problem p;
            p.M = mn.first;
            p.N = mn.second;
            p.x = {1.0, -2.0, 0.5, 3.0};
            p.Y = {1, 2, 3, 4, 5, 6, -1, 0.5, 2, 1, 0, 3};
            p.weights = {1.0, 0.5, 2.0, 1.0};
            p.lambda = lambda;
            p.tol = 1e-8;
            p.max_sweeps = 4;
            SCOPED_TRACE(name_of(p, "degenerate"));
            expect_identical(p);
        }
    }
}

TEST(SweepDifferential, FatalConditionsAriseInTheSameCases)
{
    // A zero regressor column: block 0 is singular.
    problem singular = make_problem(8, 3, {}, 0.3, 1.0, 900u);
    for (int m = 0; m < singular.M; ++m)
        singular.Y[m + 2 * singular.M] = 0.0;
    // lambda = 0: the last block's curvature is rank one when N >= 2.
    problem unpenalised = make_problem(10, 2, {5}, 0.3, 0.0, 901u);
    unpenalised.max_sweeps = 3;
    // A negative tolerance: Brent's done test can never pass.
    problem no_convergence = make_problem(10, 2, {5}, 0.3, 0.1, 902u);
    no_convergence.tol = -1.0;
    // lambda = 0 times an infinite weight: a NaN threshold sends the block
    // to a line search on NaN values.
    problem nan_threshold = make_problem(10, 2, {5}, 0.3, 0.0, 903u);
    nan_threshold.weights[4] = inf;
    const problem cases[] = {singular, unpenalised, no_convergence, nan_threshold};
    const char *expected[] = {"gaussj: Singular Matrix", nullptr,
                              "Too many iterations in brent", nullptr};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        expect_identical(cases[i]);
        if (expected[i]) {
            EXPECT_EQ(run(solve_path_run, cases[i]).fatal, expected[i]);
        }
    }
}

} // namespace
