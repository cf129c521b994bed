// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "kernels/bracket_minimum.h"
#include "kernels/brent.h"
#include "kernels/gaussj.h"
#include "kernels/vectors.h"
#include "problems.h"
#include "solver/block_objective.h"

namespace {

using testing::ExitedWithCode;

// AddressSanitizer's allocator announces every request it refuses on
// standard error before it returns null; that line is the sanitizer's own.
#if defined(__SANITIZE_ADDRESS__)
const char *const refused_line =
    "==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n";
#else
const char *const refused_line = "";
#endif

// The report after an allocation that malloc itself refused.
std::string refused_report(const std::string &message)
{
    // The first character of fatal_report_pattern's text is cut off because the "^" written here
    // replaces it. The optional group must come between that anchor and the report, so the match
    // succeeds with or without the allocator's own line.
    return "^(" + std::string(refused_line) + ")?" + fatal_report_pattern(message).substr(1);
}

// ---------------------------------------------------------------- vectors

TEST(Vectors, EveryIndexFromZeroToUpperIsWritable)
{
    // The sanitizer build turns any overrun or mismatched release into a
    // failure; index n is the spare element.
    for (std::ptrdiff_t n : {0, 1, 7}) {
        // With n = 0 the range 1..0 is empty, yet element 0 must still exist, so the loop below
        // writes once even then.
        double *v = dvector(1, n);
        int *iv = ivector(1, n);
        for (std::ptrdiff_t i = 0; i <= n; ++i) {
            v[i] = 1.0;
            iv[i] = 1;
        }
        // The release calls take the same lower and upper bounds as the allocation, not just the
        // pointer.
        release_dvector(v, 1, n);
        release_ivector(iv, 1, n);
    }
}

TEST(Vectors, RequestThatWouldWrapIn32BitsGetsTheWholeBlock)
{
    // (nh - 1)*8 + 16 is 2^32 + 8 here: 32-bit arithmetic would ask for
    // 8 bytes. Only the first and the last element are touched.
    const std::ptrdiff_t nh = (std::ptrdiff_t(1) << 29) + 1;
    double *v = dvector(1, nh);
    v[0] = 1.0;
    // v[nh] lies (2^29 + 1) * 8 = 2^32 + 8 bytes past v[0], so this write would land far outside a
    // block sized with wrapped arithmetic.
    v[nh] = 2.0;
    EXPECT_EQ(v[nh], 2.0);
    release_dvector(v, 1, nh);
}

TEST(VectorsDeathTest, FailedAllocationReportsAndExits)
{
    // 2^56 doubles are 2^59 bytes, a count that still fits in 64 bits, so the request reaches the
    // allocator and is refused there.
    const std::ptrdiff_t huge = std::ptrdiff_t(1) << 56;  // malloc refuses
    // This is 2^61 - 1 elements. By the size formula (nh - 1)*8 + 16 that is exactly 2^64 bytes,
    // which would wrap to zero.
    const std::ptrdiff_t wraps = std::numeric_limits<std::ptrdiff_t>::max() / 4;  // bytes overflow
    EXPECT_EXIT(dvector(1, huge), ExitedWithCode(1),
                refused_report("allocation failure in dvector\\(\\)"));
    // The plain pattern is used because the overflow must be caught before the allocator is asked,
    // so no refusal line may precede the report.
    EXPECT_EXIT(dvector(1, wraps), ExitedWithCode(1), fatal_report_pattern("allocation failure in dvector\\(\\)"));
    EXPECT_EXIT(ivector(1, huge), ExitedWithCode(1),
                refused_report("allocation failure in ivector\\(\\)"));
    // dblock takes a bare element count instead of bounds, but its failure is reported under
    // dvector's name.
    EXPECT_EXIT(dblock(std::numeric_limits<std::size_t>::max()), ExitedWithCode(1),
                fatal_report_pattern("allocation failure in dvector\\(\\)"));
}

TEST(VectorsDeathTest, FatalErrorWritesThreeLinesAndExitsWithOne)
{
    EXPECT_EXIT(fatal_error("some message"), ExitedWithCode(1), fatal_report_pattern("some message"));
}

// While a fatal_takeover is alive, a fatal error still writes its report but then throws
// fatal_condition instead of ending the process. Takeovers nest, and normal exiting returns only
// when the outermost one ends.
TEST(FatalTakeover, ThrowsAfterTheSameReportOnlyWhileAlive)
{
    // Capture has to start before the failing call, since the report goes to standard error before
    // the exception is thrown.
    testing::internal::CaptureStderr();
    std::string caught;
    {
        fatal_takeover outer;
        {
            fatal_takeover inner;
        }
        // Still taken over: the inner scope's end must not undo the outer.
        try {
            dvector(1, std::ptrdiff_t(1) << 56);
        } catch (const fatal_condition &e) {
            caught = e.message();
        }
    }
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_search(
        written, std::regex(refused_report("allocation failure in dvector\\(\\)"))))
        << written;
    EXPECT_EQ(caught, "allocation failure in dvector()");
    // Both scopes have closed here, so the same kind of error must end the process again with
    // status 1.
    EXPECT_EXIT(fatal_error("after"), ExitedWithCode(1), fatal_report_pattern("after"));
}

