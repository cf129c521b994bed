// SPDX-License-Identifier: BSD-3-Clause
#include "certificate/certify.h"
#include "certificate/row_blocks.h"

#include "kernels/row_values.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace {

const double inf = std::numeric_limits<double>::infinity();

// The dual point's largest multiple of r - Y z (see certify).
const double largest_multiple = 2.0;

// The data as the passes below see it: row m of Y is Y[m + M*k].
struct data_view {
    const double *x;
    const double *Y;
    std::size_t M, N;

    double y(std::size_t m, std::size_t k) const { return Y[m + M * k]; }
    // y_m' v
    double row_dot(std::size_t m, const double *v) const
    {
        double s = 0.0;
        for (std::size_t k = 0; k < N; ++k)
            s += y(m, k) * v[k];
        return s;
    }
};

double square_norm_of(const double *v, std::size_t n)
{
    double s = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        s += v[k] * v[k];
    return s;
}

double norm_of(const double *v, std::size_t n)
{
    double s = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        s += v[k] * v[k];
    return std::sqrt(s);
}

// Y'Y, N x N (symmetric, both triangles written), for a fixed N in one
// pass with every sum in a register; each adds its rows in ascending order
// from zero, as the general code below does, so the bits are the same.
template <int NT>
void gram_fixed(const data_view &d, double *G)
{
    constexpr std::size_t N = NT, T = N * (N + 1) / 2;
    double g[T] = {};
    for (std::size_t m = 0; m < d.M; ++m) {
        double y[N];
        PLOVEN_UNROLL
        for (std::size_t c = 0; c < N; ++c)
            y[c] = d.y(m, c);
        std::size_t i = 0;
        PLOVEN_UNROLL
        for (std::size_t c = 0; c < N; ++c) {
            PLOVEN_UNROLL
            for (std::size_t t = c; t < N; ++t)
                g[i++] += y[c] * y[t];
        }
    }
    std::size_t i = 0;
    for (std::size_t c = 0; c < N; ++c)
        for (std::size_t t = c; t < N; ++t, ++i) {
            G[c + N * t] = g[i];
            G[t + N * c] = g[i];
        }
}

void gram_of(const data_view &d, double *G)
{
    switch (d.N) {
    case 1: gram_fixed<1>(d, G); return;
    case 2: gram_fixed<2>(d, G); return;
    case 3: gram_fixed<3>(d, G); return;
    case 4: gram_fixed<4>(d, G); return;
    case 5: gram_fixed<5>(d, G); return;
    case 6: gram_fixed<6>(d, G); return;
    default: break;
    }
    for (std::size_t c = 0; c < d.N; ++c)
        for (std::size_t t = c; t < d.N; ++t) {
            double s = 0.0;
            for (std::size_t m = 0; m < d.M; ++m)
                s += d.y(m, c) * d.y(m, t);
            G[c + d.N * t] = s;
            G[t + d.N * c] = s;
        }
}

// Solves G z = b for a symmetric positive semi-definite G in the
// least-squares sense: Cholesky with diagonal pivoting, stopping at the
// first pivot that is negligible against the largest diagonal element, so a
// constant or repeated column (an exactly singular G) gives a solution
// instead of noise. Coefficients of the dropped directions are zero.
// Returns the rank: the pivots kept.
std::size_t psd_solve(const double *G, std::size_t n, const double *b, double *z)
{
    std::vector<double> L(G, G + n * n);
    std::vector<std::size_t> perm(n);
    for (std::size_t k = 0; k < n; ++k)
        perm[k] = k;
    double largest = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        largest = std::max(largest, G[k + n * k]);
    const double negligible = largest * static_cast<double>(n) * DBL_EPSILON * 16.0;

    auto at = [&](std::size_t r, std::size_t c) -> double & { return L[r + n * c]; };
    std::size_t rank = 0;
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t p = k;
        for (std::size_t i = k + 1; i < n; ++i)
            if (at(i, i) > at(p, p))
                p = i;
        if (!(at(p, p) > negligible))
            break;
        if (p != k) {
            // Symmetric swap of rows and columns k and p.
            for (std::size_t i = 0; i < n; ++i)
                std::swap(at(k, i), at(p, i));
            for (std::size_t i = 0; i < n; ++i)
                std::swap(at(i, k), at(i, p));
            std::swap(perm[k], perm[p]);
        }
        const double pivot = std::sqrt(at(k, k));
        at(k, k) = pivot;
        for (std::size_t i = k + 1; i < n; ++i)
            at(i, k) /= pivot;
        for (std::size_t c = k + 1; c < n; ++c)
            for (std::size_t r = c; r < n; ++r) {
                at(r, c) -= at(r, k) * at(c, k);
                at(c, r) = at(r, c);
            }
        rank = k + 1;
    }

    // L L' w = P b on the leading rank x rank block; z = P' w.
    std::vector<double> w(n, 0.0);
    for (std::size_t i = 0; i < rank; ++i) {
        double s = b[perm[i]];
        for (std::size_t k = 0; k < i; ++k)
            s -= at(i, k) * w[k];
        w[i] = s / at(i, i);
    }
    for (std::size_t ii = rank; ii-- > 0;) {
        double s = w[ii];
        for (std::size_t k = ii + 1; k < rank; ++k)
            s -= at(k, ii) * w[k];
        w[ii] = s / at(ii, ii);
    }
    for (std::size_t k = 0; k < n; ++k)
        z[k] = 0.0;
    for (std::size_t i = 0; i < rank; ++i)
        z[perm[i]] = w[i];
    return rank;
}

// Largest ||c_j|| at the least-squares fit with no change; writes every
// norm when norms is not null. For a fixed N the sums are in registers and
// Y'x takes one pass; each sum keeps the order of the general code, and
// without norms the largest is the root of the largest square (the root is
// monotone and correctly rounded: the same bits, one root per pass).
template <int NT>
double zero_jump_fixed(const data_view &d, const double *G, double *norms)
{
    constexpr std::size_t N = NT;
    double h[N] = {}, beta[N] = {}, c[N] = {};
    for (std::size_t m = 0; m < d.M; ++m) {
        PLOVEN_UNROLL
        for (std::size_t k = 0; k < N; ++k)
            h[k] += d.y(m, k) * d.x[m];
    }
    psd_solve(G, N, h, beta);
    double largest = 0.0, largest2 = 0.0;
    for (std::size_t m = d.M; m-- > 0;) {
        double dot = 0.0;
        PLOVEN_UNROLL
        for (std::size_t k = 0; k < N; ++k)
            dot += d.y(m, k) * beta[k];
        const double r = d.x[m] - dot;
        double n2 = 0.0;
        PLOVEN_UNROLL
        for (std::size_t k = 0; k < N; ++k) {
            c[k] += d.y(m, k) * r;
            n2 += c[k] * c[k];
        }
        if (norms) {
            const double u = std::sqrt(n2);
            norms[m] = u;
            largest = std::max(largest, u);
        } else {
            largest2 = std::max(largest2, n2);
        }
    }
    return norms ? largest : std::sqrt(largest2);
}

