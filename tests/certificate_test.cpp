// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "certificate/certify.h"
#include "problems.h"
#include "working_set/working_set.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();

certificate certify_problem(const problem &p, const std::vector<double> &B,
                            double zero_jump_norm = -1.0)
{
    certificate c;
    EXPECT_TRUE(certify(p.x.data(), p.Y.data(), p.M, p.N, p.lambda,
                        p.weights.data(), B.data(), zero_jump_norm, &c));
    return c;
}

// At the no-change fit B = (1, 0) of two_observations the residuals are
// (-1, 1), the dual point is lambda * (-1, 1) and the bound is exactly
// J - J* = (1 - lambda)^2.
TEST(Certify, TwoObservationsByHand)
{
    const problem p = two_observations(0.5);
    const certificate at_optimum = certify_problem(p, {0.5, 1.0});
    EXPECT_EQ(at_optimum.objective, 0.75);
    EXPECT_EQ(at_optimum.kkt_absolute, 0.0);
    EXPECT_EQ(at_optimum.gap, 0.0);
    EXPECT_EQ(at_optimum.changes, 1);
    // scale: max(lambda * 1, ||c_1|| = 1 at the no-change fit).
    EXPECT_EQ(at_optimum.scale, 1.0);

    const certificate no_change = certify_problem(p, {1.0, 0.0});
    EXPECT_EQ(no_change.objective, 1.0);
    EXPECT_EQ(no_change.kkt_absolute, 0.5); // ||c_1|| - lambda = 1 - 0.5
    EXPECT_EQ(no_change.gap, 0.25);
    EXPECT_EQ(no_change.relative_gap, 0.25);
    EXPECT_EQ(no_change.changes, 0);

    // Row 0 off its least-squares value: c_0 = -0.5 - 0.5 + ... is not zero.
    const certificate off = certify_problem(p, {0.0, 1.0});
    EXPECT_EQ(off.kkt_absolute, 1.0); // c_0 = r_0 + r_1 = 0 + 1
    // Here the dual point (-0.5, 0.5) is the optimal one: the bound is exact.
    EXPECT_DOUBLE_EQ(off.gap, off.objective - 0.75);
}

// The bound holds for any B: J(B) - J* <= gap, and at a converged fit it is
// tiny, as are the optimality conditions.
TEST(Certify, BoundsTheDistanceToTheOptimumOfSeededProblems)
{
    struct {
        int M, N;
        std::vector<int> breaks;
        double lambda;
    } cases[] = {{30, 1, {15}, 2.0}, {40, 2, {14, 27}, 3.0}, {30, 3, {15}, 5.0}};
    for (const auto &c : cases) {
        problem p = make_problem(c.M, c.N, c.breaks, 0.3, c.lambda, 11);
        const std::vector<double> B = fit(p);
        const certificate best = certify_problem(p, B);
        EXPECT_LT(best.kkt, 1e-6) << c.M;
        EXPECT_LT(best.relative_gap, 1e-6) << c.M;
        EXPECT_GE(best.gap, 0.0);

        certificate_basis basis;
        ASSERT_TRUE(prepare_certificate(p.x.data(), p.Y.data(), p.M, p.N, &basis));
        certificate prepared;
        ASSERT_TRUE(certify(p.x.data(), p.Y.data(), p.M, p.N, p.lambda,
                            p.weights.data(), B.data(), basis, &prepared));
        EXPECT_EQ(prepared.gap, best.gap);
        EXPECT_EQ(prepared.kkt, best.kkt);

        // Perturbed fits are worse by at most their gap (J* <= J(B_opt)).
        test_rng rng(5);
        for (int trial = 0; trial < 5; ++trial) {
            std::vector<double> P = B;
            for (double &v : P)
                if (v != 0.0 || rng.uniform() < 0.1)
                    v += 0.05 * rng.normal();
            const certificate worse = certify_problem(p, P);
            EXPECT_GE(worse.gap * (1 + 1e-12) + 1e-12, worse.objective - best.objective)
                << c.M << " trial " << trial;
            EXPECT_GT(worse.kkt, 1e-4);
        }
    }
}

