// SPDX-License-Identifier: BSD-3-Clause
// The stop query of the sweep solver and its 64-bit sweep count: a fit that
// nothing else would end stops when asked, after exactly the sweeps it was
// let run, and a fit that is never told to stop is the fit of solve_path.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "problems.h"
#include "solver/solve_path.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();

// Says stop from the query numbered `at` on (1-based); counts every query.
struct stop_at {
    long long at;
    long long asked = 0;

    static bool ask(void *self)
    {
        stop_at *s = static_cast<stop_at *>(self);
        return ++s->asked >= s->at;
    }
    stop_query query() { return stop_query{ask, this}; }
};

std::vector<double> run(const problem &p, const stop_query &stop,
                        sweep_report *report)
{
    std::vector<double> B(static_cast<std::size_t>(p.M) * p.N, 0.0);
    solve_path_run(p.x.data(), p.Y.data(), p.M, p.N, &p.lambda, p.weights.data(),
                   &p.tol, &p.max_sweeps, B.data(), stop, report);
    return B;
}

// M = N = 1: one query per sweep (there is no penalised block), no line
// search, and with tol < 0 no change ends the loop.
problem endless_single_observation()
{
    problem p;
    p.M = 1;
    p.N = 1;
    p.x = {3.0};
    p.Y = {2.0};
    p.lambda = 1.0;
    p.tol = -1.0;
    p.max_sweeps = inf;
    return p;
}

} // namespace

TEST(SolvePathStop, StopEndsAnUnlimitedFitAfterExactlyTheSweepsItAllowed)
{
    const problem p = endless_single_observation();
    for (long long sweeps : {0LL, 1LL, 1000000LL}) {
        SCOPED_TRACE(sweeps);
        stop_at stop{sweeps + 1};
        sweep_report report;
        const std::vector<double> B = run(p, stop.query(), &report);
        EXPECT_TRUE(report.stopped);
        EXPECT_FALSE(report.converged);
        EXPECT_EQ(report.sweeps, sweeps);
        EXPECT_EQ(stop.asked, sweeps + 1);
        EXPECT_EQ(report.line_searches, 0);
        EXPECT_EQ(B[0], sweeps > 0 ? 1.5 : 0.0);
    }
}

TEST(SolvePathStop, MaxSweepsIsHonouredAsADouble)
{
    problem p = endless_single_observation();
    const struct {
        double max_sweeps;
        long long sweeps;
    } cases[] = {{0.0, 0}, {-1.0, 0}, {2.5, 3}, {1000000.0, 1000000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.max_sweeps);
        p.max_sweeps = c.max_sweeps;
        stop_at never{std::numeric_limits<long long>::max()};
        sweep_report report;
        run(p, never.query(), &report);
        EXPECT_FALSE(report.stopped);
        EXPECT_FALSE(report.converged);
        EXPECT_EQ(report.sweeps, c.sweeps);
        EXPECT_EQ(never.asked, c.sweeps);
    }
}

TEST(SolvePathStop, StopBetweenBlocksEndsTheSweepItInterrupts)
{
    const problem p = make_problem(50, 2, {25}, 0.3, 4.0, 11);
    // Query 1 comes before sweep 1, query 2 between its blocks (every 32
    // blocks: at block 32 of 50).
    stop_at stop{2};
    sweep_report report;
    run(p, stop.query(), &report);
    EXPECT_TRUE(report.stopped);
    EXPECT_FALSE(report.converged);
    EXPECT_EQ(report.sweeps, 1);
    EXPECT_EQ(stop.asked, 2);
}

TEST(SolvePathStop, AFitNeverToldToStopIsTheFitOfSolvePath)
{
    for (const problem &p : {make_problem(60, 3, {20, 40}, 0.3, 8.0, 3),
                             make_problem(40, 1, {10, 30}, 0.5, 3.0, 12)}) {
        stop_at never{std::numeric_limits<long long>::max()};
        sweep_report report;
        const std::vector<double> B = run(p, never.query(), &report);
        long long sweeps = 0, searches = 0;
        const std::vector<double> want = fit(p, &sweeps, &searches);
        ASSERT_EQ(B.size(), want.size());
        for (std::size_t i = 0; i < B.size(); ++i)
            ASSERT_EQ(bits_of(B[i]), bits_of(want[i])) << "element " << i;
        EXPECT_FALSE(report.stopped);
        EXPECT_TRUE(report.converged);
        EXPECT_LE(report.change, p.tol);
        EXPECT_EQ(report.sweeps, sweeps);
        EXPECT_EQ(report.line_searches, searches);
        EXPECT_GT(never.asked, report.sweeps);
    }
}
