// SPDX-License-Identifier: BSD-3-Clause
// The working-set solver: optimality and certified gaps over seeded
// problems, agreement with the sweep solver, lambda_max, warm against cold
// paths, the stop query, and the problems that break a naive Newton method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "baseline_working_set.h"
#include "certificate/certify.h"
#include "kernels/row_values.h"
#include "problems.h"
#include "solver/solve_path.h"
#include "working_set/working_set.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();

// The largest certified gap and KKT violation over every fit of this file,
// printed at the end so that they can be quoted.
double worst_gap = 0.0, worst_kkt = 0.0;
// The largest moves of an objective and a gap against the baseline path,
// relative to the objective, and of a level, relative to the largest level.
double worst_objective_move = 0.0, worst_gap_move = 0.0, worst_level_move = 0.0;

class worst_printer : public testing::Environment {
public:
    void TearDown() override {
        std::printf("largest certified relative gap %.3g, largest relative KKT violation %.3g\n",
                    worst_gap, worst_kkt);
        std::printf("against the baseline path: objectives moved by %.3g, gaps by %.3g of the objective,"
                    " levels by %.3g of the largest\n",
                    worst_objective_move, worst_gap_move, worst_level_move);
    }
};
testing::Environment *const printer = testing::AddGlobalTestEnvironment(new worst_printer);

double lambda_max_of(const problem &p) {
    double v = -1.0;
    EXPECT_TRUE(lambda_max(p.x.data(), p.Y.data(), p.M, p.N, p.weights.data(), &v));
    return v;
}

std::vector<int> change_positions(const std::vector<double> &B, int M, int N) {
    std::vector<int> out;
    for (int j = 1; j < M; ++j)
        for (int k = 0; k < N; ++k)
            if (B[j + static_cast<std::size_t>(M) * k] != 0.0) {
                out.push_back(j);
                break;
            }
    return out;
}

// Fits p at lambda and checks the result against its own certificate and
// the independent long-double check of the optimality conditions.
//
// Where the certificate's own rounding exceeds the tolerance (a penalty so
// small that F_j is below the rounding of c_j), `certifiable` is false: the
// fit must still meet the optimality conditions to rounding.
std::vector<double> certified_fit(const problem &p, double lambda, const char *what,
                                  const double *warm = nullptr, fit_info *out = nullptr,
                                  bool certifiable = true) {
    std::vector<double> B(static_cast<std::size_t>(p.M) * p.N, 1.0);
    fit_options options;
    const fit_info info =
        exact_fit(p.x.data(), p.Y.data(), p.M, p.N, lambda, p.weights.data(), warm, options, B.data());
    double half_x2 = 0.0;
    for (double v : p.x) half_x2 += 0.5 * v * v;
    // An exact fit (J* = 0) is certified by an absolute gap at rounding.
    const bool exact_fit_of_data = info.gap <= 4.0 * std::numeric_limits<double>::epsilon() * half_x2;
    if (certifiable) {
        EXPECT_EQ(info.status, fit_status::certified) << what;
        EXPECT_TRUE(info.relative_gap <= options.tol || exact_fit_of_data) << what;
    } else {
        EXPECT_NE(info.status, fit_status::stopped) << what;
    }
    EXPECT_TRUE(std::isfinite(info.objective)) << what;
    for (double v : B) EXPECT_TRUE(std::isfinite(v)) << what;

    certificate cert;
    EXPECT_TRUE(certify(p.x.data(), p.Y.data(), p.M, p.N, lambda, p.weights.data(), B.data(), -1.0, &cert));
    EXPECT_EQ(cert.objective, info.objective) << what;
    EXPECT_EQ(cert.changes, info.changes) << what;
    EXPECT_EQ(static_cast<int>(change_positions(B, p.M, p.N).size()), info.changes) << what;
    EXPECT_LE(cert.kkt, 1e-7) << what;
    if (info.status == fit_status::certified && !exact_fit_of_data) {
        worst_gap = std::max(worst_gap, cert.relative_gap);
        worst_kkt = std::max(worst_kkt, cert.kkt);
    }

    problem q = p;
    q.lambda = lambda;
    const kkt_report r = check_kkt(q, B);
    const double scale = std::max(cert.scale, 1e-300);
    EXPECT_LE(r.row0 / scale, 1e-7) << what;
    EXPECT_LE(r.zero_excess / scale, 1e-7) << what;
    EXPECT_LE(r.nonzero_error / scale, 1e-7) << what;
    if (out) *out = info;
    return B;
}

// Weights of the benchmark family: the threshold follows the spread of c_j.
problem with_spread_weights(problem p) {
    for (int j = 1; j < p.M; ++j)
        p.weights[j - 1] = std::sqrt(static_cast<double>(j) * (p.M - j) / p.M);
    return p;
}

// ------------------------------------------------------------ optimality

