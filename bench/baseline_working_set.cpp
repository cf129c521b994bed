// SPDX-License-Identifier: BSD-3-Clause
// The certified path as it was before its passes were made lean (issue 21):
// the working-set solver and the certificate of the day, copied unchanged
// into a namespace of their own. The benchmark times it beside the library's
// path and the tests compare the two, bit for bit where the library promises
// it. Not part of the library.
#include "baseline_working_set.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <vector>

namespace {
namespace cert_copy {

struct certificate {
    double objective = 0.0;
    double kkt_absolute = 0.0;
    double scale = 0.0;
    double kkt = 0.0;
    double gap = 0.0;
    double relative_gap = 0.0;
    int changes = 0;
};

struct certificate_basis {
    std::vector<double> gram;   // Y'Y, N x N
    double zero_jump_norm = 0.0;
};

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

// Y'Y, N x N (symmetric, both triangles written).
void gram_of(const data_view &d, double *G)
{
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
// norm when norms is not null.
double zero_jump_pass(const data_view &d, const double *G, double *norms)
{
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
            squares += r[m] * r[m];
            for (std::size_t k = 0; k < cols; ++k)
                yr[k] += d.y(m, k) * r[m];
            if (m >= 1 && !row_is_zero(B, rows, cols, m)) {
                ++result.changes;
                penalty += threshold(lambda, weights, m) * norm_of(bj.data(), cols);
            }
        }
        result.objective = 0.5 * squares + penalty;

        // The dual point is u = t (r - Y z): z makes c_0(u) vanish, t keeps
        // every ||c_j(u)|| within F_j and is otherwise the best multiple.
        psd_solve(G, cols, yr.data(), z.data());

        // Backward, one pass for both: the optimality conditions from the
        // running c_j of r, and the dual point's c_j of u' = r - Y z.
        double worst = 0.0, limit2 = inf, xu = 0.0, uu = 0.0;
        // Per change: F_j ||B_j|| and B_j' c_j(u').
        std::vector<double> jump_penalty, jump_correlation;
        for (std::size_t j = rows; j-- > 0;) {
            const double u = r[j] - d.row_dot(j, z.data());
            xu += x[j] * u;
            uu += u * u;
            for (std::size_t k = 0; k < cols; ++k) {
                c[k] += d.y(j, k) * r[j];
                cu[k] += d.y(j, k) * u;
                magnitude[k] += std::fabs(d.y(j, k) * u);
                noise[k] += std::fabs(d.y(j, k)) * residual_noise[j];
            }
            const bool zero = j == 0 || row_is_zero(B, rows, cols, j);
            const double F = j == 0 ? 0.0 : threshold(lambda, weights, j);

            double violation;
            if (j == 0) {
                violation = norm_of(c.data(), cols);
            } else if (zero) {
                // Most rows are zero and within their threshold: no root.
                const double c2 = square_norm_of(c.data(), cols);
                violation = F == inf || c2 <= F * F ? 0.0 : std::max(0.0, std::sqrt(c2) - F);
            } else if (F == inf) {
                violation = inf;
            } else {
                for (std::size_t k = 0; k < cols; ++k)
                    bj[k] = B[j + rows * k];
                const double size = norm_of(bj.data(), cols);
                for (std::size_t k = 0; k < cols; ++k)
                    bj[k] = c[k] - F * (bj[k] / size);
                violation = norm_of(bj.data(), cols);
            }
            // NaN counts as the worst violation of all.
            if (!(violation <= worst))
                worst = std::isnan(violation) ? inf : violation;

            if (j == 0)
                continue;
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
        }
        result.kkt_absolute = worst;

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

        double largest_weight = 0.0;
        for (std::size_t j = 1; j < rows; ++j)
            if (weights[j - 1] != inf)
                largest_weight = std::max(largest_weight, weights[j - 1]);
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
    } catch (const std::bad_alloc &) {
        return false;
    }
    *out = result;
    return true;
}


}  // namespace cert_copy

namespace ws_copy {

using cert_copy::certificate;

const double inf = std::numeric_limits<double>::infinity();
const double eps = std::numeric_limits<double>::epsilon();

struct data {
    const double *x;
    const double *Y;
    int M;
    int N;
    const double *weights;
};

std::size_t at(int m, int k, int M) {
    return static_cast<std::size_t>(m) + static_cast<std::size_t>(M) * k;
}

// lambda * w, with an infinite weight forbidding a change even at lambda 0.
double threshold(double lambda, double w) {
    return std::isinf(w) ? inf : lambda * w;
}

// The working set and everything the Newton steps need from the data: the
// segment k runs from boundary(k) to boundary(k+1) - 1 and has level
// level[k*N ..], Gram matrix gram[k*N*N ..] and correlation rhs[k*N ..].
struct segments {
    int M = 0, N = 0;
    std::vector<int> pos;  // change positions, ascending, 1 .. M-1
    std::vector<double> level, gram, rhs;

