// SPDX-License-Identifier: BSD-3-Clause
#include "tests_of_change/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "inference/inference.h"
#include "kernels/cholesky.h"
#include "kernels/householder.h"
#include "partial_change/joint_fit.h"
#include "segments/segment_search.h"

namespace {

// The code measures how strongly regression coefficients differ between neighbouring segments of a
// sample. The main path refits each segment by QR, builds one covariance per segment from the
// residuals of those refits, stacks the coefficient differences and solves one block tridiagonal
// system for the quadratic form. The searches work instead from prefix statistics taken at a
// sorted union of candidate positions and segment bounds; the next-change test picks a position
// there by RSS and hands it to the main path, while the curve stays with the moments throughout.
// Matrices are column-major, undefined values are NaN, and an interrupted run is reported apart
// from an undefined one.
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// A Cholesky pivot that keeps less than this fraction of its diagonal: the
// matrix is singular to working precision, and so is the statistic.
const double pivot_tolerance = 1e-12;

// Positions scanned between two stop queries.
const std::size_t stop_stride = 1024;

// Negative counts become 0, because a plain cast would wrap them to a huge size and break the
// allocations and loop bounds built on it.
std::size_t sz(long n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// The pivots of R V R' below 1e-12 of their diagonal: V undefined there.
bool cholesky(double *A, std::size_t n) { return cholesky_factor(A, n, pivot_tolerance); }

// b := L^-1 b for the factor L that cholesky left.
void forward_solve(const double *L, std::size_t n, double *b)
{
    // Works in place from the top: when row k is reached, b[p] for p < k already holds the
    // solution.
    for (std::size_t k = 0; k < n; ++k) {
        double v = b[k];
        for (std::size_t p = 0; p < k; ++p)
            v -= L[k + n * p] * b[p];
        b[k] = v / L[k + n * k];
    }
}

// b := L^-T b.
void backward_solve(const double *L, std::size_t n, double *b)
{
    // Runs from the last row up, reading column k of L below the diagonal as row k of L'. The
    // decrement sits in the condition because k is unsigned and would wrap if tested with k >= 0.
    for (std::size_t k = n; k-- > 0;) {
        double v = b[k];
        for (std::size_t r = k + 1; r < n; ++r)
            v -= L[r + n * k] * b[r];
        b[k] = v / L[k + n * k];
    }
}

// r' (R V R')^-1 r for V = blockdiag(V_0 .. V_l) (q x q blocks) and r = R d
// (l blocks): R V R' is block tridiagonal, V_j + V_{j+1} on its diagonal and
// -V_{j+1} beside it, so its block Cholesky costs O(l q^3) and the form is
// |z|^2 with L z = r. NaN when it is singular or not finite.
double difference_form(const std::vector<std::vector<double>> &V, const std::vector<double> &r,
                       std::size_t q)
{
    // V must hold one block more than r has, and at least one, or the subtraction wraps. With q =
    // 1, V = {1, 1, 1} and r = {1, 1}, the first step gives D = 2 and adds 1/2 to the form; the
    // second gives D = 2 - 1/2 and z = 1 + 1/2 before the solve, adding 1.5^2 / 1.5 = 1.5. The
    // total is 2, as from inverting [2 -1; -1 2] directly.
    const std::size_t l = V.size() - 1, qq = q * q;
    std::vector<double> D(qq), previous(qq), C(qq), z(q), previous_z(q);
    double form = 0.0;
    for (std::size_t j = 0; j < l; ++j) {
        for (std::size_t i = 0; i < qq; ++i)
            D[i] = V[j][i] + V[j + 1][i];
        for (std::size_t i = 0; i < q; ++i)
            z[i] = r[j * q + i];
        if (j > 0) {
            // The block below the diagonal is -V_j L_{j-1}^-T = -C', C =
            // L_{j-1}^-1 V_j: the Schur complement D - C'C, the right side
            // r_j + C' z_{j-1}.
            C = V[j];
            // Each column of V_j is solved on its own, so V_j must be stored in full, with both
            // triangles filled, although the Cholesky factorisation reads just the lower one.
            for (std::size_t c = 0; c < q; ++c)
                forward_solve(previous.data(), q, C.data() + q * c);
            for (std::size_t a = 0; a < q; ++a) {
                for (std::size_t b = 0; b < q; ++b) {
                    double s = 0.0;
                    for (std::size_t k = 0; k < q; ++k)
                        s += C[k + q * a] * C[k + q * b];
                    D[a + q * b] -= s;
                }
                double s = 0.0;
                for (std::size_t k = 0; k < q; ++k)
                    s += C[k + q * a] * previous_z[k];
                // The sign is plus because the block beside the diagonal is negative: eliminating
                // it subtracts -C' z_{j-1}.
                z[a] += s;
            }
        }
        if (!cholesky(D.data(), q))
            return not_a_number;
        forward_solve(D.data(), q, z.data());
        for (double v : z)
            form += v * v;
        // The factor just computed becomes the previous one for the next block. D receives the old
        // buffer, whose contents do not matter since the next pass overwrites every entry before
        // reading it.
        previous.swap(D);
        previous_z = z;
    }
    return std::isfinite(form) ? form : not_a_number;
}

// r' (R V R')^-1 r for the (l+1) q square covariance V of the stacked
// segment coefficients (column-major, leading dimension ld), r = R d (l
// blocks). V is dense, so R V R' is too: block (a, b) is V_{a+1,b+1} -
// V_{a+1,b} - V_{a,b+1} + V_{a,b} in V's q x q blocks. NaN when it is
// singular or not finite.
double dense_difference_form(const double *V, std::size_t ld, const std::vector<double> &r,
                             std::size_t q, std::size_t l)
{
    const std::size_t size = l * q;
    auto at = [&](std::size_t row, std::size_t column) { return V[row + ld * column]; };
    std::vector<double> S(size * size);
    for (std::size_t a = 0; a < size; ++a)
        for (std::size_t b = 0; b < size; ++b)  // row a of R d is d_{a+q} - d_a
            S[a + size * b] = at(a + q, b + q) - at(a + q, b) - at(a, b + q) + at(a, b);
    for (std::size_t a = 0; a < size; ++a)
        for (std::size_t b = 0; b < a; ++b)
            S[a + size * b] = S[b + size * a] = 0.5 * (S[a + size * b] + S[b + size * a]);
    if (!cholesky(S.data(), size))
        return not_a_number;
    std::vector<double> z = r;
    forward_solve(S.data(), size, z.data());
    double form = 0.0;
    for (double v : z)
        form += v * v;
    return std::isfinite(form) ? form : not_a_number;
}

// A range's least squares, for the statistics: what refit_segment gives of
// it (used rows, rank, coefficients, RSS, sigma2, residuals), by its
// operations in its order, and (X'X)^-1 from the same Householder QR (no
// normal equations): R depends on the columns alone, not on the right-hand
// side reflected with them, so a second factorisation of the same rows
// would give it again.
struct range_fit {
    long used = 0;
    int rank = 0;
    std::vector<double> coefficients;
    double rss = 0.0;
    double sigma2 = 0.0;
    std::vector<double> residuals;  // rows [start, stop) when asked for, NaN
                                    // at unused rows
    bool inverse_defined = false;   // false: dependent columns, too few rows
                                    // or not finite
    std::vector<double> P;          // (X'X)^-1, N x N
};

// The rows and columns of one fit, kept from fit to fit.
struct fit_work {
    std::vector<std::size_t> index;
    std::vector<double> A, b;
};

range_fit fit_range(const double *x, const double *Y, const unsigned char *used, int M, int N,
                    int start, int stop, bool ml_divisor, bool with_residuals, fit_work &work)
{
    const std::size_t rows = sz(M), q = sz(N);
    range_fit f;
    f.coefficients.assign(q, 0.0);
    std::vector<std::size_t> &index = work.index;
    index.clear();
    for (int m = start; m < stop; ++m)
        if (!used || used[m])
            index.push_back(sz(m));
    const std::size_t k = index.size();
    f.used = static_cast<long>(k);
    std::vector<double> &A = work.A, &b = work.b;
    A.resize(k * q);  // every entry is written below
    b.resize(k);
    for (std::size_t i = 0; i < k; ++i) {
        b[i] = x[index[i]];
        for (std::size_t c = 0; c < q; ++c)
            A[i + k * c] = Y[index[i] + rows * c];
    }
    const std::vector<std::size_t> kept = householder_qr(A.data(), k, q, q, b.data());
    const std::size_t r = kept.size();
    f.rank = static_cast<int>(r);
    triangle_solve(A.data(), k, kept, b.data(), f.coefficients.data());
    if (with_residuals)
        f.residuals.assign(stop > start ? sz(stop - start) : 0, not_a_number);
    double rss = 0.0;  // from the data themselves, as refit_segment's
    for (std::size_t i = 0; i < k; ++i) {
        double fit = 0.0;
        for (std::size_t c = 0; c < q; ++c)
            fit += Y[index[i] + rows * c] * f.coefficients[c];
        const double e = x[index[i]] - fit;
        rss += e * e;
        if (with_residuals)
            f.residuals[index[i] - sz(start)] = e;
    }
    f.rss = rss;
    f.sigma2 = k > r ? rss / static_cast<double>(ml_divisor ? k : k - r) : not_a_number;
    if (k < q || r != q)
        return f;
    const std::vector<double> Rinv = triangle_inverse(A.data(), k, kept);
    f.P.assign(q * q, 0.0);
    for (std::size_t a = 0; a < q; ++a)
        for (std::size_t c = 0; c <= a; ++c) {
            double s = 0.0;  // (R^-1 R^-T)_{ac}, R^-1 upper triangular
            for (std::size_t t = a; t < q; ++t)
                s += Rinv[a + q * t] * Rinv[c + q * t];
            f.P[a + q * c] = f.P[c + q * a] = s;
        }
    for (double v : f.P)
        if (!std::isfinite(v))
            return f;
    f.inverse_defined = true;
    return f;
}

// scale P Omega P, symmetrised (the block Cholesky reads one triangle).
std::vector<double> sandwich(const std::vector<double> &P, const std::vector<double> &omega,
                             double scale, std::size_t q)
{
    // T holds P Omega and is then multiplied by P from the right. Rounding can leave the two
    // triangles slightly different, hence the averaging at the end.
    std::vector<double> T(q * q, 0.0), V(q * q, 0.0);
    for (std::size_t a = 0; a < q; ++a)
        for (std::size_t b = 0; b < q; ++b) {
            double s = 0.0;
            for (std::size_t k = 0; k < q; ++k)
                s += P[a + q * k] * omega[k + q * b];
            T[a + q * b] = s;
        }
    for (std::size_t a = 0; a < q; ++a)
        for (std::size_t b = 0; b < q; ++b) {
            double s = 0.0;
            for (std::size_t k = 0; k < q; ++k)
                s += T[a + q * k] * P[k + q * b];
            V[a + q * b] = scale * s;
        }
    for (std::size_t a = 0; a < q; ++a)
        for (std::size_t b = 0; b < a; ++b)
            V[a + q * b] = V[b + q * a] = 0.5 * (V[a + q * b] + V[b + q * a]);
    return V;
}

// Each pair of mirrored entries is visited once and both are written together, so no averaged
// value is read again as input.
void symmetrise(std::vector<double> &V, std::size_t q)
{
    for (std::size_t a = 0; a < q; ++a)
        for (std::size_t b = 0; b < a; ++b)
            V[a + q * b] = V[b + q * a] = 0.5 * (V[a + q * b] + V[b + q * a]);
}

// Starting the comparison at start and requiring strict growth gives every segment at least one
// row: with start = 0 and stop = 10, the changes {0}, {3, 3} and {10} are all refused. A count of
// 0 passes when the range itself is valid.
bool valid_changes(int M, int start, int stop, const int *changes, std::size_t count)
{
    if (start < 0 || stop > M || start >= stop)
        return false;
    int before = start;
    for (std::size_t c = 0; c < count; ++c) {
        if (changes[c] <= before || changes[c] >= stop)
            return false;
        before = changes[c];
    }
    return true;
}

// The RSS of the rows between boundaries i < j of s, from `known` (by j, or
// by i; NaN where not yet computed) or computed into it: a segment of
// another partition that starts or ends at the same boundary meets the
// same pieces. segment_rss is never NaN (it is clamped at zero).
double known_rss(const prefix_statistics &s, std::size_t i, std::size_t j,
                 std::vector<double> *known, std::size_t at, std::vector<double> &work)
{
    if (!known)
        return segment_rss(s, i, j, work);
    double &rss = (*known)[at];
    if (std::isnan(rss))
        rss = segment_rss(s, i, j, work);
    return rss;
}

// The single change of least RSS between boundaries first < last of s, at
// the boundaries flagged as positions with min_segment used rows on either
// side; ties to the first. from_first and to_last (may be null): the RSS
// of (first, k) and of (k, last) by k, as known_rss keeps them.
single_change least_rss_change(const prefix_statistics &s, const std::vector<unsigned char> &flag,
                               std::size_t first, std::size_t last, long min_segment,
                               const stop_query &stop_asked,
                               std::vector<double> *from_first = nullptr,
                               std::vector<double> *to_last = nullptr)
{
    single_change best;
    std::vector<double> work;
    std::size_t scanned = 0;
    for (std::size_t k = first + 1; k < last; ++k) {
        if (!flag[k])
            continue;
        if (s.counts[k] - s.counts[first] < min_segment)
            continue;
        if (s.counts[last] - s.counts[k] < min_segment)
            break;
        if (++scanned % stop_stride == 0 && stop_asked()) {
            best.stopped = true;
            return best;
        }
        const double rss = known_rss(s, first, k, from_first, k, work) +
                           known_rss(s, k, last, to_last, k, work);
        if (best.position < 0 || rss < best.rss) {
            best.position = s.bounds[k];
            best.rss = rss;
        }
    }
    return best;
}

// The positions inside (0, M), sorted: the boundaries flagged in the
// prefix statistics.
std::vector<int> positions_inside(const int *positions, std::size_t count, int M)
{
    std::vector<int> own;
    own.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        if (positions[i] > 0 && positions[i] < M)
            own.push_back(positions[i]);
    // Callers pass them sorted; the sort is for those that do not.
    if (!std::is_sorted(own.begin(), own.end()))
        std::sort(own.begin(), own.end());
    return own;
}

// Prefix statistics, from the global residuals e, at the sorted union of
// own (positions_inside) and `extra` (those inside (0, M)), with a flag for
// each boundary that is one of own. A boundary's sums are those of the rows
// before it in row order, whatever the other boundaries.
prefix_statistics statistics_at(const std::vector<double> &e, const double *Y,
                                const unsigned char *used, int M, int N,
                                const std::vector<int> &own, const std::vector<int> &extra,
                                std::vector<unsigned char> &flag)
{
    std::vector<int> bounds = own;
    bool added = false;
    for (int b : extra)
        if (b > 0 && b < M) {
            bounds.push_back(b);
            added = true;
        }
    if (added)
        std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    prefix_statistics s =
        prefix_statistics_from(e.data(), Y, used, M, N, bounds.data(), bounds.size());
    flag.assign(s.bounds.size(), 0);
    std::size_t i = 0;  // both ascending: one walk
    for (std::size_t k = 1; k + 1 < s.bounds.size(); ++k) {
        while (i < own.size() && own[i] < s.bounds[k])
            ++i;
        flag[k] = i < own.size() && own[i] == s.bounds[k] ? 1 : 0;
    }
    return s;
}

// The result is the index of row itself only if row is one of the boundaries; otherwise it is the
// next larger one. Callers therefore pass their segment bounds as extra to statistics_at, or use
// the ends of the sample.
std::size_t bound_index(const prefix_statistics &s, int row)
{
    return static_cast<std::size_t>(std::lower_bound(s.bounds.begin(), s.bounds.end(), row) -
                                    s.bounds.begin());
}

// A segment's least squares from its moments (sum e^2, sum y e, sum y y'),
// for the curve: coefficients, RSS and the factor of the moment matrix;
// false when its columns are dependent.
struct moment_fit {
    std::vector<double> beta, factor, moments;
    double rss = 0.0;
    long used = 0;
};

// beta changes meaning on the way: first the cross moments with the response, then L^-1 times
// them, whose squared length is the explained sum of squares, and last the coefficients. For one
// constant regressor and responses 1, 1, 3, 3 the moments are 4, 8 and 20: L = 2, the solve gives
// 4, the RSS is 20 - 16 = 4 and the coefficient is 2.
bool fit_from_moments(const prefix_statistics &s, std::size_t i, std::size_t j, moment_fit &f)
{
    const std::size_t q = sz(s.N);
    double ee = 0.0;
    f.beta.assign(q, 0.0);
    f.moments.assign(q * q, 0.0);
    f.used = segment_moments(s, i, j, &ee, f.beta.data(), f.moments.data());
    // The factorisation overwrites its input, and curve_value still needs the moments, so they are
    // copied.
    f.factor = f.moments;
    // Requiring more used rows than columns leaves a residual degree of freedom on each side,
    // which keeps the variance divisors of curve_value positive.
    if (f.used <= static_cast<long>(q) || !cholesky(f.factor.data(), q))
        return false;
    forward_solve(f.factor.data(), q, f.beta.data());
    double explained = 0.0;
    for (double v : f.beta)
        explained += v * v;
    backward_solve(f.factor.data(), q, f.beta.data());
    // The difference of two large, nearly equal sums can come out slightly negative for an almost
    // perfect fit, and a negative variance would follow from it.
    f.rss = std::max(ee - explained, 0.0);
    return true;
}

// The scratch space of curve_value, reused from position to position.
struct curve_work {
    std::vector<double> d, u, v, S;
};

// F(1) at one position in the ols form, from the two sides' moment fits.
double curve_value(const moment_fit &a, const moment_fit &b, int N, const wald_options &options,
                   curve_work &work)
{
    // Both fits must have succeeded. The pooled divisor is then at least 2, and each side's own
    // divisor at least 1.
    const std::size_t q = sz(N);
    const bool ml = options.covariance.ml_divisor;
    const double na = static_cast<double>(a.used), nb = static_cast<double>(b.used);
    const double n = na + nb, dq = static_cast<double>(N);
    double sa = 0.0, sb = 0.0;
    if (options.het_variance) {
        sa = a.rss / (ml ? na : na - dq);
        sb = b.rss / (ml ? nb : nb - dq);
    } else {
        sa = sb = (a.rss + b.rss) / (ml ? n : n - 2.0 * dq);
    }
    std::vector<double> &d = work.d;
    d.resize(q);
    for (std::size_t k = 0; k < q; ++k)
        d[k] = b.beta[k] - a.beta[k];
    double W = 0.0;
    if (!options.het_regressors) {
        // V_a + V_b = (sa n/na + sb n/nb) (X'X)^-1.
        double form = 0.0;
        // The moments of the two sides add up to X'X of the sample, so the form needs no inverse.
        // With 50 rows on each side and both variances 2, it is divided by 2 * 2 + 2 * 2 = 8.
        for (std::size_t r = 0; r < q; ++r)
            for (std::size_t c = 0; c < q; ++c)
                form += d[r] * (a.moments[r + q * c] + b.moments[r + q * c]) * d[c];
        W = form / (sa * n / na + sb * n / nb);
    } else {
        // (sa A^-1 + sb B^-1)^-1 = B (sa B + sb A)^-1 A, A and B the sides'
        // X'X: no inverse is formed.
        std::vector<double> &u = work.u, &v = work.v, &S = work.S;
        // u and v are accumulated and must be cleared at each position, while S is assigned entry
        // by entry and just needs its size.
        u.assign(q, 0.0);
        v.assign(q, 0.0);
        S.resize(q * q);
        for (std::size_t r = 0; r < q; ++r)
            for (std::size_t c = 0; c < q; ++c) {
                u[r] += a.moments[r + q * c] * d[c];
                v[r] += b.moments[r + q * c] * d[c];
                S[r + q * c] = sa * b.moments[r + q * c] + sb * a.moments[r + q * c];
            }
        if (!cholesky(S.data(), q))
            return not_a_number;
        forward_solve(S.data(), q, u.data());
        backward_solve(S.data(), q, u.data());
        // W is (B d)' S^-1 (A d). In one dimension with A = 2, B = 3, d = 1 and unit variances, S
        // = 5 and W = 3 * 2 / 5 = 1.2, which equals 1 / (1/2 + 1/3).
        for (std::size_t k = 0; k < q; ++k)
            W += v[k] * u[k];
    }
    const double F = (n - 2.0 * dq) / n * W;
    return std::isfinite(F) ? F : not_a_number;
}

// f_statistic_curve from prefix statistics at the positions (flagged) and
// maybe other boundaries, which it passes by.
bool curve_from(const prefix_statistics &s, const std::vector<unsigned char> &flag, int N,
                long min_segment, const wald_options &options, std::vector<int> &positions_out,
                std::vector<double> &values_out)
{
    const long h = std::max(min_segment, 1L);
    const std::size_t last = s.bounds.size() - 1;
    moment_fit a, b;
    curve_work work;
    std::size_t scanned = 0;
    for (std::size_t k = 1; k < last; ++k) {
        if (!flag[k] || s.counts[k] < h)
            continue;
        if (s.counts[last] - s.counts[k] < h)
            break;
        if (++scanned % stop_stride == 0 && options.covariance.stop())
            return false;
        const bool fitted = fit_from_moments(s, 0, k, a) && fit_from_moments(s, k, last, b);
        positions_out.push_back(s.bounds[k]);
        values_out.push_back(fitted ? curve_value(a, b, N, options, work) : not_a_number);
    }
    return true;
}

}  // namespace

struct shared_test_statistics::state {
    const double *x = nullptr, *Y = nullptr;
    const unsigned char *used = nullptr;
    int M = 0, N = 0;
    const int *positions = nullptr;
    std::size_t position_count = 0;
    long min_segment = 0;
    wald_options options;
    bool robust = false;  // the covariance reads the residuals