// With noise-free data x = Y b the optimum is B = (b, 0, .., 0) at every
// lambda, with J* = 0: the bound must be the whole of J(B). Any B that fits
// no change leaves residuals in the column space of Y, where the projected
// dual point is rounding noise alone; scaled up, that noise once gave gaps
// of 0 and of 1e14 for the same J(B) of about 100.
TEST(Certify, NoiseFreeDataBoundTheWholeObjective)
{
    const int M = 30, N = 2;
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        test_rng rng(seed);
        problem p;
        p.M = M;
        p.N = N;
        p.Y.resize(M * N);
        p.x.resize(M);
        for (int m = 0; m < M; ++m) {
            p.Y[m] = 1.0;
            p.Y[m + M] = rng.normal();
            p.x[m] = 3.0 * p.Y[m] + 2.0 * p.Y[m + M];
        }
        for (int j = 1; j < M; ++j)
            p.weights.push_back(std::sqrt(double(M) / (j * (M - j))));
        std::vector<double> level(M * N, 0.0), jumps(M * N, 0.0);
        level[0] = 1.0;
        level[M] = 1.0;
        jumps[0] = 3.1;
        jumps[M] = 1.9;
        for (int j : {7, 16, 23})
            for (int k = 0; k < N; ++k)
                jumps[j + M * k] = 0.3 * rng.normal();
        for (double lambda : {0.0, 0.01, 0.5, 3.0}) {
            p.lambda = lambda;
            for (const std::vector<double> &B : {level, jumps}) {
                const certificate c = certify_problem(p, B);
                EXPECT_GT(c.objective, 0.1);
                EXPECT_GE(c.gap, c.objective * (1.0 - 1e-12))
                    << "seed " << seed << " lambda " << lambda;
                EXPECT_LE(c.gap, c.objective);
            }
            std::vector<double> optimum(M * N, 0.0);
            optimum[0] = 3.0;
            optimum[M] = 2.0;
            EXPECT_EQ(certify_problem(p, optimum).gap, 0.0);
        }
    }
}

// Nearly collinear columns (an intercept and a regressor constant on most
// rows) make Y'Y so ill-conditioned that the projected dual point keeps a
// c_0 far above its rounding level; its dual value then bounded nothing
// (a gap of 0.07 for a fit 5e10 above the sweep solver's). Found by the
// fuzz target; the bound must hold against a reference fit, here the sweep
// solver run long.
TEST(Certify, IllConditionedDesignStillBoundsTheDistance)
{
    problem p;
    p.M = 30;
    p.N = 2;
    p.x = {-5373952, -5373952, 3.0625, 2.4375, 2.4375, 9.75, -5373952, -5373952,
           -5373952, -5373952, -5373952, -5373952, -5373952, -5373952, -5373952, 15,
           -8, -8, -8, -8, -0.3984375, 118, 6.75, -2.5, 0.2734375, 6029312, -2.375,
           -1.75, -3.5, -3.5};
    p.Y.assign(p.M, 1.0);
    const double c = -5373952;
    const std::vector<double> regressor = {c, c, c, c, c, c, c, c, c, c, c, c, c, c, c,
                                           c, c, c, c, -2.5625, -8, -8, -8, -8257536,
                                           c, c, c, c, c, c};
    p.Y.insert(p.Y.end(), regressor.begin(), regressor.end());
    for (int j = 1; j < p.M; ++j)
        p.weights.push_back(std::sqrt(30.0 / (j * (30.0 - j))));
    p.lambda = 44168383060218.438;
    std::vector<double> B(p.Y.size());
    const fit_info info = exact_fit(p.x.data(), p.Y.data(), p.M, p.N, p.lambda,
                                    p.weights.data(), nullptr, fit_options(), B.data());
    problem long_run = p;
    long_run.tol = 1e-14;
    long_run.max_sweeps = 2e5;
    const certificate fitted = certify_problem(p, B);
    const certificate reference = certify_problem(p, fit(long_run));
    EXPECT_LE(fitted.objective - fitted.gap, reference.objective * (1.0 + 1e-12));
    if (info.status == fit_status::certified) {
        EXPECT_LE(info.objective, reference.objective * (1.0 + 1e-9));
    }
}

// Where Y'Y overflows (NaN in the gap's terms) or underflows (a c_0 whose
// square vanishes), the dual point cannot be trusted: these gave gaps of 0
// for J(B) > 0 with J* = 0. Each response is y times a coefficient, so
// J* = 0, and B = 0 must keep the whole of J(B) as its gap.
TEST(Certify, ExtremeMagnitudesFallBackToTheWholeObjective)
{
    const struct {
        const char *what;
        std::vector<double> y;  // one column
        double b;
    } cases[] = {{"squares overflow", {1e160, -2e160, 3e159}, 1e-158},
                 {"squares underflow", {2.0998431416322425e-301}, 8.3e301},
                 {"squares vanish", {6.2515089829267804e-163}, 2.7239e160}};
    for (const auto &c : cases) {
        problem p;
        p.M = static_cast<int>(c.y.size());
        p.N = 1;
        p.Y = c.y;
        for (double v : c.y)
            p.x.push_back(v * c.b);
        p.weights.assign(p.M - 1, 1.0);
        p.lambda = 1.0;
        const certificate none = certify_problem(p, std::vector<double>(p.M, 0.0));
        EXPECT_GT(none.objective, 1e-6) << c.what;
        EXPECT_EQ(none.gap, none.objective) << c.what;
    }
}