    std::size_t count() const { return pos.size() + 1; }
    int boundary(std::size_t k) const {
        return k == 0 ? 0 : k > pos.size() ? M : pos[k - 1];
    }
    double *level_of(std::size_t k) { return &level[k * N]; }
    const double *level_of(std::size_t k) const { return &level[k * N]; }
};

// Y'Y and Y'x over the rows a .. e-1.
void segment_sums(const data &d, int a, int e, double *gram, double *rhs) {
    const int N = d.N;
    for (int c = 0; c < N; ++c) {
        const double *yc = d.Y + at(0, c, d.M);
        double s = 0.0;
        for (int m = a; m < e; ++m) s += yc[m] * d.x[m];
        rhs[c] = s;
        for (int t = c; t < N; ++t) {
            const double *yt = d.Y + at(0, t, d.M);
            double g = 0.0;
            for (int m = a; m < e; ++m) g += yc[m] * yt[m];
            gram[c + N * t] = g;
            gram[t + N * c] = g;
        }
    }
}

// Statistics for the segments of `next` (whose levels are set): a segment
// that is a union of segments of `prev` sums theirs, any other is summed
// from the data. Adding a position therefore reads only the segment it
// splits; removing one reads nothing.
void restate(const data &d, const segments &prev, segments &next) {
    const int N = d.N;
    const std::size_t nn = static_cast<std::size_t>(N) * N;
    const std::size_t K = next.count();
    next.gram.assign(K * nn, 0.0);
    next.rhs.assign(K * N, 0.0);
    std::size_t p = 0;  // first boundary of prev at or after the segment start
    const std::size_t prev_bounds = prev.count() + 1;
    for (std::size_t k = 0; k < K; ++k) {
        const int a = next.boundary(k), e = next.boundary(k + 1);
        while (p < prev_bounds && prev.boundary(p) < a) ++p;
        std::size_t q = p;
        while (q < prev_bounds && prev.boundary(q) < e) ++q;
        double *g = &next.gram[k * nn];
        double *r = &next.rhs[k * N];
        if (p < prev_bounds && q < prev_bounds && prev.boundary(p) == a &&
            prev.boundary(q) == e) {
            for (std::size_t s = p; s < q; ++s) {
                for (std::size_t i = 0; i < nn; ++i) g[i] += prev.gram[s * nn + i];
                for (int i = 0; i < N; ++i) r[i] += prev.rhs[s * N + i];
            }
        } else {
            segment_sums(d, a, e, g, r);
        }
    }
}

// --- Newton step on the working set --------------------------------------

struct newton_workspace {
    std::vector<double> F, norm, unit;  // per jump k = 1 .. K (index k)
    std::vector<double> grad, smooth_grad, step;  // per segment
    std::vector<double> L, C, z;
    std::vector<double> diag;
};

// F_k, ||d_k|| and d_k / ||d_k|| for every jump of the working set.
void jump_geometry(const segments &s, double lambda, const double *weights,
                   newton_workspace &w) {
    const int N = s.N;
    const std::size_t K = s.count();
    w.F.assign(K, 0.0);
    w.norm.assign(K, 0.0);
    w.unit.assign(K * N, 0.0);
    for (std::size_t k = 1; k < K; ++k) {
        w.F[k] = threshold(lambda, weights[s.pos[k - 1] - 1]);
        double n2 = 0.0;
        for (int i = 0; i < N; ++i) {
            const double dk = s.level[k * N + i] - s.level[(k - 1) * N + i];
            w.unit[k * N + i] = dk;
            n2 += dk * dk;
        }
        const double n = std::sqrt(n2);
        w.norm[k] = n;
        for (int i = 0; i < N; ++i) w.unit[k * N + i] = n > 0.0 ? w.unit[k * N + i] / n : 0.0;
    }
}

// F_k / ||d_k|| (I - u u') added, times sign, to the N x N block out.
void add_norm_curvature(const newton_workspace &w, std::size_t k, int N,
                        double sign, double *out) {
    if (k == 0 || k >= w.F.size() || w.norm[k] == 0.0 || w.F[k] == 0.0) return;
    const double a = sign * w.F[k] / w.norm[k];
    const double *u = &w.unit[k * N];
    for (int c = 0; c < N; ++c)
        for (int r = 0; r < N; ++r)
            out[r + N * c] += a * ((r == c ? 1.0 : 0.0) - u[r] * u[c]);
}

// Block Cholesky of the block-tridiagonal Hessian plus mu I: L_k on the
// diagonal, C_k = E_k L_{k-1}^-T below it. False at a pivot that is not
// clearly positive, with the segment where it failed in *failed.
bool factor(const segments &s, newton_workspace &w, double mu, std::size_t *failed) {
    const int N = s.N;
    const std::size_t nn = static_cast<std::size_t>(N) * N;
    const std::size_t K = s.count();
    w.L.assign(K * nn, 0.0);
    w.C.assign(K * nn, 0.0);
    w.diag.assign(N, 0.0);
    std::vector<double> E(nn);
    for (std::size_t k = 0; k < K; ++k) {
        double *Lk = &w.L[k * nn];
        std::memcpy(Lk, &s.gram[k * nn], nn * sizeof(double));
        add_norm_curvature(w, k, N, 1.0, Lk);
        add_norm_curvature(w, k + 1, N, 1.0, Lk);
        for (int i = 0; i < N; ++i) {
            Lk[i + N * i] += mu;
            w.diag[i] = Lk[i + N * i];
        }
        if (k > 0) {
            std::fill(E.begin(), E.end(), 0.0);
            add_norm_curvature(w, k, N, -1.0, E.data());
            const double *Lp = &w.L[(k - 1) * nn];
            double *Ck = &w.C[k * nn];
            // Row r of C_k solves L_{k-1} c = row r of E_k (E_k symmetric).
            for (int r = 0; r < N; ++r) {
                for (int i = 0; i < N; ++i) {
                    double v = E[i + N * r];
                    for (int t = 0; t < i; ++t) v -= Lp[i + N * t] * Ck[r + N * t];
                    Ck[r + N * i] = v / Lp[i + N * i];
                }
            }
            for (int c = 0; c < N; ++c)
                for (int r = 0; r < N; ++r) {
                    double v = 0.0;
                    for (int t = 0; t < N; ++t) v += Ck[r + N * t] * Ck[c + N * t];
                    Lk[r + N * c] -= v;
                }
        }
        for (int j = 0; j < N; ++j) {
            double p = Lk[j + N * j];
            for (int t = 0; t < j; ++t) p -= Lk[j + N * t] * Lk[j + N * t];
            if (!(p > 1e-11 * w.diag[j]) || !(p > 0.0)) {
                *failed = k;
                return false;
            }
            const double l = std::sqrt(p);
            Lk[j + N * j] = l;
            for (int i = j + 1; i < N; ++i) {
                double v = Lk[i + N * j];
                for (int t = 0; t < j; ++t) v -= Lk[i + N * t] * Lk[j + N * t];
                Lk[i + N * j] = v / l;
            }
            for (int i = 0; i < j; ++i) Lk[i + N * j] = 0.0;
        }
    }
    return true;
}

// step = -H^-1 grad with the factors of `factor`.
void solve_factored(const segments &s, newton_workspace &w) {
    const int N = s.N;
    const std::size_t nn = static_cast<std::size_t>(N) * N;
    const std::size_t K = s.count();
    w.z.assign(K * N, 0.0);
    w.step.assign(K * N, 0.0);
    for (std::size_t k = 0; k < K; ++k) {
        const double *Lk = &w.L[k * nn];
        double *zk = &w.z[k * N];
        for (int i = 0; i < N; ++i) {
            double v = -w.grad[k * N + i];
            if (k > 0) {
                const double *Ck = &w.C[k * nn];
                for (int t = 0; t < N; ++t) v -= Ck[i + N * t] * w.z[(k - 1) * N + t];
            }
            for (int t = 0; t < i; ++t) v -= Lk[i + N * t] * zk[t];
            zk[i] = v / Lk[i + N * i];
        }
    }
    for (std::size_t kk = K; kk-- > 0;) {
        const double *Lk = &w.L[kk * nn];
        double *xk = &w.step[kk * N];
        for (int i = N; i-- > 0;) {
            double v = w.z[kk * N + i];
            if (kk + 1 < K) {
                const double *Cn = &w.C[(kk + 1) * nn];
                for (int t = 0; t < N; ++t) v -= Cn[t + N * i] * w.step[(kk + 1) * N + t];
            }
            for (int t = i + 1; t < N; ++t) v -= Lk[t + N * i] * xk[t];
            xk[i] = v / Lk[i + N * i];
        }
    }
}

// Gradient of the objective restricted to the working set (smooth while no
// penalised jump is zero).
void gradient(const segments &s, newton_workspace &w) {
    const int N = s.N;
    const std::size_t nn = static_cast<std::size_t>(N) * N;
    const std::size_t K = s.count();
    w.smooth_grad.assign(K * N, 0.0);
    w.grad.assign(K * N, 0.0);
    for (std::size_t k = 0; k < K; ++k) {
        const double *g = &s.gram[k * nn];
        const double *th = s.level_of(k);
        for (int i = 0; i < N; ++i) {
            double v = 0.0;
            for (int t = 0; t < N; ++t) v += g[i + N * t] * th[t];
            v -= s.rhs[k * N + i];
            w.smooth_grad[k * N + i] = v;
            double p = 0.0;
            if (k > 0) p += w.F[k] * w.unit[k * N + i];
            if (k + 1 < K) p -= w.F[k + 1] * w.unit[(k + 1) * N + i];
            w.grad[k * N + i] = v + p;
        }
    }
}

enum class step_result { progress, converged, stalled, singular };

// J(level + t step) - J(level), formed from differences so that the large
// constant 1/2 ||x||^2 never enters.
double objective_change(const segments &s, const newton_workspace &w,
                        double t, double linear, double quadratic) {
    const int N = s.N;
    double v = t * linear + 0.5 * t * t * quadratic;
    for (std::size_t k = 1; k < s.count(); ++k) {
        if (w.F[k] == 0.0) continue;
        double dot = 0.0, dd = 0.0, n2 = 0.0;
        for (int i = 0; i < N; ++i) {
            const double dk = s.level[k * N + i] - s.level[(k - 1) * N + i];
            const double sk = w.step[k * N + i] - w.step[(k - 1) * N + i];
            dot += dk * sk;
            dd += sk * sk;
            const double e = dk + t * sk;
            n2 += e * e;
        }
        const double n = std::sqrt(n2);
        const double denom = n + w.norm[k];
        if (denom > 0.0) v += w.F[k] * (2.0 * t * dot + t * t * dd) / denom;
    }
    return v;
}

// The change of the smooth part of segment k when its level moves from
// `from` to `to`: (to - from)' (A (to + from) / 2 - b), no large constant.
double level_change(const segments &s, std::size_t k, const double *from,
                    const double *to) {
    const int N = s.N;
    const double *A = &s.gram[k * static_cast<std::size_t>(N) * N];
    double v = 0.0;
    for (int i = 0; i < N; ++i) {
        double mid = 0.0;
        for (int t = 0; t < N; ++t) mid += A[i + N * t] * 0.5 * (to[t] + from[t]);
        v += (to[i] - from[i]) * (mid - s.rhs[k * N + i]);
    }
    return v;
}

double distance(const double *a, const double *b, int N) {
    double s2 = 0.0;
    for (int i = 0; i < N; ++i) s2 += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s2);
}