// ---------------------------------------------------------------- gaussj

struct gaussj_case {
    const char *name;
    int n;
    // Matrices are stored flat with n*n elements. gaussj works in place: a is compared with
    // inverse afterwards, and b with solution.
    std::vector<double> a, b, inverse, solution;
};

TEST(Gaussj, WorkedCases)
{
    // The row swap case has a zero in the leading position, so it can only be solved by taking a
    // pivot off the diagonal. In the symmetric 2x2 case the determinant is 4*2 - 2*2 = 4, which
    // gives the inverse (1/4) [2 -2; -2 4].
    const std::vector<gaussj_case> cases = {
        {"n = 0", 0, {}, {}, {}, {}},
        {"n = 1", 1, {2.0}, {4.0}, {0.5}, {2.0}},
        {"identity", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {5, 6, 7},
         {1, 0, 0, 0, 1, 0, 0, 0, 1}, {5, 6, 7}},
        {"row swap", 2, {0, 1, 1, 0}, {3, 8}, {0, 1, 1, 0}, {8, 3}},
        {"symmetric 2x2", 2, {4, 2, 2, 2}, {2, 0}, {0.5, -0.5, -0.5, 1}, {1, -1}},
        // Second difference matrix: inverse (1/4) [3 2 1; 2 4 2; 1 2 3].
        {"symmetric 3x3", 3, {2, -1, 0, -1, 2, -1, 0, -1, 2}, {4, 0, 0},
         {0.75, 0.5, 0.25, 0.5, 1, 0.5, 0.25, 0.5, 0.75}, {3, 2, 1}},
    };
    for (const gaussj_case &c : cases) {
        SCOPED_TRACE(c.name);
        // One spare element on each side catches writes past the matrix.
        std::vector<double> a(c.a), b(c.b);
        // For n = 0 the spare is the only element, so that case checks just that nothing is
        // written.
        a.push_back(-99.0);
        b.push_back(-99.0);
        gaussj(a.data(), c.n, b.data(), 1);
        for (std::size_t i = 0; i < c.inverse.size(); ++i)
            EXPECT_NEAR(a[i], c.inverse[i], 4e-16) << "inverse element " << i;
        for (std::size_t i = 0; i < c.solution.size(); ++i)
            EXPECT_NEAR(b[i], c.solution[i], 4e-15) << "solution element " << i;
        EXPECT_EQ(a.back(), -99.0);
        EXPECT_EQ(b.back(), -99.0);
    }
}