    using range = std::pair<int, int>;
    std::map<range, range_fit> fits;  // residuals where robust
    fit_work work;
    std::map<range, long_run_covariance> long_runs;
    std::map<std::vector<int>, wald_statistic> walds;  // by start, changes, stop

    // The prefix statistics of sup_f_next, at the positions and every
    // change asked of it (or announced), and each segment's least-RSS
    // change.
    bool prefix_current = false, residuals_taken = false;
    std::vector<double> e;
    std::vector<int> own, extra;
    prefix_statistics prefix;
    std::vector<unsigned char> flag;
    std::map<range, single_change> best_changes;
    // The pieces' RSS by the row a segment starts at and the row it ends
    // at, by boundary index of the prefix (known_rss).
    std::map<int, std::vector<double>> rss_from, rss_to;

    const range_fit &fit_of(int start, int stop);
    long_run_covariance long_run_of(const std::vector<double> &residuals, int start, int stop,
                                    int rank);
    bool covariances(const std::vector<double> &residuals, const std::vector<int> &bounds,
                     const std::vector<const range_fit *> &segments, long n, double rss,
                     std::vector<std::vector<double>> &V, bool &stopped);
    wald_statistic wald(int start, int stop, const int *changes, std::size_t count);
    void announce(const int *changes, std::size_t count);
    void cover(const int *changes, std::size_t count);
    next_change_statistic next(const int *changes, std::size_t count);
};

const range_fit &shared_test_statistics::state::fit_of(int start, int stop)
{
    const range key(start, stop);
    const auto found = fits.find(key);
    if (found != fits.end())
        return found->second;
    return fits
        .emplace(key, fit_range(x, Y, used, M, N, start, stop, options.covariance.ml_divisor,
                                robust, work))
        .first->second;
}

// A segment's long-run covariance reads only its own rows' residuals, which
// its fit wrote the same in every partition it is part of.
long_run_covariance shared_test_statistics::state::long_run_of(const std::vector<double> &residuals,
                                                               int start, int stop, int rank)
{
    const range key(start, stop);
    const auto found = long_runs.find(key);
    if (found != long_runs.end())
        return found->second;
    const long_run_covariance c = segment_long_run_covariance(
        Y, residuals.data(), used, M, N, start, stop, rank, options.covariance);
    if (!c.stopped)
        long_runs.emplace(key, c);
    return c;
}

// The covariances V_j of the segments' coefficients; false when one is not
// defined (stopped set when the stop query ended it).
bool shared_test_statistics::state::covariances(const std::vector<double> &residuals,
                                                const std::vector<int> &bounds,
                                                const std::vector<const range_fit *> &segments,
                                                long n, double rss,
                                                std::vector<std::vector<double>> &V,
                                                bool &stopped)
{
    const std::size_t q = sz(N), count = segments.size();
    const covariance_options &co = options.covariance;
    const double dn = static_cast<double>(n);
    // The regressors' part: (X_j'X_j)^-1, or with one Q for all (n/n_j)
    // (X'X)^-1, so that V_j = n_j P Omega_j P either way.
    const range_fit *all = nullptr;
    if (!options.het_regressors) {
        all = &fit_of(bounds.front(), bounds.back());
        if (!all->inverse_defined)
            return false;
    }
    long ranks = 0;
    for (const range_fit *f : segments)
        ranks += f->rank;
    const double pooled_s2 = rss / static_cast<double>(co.ml_divisor ? n : n - ranks);
    long_run_covariance pooled;
    if (co.kind != covariance_kind::ols && !options.het_variance) {
        pooled = segment_long_run_covariance(Y, residuals.data(), used, M, N, bounds.front(),
                                             bounds.back(), N, co);
        stopped = pooled.stopped;
        if (!pooled.defined)
            return false;
    }
    V.assign(count, std::vector<double>());
    for (std::size_t j = 0; j < count; ++j) {
        if (co.stop()) {
            stopped = true;
            return false;
        }
        const double nj = static_cast<double>(segments[j]->used);
        std::vector<double> P;
        if (options.het_regressors) {
            const range_fit &own = *segments[j];
            if (!own.inverse_defined)
                return false;
            P = own.P;
        } else {
            P = all->P;
            for (double &v : P)
                v *= dn / nj;
        }
        if (co.kind == covariance_kind::ols) {
            const double s2 = options.het_variance ? segments[j]->sigma2 : pooled_s2;
            if (!std::isfinite(s2))
                return false;
            for (double &v : P)
                v *= s2;
            V[j] = P;
            continue;
        }
        if (!options.het_variance) {
            V[j] = sandwich(P, pooled.omega, nj, q);
            continue;
        }
        const long_run_covariance c =
            long_run_of(residuals, bounds[j], bounds[j + 1], segments[j]->rank);
        stopped = c.stopped;
        if (!c.defined)
            return false;
        if (options.het_regressors) {
            V[j] = c.coefficient_covariance;
            symmetrise(V[j], q);
        } else {
            V[j] = sandwich(P, c.omega, nj, q);
        }
    }
    return true;
}

wald_statistic shared_test_statistics::state::wald(int start, int stop, const int *changes,
                                                   std::size_t count)
{
    wald_statistic w;
    w.value = not_a_number;
    if (N < 1 || count == 0 || !valid_changes(M, start, stop, changes, count))
        return w;
    std::vector<int> bounds;
    bounds.push_back(start);
    bounds.insert(bounds.end(), changes, changes + count);
    bounds.push_back(stop);
    const auto found = walds.find(bounds);
    if (found != walds.end())
        return found->second;
    const std::size_t q = sz(N);
    std::vector<double> residuals;
    if (robust)
        residuals.assign(sz(M), not_a_number);
    std::vector<const range_fit *> segments;
    long n = 0;
    double rss = 0.0;
    for (std::size_t j = 0; j + 1 < bounds.size(); ++j) {
        if (options.covariance.stop()) {
            w.stopped = true;
            return w;
        }
        const range_fit &f = fit_of(bounds[j], bounds[j + 1]);
        if (robust)
            std::copy(f.residuals.begin(), f.residuals.end(), residuals.begin() + bounds[j]);
        segments.push_back(&f);
        if (f.rank < N) {
            walds.emplace(bounds, w);
            return w;
        }
        n += f.used;
        rss += f.rss;
    }
    std::vector<std::vector<double>> V;
    if (covariances(residuals, bounds, segments, n, rss, V, w.stopped)) {
        std::vector<double> r(count * q);
        for (std::size_t j = 0; j < count; ++j)
            for (std::size_t k = 0; k < q; ++k)
                r[j * q + k] = segments[j + 1]->coefficients[k] - segments[j]->coefficients[k];
        const double form = difference_form(V, r, q);
        const double dn = static_cast<double>(n), l = static_cast<double>(count);
        const double factor = (dn - (l + 1.0) * static_cast<double>(N) -
                               static_cast<double>(options.fixed)) /
                              (dn * l);
        const double value = factor * form;
        if (std::isfinite(value)) {
            w.value = value;
            w.defined = true;
        }
    }
    if (!w.stopped)
        walds.emplace(bounds, w);
    return w;
}

void shared_test_statistics::state::announce(const int *changes, std::size_t count)
{
    for (std::size_t c = 0; c < count; ++c) {
        const int row = changes[c];
        if (row <= 0 || row >= M)
            continue;
        const auto at = std::lower_bound(extra.begin(), extra.end(), row);
        if (at != extra.end() && *at == row)
            continue;
        extra.insert(at, row);
        if (prefix_current && !std::binary_search(prefix.bounds.begin(), prefix.bounds.end(), row))
            prefix_current = false;
    }
}

// The prefix statistics at the positions and every change announced, these
// among them.
void shared_test_statistics::state::cover(const int *changes, std::size_t count)
{
    announce(changes, count);
    if (prefix_current)
        return;
    if (!residuals_taken) {
        e = global_residuals(x, Y, used, M, N);
        own = positions_inside(positions, position_count, M);
        residuals_taken = true;
    }
    prefix = statistics_at(e, Y, used, M, N, own, extra, flag);
    prefix_current = true;
    rss_from.clear();  // their boundary indices are the old prefix's
    rss_to.clear();
}

next_change_statistic shared_test_statistics::state::next(const int *changes, std::size_t count)
{
    next_change_statistic best;
    best.value = not_a_number;
    if (N < 1 || !(count == 0 || valid_changes(M, 0, M, changes, count)))
        return best;
    const long h = std::max(min_segment, 1L);
    cover(changes, count);
    std::vector<int> bounds(changes, changes + count);
    bounds.insert(bounds.begin(), 0);
    bounds.push_back(M);
    for (std::size_t j = 0; j + 1 < bounds.size(); ++j) {
        const std::size_t first = bound_index(prefix, bounds[j]);
        const std::size_t last = bound_index(prefix, bounds[j + 1]);
        if (prefix.counts[last] - prefix.counts[first] < 2 * h)
            continue;
        // The same segment in another partition: the same change.
        const range key(bounds[j], bounds[j + 1]);
        const auto found = best_changes.find(key);
        single_change c;
        if (found != best_changes.end()) {
            c = found->second;
        } else {
            if (options.covariance.stop()) {
                best.stopped = true;
                return best;
            }
            std::vector<double> &from_first = rss_from[bounds[j]], &to_last = rss_to[bounds[j + 1]];
            from_first.resize(prefix.bounds.size(), not_a_number);
            to_last.resize(prefix.bounds.size(), not_a_number);
            c = least_rss_change(prefix, flag, first, last, h, options.covariance.stop,
                                 &from_first, &to_last);
            if (c.stopped) {
                best.stopped = true;
                return best;
            }
            best_changes.emplace(key, c);
        }
        if (c.position < 0)
            continue;
        const wald_statistic w = wald(bounds[j], bounds[j + 1], &c.position, 1);
        if (w.stopped) {
            best.stopped = true;
            return best;
        }
        if (w.defined && (best.segment < 0 || w.value > best.value)) {
            best.value = w.value;
            best.segment = static_cast<int>(j);
            best.position = c.position;
        }
    }
    return best;
}

shared_test_statistics::shared_test_statistics(const double *x, const double *Y,
                                               const unsigned char *used, int M, int N,
                                               const int *positions, std::size_t position_count,
                                               long min_segment, const wald_options &options)
    : s_(new state)
{
    s_->x = x;
    s_->Y = Y;
    s_->used = used;
    s_->M = M;
    s_->N = N;
    s_->positions = positions;
    s_->position_count = position_count;
    s_->min_segment = min_segment;
    s_->options = options;
    s_->robust = options.covariance.kind != covariance_kind::ols;
}

shared_test_statistics::~shared_test_statistics() = default;

void shared_test_statistics::announce_changes(const int *changes, std::size_t count)
{
    s_->announce(changes, count);
}

wald_statistic shared_test_statistics::wald(int start, int stop, const int *changes,
                                            std::size_t count)
{
    return s_->wald(start, stop, changes, count);
}

next_change_statistic shared_test_statistics::next(const int *changes, std::size_t count)
{
    return s_->next(changes, count);
}

bool shared_test_statistics::curve(std::vector<int> &positions_out,
                                   std::vector<double> &values_out)
{
    positions_out.clear();
    values_out.clear();
    if (s_->N < 1 || s_->M < 2)
        return true;
    s_->cover(nullptr, 0);
    return curve_from(s_->prefix, s_->flag, s_->N, s_->min_segment, s_->options, positions_out,
                      values_out);
}

wald_statistic wald_f_statistic(const double *x, const double *Y, const unsigned char *used,
                                int M, int N, int start, int stop, const int *changes,
                                std::size_t count, const wald_options &options)
{
    shared_test_statistics s(x, Y, used, M, N, nullptr, 0, 0, options);
    return s.wald(start, stop, changes, count);
}

wald_statistic partial_wald_f_statistic(const double *x, const double *X, const double *Z,
                                        const unsigned char *used, int M, int q, int p,
                                        const int *changes, std::size_t count,
                                        const wald_options &options)
{
    wald_statistic w;
    w.value = not_a_number;
    if (q < 1 || p < 1 || count == 0 || !valid_changes(M, 0, M, changes, count))
        return w;
    if (options.covariance.stop()) {
        w.stopped = true;
        return w;
    }
    joint_covariance_options jo;
    jo.covariance = options.covariance;
    jo.het_variance = options.het_variance;
    jo.het_regressors = options.het_regressors;
    const joint_fit f = joint_least_squares(x, X, Z, used, M, q, p, changes, count, &jo,
                                            options.covariance.ml_divisor);
    if (f.stopped) {
        w.stopped = true;
        return w;
    }
    const std::size_t nq = sz(q), segments = count + 1, K = segments * nq + sz(p);
    if (!f.full_rank || !f.covariance_defined || f.segments.size() != segments ||
        f.covariance.size() != K * K)
        return w;
    long n = 0;
    for (const segment_fit &s : f.segments) {
        if (s.rank < q || s.coefficients.size() != nq)
            return w;
        n += s.used;
    }
    std::vector<double> r(count * nq);
    for (std::size_t j = 0; j < count; ++j)
        for (std::size_t k = 0; k < nq; ++k)
            r[j * nq + k] = f.segments[j + 1].coefficients[k] - f.segments[j].coefficients[k];
    const double form = dense_difference_form(f.covariance.data(), K, r, nq, count);
    const double dn = static_cast<double>(n), l = static_cast<double>(count);
    const double factor =
        (dn - (l + 1.0) * static_cast<double>(q) - static_cast<double>(p)) / (dn * l);
    const double value = factor * form;
    if (std::isfinite(value)) {
        w.value = value;
        w.defined = true;
    }
    return w;
}

single_change best_single_change(const double *x, const double *Y, const unsigned char *used,
                                 int M, int N, int start, int end, const int *positions,
                                 std::size_t count, long min_segment,
                                 const stop_query &stop_asked)
{
    if (start < 0 || end > M || start >= end || N < 1)
        return single_change();
    std::vector<unsigned char> flag;
    const prefix_statistics s =
        statistics_at(global_residuals(x, Y, used, M, N), Y, used, M, N,
                      positions_inside(positions, count, M), {start, end}, flag);
    return least_rss_change(s, flag, bound_index(s, start), bound_index(s, end),
                            std::max(min_segment, 1L), stop_asked);
}

next_change_statistic sup_f_next(const double *x, const double *Y, const unsigned char *used,
                                 int M, int N, const int *changes, std::size_t count,
                                 const int *positions, std::size_t position_count,
                                 long min_segment, const wald_options &options)
{
    shared_test_statistics s(x, Y, used, M, N, positions, position_count, min_segment, options);
    return s.next(changes, count);
}

bool f_statistic_curve(const double *x, const double *Y, const unsigned char *used, int M,
                       int N, const int *positions, std::size_t count, long min_segment,
                       const wald_options &options, std::vector<int> &positions_out,
                       std::vector<double> &values_out)
{
    positions_out.clear();
    values_out.clear();
    if (N < 1 || M < 2)
        return true;
    std::vector<unsigned char> flag;
    const prefix_statistics s = statistics_at(global_residuals(x, Y, used, M, N), Y, used, M, N,
                                              positions_inside(positions, count, M), {}, flag);
    return curve_from(s, flag, N, min_segment, options, positions_out, values_out);
}