// J after merging segments k-1 and k at the common level c, minus J now.
double merge_change(const segments &s, std::size_t k, const double *c,
                    double lambda, const double *weights) {
    const int N = s.N;
    const double *a = s.level_of(k - 1), *b = s.level_of(k);
    double v = level_change(s, k - 1, a, c) + level_change(s, k, b, c);
    v -= threshold(lambda, weights[s.pos[k - 1] - 1]) * distance(a, b, N);
    if (k >= 2) {
        const double F = threshold(lambda, weights[s.pos[k - 2] - 1]);
        const double *z = s.level_of(k - 2);
        if (F > 0.0) v += F * (distance(c, z, N) - distance(a, z, N));
    }
    if (k + 1 < s.count()) {
        const double F = threshold(lambda, weights[s.pos[k] - 1]);
        const double *e = s.level_of(k + 1);
        if (F > 0.0) v += F * (distance(e, c, N) - distance(e, b, N));
    }
    return v;
}

// Merges segments k-1 and k: the jump at pos[k-1] leaves the working set.
// The merged segment takes whichever of the two levels costs less.
void drop_jump(segments &s, std::size_t k, double lambda, const double *weights) {
    const int N = s.N;
    const std::size_t nn = static_cast<std::size_t>(N) * N;
    if (merge_change(s, k, s.level_of(k), lambda, weights) <
        merge_change(s, k, s.level_of(k - 1), lambda, weights))
        std::memcpy(s.level_of(k - 1), s.level_of(k), N * sizeof(double));
    for (std::size_t i = 0; i < nn; ++i) s.gram[(k - 1) * nn + i] += s.gram[k * nn + i];
    for (int i = 0; i < N; ++i) s.rhs[(k - 1) * N + i] += s.rhs[k * N + i];
    s.gram.erase(s.gram.begin() + k * nn, s.gram.begin() + (k + 1) * nn);
    s.rhs.erase(s.rhs.begin() + k * N, s.rhs.begin() + (k + 1) * N);
    s.level.erase(s.level.begin() + k * N, s.level.begin() + (k + 1) * N);
    s.pos.erase(s.pos.begin() + (k - 1));
}