TEST(ExactFit, CertifiedOverSeededProblems) {
    const struct {
        int M, N;
        std::vector<int> breaks;
        double noise;
        bool infinite_weights, spread_weights;
        std::uint64_t seed;
    } cases[] = {
        {200, 1, {60, 140}, 0.5, false, false, 11},
        {500, 2, {100, 250, 400}, 0.5, false, true, 12},
        {1000, 3, {300, 600, 800}, 1.0, true, true, 13},
        {3000, 2, {500, 1500, 2500}, 1.0, false, true, 14},
        {800, 4, {200, 600}, 0.3, true, false, 15},
        {400, 5, {100, 300}, 0.5, false, true, 16},
    };
    for (const auto &c : cases) {
        problem p = make_problem(c.M, c.N, c.breaks, c.noise, 0.0, c.seed);
        if (c.spread_weights) p = with_spread_weights(p);
        if (c.infinite_weights)
            for (int j = 1; j < c.M; j += 7) p.weights[j - 1] = inf;
        const double top = lambda_max_of(p);
        for (double f : {0.5, 0.05, 0.002}) {
            char what[96];
            std::snprintf(what, sizeof what, "M=%d N=%d seed=%llu lambda=%g*lambda_max", c.M, c.N,
                          static_cast<unsigned long long>(c.seed), f);
            const std::vector<double> B = certified_fit(p, f * top, what);
            if (c.infinite_weights) {
                for (int j : change_positions(B, c.M, c.N)) {
                    EXPECT_FALSE(std::isinf(p.weights[j - 1])) << what;
                }
            }
        }
    }
}

// The sweep solver, run to convergence, reaches the same optimum.
TEST(ExactFit, AgreesWithTheSweepSolver) {
    const struct {
        int M, N;
        std::vector<int> breaks;
        double lambda;
        std::uint64_t seed;
    } cases[] = {
        {30, 1, {10, 20}, 2.0, 1},
        {45, 2, {15, 30}, 6.0, 2},
        {60, 3, {20, 40}, 8.0, 3},
        {40, 4, {20}, 8.0, 4},
    };
    for (const auto &c : cases) {
        problem p = make_problem(c.M, c.N, c.breaks, 0.3, c.lambda, c.seed);
        p.tol = 1e-10;
        p.max_sweeps = 2e4;
        const std::vector<double> sweep = fit(p);
        char what[64];
        std::snprintf(what, sizeof what, "M=%d N=%d", c.M, c.N);
        const std::vector<double> exact = certified_fit(p, c.lambda, what);
        certificate a, b;
        certify(p.x.data(), p.Y.data(), p.M, p.N, p.lambda, p.weights.data(), sweep.data(), -1.0, &a);
        certify(p.x.data(), p.Y.data(), p.M, p.N, p.lambda, p.weights.data(), exact.data(), -1.0, &b);
        EXPECT_NEAR(a.objective, b.objective, 1e-9 * a.objective) << what;
        EXPECT_LE(b.objective, a.objective * (1.0 + 1e-14)) << what;
        EXPECT_EQ(change_positions(sweep, p.M, p.N), change_positions(exact, p.M, p.N)) << what;
    }
}

// Seeded paths over each fixed N and the general code (N = 7), both
// designs of the benchmark, infinite weights, free positions (zero weights:
// a jump at every lambda, some of them exactly zero at times) and a path
// down to lambda 0.
struct path_case {
    int M, N;
    bool intercept_only, infinite_weights, free_positions;
    double ratio;
    std::uint64_t seed;
};
const path_case path_cases[] = {
    {300, 1, false, false, false, 1e-3, 31}, {800, 2, false, true, false, 1e-3, 32},
    {600, 2, true, false, false, 1e-3, 33},  {500, 3, false, false, true, 1e-3, 34},
    {700, 4, true, true, false, 1e-3, 35},   {900, 5, false, false, false, 1e-3, 36},
    {400, 6, false, true, true, 1e-3, 37},   {300, 7, false, false, false, 1e-3, 38},
    {2000, 5, true, false, false, 1e-3, 39}, {120, 2, false, false, false, 0.0, 40},
};

struct path_problem {
    problem p;
    std::vector<double> grid;
};

path_problem problem_of(const path_case &c) {
    path_problem q;
    problem &p = q.p;
    p = make_problem(c.M, c.N, c.intercept_only ? std::vector<int>{} : std::vector<int>{c.M / 4, c.M / 2, 3 * c.M / 4},
                     1.0, 0.0, c.seed);
    if (c.intercept_only)
        for (int m = 0; m < c.M; ++m) p.x[m] += m < c.M / 3 ? 0.0 : m < 2 * c.M / 3 ? 1.5 : -0.5;
    if (c.infinite_weights)
        for (int j = 5; j < c.M; j += 11) p.weights[j - 1] = inf;
    if (c.free_positions)
        for (int j = c.M / 5; j < c.M; j += c.M / 5) p.weights[j - 1] = 0.0;
    q.grid = lambda_grid(lambda_max_of(p), 25, c.ratio > 0.0 ? c.ratio : 1e-3);
    if (c.ratio == 0.0) q.grid.back() = 0.0;
    return q;
}