TEST(Gaussj, ExactWhereEveryStepIsExact)
{
    // Identity and permutation: pivoting must bring back the very bits.
    std::vector<double> a = {1, 0, 0, 0, 1, 0, 0, 0, 1}, b = {0.1, 0.2, 0.3};
    // 0.1, 0.2 and 0.3 have no exact binary form, so they come back unchanged only if each step
    // divides by one and subtracts zero. Hence the exact comparison instead of a tolerance.
    gaussj(a.data(), 3, b.data(), 1);
    EXPECT_EQ(a, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(b, (std::vector<double>{0.1, 0.2, 0.3}));
}

TEST(Gaussj, SeveralRightHandSides)
{
    std::vector<double> a = {4, 2, 2, 2};
    std::vector<double> b = {2, 4, 0, 2};  // columns (2, 0) and (4, 2)
    // Right-hand sides are interleaved by row, and the solutions come back the same way: (1, -1)
    // for the first and (1, 0) for the second.
    gaussj(a.data(), 2, b.data(), 2);
    EXPECT_EQ(b, (std::vector<double>{1, 1, -1, 0}));
}

// A NaN candidate counts as no pivot, just like a zero, so these matrices end in the singular
// report instead of spreading NaN into the result. In the last case the 1 can serve as first
// pivot, but only NaN remains for the second.
TEST(GaussjDeathTest, SingularAndAllNaNCandidates)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct singular_case {
        const char *name;
        std::vector<double> a;
    } cases[] = {
        {"zero second pivot", {1, 2, 0, 0}},
        {"zero matrix", {0, 0, 0, 0}},
        {"every candidate NaN", {nan, nan, nan, nan}},
        {"NaN left after the first step", {1, nan, nan, nan}},
    };
    for (singular_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> b = {1, 1};
        EXPECT_EXIT(gaussj(c.a.data(), 2, b.data(), 1), ExitedWithCode(1),
                    fatal_report_pattern("gaussj: Singular Matrix"));
    }
}

// ---------------------------------------------------------- block objective