// A jump that a step has brought close to zero leaves, unless merging its
// segments would raise the objective (then Newton goes on with it; each
// further cap brings it closer).
void drop_if_no_worse(segments &s, std::size_t k, double lambda, const double *weights) {
    const double *a = s.level_of(k - 1), *b = s.level_of(k);
    const double best = std::min(merge_change(s, k, a, lambda, weights),
                                 merge_change(s, k, b, lambda, weights));
    double scale = 0.0;
    for (int i = 0; i < s.N; ++i) scale = std::max(scale, std::max(std::fabs(a[i]), std::fabs(b[i])));
    if (best <= 0.0 || distance(a, b, s.N) <= 1e-12 * scale) drop_jump(s, k, lambda, weights);
}

// One damped Newton step. A penalised jump that the full step would take
// past zero (for N = 1: reverse; for N > 1: turn past a right angle with its
// closest approach within a tenth of its length) caps the step at that
// closest approach; if the cap is taken the jump leaves the working set.
step_result newton_step(segments &s, double lambda, const double *weights,
                        double decrement_floor, newton_workspace &w,
                        double *decrement_out, int *singular_row) {
    const int N = s.N;
    const std::size_t nn = static_cast<std::size_t>(N) * N;
    const std::size_t K = s.count();
    jump_geometry(s, lambda, weights, w);
    gradient(s, w);
    double max_diag = 0.0;
    for (std::size_t k = 0; k < K; ++k)
        for (int i = 0; i < N; ++i)
            max_diag = std::max(max_diag, std::fabs(s.gram[k * nn + i + N * i]));
    for (std::size_t k = 1; k < K; ++k)
        if (w.norm[k] > 0.0) max_diag = std::max(max_diag, w.F[k] / w.norm[k]);
    if (max_diag == 0.0 || !std::isfinite(max_diag)) max_diag = 1.0;
    // A singular Hessian (a short segment with collinear or constant
    // regressors, N > segment length) gets the smallest ridge that factors:
    // 1e-12 to 1e6 times its largest diagonal entry, by factors of 100. A
    // finite Hessian always factors with the last; one that does not has
    // statistics that overflowed (a column near 1e150, whose squares pass
    // the double range, where 1e6 * max_diag is itself infinite).
    std::size_t failed = 0;
    bool factored = factor(s, w, 0.0, &failed);
    double mu = 1e-12 * max_diag;
    for (int ridge = 0; ridge < 10 && !factored && mu <= 1e6 * max_diag; ++ridge, mu *= 100.0)
        factored = factor(s, w, mu, &failed);
    if (!factored) {
        *singular_row = s.boundary(failed);
        return step_result::singular;
    }
    solve_factored(s, w);

    double slope = 0.0, quadratic = 0.0;
    for (std::size_t k = 0; k < K; ++k) {
        const double *g = &s.gram[k * nn];
        const double *st = &w.step[k * N];
        for (int i = 0; i < N; ++i) {
            slope += w.grad[k * N + i] * st[i];
            double v = 0.0;
            for (int t = 0; t < N; ++t) v += g[i + N * t] * st[t];
            quadratic += st[i] * v;
        }
    }
    double linear = 0.0;
    for (std::size_t i = 0; i < K * N; ++i) linear += w.smooth_grad[i] * w.step[i];
    const double decrement = -slope;
    *decrement_out = decrement;
    if (!(decrement > decrement_floor)) return step_result::converged;

    double t_max = 1.0;
    std::size_t blocking = 0;
    for (std::size_t k = 1; k < K; ++k) {
        if (w.F[k] == 0.0) continue;
        double dot = 0.0, dd = 0.0, n2 = 0.0;
        for (int i = 0; i < N; ++i) {
            const double dk = s.level[k * N + i] - s.level[(k - 1) * N + i];
            const double sk = w.step[k * N + i] - w.step[(k - 1) * N + i];
            dot += dk * sk;
            dd += sk * sk;
            n2 += dk * dk;
        }
        // Only a step that takes the jump close to zero counts (the closest
        // approach within a tenth of its length); one that merely turns it
        // is left to the line search.
        const double closest2 = n2 - dot * dot / (dd > 0.0 ? dd : 1.0);
        if (dd > 0.0 && n2 + dot <= 0.0 && closest2 <= 1e-2 * n2) {
            const double tk = -dot / dd;
            if (tk < t_max) {
                t_max = tk;
                blocking = k;
            }
        }
    }
    double t = t_max;
    bool accepted = false;
    for (int halving = 0; halving < 60; ++halving, t *= 0.5) {
        const double change = objective_change(s, w, t, linear, quadratic);
        if (change <= 1e-4 * t * slope) {
            accepted = true;
            break;
        }
    }
    if (!accepted) return step_result::stalled;
    for (std::size_t i = 0; i < K * N; ++i) s.level[i] += t * w.step[i];
    if (blocking > 0 && t == t_max) drop_if_no_worse(s, blocking, lambda, weights);
    // A penalised jump that ends exactly at zero leaves as well.
    for (std::size_t k = s.count() - 1; k >= 1; --k) {
        bool zero = true;
        for (int i = 0; i < N && zero; ++i)
            zero = s.level[k * N + i] == s.level[(k - 1) * N + i];
        if (zero && threshold(lambda, weights[s.pos[k - 1] - 1]) > 0.0)
            drop_jump(s, k, lambda, weights);
    }
    return step_result::progress;
}