fit_status path_of(const path_problem &q, path_rows *rows) {
    const problem &p = q.p;
    return exact_path(p.x.data(), p.Y.data(), p.M, p.N, p.weights.data(), q.grid.data(),
                      static_cast<int>(q.grid.size()), fit_options(), path_progress(), rows);
}

// The fits of two paths: the same positions, levels, work, objectives and
// gaps bit for bit.
void expect_same_fits(const path_rows &a, const path_rows &b, const char *what) {
    ASSERT_EQ(a.info.size(), b.info.size()) << what;
    EXPECT_EQ(a.offset, b.offset) << what;
    EXPECT_EQ(a.position, b.position) << what;
    ASSERT_EQ(a.start.size(), b.start.size()) << what;
    ASSERT_EQ(a.jump.size(), b.jump.size()) << what;
    for (std::size_t i = 0; i < a.start.size(); ++i) EXPECT_EQ(bits_of(a.start[i]), bits_of(b.start[i])) << what;
    for (std::size_t i = 0; i < a.jump.size(); ++i) EXPECT_EQ(bits_of(a.jump[i]), bits_of(b.jump[i])) << what;
    for (std::size_t l = 0; l < a.info.size(); ++l) {
        const fit_info &x = a.info[l], &y = b.info[l];
        EXPECT_EQ(bits_of(x.lambda), bits_of(y.lambda)) << what << " l=" << l;
        EXPECT_EQ(bits_of(x.kkt), bits_of(y.kkt)) << what << " l=" << l;
        EXPECT_EQ(bits_of(x.objective), bits_of(y.objective)) << what << " l=" << l;
        EXPECT_EQ(bits_of(x.gap), bits_of(y.gap)) << what << " l=" << l;
        EXPECT_EQ(bits_of(x.relative_gap), bits_of(y.relative_gap)) << what << " l=" << l;
        EXPECT_EQ(x.status, y.status) << what << " l=" << l;
        EXPECT_EQ(x.changes, y.changes) << what << " l=" << l;
        EXPECT_EQ(x.scans, y.scans) << what << " l=" << l;
        EXPECT_EQ(x.newton_steps, y.newton_steps) << what << " l=" << l;
    }
}

// Fit l of a path as its start and jumps, in one vector.
std::vector<double> levels_of(const path_rows &rows, std::size_t l) {
    const std::size_t N = static_cast<std::size_t>(rows.N);
    std::vector<double> v(rows.start.begin() + l * N, rows.start.begin() + (l + 1) * N);
    v.insert(v.end(), rows.jump.begin() + rows.offset[l] * N, rows.jump.begin() + rows.offset[l + 1] * N);
    return v;
}

// The fits of the path against those of the baseline path: the same
// statuses; at every lambda > 0 the same positions and work, levels within
// 1e-9 of the largest and objectives within the two certified gaps (both
// are within their gap of the same optimum) plus the rounding of r'r summed
// in two orders (4 eps sqrt(M) of it). At
// lambda 0 the fit is exact and which jumps at the rounding level of the
// data join is noise: there only the objectives are compared.
void expect_close_fits(const path_rows &a, const path_rows &b, const char *what) {
    ASSERT_EQ(a.info.size(), b.info.size()) << what;
    for (std::size_t l = 0; l < a.info.size(); ++l) {
        const fit_info &x = a.info[l], &y = b.info[l];
        EXPECT_EQ(bits_of(x.lambda), bits_of(y.lambda)) << what << " l=" << l;
        EXPECT_EQ(x.status, y.status) << what << " l=" << l;
        const double size = std::max(std::fabs(y.objective), 1e-300);
        const double move = std::fabs(x.objective - y.objective);
        EXPECT_LE(move, x.gap + y.gap +
                            4.0 * std::numeric_limits<double>::epsilon() *
                                std::sqrt(static_cast<double>(a.M)) * size)
            << what << " l=" << l;
        if (!(x.lambda > 0.0)) continue;
        worst_objective_move = std::max(worst_objective_move, move / size);
        worst_gap_move = std::max(worst_gap_move, std::fabs(x.gap - y.gap) / size);
        EXPECT_EQ(x.changes, y.changes) << what << " l=" << l;
        ASSERT_EQ(a.offset[l + 1] - a.offset[l], b.offset[l + 1] - b.offset[l]) << what << " l=" << l;
        EXPECT_TRUE(std::equal(a.position.begin() + a.offset[l], a.position.begin() + a.offset[l + 1],
                               b.position.begin() + b.offset[l]))
            << what << " l=" << l;
        EXPECT_EQ(x.scans, y.scans) << what << " l=" << l;
        EXPECT_EQ(x.newton_steps, y.newton_steps) << what << " l=" << l;
        const std::vector<double> u = levels_of(a, l), v = levels_of(b, l);
        double largest = 0.0, level_move = 0.0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            largest = std::max(largest, std::fabs(v[i]));
            level_move = std::max(level_move, std::fabs(u[i] - v[i]));
        }
        EXPECT_LE(level_move, 1e-9 * largest) << what << " l=" << l;
        if (largest > 0.0) worst_level_move = std::max(worst_level_move, level_move / largest);
    }
}