TEST(Certify, InfiniteWeightsForbidAChange)
{
    problem p = two_observations(0.5);
    p.weights = {inf};
    // No change allowed: the no-change fit is optimal, whatever c_1 is.
    const certificate none = certify_problem(p, {1.0, 0.0});
    EXPECT_EQ(none.kkt_absolute, 0.0);
    EXPECT_EQ(none.gap, 0.0);
    // And lambda = 0 does not turn the forbidding weight into NaN.
    p.lambda = 0.0;
    EXPECT_EQ(certify_problem(p, {1.0, 0.0}).gap, 0.0);
    // A change there has an infinite objective.
    const certificate forbidden = certify_problem(p, {0.5, 1.0});
    EXPECT_EQ(forbidden.objective, inf);
    EXPECT_EQ(forbidden.kkt_absolute, inf);
    EXPECT_EQ(forbidden.gap, inf);
}

// A zero weight leaves that jump free: c_2 = r_2 must vanish, and does up
// to the rounding of r_2. B = (x0 + l, x1 - x0 - 2 l, x2 - x1 + l) is the
// optimum; rounding noise in c_2 must not make it uncertifiable.
TEST(Certify, ZeroWeightOptimumIsCertified)
{
    problem p;
    p.M = 3;
    p.N = 1;
    p.x = {0.1, 0.7, 0.3};
    p.Y = {1.0, 1.0, 1.0};
    p.weights = {1.0, 0.0};
    p.lambda = 0.15;
    const double l = p.lambda;
    const std::vector<double> B = {0.1 + l, 0.7 - 0.1 - 2 * l, 0.3 - 0.7 + l};
    const certificate c = certify_problem(p, B);
    EXPECT_LT(c.kkt, 1e-15);
    EXPECT_LT(c.relative_gap, 1e-14);
}

TEST(Certify, NegativeLambdaHasNoBound)
{
    const certificate c = certify_problem(two_observations(-1.0), {1.0, 0.0});
    EXPECT_TRUE(std::isnan(c.gap));
}

// A repeated column makes Y'Y exactly singular; the least-squares
// residuals are still those of the design without the copy, worked here by
// the 2 x 2 normal equations.
TEST(Certify, ZeroJumpCorrelationsOfARankDeficientDesign)
{
    const problem p = make_problem(30, 2, {15}, 0.3, 1.0, 3);
    const int M = p.M;
    const double *one = p.Y.data(), *y = p.Y.data() + M;
    double s11 = 0, s12 = 0, s22 = 0, h1 = 0, h2 = 0;
    for (int m = 0; m < M; ++m) {
        s11 += one[m] * one[m];
        s12 += one[m] * y[m];
        s22 += y[m] * y[m];
        h1 += one[m] * p.x[m];
        h2 += y[m] * p.x[m];
    }
    const double det = s11 * s22 - s12 * s12;
    const double b1 = (s22 * h1 - s12 * h2) / det, b2 = (s11 * h2 - s12 * h1) / det;
    std::vector<double> expected(M);
    double c1 = 0, c2 = 0;
    for (int m = M - 1; m >= 0; --m) {
        const double r = p.x[m] - b1 * one[m] - b2 * y[m];
        c1 += one[m] * r;
        c2 += y[m] * r;
        expected[m] = std::sqrt(c1 * c1 + 2 * c2 * c2);
    }

    std::vector<double> Y3 = p.Y;
    Y3.insert(Y3.end(), p.Y.begin() + M, p.Y.end());
    std::vector<double> norms(M);
    ASSERT_TRUE(zero_jump_correlations(p.x.data(), Y3.data(), M, 3, norms.data()));
    EXPECT_LT(norms[0], 1e-12);
    for (int j = 1; j < M; ++j)
        EXPECT_NEAR(norms[j], expected[j], 1e-10) << j;
}

} // namespace

namespace {

// B as a working set writes it: row 0 the first level, the row at each
// position the difference of the levels on either side.
std::vector<double> rows_of_levels(int M, int N, const std::vector<int> &positions,
                                   const std::vector<double> &levels)
{
    std::vector<double> B(static_cast<std::size_t>(M) * N, 0.0);
    for (int i = 0; i < N; ++i)
        B[static_cast<std::size_t>(M) * i] = levels[i];
    for (std::size_t k = 1; k <= positions.size(); ++k)
        for (int i = 0; i < N; ++i)
            B[positions[k - 1] + static_cast<std::size_t>(M) * i] =
                levels[k * N + i] - levels[(k - 1) * N + i];
    return B;
}

} // namespace