// --- the scan -------------------------------------------------------------

struct scan_result {
    double objective = 0.0;
    std::vector<int> add;        // new positions, descending
    std::vector<double> jump;    // their starting jumps, N each
};

// One backward pass: residuals, every c_j, and of every run of adjacent
// positions that violate ||c_j|| <= F_j (by more than rho F_j and more than
// the rounding of c_j), the one with the largest relative excess, and every
// violating position with a zero threshold. A new jump starts at half of its
// one-dimensional optimum along c_j (with the curvature's diagonal).
void scan(const data &d, const segments &s, double lambda, double rho,
          scan_result &out, std::vector<double> &buf) {
    const int M = d.M, N = d.N;
    buf.assign(5 * static_cast<std::size_t>(N), 0.0);
    double *c = buf.data(), *cabs = c + N, *curv = cabs + N;
    double *best_c = curv + N, *best_curv = best_c + N;
    out.add.clear();
    out.jump.clear();
    double rss = 0.0;
    double best = -1.0;
    int best_j = 0;
    std::size_t k = s.count() - 1;
    auto close_run = [&]() {
        if (best_j > 0) {
            double cn = 0.0, q = 0.0;
            for (int i = 0; i < N; ++i) cn += best_c[i] * best_c[i];
            cn = std::sqrt(cn);
            for (int i = 0; i < N; ++i) q += best_curv[i] * (best_c[i] / cn) * (best_c[i] / cn);
            const double F = threshold(lambda, d.weights[best_j - 1]);
            if (q > 0.0 && cn > 0.0) {
                const double size = 0.5 * (cn - F) / q;
                out.add.push_back(best_j);
                for (int i = 0; i < N; ++i) out.jump.push_back(size * best_c[i] / cn);
            }
        }
        best = -1.0;
        best_j = 0;
    };
    for (int m = M - 1; m >= 0; --m) {
        while (m < s.boundary(k)) --k;
        const double *th = s.level_of(k);
        double r = d.x[m];
        for (int i = 0; i < N; ++i) r -= d.Y[at(m, i, M)] * th[i];
        rss += r * r;
        for (int i = 0; i < N; ++i) {
            const double y = d.Y[at(m, i, M)];
            c[i] += y * r;
            cabs[i] += std::fabs(y * r);
            curv[i] += y * y;
        }
        if (m == 0) break;
        const bool active = m == s.boundary(k) && k > 0;
        const double F = threshold(lambda, d.weights[m - 1]);
        bool violates = false;
        double excess = 0.0;
        if (!active && !std::isinf(F)) {
            double cn2 = 0.0;
            for (int i = 0; i < N; ++i) cn2 += c[i] * c[i];
            // Most positions are well inside their threshold: no root then.
            double an2 = 0.0;
            if (cn2 > F * F)
                for (int i = 0; i < N; ++i) an2 += cabs[i] * cabs[i];
            const double cn = cn2 > F * F ? std::sqrt(cn2) : 0.0;
            const double noise =
                cn2 > F * F ? 4.0 * eps * std::sqrt(static_cast<double>(M - m)) * std::sqrt(an2) : 0.0;
            if (cn2 > F * F && cn - F > std::max(rho * F, noise)) {
                violates = true;
                excess = F > 0.0 ? (cn - F) / F : inf;
            }
        }
        if (!violates) {
            close_run();
            continue;
        }
        // An unpenalised position (zero threshold, as everywhere at lambda
        // 0) joins whenever it violates: one per run would take a scan per
        // position.
        if (F == 0.0) {
            close_run();
            best_j = m;
            std::memcpy(best_c, c, N * sizeof(double));
            std::memcpy(best_curv, curv, N * sizeof(double));
            close_run();
            continue;
        }
        if (excess > best) {
            best = excess;
            best_j = m;
            std::memcpy(best_c, c, N * sizeof(double));
            std::memcpy(best_curv, curv, N * sizeof(double));
        }
    }
    close_run();
    double penalty = 0.0;
    for (std::size_t j = 1; j < s.count(); ++j) {
        double n2 = 0.0;
        for (int i = 0; i < N; ++i) {
            const double dk = s.level[j * N + i] - s.level[(j - 1) * N + i];
            n2 += dk * dk;
        }
        const double F = threshold(lambda, d.weights[s.pos[j - 1] - 1]);
        if (F > 0.0) penalty += F * std::sqrt(n2);
    }
    out.objective = 0.5 * rss + penalty;
}

