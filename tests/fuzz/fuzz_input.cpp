// SPDX-License-Identifier: BSD-3-Clause
#include "fuzz_input.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "certificate/certify.h"
#include "kernels/vectors.h"
#include "solver/solve_path.h"
#include "working_set/working_set.h"

namespace fuzz {

// Prints the message and aborts, unless a piece of PLOVEN_FUZZ_IGNORE, split at '|', occurs in it:
// "gaussj|brent" silences every message with either word. It can therefore return, and callers
// must be able to carry on after it.
void finding(const char *what)
{
    static const char *const ignored = std::getenv("PLOVEN_FUZZ_IGNORE");
    for (const char *p = ignored; p && *p;) {
        const char *bar = std::strchr(p, '|');
        const std::size_t n = bar ? static_cast<std::size_t>(bar - p) : std::strlen(p);
        // An empty piece, as in "a||b", is passed over; as a substring of every message it would
        // silence them all.
        if (n > 0 && std::string(what).find(std::string(p, n)) != std::string::npos)
            return;
        p = bar ? bar + 1 : nullptr;
    }
    std::printf("core_fuzz: %s\n", what);
    // abort need not flush stdio, so without this the message could be lost when stdout is a pipe
    // or a file.
    std::fflush(stdout);
    std::abort();
}

namespace {

// Draws a multiple of 1/8 in [-8, 8] and scales it by a power of two from the table: mantissa 12
// with exponent -4 gives 1.5 / 16 = 0.09375. Repeating an exponent in the table makes it likelier;
// count must be the table's length.
double scaled(FuzzedDataProvider &in, const int *exponents, int count)
{
    const int mantissa = in.ConsumeIntegralInRange<int>(-64, 64);
    const int e = exponents[in.ConsumeIntegralInRange<int>(0, count - 1)];
    return std::ldexp(mantissa / 8.0, e);
}

}  // namespace

double value(FuzzedDataProvider &in)
{
    // Each value is finite, but not its square: at 2^500 squares still fit, at 2^530 they overflow
    // and at 2^-540 they underflow.
    static const int exponents[] = {0, 0, 0, 0, -1, 1, -4, 4, -20, 20,
                                    -500, 500, -540, 530, -1000, 1000};
    return scaled(in, exponents, 16);
}

double moderate_value(FuzzedDataProvider &in)
{
    // Nonzero magnitudes run from 2^-23 to 2^23, so squares and short sums of products stay far
    // from overflow and underflow.
    static const int exponents[] = {0, 0, 0, 0, -1, 1, -2, 2, -4, 4, -20, 20};
    return scaled(in, exponents, 12);
}

std::vector<double> values(FuzzedDataProvider &in, std::size_t n, bool moderate)
{
    std::vector<double> v(n);
    for (double &d : v)
        d = moderate ? moderate_value(in) : value(in);
    return v;
}

// Forms A = L L' by columns, so v'Av = |L'v|^2 cannot be negative in exact arithmetic. Both
// triangles add the same products in the same order and agree exactly. Large entries of L can
// still overflow to infinity or NaN.
std::vector<double> semidefinite(FuzzedDataProvider &in, std::size_t n)
{
    const std::vector<double> L = values(in, n * n);
    std::vector<double> A(n * n, 0.0);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
            for (std::size_t t = 0; t < n; ++t)
                A[r + n * c] += L[r + n * t] * L[c + n * t];
    return A;
}

double penalty(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return inf;
    case 1: return 0.0;
    case 2: return -inf;
    default: return value(in);
    }
}

double nonnegative_penalty(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return inf;
    case 1: return 0.0;
    default: return std::fabs(value(in));
    }
}

bool all_finite(const std::vector<double> &v)
{
    for (double d : v)
        if (!std::isfinite(d))
            return false;
    return true;
}

// Answers false for the first `left` questions and true from then on: with left = 2 the answers
// are false, false, true. The fired flag lets the caller tell afterwards that the budget ran out.
bool stop_after::ask(void *self)
{
    stop_after *s = static_cast<stop_after *>(self);
    if (s->left-- > 0)
        return false;
    s->fired = true;
    return true;
}