// The path against the baseline path (bench/baseline_working_set.cpp): the
// scan and the certificate sum c_j and r'r in blocks of four rows where the
// baseline adds one row at a time, so the levels move by rounding, the
// objectives by a few ulps and the gaps by a few hundred ulps of the
// objective: far below the tolerance (1e-10 of the objective), so no fit
// is certified differently and the same positions are found.
TEST(ExactPath, MatchesTheBaselinePath) {
    for (const path_case &c : path_cases) {
        const path_problem q = problem_of(c);
        const problem &p = q.p;
        path_rows lean, base;
        const fit_status a = path_of(q, &lean);
        const fit_status b = baseline_exact_path(p.x.data(), p.Y.data(), p.M, p.N, p.weights.data(), q.grid.data(),
                                                 static_cast<int>(q.grid.size()), fit_options(), path_progress(), &base);
        char what[64];
        std::snprintf(what, sizeof what, "M=%d N=%d seed=%llu", c.M, c.N, static_cast<unsigned long long>(c.seed));
        EXPECT_EQ(a, b) << what;
        expect_close_fits(lean, base, what);
    }
}

// The passes' copy for 256-bit registers and the one for any x86-64 give
// the same path to the last bit (where the processor has no such
// registers, both runs take the second).
TEST(ExactPath, SameBitsWithAndWithoutTheWidePasses) {
    for (const path_case &c : path_cases) {
        const path_problem q = problem_of(c);
        path_rows wide, narrow;
        allow_wide_passes(true);
        const fit_status a = path_of(q, &wide);
        allow_wide_passes(false);
        const fit_status b = path_of(q, &narrow);
        allow_wide_passes(true);
        char what[64];
        std::snprintf(what, sizeof what, "M=%d N=%d seed=%llu", c.M, c.N, static_cast<unsigned long long>(c.seed));
        EXPECT_EQ(a, b) << what;
        expect_same_fits(wide, narrow, what);
    }
}

TEST(LambdaMax, IsTheSmallestPenaltyWithNoChange) {
    const struct {
        int M, N;
        std::uint64_t seed;
    } cases[] = {{300, 1, 21}, {500, 2, 22}, {400, 3, 23}};
    for (const auto &c : cases) {
        problem p = make_problem(c.M, c.N, {c.M / 3, 2 * c.M / 3}, 0.5, 0.0, c.seed);
        p.weights[c.M / 2] = inf;
        const double top = lambda_max_of(p);
        ASSERT_GT(top, 0.0);
        fit_info above, below;
        certified_fit(p, top * (1.0 + 1e-9), "above", nullptr, &above);
        certified_fit(p, top * (1.0 - 1e-6), "below", nullptr, &below);
        EXPECT_EQ(above.changes, 0) << c.M;
        EXPECT_GE(below.changes, 1) << c.M;
    }
}

// Zero weights leave their positions free at every lambda: lambda_max is
// the smallest penalty with no change at a penalised position, the free
// jumps fitted. Counted over all positions, a fit at 1.0001 lambda_max once
// still had a penalised change.
TEST(LambdaMax, CountsOnlyPenalisedPositionsWithTheFreeOnesFitted) {
    const struct {
        int M, N;
        std::uint64_t seed;
        std::vector<int> free;
    } cases[] = {{100, 2, 70, {10, 50, 71}}, {200, 1, 71, {1, 2, 120}}, {150, 3, 72, {149}}};
    for (const auto &c : cases) {
        problem p = make_problem(c.M, c.N, {c.M / 2}, 0.5, 0.0, c.seed);
        for (int j : c.free) p.weights[j - 1] = 0.0;
        const double top = lambda_max_of(p);
        ASSERT_GT(top, 0.0);
        const std::vector<double> above = certified_fit(p, top * (1.0 + 1e-4), "above");
        const std::vector<double> below = certified_fit(p, top * (1.0 - 1e-3), "below");
        auto penalised = [&](const std::vector<double> &B) {
            int n = 0;
            for (int j : change_positions(B, p.M, p.N)) n += p.weights[j - 1] > 0.0 ? 1 : 0;
            return n;
        };
        EXPECT_EQ(penalised(above), 0) << c.M;
        EXPECT_GE(penalised(below), 1) << c.M;
    }
}