// Adds the scan's positions with their starting jumps: every level from a
// new position on moves by its jump, as a new row of B would move them.
void add_jumps(const data &d, segments &s, const scan_result &found) {
    const int N = d.N;
    segments next;
    next.M = s.M;
    next.N = N;
    std::vector<std::pair<int, std::size_t>> fresh;  // position, index in found
    for (std::size_t i = 0; i < found.add.size(); ++i) fresh.push_back({found.add[i], i});
    std::sort(fresh.begin(), fresh.end());
    next.pos.reserve(s.pos.size() + fresh.size());
    std::vector<double> shift(N, 0.0);
    next.level.assign(s.level.begin(), s.level.begin() + N);
    std::size_t f = 0;
    for (std::size_t k = 0; k < s.count(); ++k) {
        if (k > 0) {
            next.pos.push_back(s.pos[k - 1]);
            for (int i = 0; i < N; ++i) next.level.push_back(s.level[k * N + i] + shift[i]);
        }
        const int e = s.boundary(k + 1);
        while (f < fresh.size() && fresh[f].first < e) {
            const double *j = &found.jump[fresh[f].second * N];
            const double *prev = &next.level[next.level.size() - N];
            std::vector<double> lv(prev, prev + N);
            for (int i = 0; i < N; ++i) {
                shift[i] += j[i];
                lv[i] += j[i];
            }
            next.pos.push_back(fresh[f].first);
            next.level.insert(next.level.end(), lv.begin(), lv.end());
            ++f;
        }
    }
    restate(d, s, next);
    s = std::move(next);
}

// --- one fit on a working set ---------------------------------------------