// The order of the draws is the input format: moving one changes what every saved input means. M
// or N may come out as 0, which callers must handle, and *b is written only for a noise-free
// response.
regression decode_regression(FuzzedDataProvider &in, int max_rows, bool noise_free,
                             std::vector<double> *b)
{
    regression p;
    p.M = in.ConsumeIntegralInRange<int>(0, max_rows);
    p.N = in.ConsumeIntegralInRange<int>(0, 4);
    const std::size_t M = static_cast<std::size_t>(p.M), N = static_cast<std::size_t>(p.N);
    const bool moderate = in.ConsumeBool();
    p.Y = values(in, M * N, moderate);
    // An intercept, as most regressions have: the constant column that
    // collides with the jumps' own levels.
    if (N > 0 && in.ConsumeBool())
        for (std::size_t m = 0; m < M; ++m)
            p.Y[m] = 1.0;
    if (noise_free) {
        const std::vector<double> coefficients = values(in, N, moderate);
        p.x.assign(M, 0.0);
        // Products are added in column order from zero. With values that are not moderate the sum
        // may overflow, so x is not always finite.
        for (std::size_t m = 0; m < M; ++m)
            for (std::size_t k = 0; k < N; ++k)
                p.x[m] += p.Y[m + M * k] * coefficients[k];
        if (b)
            *b = coefficients;
    } else {
        p.x = values(in, M, moderate);
    }
    p.weights.resize(M > 0 ? M - 1 : 0);
    // Mostly the weights of the default path, sometimes any.
    const bool decoded = in.ConsumeBool();
    for (std::size_t j = 1; j < M; ++j) {
        const double d = static_cast<double>(j), dm = static_cast<double>(M);
        // The weight of row j sits at j - 1, as row 0 has none. The default is sqrt(M / (j (M -
        // j))): for M = 4 it is 1.155, 1, 1.155. With j from 1 to M - 1 the divisor is never zero.
        p.weights[j - 1] = decoded ? nonnegative_penalty(in) : std::sqrt(dm / (d * (dm - d)));
    }
    return p;
}

void print(const regression &p, double lambda)
{
    const std::size_t M = static_cast<std::size_t>(p.M);
    std::printf("M %d N %d lambda %.17g\n", p.M, p.N, lambda);
    for (std::size_t m = 0; m < M; ++m) {
        std::printf("  x %-24.17g Y", p.x[m]);
        for (int k = 0; k < p.N; ++k)
            std::printf(" %.17g", p.Y[m + M * static_cast<std::size_t>(k)]);
        if (m > 0)
            std::printf("  w %.17g", p.weights[m - 1]);
        std::printf("\n");
    }
}