// A fit with nothing left to explain (at least as many columns as rows, or
// a response in the column space) has lambda_max 0, and its lambda-0 fit
// ends at once instead of fitting rounding noise with ridged jumps (minutes
// of meaningless fits before).
TEST(LambdaMax, ExactFitsHaveNone) {
    const struct {
        int M, N;
        bool noise_free;
    } cases[] = {{30, 34, false}, {54, 58, false}, {20, 20, false}, {60, 3, true}};
    for (const auto &c : cases) {
        test_rng rng(40 + c.M);
        problem p;
        p.M = c.M;
        p.N = c.N;
        p.Y.resize(static_cast<std::size_t>(c.M) * c.N);
        for (double &v : p.Y) v = rng.normal();
        p.x.assign(c.M, 0.0);
        for (int m = 0; m < c.M; ++m)
            for (int k = 0; k < c.N; ++k)
                p.x[m] += c.noise_free ? (k + 1.0) * p.Y[m + c.M * k] : 0.0;
        if (!c.noise_free)
            for (double &v : p.x) v = rng.normal();
        p.weights.assign(c.M - 1, 1.0);
        EXPECT_EQ(lambda_max_of(p), 0.0) << c.M << " x " << c.N;
        // The correlations are rounding noise, and so is any KKT violation
        // relative to them: the objective is what certifies.
        std::vector<double> B(p.Y.size());
        const fit_info info = exact_fit(p.x.data(), p.Y.data(), p.M, p.N, 0.0, p.weights.data(),
                                        nullptr, fit_options(), B.data());
        double half_x2 = 0.0;
        for (double v : p.x) half_x2 += 0.5 * v * v;
        EXPECT_EQ(info.status, fit_status::certified) << c.M << " x " << c.N;
        EXPECT_LE(info.objective, 4.0 * std::numeric_limits<double>::epsilon() * half_x2);
        EXPECT_EQ(info.changes, 0) << c.M << " x " << c.N;
        EXPECT_LE(info.newton_steps, 20) << c.M << " x " << c.N;
        EXPECT_EQ(info.scans, 1) << c.M << " x " << c.N;
    }
}

TEST(LambdaGrid, LogSpacedFromTheTopDown) {
    const std::vector<double> g = lambda_grid(8.0, 4, 1.0 / 8.0);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0], 8.0);
    EXPECT_NEAR(g[1], 4.0, 1e-14);
    EXPECT_NEAR(g[2], 2.0, 1e-14);
    EXPECT_NEAR(g[3], 1.0, 1e-14);
    EXPECT_EQ(lambda_grid(0.0, 3), std::vector<double>(3, 0.0));
    EXPECT_EQ(lambda_grid(5.0, 1), std::vector<double>(1, 5.0));
}

// ------------------------------------------------------------ the path

TEST(ExactPath, WarmStartsGiveTheColdFits) {
    problem p = with_spread_weights(make_problem(1500, 3, {300, 700, 1100}, 1.0, 0.0, 31));
    const std::vector<double> grid = lambda_grid(lambda_max_of(p), 20);
    path_rows rows;
    int calls = 0;
    path_progress progress;
    progress.context = &calls;
    progress.step = [](void *context, int l, int count, const fit_info &) {
        int *n = static_cast<int *>(context);
        EXPECT_EQ(l, *n);
        EXPECT_EQ(count, 20);
        ++*n;
    };
    ASSERT_EQ(exact_path(p.x.data(), p.Y.data(), p.M, p.N, p.weights.data(), grid.data(), 20,
                         fit_options(), progress, &rows),
              fit_status::certified);
    EXPECT_EQ(calls, 20);
    ASSERT_EQ(rows.info.size(), 20u);
    ASSERT_EQ(rows.offset.size(), 21u);
    std::vector<double> B(static_cast<std::size_t>(p.M) * p.N);
    for (std::size_t l = 0; l < grid.size(); ++l) {
        expand_rows(rows, l, B.data());
        const fit_info cold = [&] {
            fit_info i;
            certified_fit(p, grid[l], "cold", nullptr, &i);
            return i;
        }();
        certificate warm;
        certify(p.x.data(), p.Y.data(), p.M, p.N, grid[l], p.weights.data(), B.data(), -1.0, &warm);
        EXPECT_EQ(rows.info[l].status, fit_status::certified) << l;
        EXPECT_EQ(warm.objective, rows.info[l].objective) << l;
        EXPECT_NEAR(warm.objective, cold.objective, 1e-9 * cold.objective) << l;
        EXPECT_EQ(warm.changes, cold.changes) << l;
        EXPECT_EQ(static_cast<std::size_t>(warm.changes), rows.offset[l + 1] - rows.offset[l]) << l;
        worst_gap = std::max(worst_gap, warm.relative_gap);
        worst_kkt = std::max(worst_kkt, warm.kkt);
    }
    EXPECT_EQ(rows.info[0].changes, 0);
    EXPECT_GT(rows.info[19].changes, 3);
}

// A fit started from the optimum stays there.
TEST(ExactFit, WarmStartFromTheOptimum) {
    problem p = make_problem(600, 2, {200, 400}, 0.5, 0.0, 41);
    const double lambda = 0.1 * lambda_max_of(p);
    const std::vector<double> B = certified_fit(p, lambda, "cold");
    fit_info warm;
    const std::vector<double> again = certified_fit(p, lambda, "warm", B.data(), &warm);
    EXPECT_EQ(change_positions(B, p.M, p.N), change_positions(again, p.M, p.N));
    EXPECT_LE(warm.scans, 2);
}