void write_rows(const segments &s, double *B) {
    const int M = s.M, N = s.N;
    std::fill(B, B + static_cast<std::size_t>(M) * N, 0.0);
    if (M == 0) return;
    for (int i = 0; i < N; ++i) B[at(0, i, M)] = s.level[i];
    for (std::size_t k = 1; k < s.count(); ++k)
        for (int i = 0; i < N; ++i)
            B[at(s.pos[k - 1], i, M)] = s.level[k * N + i] - s.level[(k - 1) * N + i];
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs Newton steps and scans on s until certified, stopped or out of
// budget; B (M x N) receives the result and serves the certificate.
fit_info fit_working_set(const data &d, segments &s, double lambda,
                         const fit_options &options,
                         const cert_copy::certificate_basis &basis, double *B) {
    const auto start = std::chrono::steady_clock::now();
    fit_info info;
    info.lambda = lambda;
    newton_workspace w;
    scan_result found;
    std::vector<double> buf;
    double rho = 1e-2 * options.tol;
    // The gap bound follows the KKT violation, which follows the square root
    // of the Newton decrement: the test is on the square of the tolerance.
    double decrement_rel = 1e-2 * options.tol * options.tol;
    // J at B = 0 bounds the objective of every start worth keeping; it
    // scales the Newton test until the first scan gives the objective.
    double sum_x2 = 0.0;
    for (int m = 0; m < d.M; ++m) sum_x2 += d.x[m] * d.x[m];
    double objective = 0.5 * sum_x2;
    int rounds = 0;
    long long first_check_scans = 0;
    for (;;) {
        // Newton on the working set; a step cap per set keeps a set that
        // cannot be solved to the test from holding the fit. A step that
        // takes a jump out of the set is not counted: each capped step
        // removes only one, and a scan that adds hundreds of runs at once
        // (a long series just below its thresholds) needs a step for each
        // that does not belong. Cut short, the set's solve left residuals
        // far from its optimum, the next scan added thousands more, and the
        // fit diverged. The set only shrinks here, so such steps are at most
        // its size.
        // Quadratic convergence ends in decrements at the rounding level,
        // which then stop falling: three tiny steps without halving it end
        // the set's solve.
        double previous = inf;
        int stagnant = 0;
        for (int steps = 0; steps < 200 && stagnant < 3;) {
            if (options.stop()) {
                info.status = fit_status::stopped;
                info.seconds = seconds_since(start);
                return info;
            }
            if (info.newton_steps >= options.max_newton) break;
            const double floor = std::max(decrement_rel * std::fabs(objective),
                                          1e-30 * sum_x2);
            double decrement = 0.0;
            const std::size_t jumps = s.pos.size();
            const step_result r =
                newton_step(s, lambda, d.weights, floor, w, &decrement, &info.singular_row);
            if (r == step_result::singular) {
                info.status = fit_status::singular;
                info.seconds = seconds_since(start);
                return info;
            }
            if (r != step_result::progress) break;
            ++info.newton_steps;
            if (s.pos.size() == jumps) ++steps;
            const bool tiny = decrement <= 1e-12 * std::fabs(objective);
            stagnant = tiny && decrement > 0.5 * previous ? stagnant + 1 : 0;
            previous = decrement;
        }
        if (options.stop()) {
            info.status = fit_status::stopped;
            info.seconds = seconds_since(start);
            return info;
        }
        scan(d, s, lambda, rho, found, buf);
        ++info.scans;
        objective = found.objective;
        // After a failed certificate the fit is refined for a limited number
        // of further scans: at the rounding level of the data, adding and
        // dropping can otherwise alternate for as long as the budget lasts.
        // An objective that overflowed cannot improve by more jumps.
        const bool budget = std::isfinite(objective) && info.scans < options.max_scans &&
                            info.newton_steps < options.max_newton &&
                            (rounds == 0 || info.scans < first_check_scans + 50);
        // An objective at the rounding level of the data is as good as any
        // (J* >= 0): what the scan would add is rounding noise, and with
        // more columns than rows in a segment every such jump needs a ridge.
        const bool exact = objective <= 4.0 * eps * 0.5 * sum_x2;
        if (!found.add.empty() && budget && !exact) {
            add_jumps(d, s, found);
            continue;
        }
        write_rows(s, B);
        certificate cert;
        if (!cert_copy::certify(d.x, d.Y, d.M, d.N, lambda, d.weights, B, basis, &cert))
            throw std::bad_alloc();
        info.changes = cert.changes;
        info.objective = cert.objective;
        info.gap = cert.gap;
        info.relative_gap = cert.relative_gap;
        info.kkt = cert.kkt;
        // Data whose squares overflow give an infinite objective and gap
        // (and a NaN KKT violation), and Inf <= Inf would pass the tests
        // below: such a fit is never certified.
        if (!std::isfinite(cert.objective) || !std::isfinite(cert.gap) ||
            !std::isfinite(cert.kkt)) {
            info.status = fit_status::non_finite;
            break;
        }
        // An objective at the rounding level of the data (an exact fit, as
        // at lambda 0) has no meaningful relative gap; its absolute gap is
        // then compared with that rounding level.
        if (cert.relative_gap <= options.tol || cert.gap <= 4.0 * eps * 0.5 * sum_x2) {
            info.status = fit_status::certified;
            break;
        }
        // Not yet: tighten the Newton test and the scan, a few times. A gap
        // that is the whole objective once more, after a tightened round,
        // says that the certificate cannot use its dual point on these data
        // (see certify.h), and more rounds would only spend the budget.
        const bool hopeless = rounds >= 1 && !(cert.gap < cert.objective);
        if (rounds >= 4 || !budget || hopeless) {
            info.status = fit_status::not_certified;
            break;
        }
        if (rounds == 0) first_check_scans = info.scans;
        ++rounds;
        rho *= 1e-2;
        decrement_rel *= 1e-4;
        if (!found.add.empty()) add_jumps(d, s, found);
    }
    info.seconds = seconds_since(start);
    return info;
}

// The working set and levels of a warm start: its non-zero rows at finite
// weights, levels their running sums.
void start_from(const data &d, const double *warm, segments &s) {
    const int M = d.M, N = d.N;
    s.M = M;
    s.N = N;
    s.pos.clear();
    s.level.assign(N, 0.0);
    if (warm) {
        for (int i = 0; i < N; ++i) s.level[i] = warm[at(0, i, M)];
        for (int j = 1; j < M; ++j) {
            if (std::isinf(d.weights[j - 1])) continue;
            bool nonzero = false;
            for (int i = 0; i < N && !nonzero; ++i) nonzero = warm[at(j, i, M)] != 0.0;
            if (!nonzero) continue;
            s.pos.push_back(j);
            const std::size_t prev = s.level.size() - N;
            for (int i = 0; i < N; ++i) s.level.push_back(s.level[prev + i] + warm[at(j, i, M)]);
        }
    }
    const std::size_t K = s.count();
    const std::size_t nn = static_cast<std::size_t>(N) * N;
    s.gram.assign(K * nn, 0.0);
    s.rhs.assign(K * N, 0.0);
    for (std::size_t k = 0; k < K; ++k)
        segment_sums(d, s.boundary(k), s.boundary(k + 1), &s.gram[k * nn], &s.rhs[k * N]);
}

fit_info empty_fit(const data &d, double lambda, double *B) {
    fit_info info;
    info.lambda = lambda;
    double rss = 0.0;
    for (int m = 0; m < d.M; ++m) rss += d.x[m] * d.x[m];
    (void)B;
    info.objective = 0.5 * rss;
    // Nothing to fit, so nothing to bound, but an objective that overflowed
    // is no result.
    info.status = std::isfinite(info.objective) ? fit_status::certified : fit_status::non_finite;
    return info;
}

}  // namespace ws_copy
}  // namespace