// The certificate taken from the segments is certify's on the B they write
// for every fixed N and the general code: the objective, the KKT violation,
// its scale and the count of changes to the last bit, the gap within
// rounding (the dual point's sums and rounding levels add four rows side by
// side); near-optimal and arbitrary levels, a jump that is exactly zero, a
// change behind an infinite weight (gap Inf), free positions, a negative
// lambda (gap NaN), a single row, and weights that rise with j, so that
// F_j^2 / ||c_j(u)||^2 falls row after row from the last row and nearly
// every row lowers the dual point's limit.
TEST(Certify, FromTheLevelsIsCertifyOfTheirRows)
{
    const struct {
        int M, N;
        double lambda;
        bool zero_jump, infinite_change, free_positions, rising = false;
    } cases[] = {
        {1, 2, 1.0, false, false, false},  {40, 1, 2.0, false, false, false},
        {60, 2, 3.0, true, false, true},   {50, 3, 4.0, false, true, false},
        {80, 4, 1.5, true, false, false},  {90, 5, 6.0, false, false, true},
        {70, 6, 2.5, false, true, true},   {60, 7, 5.0, true, false, false},
        {30, 9, 3.0, false, false, false}, {40, 2, -1.0, false, false, false},
        {120, 2, 20.0, false, false, false, true}, {200, 5, 30.0, true, false, true, true},
    };
    for (const auto &c : cases) {
        problem p = make_problem(c.M, c.N, {c.M / 3, 2 * c.M / 3}, 0.5, c.lambda, 17 + c.M);
        if (c.rising)
            for (int j = 1; j < c.M; ++j)
                p.weights[j - 1] = 1.0 + 9.0 * std::pow(static_cast<double>(j) / c.M, 3);
        std::vector<int> positions;
        for (int j = 3; j < c.M; j += 9)
            positions.push_back(j);
        if (c.free_positions && c.M > 10)
            p.weights[9] = 0.0;
        if (c.infinite_change)
            p.weights[positions[0] - 1] = inf;
        test_rng rng(c.M + c.N);
        std::vector<double> levels((positions.size() + 1) * c.N);
        for (double &v : levels)
            v = rng.normal();
        if (c.zero_jump)
            for (int i = 0; i < c.N; ++i)
                levels[2 * c.N + i] = levels[c.N + i];
        const std::vector<double> B = rows_of_levels(c.M, c.N, positions, levels);
        certificate_basis basis;
        ASSERT_TRUE(prepare_certificate(p.x.data(), p.Y.data(), p.M, p.N, &basis));
        certificate rows, from_levels;
        ASSERT_TRUE(certify(p.x.data(), p.Y.data(), p.M, p.N, p.lambda, p.weights.data(),
                            B.data(), basis, &rows));
        ASSERT_TRUE(certify_levels(p.x.data(), p.Y.data(), p.M, p.N, p.lambda,
                                   p.weights.data(), positions.data(), positions.size(),
                                   levels.data(), basis,
                                   largest_finite_weight(p.weights.data(), p.M), nullptr, &from_levels));
        const double pairs[][2] = {
            {rows.objective, from_levels.objective}, {rows.kkt_absolute, from_levels.kkt_absolute},
            {rows.scale, from_levels.scale},         {rows.kkt, from_levels.kkt},
        };
        for (const auto &v : pairs)
            EXPECT_EQ(bits_of(v[0]), bits_of(v[1])) << "M=" << c.M << " N=" << c.N;
        if (std::isfinite(rows.gap)) {
            EXPECT_NEAR(from_levels.gap, rows.gap, 1e-12 * rows.objective) << c.M;
            EXPECT_NEAR(from_levels.relative_gap, rows.relative_gap, 1e-12) << c.M;
        } else {
            EXPECT_EQ(bits_of(from_levels.gap), bits_of(rows.gap)) << c.M;
        }
        EXPECT_EQ(rows.changes, from_levels.changes) << c.M;

        // Handed Y'r of the same residuals summed in another order (from the
        // last row, as a scan sums it), the one-pass certificate has the same
        // objective and KKT violation and a gap within rounding of it.
        std::vector<double> betas((positions.size() + 1) * c.N), yr(c.N, 0.0);
        resummed_levels(levels.data(), positions.size(), c.N, betas.data());
        for (int m = c.M, k = static_cast<int>(positions.size()); m-- > 0;) {
            while (k > 0 && m < positions[k - 1])
                --k;
            double dot = 0.0;
            for (int i = 0; i < c.N; ++i)
                dot += p.Y[m + static_cast<std::size_t>(c.M) * i] * betas[k * c.N + i];
            const double r = p.x[m] - dot;
            for (int i = 0; i < c.N; ++i)
                yr[i] += p.Y[m + static_cast<std::size_t>(c.M) * i] * r;
        }
        certificate one_pass;
        ASSERT_TRUE(certify_levels(p.x.data(), p.Y.data(), p.M, p.N, p.lambda,
                                   p.weights.data(), positions.data(), positions.size(),
                                   levels.data(), basis,
                                   largest_finite_weight(p.weights.data(), p.M), yr.data(), &one_pass));
        EXPECT_EQ(bits_of(one_pass.objective), bits_of(rows.objective)) << c.M;
        EXPECT_EQ(bits_of(one_pass.kkt), bits_of(rows.kkt)) << c.M;
        if (std::isfinite(rows.gap)) {
            EXPECT_NEAR(one_pass.gap, rows.gap, 1e-12 * rows.objective) << c.M;
        } else {
            EXPECT_EQ(bits_of(one_pass.gap), bits_of(rows.gap)) << c.M;
        }
        if (c.infinite_change) {
            EXPECT_EQ(from_levels.gap, inf);
        }
        if (c.lambda < 0.0) {
            EXPECT_TRUE(std::isnan(from_levels.gap));
        }
    }
}