// A warm start with hundreds of jumps that do not belong (as when a scan of
// a long series adds one per run just below its thresholds): each leaves in
// a Newton step of its own. Those steps once counted against the set's cap
// of 200, the set's solve ended with ~300 of them left, the next scans added
// a thousand more and the fit ended uncertified with a relative gap of 1.
TEST(ExactFit, WarmStartWithHundredsOfJumpsThatDoNotBelong) {
    problem p = make_problem(2000, 2, {500, 1000, 1500}, 1.0, 0.0, 7);
    const double lambda = 0.1 * lambda_max_of(p);
    fit_info cold;
    std::vector<double> B = certified_fit(p, lambda, "cold", nullptr, &cold);
    test_rng rng(3);
    for (int j = 4; j < p.M; j += 4)
        for (int k = 0; k < p.N; ++k) B[j + static_cast<std::size_t>(p.M) * k] += 0.01 * rng.normal();
    fit_info warm;
    const std::vector<double> again = certified_fit(p, lambda, "warm with 499 spurious jumps", B.data(), &warm);
    EXPECT_EQ(warm.changes, cold.changes);
    EXPECT_NEAR(warm.objective, cold.objective, 1e-9 * cold.objective);
    EXPECT_GT(warm.newton_steps, 400);  // a step for each jump that leaves
    EXPECT_LE(warm.scans, 3);
}

// ------------------------------------------------------------ stopping

struct countdown {
    int left;
    static bool requested(void *c) { return --static_cast<countdown *>(c)->left < 0; }
};

TEST(ExactFit, StopsWhenAsked) {
    problem p = make_problem(800, 2, {200, 400, 600}, 0.5, 0.0, 51);
    const double lambda = 0.01 * lambda_max_of(p);
    for (int after : {0, 1, 5, 20}) {
        countdown c{after};
        fit_options options;
        options.stop.requested = countdown::requested;
        options.stop.context = &c;
        std::vector<double> B(static_cast<std::size_t>(p.M) * p.N);
        const fit_info info =
            exact_fit(p.x.data(), p.Y.data(), p.M, p.N, lambda, p.weights.data(), nullptr, options, B.data());
        EXPECT_EQ(info.status, fit_status::stopped) << after;
    }
    countdown c{30};
    fit_options options;
    options.stop.requested = countdown::requested;
    options.stop.context = &c;
    const std::vector<double> grid = lambda_grid(lambda_max_of(p), 50);
    path_rows rows;
    EXPECT_EQ(exact_path(p.x.data(), p.Y.data(), p.M, p.N, p.weights.data(), grid.data(), 50, options,
                         path_progress(), &rows),
              fit_status::stopped);
    EXPECT_LT(rows.info.size(), 50u);
    EXPECT_EQ(rows.offset.size(), rows.info.size() + 1);
}

// ------------------------------------------------------------ hard cases

TEST(ExactFit, ProblemsThatBreakANaiveNewtonMethod) {
    struct hard_case {
        const char *name;
        problem p;
        double lambda;
        bool certifiable = true;
    };
    std::vector<hard_case> cases;

    // Two regressors equal on a short stretch between two breaks.
    problem collinear = make_problem(120, 3, {50, 54}, 0.3, 0.0, 61);
    for (int m = 50; m < 54; ++m) collinear.Y[m + 120 * 2] = collinear.Y[m + 120 * 1];
    cases.push_back({"collinear in a short segment", collinear, 0.001 * lambda_max_of(collinear)});

    // Two constant columns: Y'Y is singular everywhere.
    problem constant = make_problem(200, 3, {100}, 0.5, 0.0, 62);
    for (int m = 0; m < 200; ++m) constant.Y[m + 200 * 2] = 2.0;
    cases.push_back({"two constant columns", constant, 0.1 * lambda_max_of(constant)});

    problem every_other = make_problem(300, 2, {100, 200}, 0.5, 0.0, 63);
    for (int j = 1; j < 300; j += 2) every_other.weights[j - 1] = inf;
    cases.push_back({"infinite weights", every_other, 0.05 * lambda_max_of(every_other)});

    problem all_inf = make_problem(50, 2, {25}, 0.5, 0.0, 64);
    std::fill(all_inf.weights.begin(), all_inf.weights.end(), inf);
    cases.push_back({"every weight infinite", all_inf, 0.0});

    problem zero = make_problem(60, 1, {30}, 0.5, 0.0, 65);
    cases.push_back({"lambda 0, N 1", zero, 0.0});
    problem zero2 = make_problem(40, 2, {20}, 0.5, 0.0, 66);
    cases.push_back({"lambda 0, N 2", zero2, 0.0});

    problem tiny = make_problem(400, 2, {100, 300}, 1.0, 0.0, 67);
    cases.push_back({"lambda small", tiny, 1e-4 * lambda_max_of(tiny)});
    // F_j near the rounding of c_j: the certificate takes the rounding
    // level as the threshold there.
    cases.push_back({"lambda tiny", tiny, 1e-6 * lambda_max_of(tiny)});

    problem one_column = make_problem(2000, 1, {500, 1000, 1500}, 1.0, 0.0, 68);
    cases.push_back({"N 1", one_column, 0.01 * lambda_max_of(one_column)});

    problem single = make_problem(1, 3, {}, 0.5, 0.0, 69);
    cases.push_back({"M 1", single, 1.0});

    problem zero_weights = make_problem(100, 2, {50}, 0.5, 0.0, 70);
    zero_weights.weights[49] = 0.0;
    zero_weights.weights[9] = 0.0;
    // A zero weight leaves its change free: c_j vanishes there up to
    // rounding.
    cases.push_back({"zero weights", zero_weights, 0.5 * lambda_max_of(zero_weights)});

    for (const hard_case &c : cases) {
        const std::vector<double> B =
            certified_fit(c.p, c.lambda, c.name, nullptr, nullptr, c.certifiable);
        if (std::string(c.name) == "every weight infinite") {
            EXPECT_TRUE(change_positions(B, c.p.M, c.p.N).empty());
        }
        if (std::string(c.name) == "zero weights") {
            const std::vector<int> at = change_positions(B, c.p.M, c.p.N);
            EXPECT_TRUE(std::find(at.begin(), at.end(), 10) != at.end());
        }
    }
}