namespace {

// The singular values of Y by one-sided Jacobi rotations (N <= 4), on Y
// times one power of two so that no square overflows; empty when that
// scaling cannot hold every entry.
std::vector<double> singular_values(const regression &p)
{
    const std::size_t M = static_cast<std::size_t>(p.M), N = static_cast<std::size_t>(p.N);
    double largest = 0.0;
    for (double v : p.Y)
        largest = std::max(largest, std::fabs(v));
    if (!(largest > 0.0) || !std::isfinite(largest))
        return {};
    int e = 0;
    // Brings the largest entry into [0.5, 1). The result is thus the singular values of the scaled
    // Y, in no particular order, and only their ratios mean anything to the caller.
    std::frexp(largest, &e);
    std::vector<double> A(p.Y);
    for (double &v : A)
        v = std::ldexp(v, -e);
    for (int sweep = 0; sweep < 60; ++sweep) {
        bool rotated = false;
        for (std::size_t a = 0; a + 1 < N; ++a)
            for (std::size_t b = a + 1; b < N; ++b) {
                double aa = 0.0, bb = 0.0, ab = 0.0;
                for (std::size_t m = 0; m < M; ++m) {
                    aa += A[m + M * a] * A[m + M * a];
                    bb += A[m + M * b] * A[m + M * b];
                    ab += A[m + M * a] * A[m + M * b];
                }
                // Columns already orthogonal to rounding are left alone. A zero column also ends
                // here, which keeps ab = 0 out of the division below.
                if (!(std::fabs(ab) > 1e-15 * std::sqrt(aa * bb)))
                    continue;
                rotated = true;
                const double zeta = (bb - aa) / (2.0 * ab);
                // The smaller root of t^2 + 2 zeta t - 1 = 0, the tangent that makes the two
                // columns orthogonal with a turn of at most 45 degrees. Equal lengths give zeta =
                // 0 and t = 1.
                const double t = (zeta >= 0.0 ? 1.0 : -1.0) /
                                 (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
                const double c = 1.0 / std::sqrt(1.0 + t * t), s = c * t;
                for (std::size_t m = 0; m < M; ++m) {
                    const double u = A[m + M * a], v = A[m + M * b];
                    A[m + M * a] = c * u - s * v;
                    A[m + M * b] = s * u + c * v;
                }
            }
        if (!rotated)
            break;
    }
    // Once the columns are orthogonal, their lengths are the singular values.
    std::vector<double> sigma(N);
    for (std::size_t k = 0; k < N; ++k) {
        double s2 = 0.0;
        for (std::size_t m = 0; m < M; ++m)
            s2 += A[m + M * k] * A[m + M * k];
        sigma[k] = std::sqrt(s2);
    }
    return sigma;
}

}  // namespace

// Says whether the input is scaled well enough for the gap to be held against a reference
// objective; on false, fuzz_certify skips that comparison.
bool bound_promised(const regression &p, double lambda)
{
    const std::size_t M = static_cast<std::size_t>(p.M), N = static_cast<std::size_t>(p.N);
    if (M == 0 || N == 0)
        return true;
    double x2 = 0.0;
    for (double v : p.x)
        x2 += v * v;
    // Written as a negation so that NaN is refused along with overflow; an all-zero x is refused
    // too.
    if (!(x2 > 1e-280 && x2 < 1e280))
        return false;
    const std::vector<double> sigma = singular_values(p);
    if (sigma.empty())
        return false;
    const double top = *std::max_element(sigma.begin(), sigma.end());
    // Below 1e-13 of the largest a singular value counts as zero, from 1e-6 up as clearly nonzero.
    // Between them the rank is ambiguous: with top = 1, s = 1e-9 is refused while s = 0 passes.
    for (double s : sigma)
        if (s > 1e-13 * top && s < 1e-6 * top)
            return false;
    for (std::size_t k = 0; k < N; ++k) {
        double big = 0.0, small = inf;
        for (std::size_t m = 0; m < M; ++m) {
            const double v = std::fabs(p.Y[m + M * k]);
            if (v > 0.0) {
                big = std::max(big, v);
                small = std::min(small, v);
            }
        }
        // Zeros do not count towards a column's range. An all-zero column leaves big = 0 and small
        // = inf, and passes.
        if (big > std::ldexp(small, 40))
            return false;
    }
    double size = 0.0;
    for (std::size_t m = 0; m < M; ++m)
        for (std::size_t k = 0; k < N; ++k)
            size += std::fabs(p.x[m] * p.Y[m + M * k]);
    for (double w : p.weights) {
        const double F = lambda * w;
        // Refuses a positive threshold that is tiny beside the data. Zero, infinite and NaN
        // thresholds (0 times inf) pass.
        if (F > 0.0 && std::isfinite(F) && !(F >= 1e-6 * size))
            return false;
    }
    return true;
}

// Takes the objective from certify, so that a fit and its reference are measured alike, and adds a
// bound on its rounding. It leaves the B member unset; reference_objective fills that in.
evaluated evaluate(const regression &p, double lambda, const double *B)
{
    evaluated e;
    if (p.M <= 0 || p.N <= 0)
        return e;
    certificate c;
    if (!certify(p.x.data(), p.Y.data(), p.M, p.N, lambda, p.weights.data(), B, -1.0, &c))
        return e;
    const std::size_t M = static_cast<std::size_t>(p.M), N = static_cast<std::size_t>(p.N);
    // The residuals' terms, and the penalty's: J is formed from them, so its
    // rounding is a few units of the last place of their total.
    std::vector<double> beta(N, 0.0);
    double terms = 0.0, penalty = 0.0;
    for (std::size_t m = 0; m < M; ++m) {
        double size = std::fabs(p.x[m]), jump2 = 0.0;
        for (std::size_t k = 0; k < N; ++k) {
            // Rows of B are changes, so the coefficients in force at row m are the sum of rows 0
            // to m.
            beta[k] += B[m + M * k];
            size += std::fabs(p.Y[m + M * k] * beta[k]);
            jump2 += B[m + M * k] * B[m + M * k];
        }
        terms += size * size;
        // Row 0 carries no penalty. Skipping zero rows also avoids inf * 0 = NaN behind an
        // infinite weight.
        if (m > 0 && jump2 > 0.0)
            penalty += lambda * p.weights[m - 1] * std::sqrt(jump2);
    }
    const double eps = std::numeric_limits<double>::epsilon();
    e.objective = c.objective;
    // Below the normal range a square or product loses its digits outright:
    // a few of the smallest normal numbers per term.
    e.rounding = 64.0 * static_cast<double>(M + N + 2) * (eps * (terms + penalty) + DBL_MIN);
    e.finite = std::isfinite(e.objective) && std::isfinite(e.rounding);
    return e;
}

// The slack that fuzz_certify adds to the reference's side, for rounding in the correlations of Y
// with the dual point. It is zero when no row of B_ref meets a threshold as small as that
// rounding.
double admitted_by_certificate(const regression &p, double lambda, const double *B,
                               const std::vector<double> &B_ref)
{
    const std::size_t M = static_cast<std::size_t>(p.M), N = static_cast<std::size_t>(p.N);
    if (M == 0 || N == 0 || B_ref.size() != M * N)
        return 0.0;
    const double eps = std::numeric_limits<double>::epsilon();
    // Per row: the dual point's size (at most twice the residual's) and the
    // rounding of the residual itself.
    std::vector<double> u(M), noise(M), beta(N, 0.0);
    for (std::size_t m = 0; m < M; ++m) {
        double fit = 0.0, size = std::fabs(p.x[m]);
        for (std::size_t k = 0; k < N; ++k) {
            beta[k] += B[m + M * k];
            fit += p.Y[m + M * k] * beta[k];
            size += std::fabs(p.Y[m + M * k] * beta[k]);
        }
        u[m] = 2.0 * std::fabs(p.x[m] - fit);
        noise[m] = 2.0 * eps * size;
    }
    // Backward: the rounding level of each c_j, and its product with the
    // reference's row j where the certificate lets that level through.
    std::vector<double> level(N, 0.0), magnitude(N, 0.0), spread(N, 0.0);
    double admitted = 0.0;
    // The test comes before the decrement, so the unsigned index stops after row 0. Going backward
    // makes magnitude and spread sums over rows j to M - 1.
    for (std::size_t j = M; j-- > 0;) {
        double level2 = 0.0, row = 0.0;
        for (std::size_t k = 0; k < N; ++k) {
            magnitude[k] += std::fabs(p.Y[j + M * k]) * u[j];
            spread[k] += std::fabs(p.Y[j + M * k]) * noise[j];
            level[k] = 4.0 * eps * std::sqrt(static_cast<double>(M - j)) * magnitude[k] + spread[k];
            level2 += level[k] * level[k];
            row += B_ref[j + M * k] * B_ref[j + M * k];
        }
        // The infinite weight is tested first, since lambda = 0 times it would be NaN. An infinite
        // threshold admits nothing; row 0, with threshold 0, admits its level whenever that is
        // positive.
        const double F = j == 0 ? 0.0 : (p.weights[j - 1] == inf ? inf : lambda * p.weights[j - 1]);
        if (row > 0.0 && F < 2.0 * std::sqrt(2.0 * level2))
            admitted += 16.0 * std::sqrt(row) * std::sqrt(level2);
    }
    return admitted;
}

// Returns the lowest finite objective among the candidates, a sweep fit and an exact fit. Any B
// will do as a reference, since none lies below the optimum; a poor one only weakens the check.
evaluated reference_objective(const regression &p, double lambda,
                              const std::vector<const double *> &candidates)
{
    evaluated best;
    best.objective = std::nan("");
    const std::size_t mn = static_cast<std::size_t>(p.M) * static_cast<std::size_t>(p.N);
    auto consider = [&](const double *B) {
        const evaluated e = evaluate(p, lambda, B);
        // The NaN start makes this negated test accept the first finite candidate; after that only
        // a strictly lower objective wins. B is copied after the assignment, which would otherwise
        // overwrite it.
        if (e.finite && !(best.objective <= e.objective)) {
            best = e;
            best.B.assign(B, B + mn);
        }
    };
    for (const double *B : candidates)
        consider(B);

    std::vector<double> sweep(mn, 0.0);
    const double tol = 1e-14, max_sweeps = 100.0;
    // A fatal condition in the sweep solver costs only this candidate; the others still count.
    try {
        fatal_takeover takeover;
        solve_path_run(p.x.data(), p.Y.data(), p.M, p.N, &lambda, p.weights.data(), &tol,
                       &max_sweeps, sweep.data(), stop_query(), nullptr);
        consider(sweep.data());
    } catch (const fatal_condition &) {
    }

    std::vector<double> cold(mn, 0.0);
    // A smaller budget than the default: noise-free data can keep a fit
    // adding and dropping jumps at the rounding level for all of its
    // default budget, which would cost the run most of its executions.
    fit_options tight;
    tight.tol = 1e-13;
    tight.max_newton = 1000;
    tight.max_scans = 100;
    // Allows 64 * (1000 + 200 + 16) = 77824 questions, so a fit that is still asking after that is
    // reported as one that does not end.
    stop_after limit{64 * (tight.max_newton + 2 * tight.max_scans + 16)};
    tight.stop = limit.query();
    const fit_info info = exact_fit(p.x.data(), p.Y.data(), p.M, p.N, lambda,
                                    p.weights.data(), nullptr, tight, cold.data());
    if (limit.fired)
        finding("exact_fit did not end within its budget of Newton steps and scans");
    // A fit without a certificate is still a usable reference, because evaluate measures it
    // afresh.
    if (info.status == fit_status::certified || info.status == fit_status::not_certified)
        consider(cold.data());
    return best;
}

}  // namespace fuzz
