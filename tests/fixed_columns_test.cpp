// SPDX-License-Identifier: BSD-3-Clause
// The working-set solver with fixed columns: the plain solver to the bit at
// p = 0; for p > 0 certified gaps, the joint optimality conditions checked
// independently, agreement with block-coordinate descent, a gap that covers
// a point moved off the optimum, lambda_max_fixed at its edge, the path,
// and fixed columns that the intercept already spans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "certificate/certify.h"
#include "problems.h"
#include "working_set/working_set.h"

namespace {


double worst_gap = 0.0;

class worst_printer : public testing::Environment {
public:
    void TearDown() override {
        std::printf("largest certified relative gap with fixed columns %.3g\n", worst_gap);
    }
};
testing::Environment *const printer = testing::AddGlobalTestEnvironment(new worst_printer);

// A change-point problem with p fixed columns mixed into the response:
// z_q standard normal, gamma_q = (-1)^q (q + 1) / 2, plus a trend column
// (row / M) when `trend` (nearly collinear with a jump in the intercept).
struct fixed_problem {
    problem base;
    int p = 0;
    std::vector<double> Z, gamma;
};

fixed_problem make_fixed(int M, int N, int p, const std::vector<int> &breaks, bool trend,
                         std::uint64_t seed) {
    fixed_problem f;
    f.base = make_problem(M, N, breaks, 0.5, 0.0, seed);
    f.p = p;
    f.Z.resize(static_cast<std::size_t>(M) * p);
    f.gamma.resize(p);
    test_rng rng(seed * 7919 + 13);
    for (int q = 0; q < p; ++q) {
        f.gamma[q] = (q % 2 == 0 ? 1.0 : -1.0) * 0.5 * (q + 1);
        for (int m = 0; m < M; ++m)
            f.Z[m + static_cast<std::size_t>(M) * q] =
                trend && q == 0 ? static_cast<double>(m) / M : rng.normal();
        for (int m = 0; m < M; ++m)
            f.base.x[m] += f.Z[m + static_cast<std::size_t>(M) * q] * f.gamma[q];
    }
    return f;
}

// x - Z gamma as a plain problem.
problem partial_problem(const fixed_problem &f, const std::vector<double> &gamma) {
    problem q = f.base;
    const int M = q.M;
    for (int m = 0; m < M; ++m)
        for (int k = 0; k < f.p; ++k)
            q.x[m] -= f.Z[m + static_cast<std::size_t>(M) * k] * gamma[k];
    return q;
}

// J(B, gamma) in long double.
double joint_objective(const fixed_problem &f, double lambda, const std::vector<double> &B,
                       const std::vector<double> &gamma) {
    const problem q = partial_problem(f, gamma);
    const int M = q.M, N = q.N;
    std::vector<long double> beta(N, 0.0L);
    long double rss = 0.0L, pen = 0.0L;
    for (int m = 0; m < M; ++m) {
        long double r = q.x[m], n2 = 0.0L;
        for (int i = 0; i < N; ++i) {
            const double b = B[m + static_cast<std::size_t>(M) * i];
            beta[i] += b;
            n2 += static_cast<long double>(b) * b;
            r -= static_cast<long double>(q.Y[m + static_cast<std::size_t>(M) * i]) * beta[i];
        }
        rss += r * r;
        if (m > 0 && n2 > 0.0L) pen += lambda * q.weights[m - 1] * std::sqrt(n2);
    }
    return static_cast<double>(0.5L * rss + pen);
}

// Largest |Z'r| relative to sum |z r|, the rounding it is made of.
double fixed_correlation(const fixed_problem &f, const std::vector<double> &B,
                         const std::vector<double> &gamma) {
    const problem q = partial_problem(f, gamma);
    const int M = q.M, N = q.N;
    std::vector<long double> beta(N, 0.0L), zr(f.p, 0.0L), za(f.p, 0.0L);
    for (int m = 0; m < M; ++m) {
        long double r = q.x[m];
        for (int i = 0; i < N; ++i) {
            beta[i] += B[m + static_cast<std::size_t>(M) * i];
            r -= static_cast<long double>(q.Y[m + static_cast<std::size_t>(M) * i]) * beta[i];
        }
        for (int k = 0; k < f.p; ++k) {
            const long double z = f.Z[m + static_cast<std::size_t>(M) * k];
            zr[k] += z * r;
            za[k] += std::fabs(z * r);
        }
    }
    double worst = 0.0;
    for (int k = 0; k < f.p; ++k)
        worst = std::max(worst, static_cast<double>(std::fabs(zr[k]) / za[k]));
    return worst;
}

struct joint_fit {
    fit_info info;
    std::vector<double> B, gamma;
};

joint_fit fit_fixed(const fixed_problem &f, double lambda) {
    joint_fit out;
    const problem &q = f.base;
    out.B.assign(static_cast<std::size_t>(q.M) * q.N, 1.0);
    out.gamma.assign(f.p, 7.0);
    out.info = exact_fit_fixed(q.x.data(), q.Y.data(), f.Z.data(), q.M, q.N, f.p, lambda,
                               q.weights.data(), nullptr, nullptr, fit_options(), out.B.data(),
                               out.gamma.data());
    return out;
}

double lambda_max_of(const fixed_problem &f) {
    double v = -1.0;
    EXPECT_TRUE(lambda_max_fixed(f.base.x.data(), f.base.Y.data(), f.Z.data(), f.base.M,
                                 f.base.N, f.p, f.base.weights.data(), &v));
    return v;
}

int changes_of(const std::vector<double> &B, int M, int N) {
    int n = 0;
    for (int j = 1; j < M; ++j)
        for (int i = 0; i < N; ++i)
            if (B[j + static_cast<std::size_t>(M) * i] != 0.0) {
                ++n;
                break;
            }
    return n;
}

// ------------------------------------------------------------ p = 0

TEST(FixedColumns, NoFixedColumnIsThePlainSolverToTheBit) {
    for (std::uint64_t seed : {3u, 11u}) {
        const problem q = make_problem(300, 2, {90, 200}, 0.5, 0.0, seed);
        double lm = 0.0, lm0 = 0.0;
        ASSERT_TRUE(lambda_max(q.x.data(), q.Y.data(), q.M, q.N, q.weights.data(), &lm));
        ASSERT_TRUE(lambda_max_fixed(q.x.data(), q.Y.data(), nullptr, q.M, q.N, 0,
                                     q.weights.data(), &lm0));
        EXPECT_EQ(bits_of(lm), bits_of(lm0));
        const std::vector<double> grid = lambda_grid(lm, 8, 1e-2);
        std::vector<double> B(static_cast<std::size_t>(q.M) * q.N), B0(B.size());
        const fit_info a = exact_fit(q.x.data(), q.Y.data(), q.M, q.N, grid[4], q.weights.data(),
                                     nullptr, fit_options(), B.data());
        const fit_info b = exact_fit_fixed(q.x.data(), q.Y.data(), nullptr, q.M, q.N, 0, grid[4],
                                           q.weights.data(), nullptr, nullptr, fit_options(),
                                           B0.data(), nullptr);
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(bits_of(a.objective), bits_of(b.objective));
        EXPECT_EQ(bits_of(a.gap), bits_of(b.gap));
        EXPECT_EQ(0, std::memcmp(B.data(), B0.data(), B.size() * sizeof(double)));

        path_rows plain, fixed;
        EXPECT_EQ(exact_path(q.x.data(), q.Y.data(), q.M, q.N, q.weights.data(), grid.data(),
                             static_cast<int>(grid.size()), fit_options(), path_progress(),
                             &plain),
                  exact_path_fixed(q.x.data(), q.Y.data(), nullptr, q.M, q.N, 0,
                                   q.weights.data(), grid.data(), static_cast<int>(grid.size()),
                                   fit_options(), path_progress(), &fixed));
        ASSERT_EQ(plain.position, fixed.position);
        ASSERT_EQ(plain.start.size(), fixed.start.size());
        ASSERT_EQ(plain.jump.size(), fixed.jump.size());
        EXPECT_EQ(0, std::memcmp(plain.start.data(), fixed.start.data(),
                                 plain.start.size() * sizeof(double)));
        EXPECT_EQ(0, std::memcmp(plain.jump.data(), fixed.jump.data(),
                                 plain.jump.size() * sizeof(double)));
        EXPECT_TRUE(fixed.fixed.empty());
        EXPECT_EQ(fixed.p, 0);
    }
}

// ------------------------------------------------------------ p > 0

struct fixed_case {
    int M, N, p;
    std::vector<int> breaks;
    bool trend;
    std::uint64_t seed;
};

const fixed_case cases[] = {
    {200, 1, 1, {70}, false, 1},
    {300, 2, 2, {100, 210}, false, 2},
    {300, 2, 3, {150}, true, 3},      // a trend column against a jump in the intercept
    {400, 3, 4, {60, 200, 330}, false, 4},
    {250, 2, 1, {}, true, 5},
};

// Certified, with the joint conditions checked outside the certificate:
// Z'r vanishes, and at the fitted gamma B is the plain optimum on
// x - Z gamma (the plain solver's own fit agrees, the long-double KKT check
// passes).
TEST(FixedColumns, CertifiedAndJointlyOptimal) {
    for (const fixed_case &c : cases) {
        const fixed_problem f = make_fixed(c.M, c.N, c.p, c.breaks, c.trend, c.seed);
        const double lm = lambda_max_of(f);
        ASSERT_GT(lm, 0.0) << c.seed;
        for (double frac : {0.5, 0.1, 0.01}) {
            const double lambda = frac * lm;
            const joint_fit j = fit_fixed(f, lambda);
            ASSERT_EQ(j.info.status, fit_status::certified) << c.seed << " " << frac;
            EXPECT_LE(j.info.relative_gap, fit_options().tol);
            worst_gap = std::max(worst_gap, j.info.relative_gap);
            EXPECT_NEAR(j.info.objective, joint_objective(f, lambda, j.B, j.gamma),
                        1e-12 * j.info.objective);
            EXPECT_LT(fixed_correlation(f, j.B, j.gamma), 1e-6) << c.seed << " " << frac;

            problem q = partial_problem(f, j.gamma);
            q.lambda = lambda;
            const kkt_report k = check_kkt(q, j.B);
            const double scale = lambda * *std::max_element(q.weights.begin(), q.weights.end());
            EXPECT_LT(k.row0, 1e-6 * scale) << c.seed << " " << frac;
            EXPECT_LT(k.zero_excess, 1e-6 * scale);
            EXPECT_LT(k.nonzero_error, 1e-6 * scale);

            std::vector<double> B(j.B.size());
            const fit_info plain = exact_fit(q.x.data(), q.Y.data(), q.M, q.N, lambda,
                                             q.weights.data(), nullptr, fit_options(), B.data());
            ASSERT_EQ(plain.status, fit_status::certified);
            EXPECT_NEAR(plain.objective, j.info.objective, 2e-10 * j.info.objective);
            double largest = 0.0, moved = 0.0;
            for (std::size_t i = 0; i < B.size(); ++i) {
                largest = std::max(largest, std::fabs(B[i]));
                moved = std::max(moved, std::fabs(B[i] - j.B[i]));
            }
            EXPECT_LT(moved, 1e-4 * largest) << c.seed << " " << frac;
        }
    }
}

// Far down the path nearly every row is a segment of its own, the fixed
// columns nearly in the span of the segments' levels, and the dual point's
// projection on Z magnifies any error of Z'r: gamma must be exact to the
// rounding of the residuals, not of the statistics.
TEST(FixedColumns, NearlyInterpolatingFitsAreCertified) {
    for (std::uint64_t seed : {16u, 40u}) {
        fixed_problem f = make_fixed(400, 1, 2, {150, 300}, true, seed);
        for (int j = 0; j < 399; j += 37) f.base.weights[j] = 0.0;  // free positions
        const double lm = lambda_max_of(f);
        for (double frac : {3e-3, 1e-4}) {
            const joint_fit j = fit_fixed(f, frac * lm);
            EXPECT_EQ(j.info.status, fit_status::certified) << seed << " " << frac;
            EXPECT_GT(j.info.changes, 200);
            worst_gap = std::max(worst_gap, j.info.relative_gap);
        }
    }
}

// Block-coordinate descent (the plain fit on x - Z gamma, then gamma the
// least-squares fit of what B leaves) reaches the same objective within the
// certified gap.
TEST(FixedColumns, AgreesWithBlockCoordinateDescent) {
    const fixed_problem f = make_fixed(60, 2, 2, {25}, true, 9);
    const int M = f.base.M, N = f.base.N, p = f.p;
    const double lambda = 0.2 * lambda_max_of(f);
    const joint_fit j = fit_fixed(f, lambda);
    ASSERT_EQ(j.info.status, fit_status::certified);

    std::vector<double> gamma(p, 0.0), B(static_cast<std::size_t>(M) * N, 0.0);
    fit_options tight;
    tight.tol = 1e-13;
    for (int round = 0; round < 20000; ++round) {
        const problem q = partial_problem(f, gamma);
        exact_fit(q.x.data(), q.Y.data(), M, N, lambda, q.weights.data(), B.data(), tight,
                  B.data());
        // gamma = (Z'Z)^-1 Z'(x - Y beta), p = 2 by hand.
        std::vector<double> beta(N, 0.0), rest(M);
        for (int m = 0; m < M; ++m) {
            rest[m] = f.base.x[m];
            for (int i = 0; i < N; ++i) {
                beta[i] += B[m + static_cast<std::size_t>(M) * i];
                rest[m] -= f.base.Y[m + static_cast<std::size_t>(M) * i] * beta[i];
            }
        }
        double a = 0.0, b = 0.0, d = 0.0, u = 0.0, v = 0.0;
        for (int m = 0; m < M; ++m) {
            const double z0 = f.Z[m], z1 = f.Z[m + static_cast<std::size_t>(M)];
            a += z0 * z0;
            b += z0 * z1;
            d += z1 * z1;
            u += z0 * rest[m];
            v += z1 * rest[m];
        }
        const double det = a * d - b * b;
        const double g0 = (d * u - b * v) / det, g1 = (a * v - b * u) / det;
        const double step = std::fabs(g0 - gamma[0]) + std::fabs(g1 - gamma[1]);
        gamma = {g0, g1};
        if (step < 1e-13) break;
    }
    const double descent = joint_objective(f, lambda, B, gamma);
    // J(descent) >= J* >= J(joint) - gap, and descent reaches J* closely.
    EXPECT_GE(descent, j.info.objective - j.info.gap - 1e-13 * descent);
    EXPECT_NEAR(descent, j.info.objective, 1e-9 * descent);
    for (int k = 0; k < p; ++k) EXPECT_NEAR(gamma[k], j.gamma[k], 1e-5);
}

// The gap bounds J - J* off the optimum too: gamma moved by delta raises J
// above the certified optimum, and the certificate must cover that rise (a
// dual point that ignored Z'u = 0 would claim a small gap here).
TEST(FixedColumns, GapCoversAPointMovedOffTheOptimum) {
    const fixed_problem f = make_fixed(300, 2, 2, {100, 210}, false, 2);
    const problem &q = f.base;
    certificate_basis basis;
    bool collinear = true;
    ASSERT_TRUE(prepare_certificate_joint(q.x.data(), q.Y.data(), f.Z.data(), q.M, q.N, f.p,
                                          &basis, &collinear));
    EXPECT_FALSE(collinear);
    const double w = largest_finite_weight(q.weights.data(), q.M);
    // Above lambda_max no threshold caps the dual point's multiple: only
    // Z'u = 0 keeps its value below J*.
    for (double frac : {0.1, 2.0}) {
        const double lambda = frac * lambda_max_of(f);
        const joint_fit j = fit_fixed(f, lambda);
        ASSERT_EQ(j.info.status, fit_status::certified);
        // The optimum as levels.
        std::vector<int> pos;
        std::vector<double> levels, beta(q.N, 0.0);
        for (int m = 0; m < q.M; ++m) {
            bool jump = false;
            for (int i = 0; i < q.N; ++i) {
                const double b = j.B[m + static_cast<std::size_t>(q.M) * i];
                jump = jump || (m > 0 && b != 0.0);
                beta[i] += b;
            }
            if (m == 0) levels = beta;
            if (jump) {
                pos.push_back(m);
                levels.insert(levels.end(), beta.begin(), beta.end());
            }
        }
        for (double delta : {1e-4, 1e-2, 1.0}) {
            std::vector<double> moved = j.gamma;
            moved[0] += delta;
            certificate cert;
            ASSERT_TRUE(certify_levels_joint(q.x.data(), q.Y.data(), f.Z.data(), q.M, q.N, f.p,
                                             lambda, q.weights.data(), pos.data(), pos.size(),
                                             levels.data(), moved.data(), basis, w, &cert));
            // J(moved) - J* >= J(moved) - J(optimum found).
            const double excess = cert.objective - j.info.objective;
            EXPECT_GT(excess, 100.0 * j.info.gap);
            EXPECT_GE(cert.gap, excess * (1.0 - 1e-9)) << frac << " " << delta;
            EXPECT_GT(cert.kkt_absolute, 0.0);
        }
    }
}

TEST(FixedColumns, LambdaMaxIsTheEdgeOfNoChange) {
    for (const fixed_case &c : cases) {
        const fixed_problem f = make_fixed(c.M, c.N, c.p, c.breaks, c.trend, c.seed);
        const double lm = lambda_max_of(f);
        const joint_fit above = fit_fixed(f, lm * (1.0 + 1e-9));
        ASSERT_EQ(above.info.status, fit_status::certified);
        EXPECT_EQ(changes_of(above.B, c.M, c.N), 0) << c.seed;
        const joint_fit below = fit_fixed(f, lm * 0.99);
        ASSERT_EQ(below.info.status, fit_status::certified);
        EXPECT_GE(changes_of(below.B, c.M, c.N), 1) << c.seed;
        // Above the edge the fit is least squares on [Y Z].
        EXPECT_LT(fixed_correlation(f, above.B, above.gamma), 1e-8);
    }
}

// A path warm-started along lambda gives the cold fits, gamma per lambda,
// and a single fit started from one of its fits gives the next.
TEST(FixedColumns, PathMatchesColdFits) {
    const fixed_problem f = make_fixed(400, 3, 4, {60, 200, 330}, false, 4);
    const problem &q = f.base;
    const std::vector<double> grid = lambda_grid(lambda_max_of(f), 12, 1e-3);
    path_rows rows;
    int calls = 0;
    path_progress progress;
    progress.context = &calls;
    progress.step = [](void *c, int, int, const fit_info &) { ++*static_cast<int *>(c); };
    ASSERT_EQ(exact_path_fixed(q.x.data(), q.Y.data(), f.Z.data(), q.M, q.N, f.p,
                               q.weights.data(), grid.data(), static_cast<int>(grid.size()),
                               fit_options(), progress, &rows),
              fit_status::certified);
    EXPECT_EQ(calls, static_cast<int>(grid.size()));
    EXPECT_EQ(rows.p, f.p);
    ASSERT_EQ(rows.fixed.size(), grid.size() * f.p);
    std::vector<double> B(static_cast<std::size_t>(q.M) * q.N);
    for (std::size_t l = 0; l < grid.size(); ++l) {
        expand_rows(rows, l, B.data());
        const std::vector<double> gamma(rows.fixed.begin() + l * f.p,
                                        rows.fixed.begin() + (l + 1) * f.p);
        EXPECT_LE(rows.info[l].relative_gap, fit_options().tol);
        worst_gap = std::max(worst_gap, rows.info[l].relative_gap);
        EXPECT_NEAR(joint_objective(f, grid[l], B, gamma), rows.info[l].objective,
                    1e-12 * rows.info[l].objective);
        const joint_fit cold = fit_fixed(f, grid[l]);
        EXPECT_NEAR(cold.info.objective, rows.info[l].objective, 2e-10 * cold.info.objective);
        // A fit started from this one, B and gamma, at the next lambda.
        if (l + 1 < grid.size()) {
            std::vector<double> next(B.size()), gamma_next(f.p);
            const fit_info warm = exact_fit_fixed(q.x.data(), q.Y.data(), f.Z.data(), q.M, q.N,
                                                  f.p, grid[l + 1], q.weights.data(), B.data(),
                                                  gamma.data(), fit_options(), next.data(),
                                                  gamma_next.data());
            EXPECT_EQ(warm.status, fit_status::certified);
            EXPECT_NEAR(warm.objective, rows.info[l + 1].objective,
                        2e-10 * warm.objective);
        }
    }
}

// A fixed column in the span of the intercept (or of the other fixed
// columns) leaves gamma undetermined: refused, not fitted.
TEST(FixedColumns, CollinearFixedColumnsAreRefused) {
    fixed_problem f = make_fixed(120, 2, 2, {60}, false, 6);
    const int M = f.base.M;
    // The intercept, column 0 of Z, nothing.
    for (int variant = 0; variant < 3; ++variant) {
        for (int m = 0; m < M; ++m)
            f.Z[m + static_cast<std::size_t>(M)] =
                variant == 0 ? 2.5 : variant == 1 ? -3.0 * f.Z[m] : 0.0;
        const problem &q = f.base;
        std::vector<double> B(static_cast<std::size_t>(M) * q.N, 1.0), gamma(2, 7.0);
        const fit_info info = exact_fit_fixed(q.x.data(), q.Y.data(), f.Z.data(), M, q.N, 2,
                                              1.0, q.weights.data(), nullptr, nullptr,
                                              fit_options(), B.data(), gamma.data());
        EXPECT_EQ(info.status, fit_status::singular) << variant;
        EXPECT_EQ(info.singular_row, -1);
        EXPECT_EQ(gamma[0], 7.0);  // nothing written
        double lm = -1.0;
        EXPECT_FALSE(lambda_max_fixed(q.x.data(), q.Y.data(), f.Z.data(), M, q.N, 2,
                                      q.weights.data(), &lm));
        path_rows rows;
        const double lambdas[] = {1.0, 0.5};
        EXPECT_EQ(exact_path_fixed(q.x.data(), q.Y.data(), f.Z.data(), M, q.N, 2,
                                   q.weights.data(), lambdas, 2, fit_options(), path_progress(),
                                   &rows),
                  fit_status::singular);
        EXPECT_TRUE(rows.lambdas.empty());
        EXPECT_EQ(rows.failed.status, fit_status::singular);
    }
}

// Scale alone does not make a column dependent: one ten million times
// smaller than the others is fitted and certified.
TEST(FixedColumns, ASmallIndependentColumnIsFitted) {
    fixed_problem f = make_fixed(200, 2, 2, {80}, false, 8);
    const int M = f.base.M;
    for (int m = 0; m < M; ++m) {
        f.base.x[m] -= f.Z[m + static_cast<std::size_t>(M)] * f.gamma[1];
        f.Z[m + static_cast<std::size_t>(M)] *= 1e-7;
        f.base.x[m] += f.Z[m + static_cast<std::size_t>(M)] * 1e7 * f.gamma[1];
    }
    const joint_fit j = fit_fixed(f, 0.1 * lambda_max_of(f));
    ASSERT_EQ(j.info.status, fit_status::certified);
    EXPECT_NEAR(j.gamma[1] * 1e-7, f.gamma[1], 0.2);
}

TEST(FixedColumns, StopQueryEndsTheFit) {
    const fixed_problem f = make_fixed(200, 2, 2, {90}, false, 7);
    const problem &q = f.base;
    fit_options options;
    options.stop.requested = [](void *) { return true; };
    std::vector<double> B(static_cast<std::size_t>(q.M) * q.N), gamma(2);
    const fit_info info = exact_fit_fixed(q.x.data(), q.Y.data(), f.Z.data(), q.M, q.N, 2, 1.0,
                                          q.weights.data(), nullptr, nullptr, options, B.data(),
                                          gamma.data());
    EXPECT_EQ(info.status, fit_status::stopped);
}

}  // namespace