double zero_jump_pass(const data_view &d, const double *G, double *norms)
{
    switch (d.N) {
    case 1: return zero_jump_fixed<1>(d, G, norms);
    case 2: return zero_jump_fixed<2>(d, G, norms);
    case 3: return zero_jump_fixed<3>(d, G, norms);
    case 4: return zero_jump_fixed<4>(d, G, norms);
    case 5: return zero_jump_fixed<5>(d, G, norms);
    case 6: return zero_jump_fixed<6>(d, G, norms);
    default: break;
    }
    std::vector<double> h(d.N, 0.0), beta(d.N, 0.0), c(d.N, 0.0);
    for (std::size_t k = 0; k < d.N; ++k) {
        double s = 0.0;
        for (std::size_t m = 0; m < d.M; ++m)
            s += d.y(m, k) * d.x[m];
        h[k] = s;
    }
    psd_solve(G, d.N, h.data(), beta.data());
    double largest = 0.0;
    for (std::size_t m = d.M; m-- > 0;) {
        const double r = d.x[m] - d.row_dot(m, beta.data());
        for (std::size_t k = 0; k < d.N; ++k)
            c[k] += d.y(m, k) * r;
        const double u = norm_of(c.data(), d.N);
        if (norms)
            norms[m] = u;
        largest = std::max(largest, u);
    }
    return largest;
}

// The threshold of position j >= 1: an infinite weight forbids a change
// whatever lambda is, so 0 * Inf never turns into NaN here.
double threshold(double lambda, const double *weights, std::size_t j)
{
    const double w = weights[j - 1];
    return w == inf ? inf : lambda * w;
}

// The optimality violation of row j from c_j (cols values): |c_0| for the
// first row; for a zero row the excess of |c_j| over its threshold F; for a
// non-zero jump, which load_jump writes into bj, |c_j - F b_j / |b_j||.
// NaN is returned as it comes: the callers count it as the worst.
template <class Load>
double row_violation(bool first, bool zero, double F, const double *c, double *bj,
                     std::size_t cols, Load load_jump)
{
    if (first)
        return norm_of(c, cols);
    if (zero) {
        // Most rows are zero and within their threshold: no root.
        const double c2 = square_norm_of(c, cols);
        return F == inf || c2 <= F * F ? 0.0 : std::max(0.0, std::sqrt(c2) - F);
    }
    if (F == inf)
        return inf;
    load_jump(bj);
    const double size = norm_of(bj, cols);
    for (std::size_t k = 0; k < cols; ++k)
        bj[k] = c[k] - F * (bj[k] / size);
    return norm_of(bj, cols);
}

bool row_is_zero(const double *B, std::size_t M, std::size_t N, std::size_t j)
{
    for (std::size_t k = 0; k < N; ++k)
        if (B[j + M * k] != 0.0)
            return false;
    return true;
}

// The least-squares fit on the rows [a, e) alone: its coefficients in
// beta; returns true when it is exact in exact arithmetic (as many
// independent directions as rows that carry a regressor, and a zero
// response where none does: nothing is left to fit). Rows left out of a
// fit are zero rows, and count for nothing.
bool segment_least_squares(const data_view &d, std::size_t a, std::size_t e,
                           std::vector<double> &G, std::vector<double> &h,
                           double *beta)
{
    const std::size_t n = d.N;
    std::size_t carrying = 0;
    bool unexplained = false;
    for (std::size_t m = a; m < e; ++m) {
        bool any = false;
        for (std::size_t c = 0; c < n && !any; ++c)
            any = d.y(m, c) != 0.0;
        carrying += any ? 1 : 0;
        unexplained = unexplained || (!any && d.x[m] != 0.0);
    }
    for (std::size_t c = 0; c < n; ++c) {
        double s = 0.0;
        for (std::size_t m = a; m < e; ++m)
            s += d.y(m, c) * d.x[m];
        h[c] = s;
        for (std::size_t t = c; t < n; ++t) {
            double g = 0.0;
            for (std::size_t m = a; m < e; ++m)
                g += d.y(m, c) * d.y(m, t);
            G[c + n * t] = g;
            G[t + n * c] = g;
        }
    }
    return psd_solve(G.data(), n, h.data(), beta) >= carrying && !unexplained;
}

// What follows the passes: whether the projection held, the scale of the
// KKT violation, the best multiple of the dual point and the gap.
void finish_certificate(double lambda, const certificate_basis &basis, double largest_weight,
                        const double *G, std::size_t cols, std::size_t rows, double squares,
                        double xu, double uu, double limit2, const std::vector<double> &cu,
                        const std::vector<double> &magnitude,
                        const std::vector<double> &noise, const std::vector<double> &yr,
                        const std::vector<double> &z, const std::vector<double> &jump_penalty,
                        const std::vector<double> &jump_correlation, certificate &result)
{
    const double eps = std::numeric_limits<double>::epsilon();
    // u' must have c_0(u') = 0 up to the rounding of summing it and of
    // the residuals, or the dual value bounds nothing: its product with
    // the unknown optimal start can exceed any gap. Near the optimum
    // c_0(r) vanishes, z with it, and so does c_0(u'); far above that
    // level the projection failed (nearly collinear columns, whose Y'Y
    // the solve cannot invert to working precision, or a Y'Y that
    // underflowed), and only u = 0 is safe.
    // Largest entries, not norms: squares of entries near 1e-160
    // underflow, and a c_0 that vanished that way would pass.
    auto largest_of = [cols](const std::vector<double> &v) {
        double m = 0.0;
        for (std::size_t k = 0; k < cols; ++k)
            m = std::max(m, std::fabs(v[k]));
        return m;
    };
    const double projected_level =
        4.0 * eps * std::sqrt(static_cast<double>(rows)) * largest_of(magnitude) +
        largest_of(noise);
    const double c0 = largest_of(cu);
    const bool projected =
        std::isfinite(c0) && std::isfinite(projected_level) && c0 <= 8.0 * projected_level;

    result.scale = std::max(lambda * largest_weight, basis.zero_jump_norm);
    if (!(result.scale > 0.0))
        result.scale = 1.0;
    result.kkt = result.kkt_absolute / result.scale;

    if (lambda < 0.0 || std::isnan(lambda)) {
        result.gap = std::numeric_limits<double>::quiet_NaN();
    } else if (result.objective == inf) {
        result.gap = inf;
    } else {
        // The best multiple at the optimum is 1: there u' = r, and
        // either an active jump holds ||c_j(r)|| = F_j or, with no jump,
        // x'r = r'r. A larger multiple buys nothing near the optimum,
        // and the cap keeps rounding noise from being scaled into a
        // dual value: when r lies in the column space of Y, u' is
        // nothing but noise, its c_0 vanishes only to rounding, and
        // xu / uu can reach 1e15.
        double t = uu > 0.0 && projected ? xu / uu : 0.0;
        t = std::min({t, std::sqrt(limit2), largest_multiple});
        // J* >= 0, so J(B) itself (the dual point u = 0) always bounds
        // J(B) - J*: the gap whenever the scaled point is not usable,
        // and its upper limit otherwise.
        result.gap = result.objective;
        if (t > 0.0) {
            // J(B) - D(u) = 1/2 ||r - u||^2 + sum_j (F_j ||B_j|| - B_j' c_j(u)):
            // small terms near the optimum, not a difference of two large
            // objectives. r - u = (1 - t) r + t Y z, so its square needs
            // no further pass: (Y z)'r = z'(Y'r) and ||Y z||^2 = z'G z.
            double zyr = 0.0, zgz = 0.0;
            for (std::size_t k = 0; k < cols; ++k) {
                zyr += z[k] * yr[k];
                double gz = 0.0;
                for (std::size_t i = 0; i < cols; ++i)
                    gz += G[k + cols * i] * z[i];
                zgz += z[k] * gz;
            }
            const double s = 1.0 - t;
            const double rest = s * s * squares + 2.0 * t * s * zyr + t * t * zgz;
            // Each F_j ||B_j|| - B_j' c_j(u) is >= 0 for a dual-feasible
            // u; one below zero is the rounding that the scaling lets
            // through (F_j below the rounding of c_j) and counts as 0.
            double jumps = 0.0;
            for (std::size_t i = 0; i < jump_penalty.size(); ++i)
                jumps += std::max(0.0, jump_penalty[i] - t * jump_correlation[i]);
            const double gap = 0.5 * std::max(rest, 0.0) + jumps;
            // A Y'Y that overflowed leaves NaN here, which no comparison
            // below may turn into a gap of 0.
            if (std::isfinite(rest) && std::isfinite(gap))
                result.gap = std::min(std::max(gap, 0.0), result.objective);
        }
    }
    result.relative_gap = result.gap / std::max(result.objective, DBL_MIN);
}

} // namespace