// Small random problems of awkward kinds (scales from 1e-6 to 1e6, a
// constant column, repeated columns, scattered zeros, infinite and uneven
// weights, penalties down to a millionth of lambda_max and zero): every fit
// ends, is finite, has no change behind an infinite weight, and meets the
// optimality conditions, whether or not its gap could be certified. (This
// is the table that caught jumps leaving and re-entering without end.)
TEST(ExactFit, RandomAwkwardProblems) {
    test_rng rng(2024);
    int certified = 0;
    for (int it = 0; it < 600; ++it) {
        problem p;
        p.M = 1 + static_cast<int>(rng.next() % 60);
        p.N = 1 + static_cast<int>(rng.next() % 4);
        const int M = p.M, N = p.N;
        p.x.resize(M);
        p.Y.resize(static_cast<std::size_t>(M) * N);
        p.weights.resize(M > 1 ? M - 1 : 0);
        const double sx = std::pow(10.0, static_cast<int>(rng.next() % 13) - 6);
        const double sy = std::pow(10.0, static_cast<int>(rng.next() % 9) - 4);
        const int kind = static_cast<int>(rng.next() % 4);
        for (int m = 0; m < M; ++m) {
            p.x[m] = sx * rng.normal() + (m > M / 2 ? 3.0 * sx : 0.0);
            for (int k = 0; k < N; ++k) {
                double v = sy * rng.normal();
                if (kind == 1 && k == N - 1) v = sy;
                if (kind == 2 && k > 0) v = p.Y[m];
                if (kind == 3 && rng.next() % 3 == 0) v = 0.0;
                p.Y[m + static_cast<std::size_t>(M) * k] = v;
            }
        }
        for (int j = 1; j < M; ++j) {
            const int w = static_cast<int>(rng.next() % 10);
            p.weights[j - 1] = w == 0 ? inf : w == 1 ? 0.5 : std::sqrt(static_cast<double>(M) / (j * (M - j)));
        }
        const double f = std::pow(10.0, -static_cast<double>(rng.next() % 7));
        const double top = lambda_max_of(p);
        const double lambda = rng.next() % 8 == 0 ? 0.0 : 1.1 * f * top;
        std::vector<double> B(static_cast<std::size_t>(M) * N);
        const fit_info info = exact_fit(p.x.data(), p.Y.data(), M, N, lambda, p.weights.data(), nullptr,
                                        fit_options(), B.data());
        char what[96];
        std::snprintf(what, sizeof what, "problem %d: M=%d N=%d kind %d lambda %g", it, M, N, kind, lambda);
        ASSERT_TRUE(info.status == fit_status::certified || info.status == fit_status::not_certified) << what;
        for (double v : B) ASSERT_TRUE(std::isfinite(v)) << what;
        for (int j = 1; j < M; ++j) {
            if (!std::isinf(p.weights[j - 1])) continue;
            for (int k = 0; k < N; ++k) {
                ASSERT_EQ(B[j + static_cast<std::size_t>(M) * k], 0.0) << what;
            }
        }
        certified += info.status == fit_status::certified;
        double half_x2 = 0.0, y2 = 0.0;
        for (double v : p.x) half_x2 += 0.5 * v * v;
        for (double v : p.Y) y2 += v * v;
        // An exact fit of the data, or data whose correlations are all at
        // rounding level, has no scale for a relative violation.
        if (it == 348) std::printf("P348 status %d kkt %g gap %g scans %lld certs %lld changes %d\n", static_cast<int>(info.status), info.kkt, info.relative_gap, info.scans, info.certificates, info.changes);
        if (info.objective <= 1e-20 * half_x2 || top <= 1e-12 * std::sqrt(2.0 * half_x2 * y2)) continue;
        EXPECT_LE(info.kkt, 1e-8) << what << " status " << static_cast<int>(info.status) << " gap " << info.relative_gap << " scans " << info.scans << " certs " << info.certificates << " obj " << info.objective;
        if (info.status == fit_status::certified && info.relative_gap <= 1e-10) {
            worst_gap = std::max(worst_gap, info.relative_gap);
            worst_kkt = std::max(worst_kkt, info.kkt);
        }
    }
    std::printf("%d of 600 random awkward problems certified\n", certified);
    EXPECT_GE(certified, 450);
}