// At a certified optimum the dual point's multiple is capped by the rows
// where ||c_j(u)|| comes closest to F_j; with weights that rise with j,
// F_j^2 / ||c_j(u)||^2 falls over long runs of rows and nearly every row of
// them lowers that cap. The gap from the levels stays certify's on their
// rows within rounding, and certifies.
TEST(Certify, FromTheLevelsAtAnOptimumWithRisingWeights)
{
    for (const int N : {2, 5}) {
        const int M = 4000;
        problem p = make_problem(M, N, {M / 4, M / 2, 3 * M / 4}, 1.0, 0.0, 31 + N);
        for (int j = 1; j < M; ++j)
            p.weights[j - 1] = 0.2 + std::pow(static_cast<double>(j) / M, 3);
        double top = 0.0;
        ASSERT_TRUE(lambda_max(p.x.data(), p.Y.data(), M, N, p.weights.data(), &top));
        std::vector<double> B(static_cast<std::size_t>(M) * N);
        fit_options options;
        options.tol = 1e-10;
        const fit_info fit = exact_fit(p.x.data(), p.Y.data(), M, N, 0.05 * top, p.weights.data(),
                                       nullptr, options, B.data());
        ASSERT_EQ(fit.status, fit_status::certified) << N;
        std::vector<int> positions;
        std::vector<double> levels(B.begin(), B.begin() + N);
        for (int j = 0; j < N; ++j)
            levels[j] = B[static_cast<std::size_t>(M) * j];
        for (int m = 1; m < M; ++m) {
            bool zero = true;
            for (int i = 0; i < N; ++i)
                zero = zero && B[m + static_cast<std::size_t>(M) * i] == 0.0;
            if (zero)
                continue;
            positions.push_back(m);
            for (int i = 0; i < N; ++i)
                levels.push_back(levels[levels.size() - N] + B[m + static_cast<std::size_t>(M) * i]);
        }
        ASSERT_GT(positions.size(), 2u) << N;
        const std::vector<double> rows_B = rows_of_levels(M, N, positions, levels);
        certificate_basis basis;
        ASSERT_TRUE(prepare_certificate(p.x.data(), p.Y.data(), M, N, &basis));
        certificate rows, from_levels;
        ASSERT_TRUE(certify(p.x.data(), p.Y.data(), M, N, 0.05 * top, p.weights.data(),
                            rows_B.data(), basis, &rows));
        ASSERT_TRUE(certify_levels(p.x.data(), p.Y.data(), M, N, 0.05 * top, p.weights.data(),
                                   positions.data(), positions.size(), levels.data(), basis,
                                   largest_finite_weight(p.weights.data(), M), nullptr,
                                   &from_levels));
        EXPECT_EQ(bits_of(from_levels.kkt), bits_of(rows.kkt)) << N;
        EXPECT_NEAR(from_levels.gap, rows.gap, 1e-12 * rows.objective) << N;
        EXPECT_LE(from_levels.relative_gap, 1e-9) << N;
    }
}