bool free_fit_correlations(const double *x, const double *Y, int M, int N,
                           const double *weights, double *norms, bool *exact)
{
    *exact = true;
    if (M <= 0)
        return true;
    const data_view d{x, Y, static_cast<std::size_t>(M),
                      N > 0 ? static_cast<std::size_t>(N) : 0};
    const double eps = std::numeric_limits<double>::epsilon();
    try {
        std::vector<double> G(d.N * d.N), h(d.N), beta(d.N), c(d.N, 0.0),
            r(d.M);
        // Segments end at the free positions; each is fitted on its own.
        double residual2 = 0.0, rounding2 = 0.0;
        bool every_segment_exact = true;
        for (std::size_t e = d.M; e > 0;) {
            std::size_t a = e - 1;
            while (a > 0 && weights[a - 1] != 0.0)
                --a;
            every_segment_exact =
                segment_least_squares(d, a, e, G, h, beta.data()) && every_segment_exact;
            for (std::size_t m = a; m < e; ++m) {
                r[m] = d.x[m] - d.row_dot(m, beta.data());
                double size = std::fabs(d.x[m]);
                for (std::size_t k = 0; k < d.N; ++k)
                    size += std::fabs(d.y(m, k) * beta[k]);
                residual2 += r[m] * r[m];
                rounding2 += size * size;
            }
            e = a;
        }
        for (std::size_t m = d.M; m-- > 0;) {
            for (std::size_t k = 0; k < d.N; ++k)
                c[k] += d.y(m, k) * r[m];
            norms[m] = norm_of(c.data(), d.N);
        }
        // Residuals within a few roundings of the terms they are made of
        // (the response lies in the column space): no change can lower J
        // by more than rounding either.
        *exact = every_segment_exact ||
                 residual2 <= 64.0 * eps * eps * static_cast<double>(d.N + 1) * rounding2;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool zero_jump_correlations(const double *x, const double *Y, int M, int N,
                            double *norms)
{
    if (M <= 0)
        return true;
    const data_view d{x, Y, static_cast<std::size_t>(M),
                      N > 0 ? static_cast<std::size_t>(N) : 0};
    try {
        std::vector<double> G(d.N * d.N);
        gram_of(d, G.data());
        zero_jump_pass(d, G.data(), norms);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool prepare_certificate(const double *x, const double *Y, int M, int N,
                         certificate_basis *basis)
{
    const data_view d{x, Y, M > 0 ? static_cast<std::size_t>(M) : 0,
                      N > 0 ? static_cast<std::size_t>(N) : 0};
    try {
        basis->gram.assign(d.N * d.N, 0.0);
        gram_of(d, basis->gram.data());
        basis->zero_jump_norm =
            d.M > 0 ? zero_jump_pass(d, basis->gram.data(), nullptr) : 0.0;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool certify(const double *x, const double *Y, int M, int N, double lambda,
             const double *weights, const double *B, double zero_jump_norm,
             certificate *out)
{
    certificate_basis basis;
    try {
        const std::size_t cols = N > 0 ? static_cast<std::size_t>(N) : 0;
        basis.gram.assign(cols * cols, 0.0);
        if (M > 0)
            gram_of(data_view{x, Y, static_cast<std::size_t>(M), cols},
                    basis.gram.data());
    } catch (const std::bad_alloc &) {
        return false;
    }
    basis.zero_jump_norm = zero_jump_norm;
    if (zero_jump_norm < 0.0 && M > 0)
        basis.zero_jump_norm = zero_jump_pass(
            data_view{x, Y, static_cast<std::size_t>(M),
                      N > 0 ? static_cast<std::size_t>(N) : 0},
            basis.gram.data(), nullptr);
    return certify(x, Y, M, N, lambda, weights, B, basis, out);
}

bool certify(const double *x, const double *Y, int M, int N, double lambda,
             const double *weights, const double *B,
             const certificate_basis &basis, certificate *out)
{
    certificate result;
    if (M <= 0) {
        *out = result;
        return true;
    }
    const data_view d{x, Y, static_cast<std::size_t>(M),
                      N > 0 ? static_cast<std::size_t>(N) : 0};
    const std::size_t rows = d.M, cols = d.N;
    const double *G = basis.gram.data();
    try {
        std::vector<double> r(rows), beta(cols, 0.0), c(cols, 0.0), yr(cols, 0.0),
            z(cols, 0.0), cu(cols, 0.0), magnitude(cols, 0.0), noise(cols, 0.0),
            bj(cols), residual_noise(rows);
        const double eps = std::numeric_limits<double>::epsilon();

        // Forward: residuals, objective, the count of changes and Y'r.
        double squares = 0.0, penalty = 0.0;
        for (std::size_t m = 0; m < rows; ++m) {
            for (std::size_t k = 0; k < cols; ++k) {
                bj[k] = B[m + rows * k];
                beta[k] += bj[k];
            }
            r[m] = x[m] - d.row_dot(m, beta.data());
            // How far rounding may have moved r_m: the terms it is made of.
            double size = std::fabs(x[m]);
            for (std::size_t k = 0; k < cols; ++k)
                size += std::fabs(d.y(m, k) * beta[k]);
            residual_noise[m] = 2.0 * eps * size;
            for (std::size_t k = 0; k < cols; ++k)
                yr[k] += d.y(m, k) * r[m];
            if (m >= 1 && !row_is_zero(B, rows, cols, m)) {
                ++result.changes;
                penalty += threshold(lambda, weights, m) * norm_of(bj.data(), cols);
            }
        }

        // The dual point is u = t (r - Y z): z makes c_0(u) vanish, t keeps
        // every ||c_j(u)|| within F_j and is otherwise the best multiple.
        psd_solve(G, cols, yr.data(), z.data());

        // Backward, one pass for both: the optimality conditions from the
        // running c_j of r, and the dual point's c_j of u' = r - Y z. c_j,
        // c_j(u') and r'r are summed in blocks of four rows (row_blocks.h),
        // the order of every pass over the segments.
        double worst = 0.0, limit2 = inf, xu = 0.0, uu = 0.0;
        double square_lanes[row_lane_count] = {0.0, 0.0, 0.0, 0.0};
        std::vector<boxed_lanes> c_rows(cols), cu_rows(cols);
        // Per change: F_j ||B_j|| and B_j' c_j(u').
        std::vector<double> jump_penalty, jump_correlation;
        // Row j's part in the violation, limit2 and the jumps' sums, from
        // its c_j and c_j(u') (and the sums of |y u'| and the residuals'
        // rounding through row j).
        auto visit_row = [&](std::size_t j) {
            const bool zero = j == 0 || row_is_zero(B, rows, cols, j);
            const double F = j == 0 ? 0.0 : threshold(lambda, weights, j);

            const double violation =
                row_violation(j == 0, zero, F, c.data(), bj.data(), cols, [&](double *b) {
                    for (std::size_t k = 0; k < cols; ++k)
                        b[k] = B[j + rows * k];
                });
            // NaN counts as the worst violation of all.
            if (!(violation <= worst))
                worst = std::isnan(violation) ? inf : violation;

            if (j == 0)
                return;
            // A threshold below the rounding of c_j (a zero weight, a tiny
            // lambda) cannot be told apart from it: there the rounding level,
            // of the residuals and of the sum that forms c_j, is the
            // threshold, or no fit at all could be certified.
            // Compared in squares, so that a row costs no root: (a + b)^2 <=
            // 2 (a^2 + b^2) bounds the rounding level from above.
            const double size2 = square_norm_of(cu.data(), cols);
            if (F != inf && size2 > 0.0) {
                const double rounding2 =
                    2.0 * (16.0 * eps * eps * static_cast<double>(rows - j) *
                               square_norm_of(magnitude.data(), cols) +
                           square_norm_of(noise.data(), cols));
                limit2 = std::min(limit2, std::max(F * F, rounding2) / size2);
            }
            if (!zero) {
                double b = 0.0;
                for (std::size_t k = 0; k < cols; ++k)
                    b += B[j + rows * k] * cu[k];
                for (std::size_t k = 0; k < cols; ++k)
                    bj[k] = B[j + rows * k];
                jump_penalty.push_back(F * norm_of(bj.data(), cols));
                jump_correlation.push_back(b);
            }
        };
        for (std::size_t base = block_base(rows - 1) + row_lane_count; base > 0;) {
            base -= row_lane_count;
            const std::size_t n = block_rows(base, rows);
            double uv[row_lane_count] = {0.0, 0.0, 0.0, 0.0};
            for (std::size_t l = 0; l < n; ++l)
                uv[l] = r[base + l] - d.row_dot(base + l, z.data());
            for (std::size_t k = 0; k < cols; ++k) {
                row_lanes pr = {0.0, 0.0, 0.0, 0.0}, pu = pr;
                for (std::size_t l = 0; l < n; ++l) {
                    pr[l] = d.y(base + l, k) * r[base + l];
                    pu[l] = d.y(base + l, k) * uv[l];
                }
                block_running(c_rows[k].v, c[k], pr);
                block_running(cu_rows[k].v, cu[k], pu);
            }
            for (std::size_t l = n; l-- > 0;) {
                const std::size_t j = base + l;
                const double u = uv[l];
                square_lanes[l] += r[j] * r[j];
                xu += x[j] * u;
                uu += u * u;
                for (std::size_t k = 0; k < cols; ++k) {
                    c[k] = c_rows[k].v[l];
                    cu[k] = cu_rows[k].v[l];
                    magnitude[k] += std::fabs(d.y(j, k) * u);
                    noise[k] += std::fabs(d.y(j, k)) * residual_noise[j];
                }
                visit_row(j);
            }
            for (std::size_t k = 0; k < cols; ++k) {
                c[k] = c_rows[k].v[0];
                cu[k] = cu_rows[k].v[0];
            }
        }
        squares = (square_lanes[0] + square_lanes[1]) + (square_lanes[2] + square_lanes[3]);
        result.kkt_absolute = worst;
        result.objective = 0.5 * squares + penalty;

        finish_certificate(lambda, basis, largest_finite_weight(weights, M), G, cols, rows,
                           squares, xu, uu, limit2, cu, magnitude, noise, yr, z, jump_penalty,
                           jump_correlation, result);
    } catch (const std::bad_alloc &) {
        return false;
    }
    *out = result;
    return true;
}

// --- the certificate of a fit given by its segments ------------------------
//
// The same arithmetic as certify, row for row and in the same order, on the
// B that the segments write: beta on segment k is beta on k-1 plus its jump
// (as the running sum over B adds a zero row without changing a bit), rows
// are visited in blocks of four from the last (row_blocks.h; a block that
// holds a segment's start gives each row its own beta), and the residuals
// and their rounding are formed again on the backward pass instead of being
// kept from the forward one. N is a constant of the template for the usual N, so that every
// running sum stays in a register; 0 is the general code.

namespace {


// The segments' layout: segment k runs from first(k) to first(k + 1) - 1.
struct level_view {
    const int *pos;
    std::size_t changes;
    const double *level;
    std::size_t M, N;

    std::size_t count() const { return changes + 1; }
    std::size_t first(std::size_t k) const
    {
        return k == 0 ? 0 : k > changes ? M : static_cast<std::size_t>(pos[k - 1]);
    }
    // Row first(k) of B, k >= 1, as the segments write it.
    double jump(std::size_t k, std::size_t i) const
    {
        return level[k * N + i] - level[(k - 1) * N + i];
    }
    bool jump_is_zero(std::size_t k) const
    {
        for (std::size_t i = 0; i < N; ++i)
            if (jump(k, i) != 0.0)
                return false;
        return true;
    }
    // The objective's penalty, sum over the jumps of lambda w ||jump||, and
    // the count of non-zero jumps; bj: N values of scratch.
    double penalty(double lambda, const double *weights, double *bj, int *nonzero) const
    {
        double sum = 0.0;
        for (std::size_t k = 1; k < count(); ++k) {
            if (jump_is_zero(k))
                continue;
            ++*nonzero;
            for (std::size_t i = 0; i < N; ++i)
                bj[i] = jump(k, i);
            sum += threshold(lambda, weights, first(k)) * norm_of(bj, N);
        }
        return sum;
    }
};

template <int NT>
__attribute__((always_inline)) inline bool
certify_levels_fixed(const data_view &d, double lambda, const double *weights,
                     const level_view &s, const certificate_basis &basis,
                     double largest_weight, const double *yr_known, certificate *out)
{
    constexpr std::size_t fixed = NT;
    const std::size_t rows = d.M, cols = fixed > 0 ? fixed : d.N;
    const std::size_t K = s.count();
    const double *G = basis.gram.data();
    const double eps = std::numeric_limits<double>::epsilon();
    certificate result;
    std::vector<double> betas(K * cols);
    row_values<NT> c, yr, z, cu, bj;
    c.reset(cols);
    yr.reset(cols);
    z.reset(cols);
    cu.reset(cols);
    bj.reset(cols);
    std::vector<const double *> column(cols);
    for (std::size_t k = 0; k < cols; ++k)
        column[k] = d.Y + rows * k;

    // The segments' betas, their jumps' running sum as B's rows give it; the
    // objective's penalty and the count of changes.
    resummed_levels(s.level, s.changes, cols, betas.data());
    const double penalty = s.penalty(lambda, weights, bj.data(), &result.changes);
    // Forward, unless a pass that formed the same residuals summed it: Y'r.
    if (yr_known) {
        for (std::size_t i = 0; i < cols; ++i)
            yr[i] = yr_known[i];
    } else {
        for (std::size_t k = 0; k < K; ++k) {
            const double *bk = &betas[k * cols];
            for (std::size_t m = s.first(k), e = s.first(k + 1); m < e; ++m) {
                double dot = 0.0;
                PLOVEN_UNROLL
                for (std::size_t i = 0; i < cols; ++i)
                    dot += column[i][m] * bk[i];
                const double r = d.x[m] - dot;
                PLOVEN_UNROLL
                for (std::size_t i = 0; i < cols; ++i)
                    yr[i] += column[i][m] * r;
            }
        }
    }
    psd_solve(G, cols, yr.data(), z.data());

    // Backward: the optimality conditions and the dual point's c_j. The
    // sums that a row needs only where it may lower limit2, and those needed
    // only at the end, are kept as block totals in lanes (see lane_values).
    double worst = 0.0, limit2 = inf;
    row_lanes xu_lanes = {0.0, 0.0, 0.0, 0.0}, uu_lanes = xu_lanes;
    lane_values<NT> y_block, magnitude_block, noise_block, magnitude_total, noise_total;
    row_values<NT> magnitude_above, noise_above;
    magnitude_above.reset(cols);
    noise_above.reset(cols);
    y_block.reset(cols);
    magnitude_block.reset(cols);
    noise_block.reset(cols);
    magnitude_total.reset(cols);
    noise_total.reset(cols);
    lane_values<NT> c_rows, cu_rows;
    c_rows.reset(cols);
    cu_rows.reset(cols);
    std::vector<double> jump_penalty, jump_correlation;
    // A row's part in the violation, limit2 and the jumps' sums, from its
    // c_j and c_j(u); l is its lane in the block. Copies go to the helpers,
    // so that no address of the running sums is taken.
    bool above_known = false;
    row_values<NT> cv;
    cv.reset(cols);
    auto visit = [&](std::size_t k, std::size_t a, bool jump_zero, std::size_t j, std::size_t l)
        __attribute__((always_inline)) {
            for (std::size_t i = 0; i < cols; ++i)
                cv[i] = c[i];
            const bool zero = j == 0 || j != a || jump_zero;
            const double F = j == 0 ? 0.0 : threshold(lambda, weights, j);

            const double violation =
                row_violation(j == 0, zero, F, cv.data(), bj.data(), cols, [&](double *b) {
                    for (std::size_t i = 0; i < cols; ++i)
                        b[i] = s.jump(k, i);
                });
            if (!(violation <= worst))
                worst = std::isnan(violation) ? inf : violation;

            if (j == 0)
                return;
            double size2 = 0.0;
            for (std::size_t i = 0; i < cols; ++i)
                size2 += cu[i] * cu[i];
            // A row whose F_j^2 alone puts its quotient above limit2 leaves
            // limit2 as it is: F^2 > bar >= limit2 size2 (bar rounds up by
            // more than its two roundings while it is normal), so the
            // quotient is above limit2 and, rounded, not below it. The
            // division and the rounding level are then skipped with the
            // same result, and the level's sums are not worked out.
            const double bar = limit2 * size2 * (1.0 + 0x1p-50);
            if (F != inf && size2 > 0.0 && !(F * F > bar && bar >= DBL_MIN)) {
                // The rows above this block, added once per block at most.
                if (!above_known) {
                    for (std::size_t i = 0; i < cols; ++i) {
                        magnitude_above[i] = lane_total(magnitude_total[i]);
                        noise_above[i] = lane_total(noise_total[i]);
                    }
                    above_known = true;
                }
                double magnitude2 = 0.0, noise2 = 0.0;
                for (std::size_t i = 0; i < cols; ++i) {
                    const double mi = lane_suffix(magnitude_above[i], magnitude_block[i], l);
                    const double ni = lane_suffix(noise_above[i], noise_block[i], l);
                    magnitude2 += mi * mi;
                    noise2 += ni * ni;
                }
                const double rounding2 =
                    2.0 * (16.0 * eps * eps * static_cast<double>(rows - j) * magnitude2 + noise2);
                limit2 = std::min(limit2, std::max(F * F, rounding2) / size2);
            }
            if (!zero) {
                double b = 0.0;
                for (std::size_t i = 0; i < cols; ++i)
                    b += s.jump(k, i) * cu[i];
                for (std::size_t i = 0; i < cols; ++i)
                    bj[i] = s.jump(k, i);
                jump_penalty.push_back(F * norm_of(bj.data(), cols));
                jump_correlation.push_back(b);
            }
        };
    // Blocks of four rows counted from row 0 (row_blocks.h), from the last
    // down; k is the segment of the block's last row.
    row_lanes square_lanes = {0.0, 0.0, 0.0, 0.0};
    lane_values<NT> beta_lanes;
    beta_lanes.reset(cols);
    std::size_t k = K - 1, lanes_of = K;  // lanes_of: the segment beta_lanes hold, K: mixed
    bool jump_zero = k == 0 || s.jump_is_zero(k);
    for (std::size_t base = block_base(rows - 1) + row_lane_count; base > 0;) {
        base -= row_lane_count;
        const std::size_t n = block_rows(base, rows);
        const std::size_t before = k;
        while (s.first(k) > base + n - 1)
            --k;
        if (k != before)
            jump_zero = k == 0 || s.jump_is_zero(k);
        const std::size_t a = s.first(k);
        const bool inside = a <= base;
        // Each row's betas in its lane: its own segment's where the block
        // holds a segment's start.
        if (inside && lanes_of != k) {
            for (std::size_t i = 0; i < cols; ++i) {
                const double v = betas[k * cols + i];
                beta_lanes[i] = row_lanes{v, v, v, v};
            }
            lanes_of = k;
        } else if (!inside) {
            for (std::size_t i = 0; i < cols; ++i) {
                std::size_t kk = k;
                row_lanes v = {0.0, 0.0, 0.0, 0.0};
                for (std::size_t l = n; l-- > 0;) {
                    while (s.first(kk) > base + l)
                        --kk;
                    v[l] = betas[kk * cols + i];
                }
                beta_lanes[i] = v;
            }
            lanes_of = K;
        }
        // What each row needs of itself alone (its residual, the rounding
        // that may have moved it, its u) in lanes, with the bits of one row
        // at a time; then the running sums of the block (block_running).
        row_lanes xl, dotl = {0.0, 0.0, 0.0, 0.0}, zyl = {0.0, 0.0, 0.0, 0.0}, sizel;
        load_lanes(xl, d.x + base, n);
        sizel = xl;
        absolute_lanes(sizel);
        PLOVEN_UNROLL
        for (std::size_t i = 0; i < cols; ++i) {
            row_lanes y, p;
            load_lanes(y, column[i] + base, n);
            y_block[i] = y;
            dotl += y * beta_lanes[i];
            p = y * beta_lanes[i];
            absolute_lanes(p);
            sizel += p;
            zyl += y * z[i];
        }
        row_lanes rl = xl - dotl, ul = rl - zyl, noisel = (2.0 * eps) * sizel;
        if (n < row_lane_count) {
            // Lanes past the last row add nothing anywhere.
            clear_lanes_from(rl, n);
            clear_lanes_from(ul, n);
            clear_lanes_from(noisel, n);
        }
        square_lanes += rl * rl;
        xu_lanes += xl * ul;
        uu_lanes += ul * ul;
        PLOVEN_UNROLL
        for (std::size_t i = 0; i < cols; ++i) {
            row_lanes p = y_block[i] * ul, q = y_block[i];
            block_running(c_rows[i], c[i], y_block[i] * rl);
            block_running(cu_rows[i], cu[i], p);
            absolute_lanes(p);
            absolute_lanes(q);
            magnitude_block[i] = p;
            noise_block[i] = q * noisel;
        }
        above_known = false;
        // A whole block of zero rows of one segment above row 0: the tests
        // of the four rows side by side, each lane with the scalar
        // arithmetic. Only a block with a row that may add to the violation
        // or lower limit2 visits its rows; any other block visits each row
        // with its own segment.
        if (inside && n == row_lane_count && base > 0 && (base != a || jump_zero)) {
            row_lanes c2 = {0.0, 0.0, 0.0, 0.0}, size2 = c2, w;
            PLOVEN_UNROLL
            for (std::size_t i = 0; i < cols; ++i) {
                c2 += c_rows[i] * c_rows[i];
                size2 += cu_rows[i] * cu_rows[i];
            }
            load_lanes(w, weights + base - 1, row_lane_count);
            const row_lanes F = lambda * w, F2 = F * F;
            const row_lanes normal = {DBL_MIN, DBL_MIN, DBL_MIN, DBL_MIN};
            const row_lanes bar = limit2 * size2 * (1.0 + 0x1p-50);
            // Most blocks have every row within its threshold and none that
            // may lower limit2. A screen that holds every row of either kind
            // (and rows of neither: a forbidden row at lambda 0, a row with
            // no c_j(u)) in few operations; the blocks it passes take the
            // exact tests below.
            const row_lane_bits attention = ~(c2 <= F2) | ~(F2 > bar) | (bar < normal);
            bool visit_rows = false;
            if (any_lane(attention)) {
                const row_lanes infinite = {inf, inf, inf, inf};
                const row_lane_bits forbidden = (w == infinite) | (F == infinite);
                const row_lane_bits within = forbidden | (c2 <= F2);
                const row_lane_bits lowers =
                    ~(forbidden | ~(size2 > 0.0) | ((F2 > bar) & (bar >= normal)));
                visit_rows = (within[0] & within[1] & within[2] & within[3]) != -1;
                if (!visit_rows && (lowers[0] | lowers[1] | lowers[2] | lowers[3]) != 0) {
                    // Rows that may lower limit2 (a run of them where F_j^2 /
                    // ||c_j(u)||^2 falls row after row). Every row's rounding
                    // level is at most row base's: its sums of non-negative
                    // terms, their squares and products only grow (rounding
                    // is monotone) as rows are added. Where every such row's
                    // F_j^2 is at least that level, the quotient is F_j^2 /
                    // ||c_j(u)||^2, and the least of them is limit2's new
                    // value whatever the order.
                    double magnitude2 = 0.0, noise2 = 0.0;
                    for (std::size_t i = 0; i < cols; ++i) {
                        const double mi = lane_suffix(lane_total(magnitude_total[i]), magnitude_block[i], 0);
                        const double ni = lane_suffix(lane_total(noise_total[i]), noise_block[i], 0);
                        magnitude2 += mi * mi;
                        noise2 += ni * ni;
                    }
                    const double rounding2 =
                        2.0 * (16.0 * eps * eps * static_cast<double>(rows - base) * magnitude2 + noise2);
                    const row_lane_bits covered = ~lowers | (F2 >= rounding2);
                    if ((covered[0] & covered[1] & covered[2] & covered[3]) == -1) {
                        const row_lanes quotient = F2 / size2;
                        for (std::size_t l = 0; l < row_lane_count; ++l)
                            if (lowers[l])
                                limit2 = std::min(limit2, quotient[l]);
                    } else {
                        visit_rows = true;
                    }
                }
            }
            if (visit_rows) {
                for (std::size_t l = row_lane_count; l-- > 0;) {
                    for (std::size_t i = 0; i < cols; ++i) {
                        c[i] = c_rows[i][l];
                        cu[i] = cu_rows[i][l];
                    }
                    visit(k, a, jump_zero, base + l, l);
                }
            }
        } else {
            std::size_t kk = k;
            bool zero_kk = jump_zero;
            for (std::size_t l = n; l-- > 0;) {
                const std::size_t j = base + l;
                if (s.first(kk) > j) {
                    while (s.first(kk) > j)
                        --kk;
                    zero_kk = kk == 0 || s.jump_is_zero(kk);
                }
                for (std::size_t i = 0; i < cols; ++i) {
                    c[i] = c_rows[i][l];
                    cu[i] = cu_rows[i][l];
                }
                visit(kk, s.first(kk), zero_kk, j, l);
            }
        }
        PLOVEN_UNROLL
        for (std::size_t i = 0; i < cols; ++i) {
            c[i] = c_rows[i][0];
            cu[i] = cu_rows[i][0];
            magnitude_total[i] += magnitude_block[i];
            noise_total[i] += noise_block[i];
        }
    }
    const double squares = lane_total(square_lanes);
    result.kkt_absolute = worst;
    result.objective = 0.5 * squares + penalty;
    const double xu = lane_total(xu_lanes), uu = lane_total(uu_lanes);
    std::vector<double> magnitude_v(cols), noise_v(cols);
    for (std::size_t i = 0; i < cols; ++i) {
        magnitude_v[i] = lane_total(magnitude_total[i]);
        noise_v[i] = lane_total(noise_total[i]);
    }
    std::vector<double> cu_v(cols);
    for (std::size_t i = 0; i < cols; ++i)
        cu_v[i] = cu[i];
    const std::vector<double>
        yr_v(yr.data(), yr.data() + cols), z_v(z.data(), z.data() + cols);
    finish_certificate(lambda, basis, largest_weight, G, cols, rows, squares, xu, uu, limit2,
                       cu_v, magnitude_v, noise_v, yr_v, z_v, jump_penalty, jump_correlation,
                       result);
    *out = result;
    return true;
}

// The same passes for any x86-64 and, where the processor has them, with
// 256-bit registers: no product contracted into an add and the scalar order
// of every operation in both, so the bits are the same.
template <int NT>
bool certify_levels_narrow(const data_view &d, double lambda, const double *weights,
                           const level_view &s, const certificate_basis &basis,
                           double largest_weight, const double *yr_known, certificate *out)
{
    return certify_levels_fixed<NT>(d, lambda, weights, s, basis, largest_weight, yr_known, out);
}

#if defined(__x86_64__) || defined(_M_X64)
#define PLOVEN_WIDE_PASSES 1
template <int NT>
__attribute__((target("avx2"))) bool
certify_levels_wide(const data_view &d, double lambda, const double *weights,
                    const level_view &s, const certificate_basis &basis, double largest_weight,
                    const double *yr_known, certificate *out)
{
    return certify_levels_fixed<NT>(d, lambda, weights, s, basis, largest_weight, yr_known, out);
}
#endif

template <int NT>
bool certify_levels_dispatch(const data_view &d, double lambda, const double *weights,
                             const level_view &s, const certificate_basis &basis,
                             double largest_weight, const double *yr_known, certificate *out)
{
#ifdef PLOVEN_WIDE_PASSES
    if (wide_passes())
        return certify_levels_wide<NT>(d, lambda, weights, s, basis, largest_weight, yr_known, out);
#endif
    return certify_levels_narrow<NT>(d, lambda, weights, s, basis, largest_weight, yr_known, out);
}

} // namespace

void resummed_levels(const double *levels, std::size_t changes, std::size_t N, double *betas)
{
    for (std::size_t i = 0; i < N; ++i)
        betas[i] = 0.0 + levels[i];
    for (std::size_t k = 1; k <= changes; ++k)
        for (std::size_t i = 0; i < N; ++i)
            betas[k * N + i] = betas[(k - 1) * N + i] + (levels[k * N + i] - levels[(k - 1) * N + i]);
}

double largest_finite_weight(const double *weights, int M)
{
    double largest = 0.0;
    for (int j = 1; j < M; ++j)
        if (weights[j - 1] != inf)
            largest = std::max(largest, weights[j - 1]);
    return largest;
}

bool certify_levels(const double *x, const double *Y, int M, int N, double lambda,
                    const double *weights, const int *positions, std::size_t changes,
                    const double *levels, const certificate_basis &basis,
                    double largest_weight, const double *yr_known, certificate *out)
{
    if (M <= 0) {
        *out = certificate();
        return true;
    }
    const data_view d{x, Y, static_cast<std::size_t>(M),
                      N > 0 ? static_cast<std::size_t>(N) : 0};
    const level_view s{positions, changes, levels, d.M, d.N};
    try {
        switch (N) {
        case 1: return certify_levels_dispatch<1>(d, lambda, weights, s, basis, largest_weight, yr_known, out);
        case 2: return certify_levels_dispatch<2>(d, lambda, weights, s, basis, largest_weight, yr_known, out);
        case 3: return certify_levels_dispatch<3>(d, lambda, weights, s, basis, largest_weight, yr_known, out);
        case 4: return certify_levels_dispatch<4>(d, lambda, weights, s, basis, largest_weight, yr_known, out);
        case 5: return certify_levels_dispatch<5>(d, lambda, weights, s, basis, largest_weight, yr_known, out);
        case 6: return certify_levels_dispatch<6>(d, lambda, weights, s, basis, largest_weight, yr_known, out);
        default: return certify_levels_dispatch<0>(d, lambda, weights, s, basis, largest_weight, yr_known, out);
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// --- the joint certificate of a fit with fixed columns ---------------------

namespace {

// Row m of [Y Z] as the joint passes see it.
struct joint_view {
    const double *Y;
    const double *Z;
    std::size_t M, N, p;

    double column(std::size_t m, std::size_t k) const
    {
        return k < N ? Y[m + M * k] : Z[m + M * (k - N)];
    }
};

} // namespace

bool prepare_certificate_joint(const double *x, const double *Y, const double *Z, int M,
                               int N, int p, certificate_basis *basis, bool *collinear)
{
    *collinear = false;
    const std::size_t rows = M > 0 ? static_cast<std::size_t>(M) : 0;
    const std::size_t cols = N > 0 ? static_cast<std::size_t>(N) : 0;
    const std::size_t fixed = p > 0 ? static_cast<std::size_t>(p) : 0;
    const std::size_t aug = cols + fixed;
    const joint_view v{Y, Z, rows, cols, fixed};
    try {
        basis->gram.assign(aug * aug, 0.0);
        for (std::size_t c = 0; c < aug; ++c)
            for (std::size_t t = c; t < aug; ++t) {
                double s = 0.0;
                for (std::size_t m = 0; m < rows; ++m)
                    s += v.column(m, c) * v.column(m, t);
                basis->gram[c + aug * t] = s;
                basis->gram[t + aug * c] = s;
            }
        basis->zero_jump_norm = 0.0;
        if (rows == 0)
            return true;
        // Rank of Y'Y alone against that of the joint Gram matrix: each
        // column of Z must add a direction. Both with unit columns, so that
        // a column is not taken for a dependent one for its scale alone.
        std::vector<double> unit(aug * aug), gy(cols * cols), h(aug, 0.0), beta(aug, 0.0),
            c(cols, 0.0);
        for (std::size_t a = 0; a < aug; ++a)
            for (std::size_t b = 0; b < aug; ++b) {
                const double da = basis->gram[a + aug * a], db = basis->gram[b + aug * b];
                unit[a + aug * b] =
                    da > 0.0 && db > 0.0 ? basis->gram[a + aug * b] / std::sqrt(da * db) : 0.0;
            }
        for (std::size_t a = 0; a < cols; ++a)
            for (std::size_t b = 0; b < cols; ++b)
                gy[a + cols * b] = unit[a + aug * b];
        const std::size_t rank_y = psd_solve(gy.data(), cols, h.data(), beta.data());
        *collinear = psd_solve(unit.data(), aug, h.data(), beta.data()) < rank_y + fixed;
        for (std::size_t k = 0; k < aug; ++k) {
            double s = 0.0;
            for (std::size_t m = 0; m < rows; ++m)
                s += v.column(m, k) * x[m];
            h[k] = s;
        }
        psd_solve(basis->gram.data(), aug, h.data(), beta.data());
        double largest = 0.0;
        for (std::size_t m = rows; m-- > 0;) {
            double fitted = 0.0;
            for (std::size_t k = 0; k < aug; ++k)
                fitted += v.column(m, k) * beta[k];
            const double r = x[m] - fitted;
            for (std::size_t k = 0; k < cols; ++k)
                c[k] += Y[m + rows * k] * r;
            largest = std::max(largest, norm_of(c.data(), cols));
        }
        basis->zero_jump_norm = largest;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

namespace {

// What the joint certificate's backward pass reads and what it sums.
struct joint_pass {
    const double *x;
    const double *const *column;  // the aug columns of [Y Z]
    std::size_t cols, aug, rows;
    double lambda;
    const double *weights;
    const double *r, *residual_noise, *z;
};

struct joint_sums {
    double worst = 0.0, limit2 = inf, xu = 0.0, uu = 0.0, squares = 0.0;
    std::vector<double> cu, magnitude, noise, jump_penalty, jump_correlation;
};

// From the last row to the first, its running sums in registers for a
// fixed number of columns AT of [Y Z] (0: any).
template <int AT>
void joint_backward(const joint_pass &in, const level_view &s, joint_sums &out)
{
    const std::size_t A = AT > 0 ? static_cast<std::size_t>(AT) : in.aug, cols = in.cols;
    const double eps = std::numeric_limits<double>::epsilon();
    row_values<AT> c, cu, magnitude, noise, z;
    row_values<0> bj;
    c.reset(A);
    cu.reset(A);
    magnitude.reset(A);
    noise.reset(A);
    z.reset(A);
    bj.reset(cols);
    for (std::size_t i = 0; i < A; ++i)
        z[i] = in.z[i];
    double worst = 0.0, limit2 = inf, xu = 0.0, uu = 0.0, squares = 0.0;
    for (std::size_t k = s.count(); k-- > 0;) {
        const std::size_t a = s.first(k), e = s.first(k + 1);
        const bool jump_zero = k == 0 || s.jump_is_zero(k);
        for (std::size_t j = e; j-- > a;) {
            double fitted = 0.0;
            PLOVEN_UNROLL
            for (std::size_t i = 0; i < A; ++i)
                fitted += in.column[i][j] * z[i];
            const double rj = in.r[j], u = rj - fitted, rn = in.residual_noise[j];
            squares += rj * rj;
            xu += in.x[j] * u;
            uu += u * u;
            PLOVEN_UNROLL
            for (std::size_t i = 0; i < A; ++i) {
                const double y = in.column[i][j];
                c[i] += y * rj;
                cu[i] += y * u;
                magnitude[i] += std::fabs(y * u);
                noise[i] += std::fabs(y) * rn;
            }
            const bool zero = j == 0 || j != a || jump_zero;
            const double F = j == 0 ? 0.0 : threshold(in.lambda, in.weights, j);
            const double violation = row_violation(
                j == 0, zero, F, c.data(), bj.data(), j == 0 ? A : cols, [&](double *b) {
                    for (std::size_t i = 0; i < cols; ++i)
                        b[i] = s.jump(k, i);
                });
            if (!(violation <= worst))
                worst = std::isnan(violation) ? inf : violation;
            if (j == 0)
                continue;
            const double size2 = square_norm_of(cu.data(), cols);
            // As in certify_levels: a row whose F_j^2 alone puts its
            // quotient above limit2 leaves limit2 as it is, and its
            // rounding level need not be formed.
            const double bar = limit2 * size2 * (1.0 + 0x1p-50);
            if (F != inf && size2 > 0.0 && !(F * F > bar && bar >= DBL_MIN)) {
                const double rounding2 =
                    2.0 * (16.0 * eps * eps * static_cast<double>(in.rows - j) *
                               square_norm_of(magnitude.data(), cols) +
                           square_norm_of(noise.data(), cols));
                limit2 = std::min(limit2, std::max(F * F, rounding2) / size2);
            }
            if (!zero) {
                double b = 0.0;
                for (std::size_t i = 0; i < cols; ++i) {
                    bj[i] = s.jump(k, i);
                    b += bj[i] * cu[i];
                }
                out.jump_penalty.push_back(F * norm_of(bj.data(), cols));
                out.jump_correlation.push_back(b);
            }
        }
    }
    out.worst = worst;
    out.limit2 = limit2;
    out.xu = xu;
    out.uu = uu;
    out.squares = squares;
    out.cu.assign(cu.data(), cu.data() + A);
    out.magnitude.assign(magnitude.data(), magnitude.data() + A);
    out.noise.assign(noise.data(), noise.data() + A);
}

} // namespace

bool certify_levels_joint(const double *x, const double *Y, const double *Z, int M, int N,
                          int p, double lambda, const double *weights, const int *positions,
                          std::size_t changes, const double *levels, const double *gamma,
                          const certificate_basis &basis, double largest_weight,
                          certificate *out)
{
    certificate result;
    if (M <= 0) {
        *out = result;
        return true;
    }
    const std::size_t rows = static_cast<std::size_t>(M);
    const std::size_t cols = N > 0 ? static_cast<std::size_t>(N) : 0;
    const std::size_t fixed = p > 0 ? static_cast<std::size_t>(p) : 0;
    const std::size_t aug = cols + fixed;
    const level_view s{positions, changes, levels, rows, cols};
    const std::size_t K = s.count();
    const double *G = basis.gram.data();
    const double eps = std::numeric_limits<double>::epsilon();
    try {
        std::vector<double> betas(K * cols), r(rows), residual_noise(rows), yr(aug, 0.0),
            z(aug, 0.0), cu, magnitude, noise, bj(cols);
        std::vector<const double *> column(aug);
        for (std::size_t i = 0; i < aug; ++i)
            column[i] = i < cols ? Y + rows * i : Z + rows * (i - cols);
        resummed_levels(levels, changes, cols, betas.data());
        const double penalty = s.penalty(lambda, weights, bj.data(), &result.changes);
        // Forward: residuals of the joint fit, the rounding that may have
        // moved them, and [Y Z]'r.
        for (std::size_t k = 0; k < K; ++k) {
            const double *bk = &betas[k * cols];
            for (std::size_t m = s.first(k), e = s.first(k + 1); m < e; ++m) {
                double dot = 0.0, size = std::fabs(x[m]);
                for (std::size_t i = 0; i < cols; ++i) {
                    dot += Y[m + rows * i] * bk[i];
                    size += std::fabs(Y[m + rows * i] * bk[i]);
                }
                for (std::size_t q = 0; q < fixed; ++q) {
                    dot += Z[m + rows * q] * gamma[q];
                    size += std::fabs(Z[m + rows * q] * gamma[q]);
                }
                r[m] = x[m] - dot;
                residual_noise[m] = 2.0 * eps * size;
                for (std::size_t i = 0; i < aug; ++i)
                    yr[i] += column[i][m] * r[m];
            }
        }
        // z only aims the projection (that it worked is measured below):
        // solved with unit columns, so that a column of small scale is not
        // dropped as a dependent one.
        {
            std::vector<double> unit(aug * aug), scaled(aug), size(aug);
            for (std::size_t a = 0; a < aug; ++a)
                size[a] = G[a + aug * a] > 0.0 ? std::sqrt(G[a + aug * a]) : 1.0;
            for (std::size_t a = 0; a < aug; ++a) {
                scaled[a] = yr[a] / size[a];
                for (std::size_t b = 0; b < aug; ++b)
                    unit[a + aug * b] = G[a + aug * b] / (size[a] * size[b]);
            }
            psd_solve(unit.data(), aug, scaled.data(), z.data());
            for (std::size_t a = 0; a < aug; ++a)
                z[a] /= size[a];
        }

        // Backward: the conditions on r, and the c_j of u' = r - [Y Z] z;
        // only Y's columns have suffix conditions, Z's enter through the
        // totals that must vanish with c_0.
        joint_sums sums;
        const joint_pass pass{x, column.data(), cols, aug, rows, lambda, weights, r.data(),
                              residual_noise.data(), z.data()};
        switch (aug) {
        case 2: joint_backward<2>(pass, s, sums); break;
        case 3: joint_backward<3>(pass, s, sums); break;
        case 4: joint_backward<4>(pass, s, sums); break;
        case 5: joint_backward<5>(pass, s, sums); break;
        case 6: joint_backward<6>(pass, s, sums); break;
        case 7: joint_backward<7>(pass, s, sums); break;
        case 8: joint_backward<8>(pass, s, sums); break;
        default: joint_backward<0>(pass, s, sums); break;
        }
        const double worst = sums.worst, limit2 = sums.limit2, xu = sums.xu, uu = sums.uu,
                     squares = sums.squares;
        cu = std::move(sums.cu);
        magnitude = std::move(sums.magnitude);
        noise = std::move(sums.noise);
        std::vector<double> &jump_penalty = sums.jump_penalty,
                            &jump_correlation = sums.jump_correlation;
        result.kkt_absolute = worst;
        result.objective = 0.5 * squares + penalty;
        finish_certificate(lambda, basis, largest_weight, G, aug, rows, squares, xu, uu, limit2,
                           cu, magnitude, noise, yr, z, jump_penalty, jump_correlation, result);
    } catch (const std::bad_alloc &) {
        return false;
    }
    *out = result;
    return true;
}