// At lambda 0 every position is free: they join in one scan, not one per
// scan, and the fit is exact.
TEST(ExactFit, LambdaZeroOnALongSeries) {
    const problem p = make_problem(3000, 2, {1000, 2000}, 1.0, 0.0, 81);
    fit_info info;
    certified_fit(p, 0.0, "lambda 0, M 3000", nullptr, &info);
    EXPECT_LE(info.scans, 3);
    EXPECT_EQ(info.changes, 2999);
}

// A problem as text: M, N, then x, then Y column-major, one number a line.
problem read_text_problem(const std::string &path) {
    problem p;
    std::FILE *f = std::fopen(path.c_str(), "r");
    EXPECT_TRUE(f != nullptr) << path;
    if (!f) return p;
    bool ok = std::fscanf(f, "%d %d", &p.M, &p.N) == 2 && p.M > 1 && p.N > 0;
    if (ok) {
        p.x.resize(p.M);
        p.Y.resize(static_cast<std::size_t>(p.M) * p.N);
        for (double &v : p.x) ok = ok && std::fscanf(f, "%lf", &v) == 1;
        for (double &v : p.Y) ok = ok && std::fscanf(f, "%lf", &v) == 1;
        p.weights.resize(p.M - 1);
        for (int j = 1; j < p.M; ++j)
            p.weights[j - 1] = std::sqrt(static_cast<double>(p.M) / (static_cast<double>(j) * (p.M - j)));
    }
    std::fclose(f);
    EXPECT_TRUE(ok) << path;
    return p;
}

// Finite data whose squares overflow. A column of 1e150 makes the Hessian's
// diagonal about 1e301, so the largest ridge, 1e6 times it, is infinite:
// the ridge loop once ran for ever there and Ctrl-C could not stop it
// (ridge_overflow.txt: a column of 1e150 beside two standard normals, a
// step at 16). A response of 1e155 gives an infinite objective and gap,
// which passed the certificate's test as Inf <= Inf. Neither is a result;
// both end at once, saying why (and where the factorisation failed).
TEST(ExactPath, DataThatOverflowEndWithAStatus) {
    const problem big_column = read_text_problem(std::string(PLOVEN_FUZZ_INPUTS) + "/ridge_overflow.txt");
    ASSERT_EQ(big_column.M, 30);
    problem big_response = make_problem(30, 2, {15}, 1.0, 0.0, 92);
    for (double &v : big_response.x) v *= 1e155;
    const struct {
        const char *name;
        const problem &p;
        fit_status expected;
    } cases[] = {
        {"column of 1e150", big_column, fit_status::singular},
        {"response of 1e155", big_response, fit_status::non_finite},
    };
    for (const auto &c : cases) {
        const problem &p = c.p;
        const std::vector<double> grid = lambda_grid(lambda_max_of(p), 50);
        path_rows rows;
        EXPECT_EQ(exact_path(p.x.data(), p.Y.data(), p.M, p.N, p.weights.data(), grid.data(), 50,
                             fit_options(), path_progress(), &rows),
                  c.expected)
            << c.name;
        EXPECT_EQ(rows.failed.status, c.expected) << c.name;
        EXPECT_LT(rows.info.size(), 50u) << c.name;
        for (const fit_info &i : rows.info) EXPECT_EQ(i.status, fit_status::certified) << c.name;
        if (c.expected == fit_status::singular) {
            // The first row of the segment that cannot be factored.
            EXPECT_GE(rows.failed.singular_row, 0) << c.name;
            EXPECT_LT(rows.failed.singular_row, p.M) << c.name;
        } else {
            std::vector<double> B(static_cast<std::size_t>(p.M) * p.N);
            const fit_info one = exact_fit(p.x.data(), p.Y.data(), p.M, p.N, 0.01 * grid[0],
                                           p.weights.data(), nullptr, fit_options(), B.data());
            EXPECT_EQ(one.status, c.expected) << c.name;
            EXPECT_FALSE(std::isfinite(one.objective) && std::isfinite(one.gap)) << c.name;
        }
    }
}

TEST(ExactFit, EmptyProblems) {
    fit_options options;
    const double x[2] = {1.0, 2.0};
    double B[1] = {7.0};
    const fit_info none = exact_fit(x, nullptr, 2, 0, 1.0, x, nullptr, options, B);
    EXPECT_EQ(none.status, fit_status::certified);
    EXPECT_EQ(none.objective, 2.5);
    EXPECT_EQ(exact_fit(nullptr, nullptr, 0, 3, 1.0, nullptr, nullptr, options, B).status,
              fit_status::certified);
    double top = -1.0;
    EXPECT_TRUE(lambda_max(x, nullptr, 2, 0, x, &top));
    EXPECT_EQ(top, 0.0);
}

}  // namespace