fit_status baseline_exact_path(const double *x, const double *Y, int M, int N,
                      const double *weights, const double *lambdas, int count,
                      const fit_options &options, const path_progress &progress,
                      path_rows *rows) {
    const ws_copy::data d{x, Y, M, N, weights};
    *rows = path_rows();
    rows->M = M;
    rows->N = N;
    rows->offset.push_back(0);
    fit_status overall = fit_status::certified;
    try {
        cert_copy::certificate_basis basis;
        ws_copy::segments s;
        std::vector<double> B;
        if (M > 0 && N > 0) {
            if (!cert_copy::prepare_certificate(x, Y, M, N, &basis)) throw std::bad_alloc();
            ws_copy::start_from(d, nullptr, s);
            B.assign(static_cast<std::size_t>(M) * N, 0.0);
        }
        for (int l = 0; l < count; ++l) {
            const double lambda = lambdas[l];
            fit_info info;
            if (M <= 0 || N <= 0) {
                info = ws_copy::empty_fit(d, lambda, nullptr);
            } else if (!(lambda >= 0.0)) {
                info.lambda = lambda;
                info.status = fit_status::not_certified;
            } else {
                info = ws_copy::fit_working_set(d, s, lambda, options, basis, B.data());
            }
            switch (info.status) {
            case fit_status::stopped:
            case fit_status::out_of_memory:
            case fit_status::singular:
            case fit_status::non_finite:
                rows->failed = info;
                return info.status;
            case fit_status::not_certified:
                overall = fit_status::not_certified;
                break;
            case fit_status::certified:
                break;
            }
            rows->lambdas.push_back(lambda);
            if (M > 0 && N > 0) {
                rows->start.insert(rows->start.end(), s.level.begin(), s.level.begin() + N);
                for (std::size_t k = 1; k < s.count(); ++k) {
                    rows->position.push_back(s.pos[k - 1]);
                    for (int i = 0; i < N; ++i)
                        rows->jump.push_back(s.level[k * N + i] - s.level[(k - 1) * N + i]);
                }
            } else {
                rows->start.insert(rows->start.end(), static_cast<std::size_t>(N > 0 ? N : 0), 0.0);
            }
            rows->offset.push_back(rows->position.size());
            rows->info.push_back(info);
            if (progress.step) progress.step(progress.context, l, count, info);
        }
    } catch (const std::exception &) {  // bad_alloc, or a length beyond any allocation
        return fit_status::out_of_memory;
    }
    return overall;
}
