// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <limits>
#include <string>
#include <vector>

#include "kernels/gaussj.h"
#include "kernels/vectors.h"
#include "problems.h"
#include "solver/solve_path.h"

namespace {

using testing::ExitedWithCode;

const double inf = std::numeric_limits<double>::infinity();

// B is stored by column, so the N coefficients of row j lie M entries apart. The cast makes the
// index arithmetic 64-bit before the product with k is formed.
double row_norm(const std::vector<double> &B, int M, int N, int j)
{
    double s = 0.0;
    for (int k = 0; k < N; ++k)
        s += B[j + static_cast<std::size_t>(M) * k] * B[j + static_cast<std::size_t>(M) * k];
    return std::sqrt(s);
}

// Least squares through the normal equations, independent of the solver.
std::vector<double> least_squares(const problem &p)
{
    // Taking the sizes as size_t keeps every index product below out of int arithmetic.
    const std::size_t M = p.M, N = p.N;
    std::vector<double> A(N * N, 0.0), b(N, 0.0);
    // Builds A = Y'Y and b = Y'x by plain sums. A is symmetric, so it makes no difference whether
    // gaussj reads it by row or by column.
    for (std::size_t c = 0; c < N; ++c) {
        for (std::size_t m = 0; m < M; ++m)
            b[c] += p.Y[m + M * c] * p.x[m];
        for (std::size_t t = 0; t < N; ++t)
            for (std::size_t m = 0; m < M; ++m)
                A[c * N + t] += p.Y[m + M * c] * p.Y[m + M * t];
    }
    // The solve is in place: b goes in as the right-hand side and comes back as the coefficients.
    gaussj(A.data(), p.N, b.data(), 1);
    return b;
}

// ------------------------------------------------------------ optimality

TEST(SolvePath, ConvergedFitsMeetTheOptimalityConditions)
{
    const struct {
        int M, N;
        std::vector<int> breaks;
        double noise, lambda;
        std::uint64_t seed;
    } cases[] = {
        {30, 1, {10, 20}, 0.3, 2.0, 1},
        {45, 2, {15, 30}, 0.5, 6.0, 2},
        {60, 3, {20, 40}, 0.3, 8.0, 3},
        {40, 4, {20}, 0.3, 8.0, 4},
        {25, 2, {}, 1.0, 30.0, 5},  // no break: every jump row zero
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("M=" + std::to_string(c.M) + " N=" + std::to_string(c.N));
        problem p = make_problem(c.M, c.N, c.breaks, c.noise, c.lambda, c.seed);
        long long sweeps = 0, searches = 0;
        std::vector<double> B = fit(p, &sweeps, &searches);
        // A count equal to max_sweeps would not tell convergence from running out, hence the
        // strict comparison. It is an ASSERT because the optimality conditions mean nothing for an
        // unfinished fit.
        ASSERT_LT(sweeps, p.max_sweeps) << "did not converge";
        const kkt_report k = check_kkt(p, B);
        // The residuals of the conditions are judged relative to the penalty: lambda = 2 allows
        // 2e-6, lambda = 30 allows 3e-5.
        const double limit = 1e-6 * p.lambda;
        EXPECT_LT(k.row0, limit);
        EXPECT_LT(k.zero_excess, limit);
        EXPECT_LT(k.nonzero_error, limit);
        // Row 0 is the unpenalised starting level and has its own condition, so just the M - 1
        // jump rows are sorted into zero and nonzero.
        EXPECT_EQ(k.zero_rows + k.nonzero_rows, p.M - 1);
        // Without these two checks a fit that wrongly zeroed every jump could pass without the
        // line search having run.
        if (!c.breaks.empty()) {
            EXPECT_GT(k.nonzero_rows, 0);
            EXPECT_GT(searches, 0);
        }
    }
}

TEST(SolvePath, LineSearchedRowIsTheClosedFormBlockMinimiser)
{
    // F = 0.5: the block minimiser after sweep 1 is (c_1 - F)/S_1 = 0.5. The
    // fit converges to (0.5, 1): 2 b0 + b1 = 2 and 2 - b0 - b1 = F.
    problem p = two_observations(0.5, 1e-10, 1);
    std::vector<double> B = fit(p);
    // Row 0 comes from a direct solve and is exact here, the mean of 0 and 2. Row 1 comes from an
    // iterative search and needs a small slack.
    EXPECT_EQ(B[0], 1.0);
    EXPECT_NEAR(B[1], 0.5, 1e-9);
    // Further sweeps halve the distance to the limit: b0 goes 1, 0.75, 0.625 towards 0.5 while b1
    // goes 0.5, 0.75, 0.875 towards 1. About 27 sweeps bring the error to 1e-8, so 1000 is ample.
    p.max_sweeps = 1000;
    B = fit(p);
    EXPECT_NEAR(B[0], 0.5, 1e-8);
    EXPECT_NEAR(B[1], 1.0, 1e-8);
}

// ------------------------------------------------------------ behaviours

TEST(SolvePath, ObservableEdgeCases)
{
    const problem base = make_problem(20, 2, {10}, 0.3, 2.0, 7);
    const std::vector<double> ls = least_squares(base);
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct edge_case {
        const char *name;
        // max_sweeps is a double because the solver takes it as one, which is what makes a limit
        // of 2.5 possible.
        double lambda, tol, max_sweeps;
        long long sweeps;         // sweeps run, -1: not checked
        bool all_zero;            // B stays exactly zero
        bool jumps_zero;          // every jump row exactly zero
        bool row0_least_squares;  // row 0 the least-squares fit
    };
    // With a huge lambda and tol = 0 the second sweep changes nothing and ends the fit at 2. With
    // tol = -1 even a zero change is not small enough, so the sweep limit decides: 0, 1 and 2 are
    // below 2.5, giving three sweeps. A NaN tol makes every ordered comparison false, and the
    // expected result is that no sweep starts.
    const edge_case cases[] = {
        {"one sweep", 2.0, 1e-8, 1, 1, false, false, true},
        {"tol = 1e10", 2.0, 1e10, 100, 0, true, true, false},
        {"tol above 1e10", 2.0, 1e12, 100, 0, true, true, false},
        {"NaN tol", 2.0, nan, 100, 0, true, true, false},
        {"max_sweeps = 0", 2.0, 1e-8, 0, 0, true, true, false},
        {"max_sweeps = 2.5 runs three", 1e300, -1.0, 2.5, 3, false, true, true},
        {"huge lambda", 1e300, 0.0, 100, 2, false, true, true},
        {"infinite lambda", inf, 0.0, 100, 2, false, true, true},
    };
    for (const edge_case &c : cases) {
        SCOPED_TRACE(c.name);
        problem p = base;
        p.lambda = c.lambda;
        p.tol = c.tol;
        p.max_sweeps = c.max_sweeps;
        // An impossible starting value, so that a count the solver failed to write cannot pass for
        // an expected 0.
        long long sweeps = -7;
        const std::vector<double> B = fit(p, &sweeps);
        if (c.sweeps >= 0) {
            EXPECT_EQ(sweeps, c.sweeps);
        }
        bool zero = true, jumps = true;
        for (int j = 0; j < p.M; ++j) {
            const double n = row_norm(B, p.M, p.N, j);
            zero = zero && n == 0.0;
            if (j > 0)
                jumps = jumps && n == 0.0;
        }
        // Checked in both directions: a case that should move B must leave something nonzero. The
        // two checks after it apply just where the table asks for them.
        EXPECT_EQ(zero, c.all_zero);
        if (c.jumps_zero) {
            EXPECT_TRUE(jumps);
        }
        // Row 0 is the plain least-squares fit whenever the jump rows were zero as it was last
        // updated. That holds after one sweep from a zero start, and for any number of sweeps if
        // the penalty keeps the jumps at zero.
        if (c.row0_least_squares) {
            for (int k = 0; k < p.N; ++k)
                EXPECT_NEAR(B[static_cast<std::size_t>(p.M) * k], ls[k], 1e-12);
        }
    }
}

// The fit is 2*3 / 2^2 = 1.5, exact in binary. The first sweep reaches it, and the second finds no
// change, which satisfies tol = 0. With M = 1 there are no jump rows and so no weights to set.
TEST(SolvePath, SingleObservationIsTheLeastSquaresFitInTwoSweeps)
{
    problem p;
    p.M = 1;
    p.N = 1;
    p.x = {3.0};
    p.Y = {2.0};
    p.lambda = 1.0;
    p.tol = 0.0;
    p.max_sweeps = 10;
    long long sweeps = 0;
    EXPECT_EQ(fit(p, &sweeps), std::vector<double>{1.5});
    EXPECT_EQ(sweeps, 2);
}

TEST(SolvePath, LargeResponsesStillGiveTheBlockMinimiser)
{
    // N = 1, Y = 1: each block minimiser of the first sweep is the soft
    // threshold (c_j - F sign c_j)/S_j with S_j = M - j, worked by hand:
    //   B_0 = mean(x) = -78750
    //   c_1 = -385000 + 3*78750 = -148750          B_1 = -147750/3 = -49250
    //   c_2 = -285000 + 2*128000 = -29000          B_2 = -28000/2  = -14000
    //   c_3 = -145000 + 142000 = -3000             B_3 = -2000
    // Responses this large put every block objective's minimum beyond 1e6;
    // a bracket started from the previous block's pair instead of
    // (1e-16, 1e6) leaves the last row a half off its minimiser.
    problem p;
    p.M = 4;
    p.N = 1;
    p.x = {7e4, -1e5, -1.4e5, -1.45e5};
    p.Y.assign(4, 1.0);
    // One weight for each jump row, M - 1 in all. At 1 they make the threshold F equal to lambda,
    // 1000.
    p.weights.assign(3, 1.0);
    p.lambda = 1000.0;
    p.tol = 1e-12;
    // A second sweep would update row 0 against the new jumps, and the hand-worked values would no
    // longer apply.
    p.max_sweeps = 1;
    const std::vector<double> B = fit(p);
    const double expected[] = {-78750.0, -49250.0, -14000.0, -2000.0};
    EXPECT_EQ(B[0], expected[0]);
    for (int j = 1; j < p.M; ++j)
        EXPECT_NEAR(B[j], expected[j], 1e-7 * std::fabs(expected[j])) << "row " << j;
}

TEST(SolvePath, ThresholdEqualToNormZeroesTheRow)
{
    // c_1 = 1 exactly after sweep 1; with F = 1 the row is zeroed and the
    // second sweep changes nothing.
    const problem p = two_observations(1.0, 0.0, 10);
    // Starting searches at -1 proves that the 0 expected below was really written.
    long long sweeps = 0, searches = -1;
    EXPECT_EQ(fit(p, &sweeps, &searches), (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(sweeps, 2);
    EXPECT_EQ(searches, 0);
}

TEST(SolvePath, NegativeLambdaZeroesNoRow)
{
    problem p = make_problem(15, 2, {}, 0.3, -0.5, 8);
    p.max_sweeps = 3;
    // A norm is never at or below a negative threshold, so each jump row goes to the line search
    // in each sweep: 3 * 14 = 42 searches.
    long long searches = 0;
    const std::vector<double> B = fit(p, nullptr, &searches);
    EXPECT_EQ(searches, 3 * (p.M - 1));
    for (int j = 1; j < p.M; ++j)
        EXPECT_GT(row_norm(B, p.M, p.N, j), 0.0) << "row " << j;
}

TEST(SolvePath, EmptySizesLeaveTheOutputUntouched)
{
    const double x[] = {1, 2, 3}, Y[] = {1, 2, 3, 4, 5, 6}, w[] = {1, 1};
    const double tol = 1e-8, sweeps = 10;
    for (double lambda : {1.0, -1.0}) {  // -1: every row line-searched
        for (const auto &mn : {std::pair<int, int>{0, 2}, {3, 0}, {-1, 2}, {3, -2}}) {
            SCOPED_TRACE(std::to_string(mn.first) + " x " + std::to_string(mn.second));
            // The 7.0 is a marker: any write to B, even of a zero, would show.
            std::vector<double> B(6, 7.0);
            solve_path(x, Y, mn.first, mn.second, &lambda, w, &tol, &sweeps, B.data());
            EXPECT_EQ(B, std::vector<double>(6, 7.0));
        }
    }
}

// ------------------------------------------------------------ fatal paths

problem zero_column()
{
    // The second column of Y is all zeros, which makes the normal matrix singular.
    problem p = make_problem(6, 2, {}, 0.3, 1.0, 9);
    for (int m = 0; m < p.M; ++m)
        p.Y[m + p.M] = 0.0;
    return p;
}

// F = 0.5 is below the norm c_1 = 1, so row 1 is not zeroed and must enter the line search. With F
// = 1 the search would be skipped and the negative tol would do no harm there.
problem needs_line_search_with_negative_tol()
{
    return two_observations(0.5, -1.0, 10);
}

TEST(SolvePathDeathTest, FatalConditionsReportAndExit)
{
    // EXPECT_EXIT runs the statement in a child process, so the solver's exit does not end the
    // test run.
    EXPECT_EXIT(fit(zero_column()), ExitedWithCode(1), fatal_report_pattern("gaussj: Singular Matrix"));
    EXPECT_EXIT(fit(needs_line_search_with_negative_tol()), ExitedWithCode(1),
                fatal_report_pattern("Too many iterations in brent"));
}

TEST(SolvePathDeathTest, CountsBeyond32BitsFailToAllocateInsteadOfWrapping)
{
    // N*N = (2^31 - 1)^2 is 1 in 32-bit arithmetic; the inputs are never
    // read because the first request already cannot be met.
    const double one = 1.0;
    double B = 0.0;
    const int big = std::numeric_limits<int>::max();
    EXPECT_EXIT(solve_path(&one, &one, big, big, &one, &one, &one, &one, &B),
                ExitedWithCode(1), fatal_report_pattern("allocation failure in dvector\\(\\)"));
}

TEST(SolvePath, FatalUnderTakeoverReleasesEverythingAndTheNextCallWorks)
{
    const problem good = make_problem(30, 2, {15}, 0.3, 4.0, 10);
    // Fitted before any failure, as the reference for the same fit after the failures.
    const std::vector<double> expected = fit(good);
    const problem bad[] = {zero_column(), needs_line_search_with_negative_tol()};
    const char *messages[] = {"gaussj: Singular Matrix", "Too many iterations in brent"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(messages[i]);
        std::string caught;
        // Reserved up front so that storing a message allocates nothing; otherwise it would
        // disturb the heap count below.
        caught.reserve(128);
        auto fail_once = [&] {
            // The takeover lives for one call of the lambda, and while it does a fatal condition
            // arrives as an exception instead of ending the process.
            fatal_takeover takeover;
            try {
                fit(bad[i]);
            } catch (const fatal_condition &e) {
                caught.assign(e.message());
            }
        };
        // Capture starts before the heap is measured, so its own allocations fall outside the
        // comparison. It also covers the warm-up call, which is why 11 reports are expected: 1 +
        // 10.
        testing::internal::CaptureStderr();
        fail_once();  // the first throw may set up the runtime's own state
        const std::size_t before = mallinfo2().uordblks;
        for (int repeat = 0; repeat < 10; ++repeat)
            fail_once();
        // Nothing the failed calls allocated survives them (the sanitizer
        // build checks the same with LeakSanitizer at exit).
        EXPECT_EQ(mallinfo2().uordblks, before);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(caught, messages[i]);
        std::string expected_err;
        for (int repeat = 0; repeat < 11; ++repeat)
            expected_err += std::string("Quandrel run-time error...\n") + messages[i] +
                            "\n...now exiting to system...\n";
        // Compared as a whole, so a missing, repeated or reworded report fails even if the
        // exception carried the right message.
        EXPECT_EQ(err, expected_err);
        EXPECT_EQ(fit(good), expected);
    }
}

// ------------------------------------------------------------ golden fixtures

TEST(SolvePath, GoldenFixturesBitForBit)
{
    const char *dir_name = std::getenv("PLOVEN_GOLDEN_DIR");
    if (dir_name == nullptr)
        dir_name = PLOVEN_GOLDEN_DEFAULT;
    DIR *dir = opendir(dir_name);
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> files;
    // readdir gives no particular order, which does not matter because each fixture is checked by
    // itself. The names are copied into strings, since an entry need not outlive the directory
    // handle.
    while (dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0)
            files.push_back(std::string(dir_name) + "/" + name);
    }
    closedir(dir);
    // Keeps an empty or wrong directory from passing with nothing compared.
    ASSERT_GE(files.size(), 5u);
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        problem p;
        std::vector<double> expected;
        ASSERT_TRUE(read_fixture(path, p, expected));
        const std::vector<double> B = fit(p);
        std::size_t differing = 0;
        // Comparing bits is stricter than ==: 0.0 and -0.0 count as different, while identical
        // NaNs count as equal. Summing the differences gives one failure message per fixture
        // instead of one per element.
        for (std::size_t i = 0; i < B.size(); ++i)
            differing += bits_of(B[i]) != bits_of(expected[i]);
        EXPECT_EQ(differing, 0u) << "of " << B.size() << " elements";
    }
}

} // namespace