TEST(BlockObjective, ValuesWorkedByHand)
{
    const double H1[] = {2.0}, g1[] = {2.0};
    const double H2[] = {0.5}, g2[] = {-3.0};
    // a*(1 - g^2 / (2*(a*h + F^2/2))), chosen so every step is exact.
    EXPECT_EQ(block_objective(1.0, H1, 1, 2.0, g1), 0.5);
    // Here a*h + F^2/2 = 1.5 + 0.5 = 2 and g^2 = 9, so the value is 3 * (1 - 9/4) = -3.75.
    EXPECT_EQ(block_objective(3.0, H2, 1, 1.0, g2), -3.75);
    EXPECT_EQ(block_objective(3.0, H2, 1, -1.0, g2), -3.75);  // only F*F enters
    // At a = 0 the matrix is F^2/2 = 2, still invertible, and the leading factor a makes the value
    // zero.
    EXPECT_EQ(block_objective(0.0, H1, 1, 2.0, g1), 0.0);
    // N = 0: nothing to solve, the value is a.
    EXPECT_EQ(block_objective(0.0, nullptr, 0, 1.0, nullptr), 0.0);
    EXPECT_EQ(block_objective(2.5, nullptr, 0, 1.0, nullptr), 2.5);
    // Negative a: the flat value, exactly, whatever the block.
    for (double a : {-1e-300, -1.0, -1e300, -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(block_objective(a, H1, 1, 2.0, g1), 1000000.0);
}

TEST(BlockObjective, TwoByTwoAgainstClosedForm)
{
    // Column-major symmetric H; the inverse of a*H + (F^2/2) I by hand.
    const double H[] = {2.0, 1.0, 1.0, 3.0}, g[] = {1.0, -2.0};
    const double a = 0.75, F = 1.5, r = F * F / 2;
    const double p = a * 2 + r, q = a * 1, s = a * 3 + r, det = p * s - q * q;
    // This is g' M^{-1} g through the 2x2 adjugate: (3.375 + 3 + 10.5) / 8.296875, about 2.034, so
    // the expected objective is about -0.0127.
    const double quad = (s * 1 * 1 - 2 * q * 1 * -2.0 + p * 4) / det;
    EXPECT_NEAR(block_objective(a, H, 2, F, g), a * (1 - 0.5 * quad), 1e-15);
    // The inputs stay as they were.
    EXPECT_EQ(H[1], 1.0);
    EXPECT_EQ(g[1], -2.0);
}

TEST(BlockObjectiveDeathTest, ZeroThresholdWithZeroCurvatureIsSingular)
{
    // With h = 0 and F = 0 the 1x1 matrix a*h + F^2/2 is zero for any finite a, and the report
    // shows that the solve goes through gaussj.
    const double H[] = {0.0}, g[] = {1.0};
    EXPECT_EXIT(block_objective(1.0, H, 1, 0.0, g), ExitedWithCode(1),
                fatal_report_pattern("gaussj: Singular Matrix"));
}

// ---------------------------------------------------------------- bracketing

int evaluations = 0;
// The minimisers take a plain function, which cannot carry state, so the callbacks record their
// calls in these globals. A test that reads them must reset them first.
std::vector<double> evaluated;

// It has block_objective's signature so that it can stand in for it, but ignores the block
// arguments. The minimum is 0 at u = 2.
double parabola(double u, const double *, int, double, const double *)
{
    ++evaluations;
    evaluated.push_back(u);
    return (u - 2.0) * (u - 2.0);
}

double counted_objective(double a, const double *H, int N, double F, const double *g)
{
    ++evaluations;
    return block_objective(a, H, N, F, g);
}

// f(0) = 4 and f(3) = 1 already run downhill, and the golden step to c = 7.854 gives about 34.3,
// so the triple brackets at once.
TEST(BracketMinimum, ReturnsAfterThreeEvaluationsWhenAlreadyBracketed)
{
    double a = 0.0, b = 3.0, c, fa, fb, fc;
    evaluations = 0;
    bracket_minimum(&a, &b, &c, &fa, &fb, &fc, nullptr, 0, 0.0, nullptr, parabola);
    EXPECT_EQ(evaluations, 3);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 3.0);
    EXPECT_EQ(c, 3.0 + 1.618034 * 3.0);
    EXPECT_EQ(fb, 1.0);
}

TEST(BracketMinimum, BracketsAMinimumFoundDownhill)
{
    double a = -10.0, b = -9.0, c, fa, fb, fc;
    bracket_minimum(&a, &b, &c, &fa, &fb, &fc, nullptr, 0, 0.0, nullptr, parabola);
    // The triple may run in either direction; what counts is that b lies strictly between the
    // ends.
    EXPECT_TRUE((a < b && b < c) || (c < b && b < a));
    EXPECT_LE(fb, fa);
    EXPECT_LE(fb, fc);
    EXPECT_TRUE(std::fmin(a, c) <= 2.0 && 2.0 <= std::fmax(a, c));
}

TEST(BracketMinimum, StartingPairOnABlockObjective)
{
    // ||g|| > F and f(1e6) > f(1e-16): from either order the same triple,
    // the third point on the flat a < 0 side.
    const double H[] = {1.0}, g[] = {2.0};
    const double F = 1.0;
    const double pairs[][2] = {{1e-16, 1e6}, {1e6, 1e-16}};
    for (const auto &pair : pairs) {
        double a = pair[0], b = pair[1], c, fa, fb, fc;
        evaluations = 0;
        // f(1e-16) is about 1e-16 * (1 - 4) = -3e-16, while f(1e6) is about 999998. Downhill
        // therefore leads from 1e6 to 1e-16, and the first pair must be swapped.
        bracket_minimum(&a, &b, &c, &fa, &fb, &fc, H, 1, F, g, counted_objective);
        EXPECT_EQ(evaluations, 3);
        EXPECT_EQ(a, 1e6);
        EXPECT_EQ(b, 1e-16);
        EXPECT_EQ(c, 1e-16 + 1.618034 * (1e-16 - 1e6));
        EXPECT_NEAR(c, -1618034.0, 1e-9);
        EXPECT_EQ(fc, 1000000.0);
        EXPECT_LT(fb, 0.0);
    }
}

TEST(BracketMinimum, DenominatorFloorIsSinglePrecision)
{
    const double floor = 9.999999682655225e-21;  // 1e-20f widened
    ASSERT_EQ(static_cast<double>(1e-20f), floor);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The expected value is twice the magnitude, floored at 1e-20f and rounded to float, with the
    // sign of the argument. NaN fails the >= 0 test and so lands on the negative floor.
    const struct {
        double q_minus_r, denominator;
    } cases[] = {
        {0.0, 2.0 * floor},
        {-0.0, 2.0 * floor},  // -0.0 >= 0.0
        {1e-30, 2.0 * floor},
        {-1e-30, -2.0 * floor},
        {nan, -2.0 * floor},
        {3.0, 6.0},
        {-0.1, -2.0 * static_cast<double>(0.1f)},  // rounded through float
        {1e300, std::numeric_limits<double>::infinity()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bracket_denominator(c.q_minus_r), c.denominator) << c.q_minus_r;
}

// ---------------------------------------------------------------- brent

TEST(Brent, FindsParabolaMinimumWithinTolerance)
{
    for (double tol : {1e-8, 0.0}) {
        SCOPED_TRACE(tol);
        double x = -1.0;
        const double fx = brent(0.0, 1.0, 10.0, nullptr, 0, 0.0, nullptr, parabola, tol, &x);
        // The 1e-10 term keeps the width positive at tol = 0, where a purely relative tolerance
        // would leave nothing to converge to.
        const double tol_b = 2.0 * (tol * std::fabs(x) + 1e-10);
        EXPECT_LE(std::fabs(x - 2.0), tol_b);
        EXPECT_EQ(fx, (x - 2.0) * (x - 2.0));
        EXPECT_LT(fx, 1e-15);
    }
}

TEST(Brent, FirstStepIsGoldenOnTheFarSide)
{
    evaluated.clear();
    double x;
    brent(0.0, 1.0, 10.0, nullptr, 0, 0.0, nullptr, parabola, 1e-8, &x);
    ASSERT_GE(evaluated.size(), 2u);
    EXPECT_EQ(evaluated[0], 1.0);
    // The bracket's longer side runs from 1 to 10, so the first trial point is 1 + 0.381966 * 9 =
    // 4.437694.
    EXPECT_EQ(evaluated[1], 1.0 + 0.381966 * 9.0);
}

// bracket_minimum can hand over a descending triple, so brent must accept the ends in either
// order. Exact equality holds only if both orders follow the same steps.
TEST(Brent, ReversedBracketGivesTheSameResult)
{
    double x1, x2;
    const double f1 = brent(0.0, 1.0, 10.0, nullptr, 0, 0.0, nullptr, parabola, 1e-8, &x1);
    const double f2 = brent(10.0, 1.0, 0.0, nullptr, 0, 0.0, nullptr, parabola, 1e-8, &x2);
    EXPECT_EQ(x1, x2);
    EXPECT_EQ(f1, f2);
}

TEST(Brent, BlockObjectiveMinimumIsHalfThresholdTimesNorm)
{
    // N = 1: the block minimiser is b = (|g| - F)/h, reached at a = F*|b|/2.
    const double H[] = {2.0}, g[] = {5.0};
    const double F = 1.0;
    double a = 1e-16, b = 1e6, c, fa, fb, fc, a_min;
    bracket_minimum(&a, &b, &c, &fa, &fb, &fc, H, 1, F, g, block_objective);
    brent(a, b, c, H, 1, F, g, block_objective, 1e-10, &a_min);
    // With |g| = 5, F = 1 and h = 2 the block minimiser is b = 2, reached at a = 1.
    EXPECT_NEAR(a_min, F * ((5.0 - F) / 2.0) / 2.0, 1e-8);
}

// A tolerance of -1 makes the width 2 * (tol*|x| + 1e-10) negative near x = 2. No distance can
// fall within it, so the search runs into its iteration limit.
TEST(BrentDeathTest, NegativeToleranceNeverConverges)
{
    double x;
    EXPECT_EXIT(brent(0.0, 1.0, 10.0, nullptr, 0, 0.0, nullptr, parabola, -1.0, &x),
                ExitedWithCode(1), fatal_report_pattern("Too many iterations in brent"));
}

} // namespace
