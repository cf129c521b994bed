// SPDX-License-Identifier: BSD-3-Clause
#include "working_set/working_set.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include "certificate/certify.h"
#include "certificate/row_blocks.h"
#include "kernels/cholesky.h"
#include "kernels/row_values.h"

namespace {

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

// Y'Y and Y'x over the rows a .. e-1, in one pass: each sum still adds its
// rows in ascending order, so the bits are those of summing one at a time.
template <int NT>
void segment_sums_fixed(const data &d, int a, int e, double *gram, double *rhs) {
    constexpr int N = NT;
    constexpr int T = N * (N + 1) / 2;
    const double *col[N];
    PLOVEN_UNROLL
    for (int c = 0; c < N; ++c) col[c] = d.Y + at(0, c, d.M);
    double r[N], g[T];
    PLOVEN_UNROLL
    for (int c = 0; c < N; ++c) r[c] = 0.0;
    PLOVEN_UNROLL
    for (int i = 0; i < T; ++i) g[i] = 0.0;
    for (int m = a; m < e; ++m) {
        double y[N];
        PLOVEN_UNROLL
        for (int c = 0; c < N; ++c) y[c] = col[c][m];
        PLOVEN_UNROLL
        for (int c = 0; c < N; ++c) r[c] += y[c] * d.x[m];
        int i = 0;
        PLOVEN_UNROLL
        for (int c = 0; c < N; ++c) {
            PLOVEN_UNROLL
            for (int t = c; t < N; ++t) g[i++] += y[c] * y[t];
        }
    }
    int i = 0;
    for (int c = 0; c < N; ++c) {
        rhs[c] = r[c];
        for (int t = c; t < N; ++t, ++i) {
            gram[c + N * t] = g[i];
            gram[t + N * c] = g[i];
        }
    }
}

void segment_sums(const data &d, int a, int e, double *gram, double *rhs) {
    switch (d.N) {
    case 1: segment_sums_fixed<1>(d, a, e, gram, rhs); return;
    case 2: segment_sums_fixed<2>(d, a, e, gram, rhs); return;
    case 3: segment_sums_fixed<3>(d, a, e, gram, rhs); return;
    case 4: segment_sums_fixed<4>(d, a, e, gram, rhs); return;
    case 5: segment_sums_fixed<5>(d, a, e, gram, rhs); return;
    case 6: segment_sums_fixed<6>(d, a, e, gram, rhs); return;
    default: break;
    }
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

// segment_sums of two ranges at once, row q of one beside row q of the
// other: each sum still adds its own rows in ascending order (the same
// bits), but a row of one waits on nothing of the other, which for a small
// N halves the time that each row waits on the adds before it.
template <int NT>
void segment_sums_pair_fixed(const data &d, const int *a, const int *e, double *const *gram,
                             double *const *rhs) {
    constexpr int N = NT;
    constexpr int T = N * (N + 1) / 2;
    const double *col[N];
    PLOVEN_UNROLL
    for (int c = 0; c < N; ++c) col[c] = d.Y + at(0, c, d.M);
    double r[2][N] = {}, g[2][T] = {};
    const int common = std::min(e[0] - a[0], e[1] - a[1]);
    for (int q = 0; q < common; ++q) {
        PLOVEN_UNROLL
        for (int h = 0; h < 2; ++h) {
            const int m = a[h] + q;
            double y[N];
            PLOVEN_UNROLL
            for (int c = 0; c < N; ++c) y[c] = col[c][m];
            PLOVEN_UNROLL
            for (int c = 0; c < N; ++c) r[h][c] += y[c] * d.x[m];
            int i = 0;
            PLOVEN_UNROLL
            for (int c = 0; c < N; ++c) {
                PLOVEN_UNROLL
                for (int t = c; t < N; ++t) g[h][i++] += y[c] * y[t];
            }
        }
    }
    for (int h = 0; h < 2; ++h) {
        for (int m = a[h] + common; m < e[h]; ++m) {
            double y[N];
            for (int c = 0; c < N; ++c) y[c] = col[c][m];
            for (int c = 0; c < N; ++c) r[h][c] += y[c] * d.x[m];
            int i = 0;
            for (int c = 0; c < N; ++c)
                for (int t = c; t < N; ++t) g[h][i++] += y[c] * y[t];
        }
        int i = 0;
        for (int c = 0; c < N; ++c) {
            rhs[h][c] = r[h][c];
            for (int t = c; t < N; ++t, ++i) {
                gram[h][c + N * t] = g[h][i];
                gram[h][t + N * c] = g[h][i];
            }
        }
    }
}

// segment_sums of the ranges [a[i], e[i]), i < count, two at a time where
// that pays (N <= 3, whose sums leave registers to spare).
void segment_sums_many(const data &d, const std::vector<int> &a, const std::vector<int> &e,
                       const std::vector<double *> &gram, const std::vector<double *> &rhs) {
    std::size_t i = 0;
    if (d.N <= 3) {
        for (; i + 1 < a.size(); i += 2) {
            switch (d.N) {
            case 1: segment_sums_pair_fixed<1>(d, &a[i], &e[i], &gram[i], &rhs[i]); break;
            case 2: segment_sums_pair_fixed<2>(d, &a[i], &e[i], &gram[i], &rhs[i]); break;
            default: segment_sums_pair_fixed<3>(d, &a[i], &e[i], &gram[i], &rhs[i]); break;
            }
        }
    }
    for (; i < a.size(); ++i) segment_sums(d, a[i], e[i], gram[i], rhs[i]);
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
    // The segments that are summed from the data (those that a new
    // position splits), summed after the others.
    std::vector<int> from_data_a, from_data_e;
    std::vector<double *> from_data_g, from_data_r;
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
            from_data_a.push_back(a);
            from_data_e.push_back(e);
            from_data_g.push_back(g);
            from_data_r.push_back(r);
        }
    }
    segment_sums_many(d, from_data_a, from_data_e, from_data_g, from_data_r);
}

// --- Newton step on the working set --------------------------------------

struct newton_workspace {
    std::vector<double> F, norm, unit;  // per jump k = 1 .. K (index k)
    std::vector<double> grad, smooth_grad, step;  // per segment
    std::vector<double> L, C, z;
    std::vector<double> diag;
};

// F_k, ||d_k|| and d_k / ||d_k|| for every jump of the working set.
template <int NT>
void jump_geometry_fixed(const segments &s, double lambda, const double *weights,
                         newton_workspace &w) {
    const int N = NT > 0 ? NT : s.N;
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

void jump_geometry(const segments &s, double lambda, const double *weights,
                   newton_workspace &w) {
    switch (s.N) {
    case 1: jump_geometry_fixed<1>(s, lambda, weights, w); return;
    case 2: jump_geometry_fixed<2>(s, lambda, weights, w); return;
    case 3: jump_geometry_fixed<3>(s, lambda, weights, w); return;
    case 4: jump_geometry_fixed<4>(s, lambda, weights, w); return;
    case 5: jump_geometry_fixed<5>(s, lambda, weights, w); return;
    case 6: jump_geometry_fixed<6>(s, lambda, weights, w); return;
    default: jump_geometry_fixed<0>(s, lambda, weights, w); return;
    }
}

// F_k / ||d_k|| (I - u u') added, times sign, to the N x N block out. The
// Newton steps' small dense algebra takes N as a constant of the template
// for the usual N (0: the general code); the operations and their order are
// the same either way.
template <int NT>
void add_norm_curvature(const newton_workspace &w, std::size_t k, int N_any,
                        double sign, double *out) {
    const int N = NT > 0 ? NT : N_any;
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
template <int NT>
bool factor_fixed(const segments &s, newton_workspace &w, double mu, std::size_t *failed) {
    const int N = NT > 0 ? NT : s.N;
    const std::size_t nn = static_cast<std::size_t>(N) * N;
    const std::size_t K = s.count();
    w.L.assign(K * nn, 0.0);
    w.C.assign(K * nn, 0.0);
    w.diag.assign(N, 0.0);
    std::vector<double> E(nn);
    for (std::size_t k = 0; k < K; ++k) {
        double *Lk = &w.L[k * nn];
        std::memcpy(Lk, &s.gram[k * nn], nn * sizeof(double));
        add_norm_curvature<NT>(w, k, N, 1.0, Lk);
        add_norm_curvature<NT>(w, k + 1, N, 1.0, Lk);
        for (int i = 0; i < N; ++i) {
            Lk[i + N * i] += mu;
            w.diag[i] = Lk[i + N * i];
        }
        if (k > 0) {
            std::fill(E.begin(), E.end(), 0.0);
            add_norm_curvature<NT>(w, k, N, -1.0, E.data());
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

bool factor(const segments &s, newton_workspace &w, double mu, std::size_t *failed) {
    switch (s.N) {
    case 1: return factor_fixed<1>(s, w, mu, failed);
    case 2: return factor_fixed<2>(s, w, mu, failed);
    case 3: return factor_fixed<3>(s, w, mu, failed);
    case 4: return factor_fixed<4>(s, w, mu, failed);
    case 5: return factor_fixed<5>(s, w, mu, failed);
    case 6: return factor_fixed<6>(s, w, mu, failed);
    default: return factor_fixed<0>(s, w, mu, failed);
    }
}

// step = -H^-1 grad with the factors of `factor`.
template <int NT>
void solve_factored_fixed(const segments &s, newton_workspace &w) {
    const int N = NT > 0 ? NT : s.N;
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

void solve_factored(const segments &s, newton_workspace &w) {
    switch (s.N) {
    case 1: solve_factored_fixed<1>(s, w); return;
    case 2: solve_factored_fixed<2>(s, w); return;
    case 3: solve_factored_fixed<3>(s, w); return;
    case 4: solve_factored_fixed<4>(s, w); return;
    case 5: solve_factored_fixed<5>(s, w); return;
    case 6: solve_factored_fixed<6>(s, w); return;
    default: solve_factored_fixed<0>(s, w); return;
    }
}

// Gradient of the objective restricted to the working set (smooth while no
// penalised jump is zero).
template <int NT>
void gradient_fixed(const segments &s, newton_workspace &w) {
    const int N = NT > 0 ? NT : s.N;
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

void gradient(const segments &s, newton_workspace &w) {
    switch (s.N) {
    case 1: gradient_fixed<1>(s, w); return;
    case 2: gradient_fixed<2>(s, w); return;
    case 3: gradient_fixed<3>(s, w); return;
    case 4: gradient_fixed<4>(s, w); return;
    case 5: gradient_fixed<5>(s, w); return;
    case 6: gradient_fixed<6>(s, w); return;
    default: gradient_fixed<0>(s, w); return;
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
// A singular Hessian (a short segment with collinear or constant
// regressors, N > segment length) gets the smallest ridge that factors:
// 1e-12 to 1e6 times its largest diagonal entry, by factors of 100. A
// finite Hessian always factors with the last; one that does not has
// statistics that overflowed (a column near 1e150, whose squares pass the
// double range, where 1e6 * max_diag is itself infinite).
bool factor_with_ridge(const segments &s, newton_workspace &w, int *singular_row) {
    const int N = s.N;
    const std::size_t nn = static_cast<std::size_t>(N) * N;
    const std::size_t K = s.count();
    double max_diag = 0.0;
    for (std::size_t k = 0; k < K; ++k)
        for (int i = 0; i < N; ++i)
            max_diag = std::max(max_diag, std::fabs(s.gram[k * nn + i + N * i]));
    for (std::size_t k = 1; k < K; ++k)
        if (w.norm[k] > 0.0) max_diag = std::max(max_diag, w.F[k] / w.norm[k]);
    if (max_diag == 0.0 || !std::isfinite(max_diag)) max_diag = 1.0;
    std::size_t failed = 0;
    bool factored = factor(s, w, 0.0, &failed);
    double mu = 1e-12 * max_diag;
    for (int ridge = 0; ridge < 10 && !factored && mu <= 1e6 * max_diag; ++ridge, mu *= 100.0)
        factored = factor(s, w, mu, &failed);
    if (!factored) *singular_row = s.boundary(failed);
    return factored;
}

// The longest step, at most 1, before a penalised jump passes zero, and
// that jump (0: none). Only a step that takes the jump close to zero counts
// (the closest approach within a tenth of its length); one that merely
// turns it is left to the line search.
double step_cap(const segments &s, const newton_workspace &w, std::size_t *blocking) {
    const int N = s.N;
    const std::size_t K = s.count();
    double t_max = 1.0;
    *blocking = 0;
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
        const double closest2 = n2 - dot * dot / (dd > 0.0 ? dd : 1.0);
        if (dd > 0.0 && n2 + dot <= 0.0 && closest2 <= 1e-2 * n2) {
            const double tk = -dot / dd;
            if (tk < t_max) {
                t_max = tk;
                *blocking = k;
            }
        }
    }
    return t_max;
}

// Halves *t (from the cap) until the objective falls by the Armijo
// fraction of the slope; false after 60 halvings.
bool line_search(const segments &s, const newton_workspace &w, double linear, double quadratic,
                 double slope, double *t) {
    for (int halving = 0; halving < 60; ++halving, *t *= 0.5)
        if (objective_change(s, w, *t, linear, quadratic) <= 1e-4 * *t * slope) return true;
    return false;
}

// A penalised jump that ends exactly at zero leaves the working set.
void drop_zero_jumps(segments &s, double lambda, const double *weights) {
    const int N = s.N;
    for (std::size_t k = s.count() - 1; k >= 1; --k) {
        bool zero = true;
        for (int i = 0; i < N && zero; ++i)
            zero = s.level[k * N + i] == s.level[(k - 1) * N + i];
        if (zero && threshold(lambda, weights[s.pos[k - 1] - 1]) > 0.0)
            drop_jump(s, k, lambda, weights);
    }
}

step_result newton_step(segments &s, double lambda, const double *weights,
                        double decrement_floor, newton_workspace &w,
                        double *decrement_out, int *singular_row) {
    const int N = s.N;
    const std::size_t nn = static_cast<std::size_t>(N) * N;
    const std::size_t K = s.count();
    jump_geometry(s, lambda, weights, w);
    gradient(s, w);
    if (!factor_with_ridge(s, w, singular_row)) return step_result::singular;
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

    std::size_t blocking = 0;
    const double t_max = step_cap(s, w, &blocking);
    double t = t_max;
    if (!line_search(s, w, linear, quadratic, slope, &t)) return step_result::stalled;
    for (std::size_t i = 0; i < K * N; ++i) s.level[i] += t * w.step[i];
    if (blocking > 0 && t == t_max) drop_if_no_worse(s, blocking, lambda, weights);
    drop_zero_jumps(s, lambda, weights);
    return step_result::progress;
}

// --- the scan -------------------------------------------------------------

// The scan's curvature at a position m, the sum of y_i^2 over the rows
// M-1 down to m added one row at a time, depends on the data alone: its
// values at every 64th row are kept once per path, and the few positions
// that need it add the rows from the mark above, in the same order and so
// with the same bits.
struct curvature_marks {
    static constexpr int spacing = 64;
    int M = 0, N = 0;
    std::vector<double> mark;  // mark[b*N + i]: rows M-1 .. b*spacing, b < ceil(M/spacing)

    void prepare(const data &d) {
        M = d.M;
        N = d.N;
        const std::size_t marks = static_cast<std::size_t>((M + spacing - 1) / spacing);
        mark.assign(marks * N, 0.0);
        std::vector<double> sum(N, 0.0);
        for (int m = M; m-- > 0;) {
            for (int i = 0; i < N; ++i) {
                const double y = d.Y[at(m, i, M)];
                sum[i] += y * y;
            }
            if (m % spacing == 0)
                std::copy(sum.begin(), sum.end(), mark.begin() + static_cast<std::size_t>(m / spacing) * N);
        }
    }
    // The curvature at row m, N values into out.
    void at_row(const data &d, int m, double *out) const {
        const int b = m / spacing + 1;  // the first mark above m
        const int from = std::min(b * spacing, M);
        for (int i = 0; i < N; ++i) out[i] = from < M ? mark[static_cast<std::size_t>(b) * N + i] : 0.0;
        for (int row = from; row-- > m;)
            for (int i = 0; i < N; ++i) {
                const double y = d.Y[at(row, i, M)];
                out[i] += y * y;
            }
    }
};

struct scan_result {
    double objective = 0.0;
    std::vector<int> add;        // new positions, descending
    std::vector<double> jump;    // their starting jumps, N each
    // Y'r (c_0) of the residuals that the certificate of the same working
    // set forms too: it need not sum it again.
    std::vector<double> yr;
    std::vector<double> betas;   // the segments' betas, as B's rows give them
};

// One backward pass: residuals, every c_j, and of every run of adjacent
// positions that violate ||c_j|| <= F_j (by more than rho F_j and more than
// the rounding of c_j), the one with the largest relative excess, and every
// violating position with a zero threshold. A new jump starts at half of its
// one-dimensional optimum along c_j (with the curvature's diagonal).
// The pass runs in blocks of four rows, its running sums in registers for
// a fixed N; c_j and r'r are summed in the order of certificate/row_blocks.h
// (one add per block waits on the block before). What a row needs only now and
// then is not summed row by row: the curvature comes from the marks of the
// path (the same bits), and sum |y r|, which only sets the rounding of c_j
// at a position past its threshold, is kept as block totals in lanes.
template <int NT>
__attribute__((always_inline)) inline void scan_fixed(const data &d, const segments &s,
                                                      double lambda, double rho,
                                                      const curvature_marks &marks,
                                                      scan_result &out) {
    const int M = d.M;
    const std::size_t N = NT > 0 ? static_cast<std::size_t>(NT) : static_cast<std::size_t>(d.N);
    row_values<NT> c, best_c, best_curv;
    c.reset(N);
    best_c.reset(N);
    best_curv.reset(N);
    // sum |y r| is needed only at positions past their threshold: block
    // totals in lanes, worked out where needed.
    lane_values<NT> cabs_block, cabs_total, c_rows;
    cabs_block.reset(N);
    cabs_total.reset(N);
    c_rows.reset(N);
    out.add.clear();
    out.jump.clear();
    double best = -1.0;
    int best_j = 0;
    // Inlined, so that nothing the rows update has its address taken.
    auto close_run = [&]() __attribute__((always_inline)) {
        if (best_j > 0) {
            double cn = 0.0, q = 0.0;
            for (std::size_t i = 0; i < N; ++i) cn += best_c[i] * best_c[i];
            cn = std::sqrt(cn);
            for (std::size_t i = 0; i < N; ++i) q += best_curv[i] * (best_c[i] / cn) * (best_c[i] / cn);
            const double F = threshold(lambda, d.weights[best_j - 1]);
            if (q > 0.0 && cn > 0.0) {
                const double size = 0.5 * (cn - F) / q;
                out.add.push_back(best_j);
                for (std::size_t i = 0; i < N; ++i) out.jump.push_back(size * best_c[i] / cn);
            }
        }
        best = -1.0;
        best_j = 0;
    };
    auto keep = [&](int m) __attribute__((always_inline)) {
        best_j = m;
        for (std::size_t i = 0; i < N; ++i) best_c[i] = c[i];
        marks.at_row(d, m, best_curv.data());
    };
    // A row's place in the runs of violators, from its c_j; l is its lane
    // in the block of cabs_block.
    auto visit = [&](int m, std::size_t k, int a, std::size_t l) __attribute__((always_inline)) {
        const bool active = m == a && k > 0;
        const double F = threshold(lambda, d.weights[m - 1]);
        bool violates = false;
        double excess = 0.0;
        if (!active && !std::isinf(F)) {
            double cn2 = 0.0;
            PLOVEN_UNROLL
            for (std::size_t i = 0; i < N; ++i) cn2 += c[i] * c[i];
            // Most positions are well inside their threshold: no root then.
            if (cn2 > F * F) {
                double an2 = 0.0;
                for (std::size_t i = 0; i < N; ++i) {
                    const double ai = lane_suffix(lane_total(cabs_total[i]), cabs_block[i], l);
                    an2 += ai * ai;
                }
                const double cn = std::sqrt(cn2);
                const double noise =
                    4.0 * eps * std::sqrt(static_cast<double>(M - m)) * std::sqrt(an2);
                if (cn - F > std::max(rho * F, noise)) {
                    violates = true;
                    excess = F > 0.0 ? (cn - F) / F : inf;
                }
            }
        }
        if (!violates) {
            if (best_j > 0) close_run();
            return;
        }
        // An unpenalised position (zero threshold, as everywhere at lambda
        // 0) joins whenever it violates: one per run would take a scan per
        // position.
        if (F == 0.0) {
            close_run();
            keep(m);
            close_run();
            return;
        }
        if (excess > best) {
            best = excess;
            keep(m);
        }
    };
    const double *Y = d.Y;
    const std::size_t stride = static_cast<std::size_t>(M);
    const std::size_t rows = static_cast<std::size_t>(M);
    row_lanes rss_lanes = {0.0, 0.0, 0.0, 0.0};
    // Blocks of four rows counted from row 0 (certificate/row_blocks.h), from
    // the last down; k is the segment of the block's last row.
    std::size_t k = s.count() - 1;
    for (std::size_t base = block_base(rows - 1) + row_lane_count; base > 0;) {
        base -= row_lane_count;
        const std::size_t n = block_rows(base, rows);
        while (static_cast<std::size_t>(s.boundary(k)) > base + n - 1) --k;
        const int a = s.boundary(k);
        const bool inside = static_cast<std::size_t>(a) <= base;
        // Each row's residual in its lane, with the bits of its row alone:
        // its own segment's levels where the block holds a segment's start.
        row_lanes rl;
        load_lanes(rl, d.x + base, n);
        PLOVEN_UNROLL
        for (std::size_t i = 0; i < N; ++i) {
            row_lanes y, th;
            load_lanes(y, Y + stride * i + base, n);
            if (inside) {
                const double v = s.level[k * N + i];
                th = row_lanes{v, v, v, v};
            } else {
                th = row_lanes{0.0, 0.0, 0.0, 0.0};
                std::size_t kk = k;
                for (std::size_t l = n; l-- > 0;) {
                    while (static_cast<std::size_t>(s.boundary(kk)) > base + l) --kk;
                    th[l] = s.level[kk * N + i];
                }
            }
            rl -= y * th;
        }
        if (n < row_lane_count) clear_lanes_from(rl, n);
        rss_lanes += rl * rl;
        PLOVEN_UNROLL
        for (std::size_t i = 0; i < N; ++i) {
            row_lanes y;
            load_lanes(y, Y + stride * i + base, n);
            const row_lanes p = y * rl;
            row_lanes q = p;
            absolute_lanes(q);
            cabs_block[i] = q;
            block_running(c_rows[i], c[i], p);
        }
        // A whole block inside one segment above row 0: the threshold test
        // of the four rows side by side; only a block with a row past its
        // threshold visits its rows. Any other block visits each row with
        // its own segment.
        if (inside && n == row_lane_count && base > 0) {
            row_lanes cn2 = {0.0, 0.0, 0.0, 0.0}, w;
            PLOVEN_UNROLL
            for (std::size_t i = 0; i < N; ++i) cn2 += c_rows[i] * c_rows[i];
            load_lanes(w, d.weights + base - 1, row_lane_count);
            // An infinite weight gives Inf, or NaN at lambda 0, and
            // neither is below cn2: such a row never violates.
            const row_lanes F = lambda * w;
            const row_lane_bits over = cn2 > F * F;
            if (!any_lane(over)) {
                if (best_j > 0) close_run();
            } else {
                for (std::size_t l = row_lane_count; l-- > 0;) {
                    for (std::size_t i = 0; i < N; ++i) c[i] = c_rows[i][l];
                    visit(static_cast<int>(base + l), k, a, l);
                }
            }
        } else {
            std::size_t kk = k;
            for (std::size_t l = n; l-- > 0;) {
                const std::size_t m = base + l;
                if (m == 0) break;
                while (static_cast<std::size_t>(s.boundary(kk)) > m) --kk;
                for (std::size_t i = 0; i < N; ++i) c[i] = c_rows[i][l];
                visit(static_cast<int>(m), kk, s.boundary(kk), l);
            }
        }
        PLOVEN_UNROLL
        for (std::size_t i = 0; i < N; ++i) {
            c[i] = c_rows[i][0];
            cabs_total[i] += cabs_block[i];
        }
    }
    const double rss = lane_total(rss_lanes);
    close_run();
    // c_0 is Y'r at the levels; the certificate's residuals are those of
    // B's rows, whose betas (the jumps re-summed) differ from the levels in
    // the last bits. Y'r there is c_0 - sum_k G_k (beta_k - level_k), G_k
    // the segment's Y'Y: the correction is a rounding error times the data,
    // so its own rounding is far below that of c_0.
    out.betas.resize(s.count() * N);
    resummed_levels(s.level.data(), s.pos.size(), N, out.betas.data());
    // Element by element: an address of c taken anywhere would keep it in
    // memory, and every row would wait for its store.
    out.yr.resize(N);
    for (std::size_t i = 0; i < N; ++i) out.yr[i] = c[i];
    for (std::size_t k = 0; k < s.count(); ++k) {
        const double *g = &s.gram[k * N * N];
        for (std::size_t t = 0; t < N; ++t) {
            const double delta = out.betas[k * N + t] - s.level[k * N + t];
            if (delta == 0.0) continue;
            for (std::size_t i = 0; i < N; ++i) out.yr[i] -= g[i + N * t] * delta;
        }
    }
    double penalty = 0.0;
    for (std::size_t j = 1; j < s.count(); ++j) {
        double n2 = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            const double dk = s.level[j * N + i] - s.level[(j - 1) * N + i];
            n2 += dk * dk;
        }
        const double F = threshold(lambda, d.weights[s.pos[j - 1] - 1]);
        if (F > 0.0) penalty += F * std::sqrt(n2);
    }
    out.objective = 0.5 * rss + penalty;
}

// The same pass for any x86-64 and, where the processor has them, with
// 256-bit registers. Neither contracts a product into an add and each keeps
// every operation of the scalar order, so both give the same bits.
template <int NT>
void scan_narrow(const data &d, const segments &s, double lambda, double rho,
                 const curvature_marks &marks, scan_result &out) {
    scan_fixed<NT>(d, s, lambda, rho, marks, out);
}

#if defined(__x86_64__) || defined(_M_X64)
#define PLOVEN_WIDE_PASSES 1
template <int NT>
__attribute__((target("avx2"))) void scan_wide(const data &d, const segments &s, double lambda,
                                               double rho, const curvature_marks &marks,
                                               scan_result &out) {
    scan_fixed<NT>(d, s, lambda, rho, marks, out);
}
#endif

template <int NT>
void scan_dispatch(const data &d, const segments &s, double lambda, double rho,
                   const curvature_marks &marks, scan_result &out) {
#ifdef PLOVEN_WIDE_PASSES
    if (wide_passes()) {
        scan_wide<NT>(d, s, lambda, rho, marks, out);
        return;
    }
#endif
    scan_narrow<NT>(d, s, lambda, rho, marks, out);
}

void scan(const data &d, const segments &s, double lambda, double rho,
          const curvature_marks &marks, scan_result &out) {
    switch (d.N) {
    case 1: scan_dispatch<1>(d, s, lambda, rho, marks, out); return;
    case 2: scan_dispatch<2>(d, s, lambda, rho, marks, out); return;
    case 3: scan_dispatch<3>(d, s, lambda, rho, marks, out); return;
    case 4: scan_dispatch<4>(d, s, lambda, rho, marks, out); return;
    case 5: scan_dispatch<5>(d, s, lambda, rho, marks, out); return;
    case 6: scan_dispatch<6>(d, s, lambda, rho, marks, out); return;
    default: scan_dispatch<0>(d, s, lambda, rho, marks, out); return;
    }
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

// What depends on the data alone, computed once per path: J at B = 0
// (twice) and the certificate's data-dependent parts.
struct path_basis {
    certificate_basis certificate;
    curvature_marks curvature;
    double sum_x2 = 0.0;
    double largest_weight = 0.0;
};

void prepare_path(const data &d, path_basis &basis) {
    if (!prepare_certificate(d.x, d.Y, d.M, d.N, &basis.certificate)) throw std::bad_alloc();
    basis.sum_x2 = 0.0;
    for (int m = 0; m < d.M; ++m) basis.sum_x2 += d.x[m] * d.x[m];
    basis.largest_weight = largest_finite_weight(d.weights, d.M);
    basis.curvature.prepare(d);
}

// Runs Newton steps and scans on s until certified, stopped or out of
// budget; the certificate is taken from the working set itself.
// What a certificate says of the fit, into info; true when it ends the
// fit: certified, not finite, or not certified after the rounds allowed.
bool certificate_ends_fit(const certificate &cert, double tol, double sum_x2, int rounds,
                          bool budget, fit_info &info) {
    info.changes = cert.changes;
    info.objective = cert.objective;
    info.gap = cert.gap;
    info.relative_gap = cert.relative_gap;
    info.kkt = cert.kkt;
    // Data whose squares overflow give an infinite objective and gap (and a
    // NaN KKT violation), and Inf <= Inf would pass the tests below: such a
    // fit is never certified.
    if (!std::isfinite(cert.objective) || !std::isfinite(cert.gap) ||
        !std::isfinite(cert.kkt)) {
        info.status = fit_status::non_finite;
        return true;
    }
    // An objective at the rounding level of the data (an exact fit, as at
    // lambda 0) has no meaningful relative gap; its absolute gap is then
    // compared with that rounding level.
    if (cert.relative_gap <= tol || cert.gap <= 4.0 * eps * 0.5 * sum_x2) {
        info.status = fit_status::certified;
        return true;
    }
    // Not yet: the caller tightens the Newton test and the scan, a few
    // times. A gap that is the whole objective once more, after a tightened
    // round, says that the certificate cannot use its dual point on these
    // data (see certify.h), and more rounds would only spend the budget.
    const bool hopeless = rounds >= 1 && !(cert.gap < cert.objective);
    if (rounds >= 4 || !budget || hopeless) {
        info.status = fit_status::not_certified;
        return true;
    }
    return false;
}

fit_info ended(fit_info info, fit_status status, std::chrono::steady_clock::time_point start) {
    info.status = status;
    info.seconds = seconds_since(start);
    return info;
}

// One fit at lambda, whatever the model (the plain one below, or the one
// with fixed columns): Newton on the working set, a scan, jumps added
// while the scan asks for them, then a certificate, in rounds that tighten
// the tests until it certifies or the budget ends. The model gives the
// Newton step, the data the scan reads, the adding of jumps, what runs
// before the certificate, and the certificate.
template <class Model>
fit_info fit_rounds(segments &s, double lambda, const fit_options &options, double sum_x2,
                    Model &model) {
    const auto start = std::chrono::steady_clock::now();
    fit_info info;
    info.lambda = lambda;
    newton_workspace w;
    scan_result found;
    double rho = 1e-2 * options.tol;
    // The gap bound follows the KKT violation, which follows the square root
    // of the Newton decrement: the test is on the square of the tolerance.
    double decrement_rel = 1e-2 * options.tol * options.tol;
    // J at B = 0 bounds the objective of every start worth keeping; it
    // scales the Newton test until the first scan gives the objective.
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
            if (options.stop()) return ended(info, fit_status::stopped, start);
            if (info.newton_steps >= options.max_newton) break;
            const double floor = std::max(decrement_rel * std::fabs(objective),
                                          1e-30 * sum_x2);
            double decrement = 0.0;
            const std::size_t jumps = s.pos.size();
            const step_result r =
                model.step(s, lambda, floor, w, &decrement, &info.singular_row, false);
            if (r == step_result::singular) return ended(info, fit_status::singular, start);
            if (r != step_result::progress) break;
            ++info.newton_steps;
            if (s.pos.size() == jumps) ++steps;
            const bool tiny = decrement <= 1e-12 * std::fabs(objective);
            stagnant = tiny && decrement > 0.5 * previous ? stagnant + 1 : 0;
            previous = decrement;
        }
        if (options.stop()) return ended(info, fit_status::stopped, start);
        scan(model.scan_data(), s, lambda, rho, model.basis.curvature, found);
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
            model.add(s, found);
            continue;
        }
        if constexpr (Model::refines) {
            model.prepare_refinement(s);
            // Refinement: steps whose gradient comes from the data (one pass
            // each), one more for each certificate that fell short.
            for (int refine = 0; refine <= rounds; ++refine) {
                if (options.stop()) return ended(info, fit_status::stopped, start);
                double decrement = 0.0;
                const step_result r =
                    model.step(s, lambda, 0.0, w, &decrement, &info.singular_row, true);
                if (r == step_result::singular) return ended(info, fit_status::singular, start);
                if (r != step_result::progress) break;
                ++info.newton_steps;
            }
        }
        certificate cert;
        if (!model.certify(s, lambda, found, &cert)) throw std::bad_alloc();
        ++info.certificates;
        info.certificate_passes += Model::certificate_passes;
        if (certificate_ends_fit(cert, options.tol, sum_x2, rounds, budget, info)) break;
        if (rounds == 0) first_check_scans = info.scans;
        ++rounds;
        rho *= 1e-2;
        decrement_rel *= 1e-4;
        if (!found.add.empty()) model.add(s, found);
    }
    info.seconds = seconds_since(start);
    return info;
}

// The plain model: the scans read the data, and the certificate takes the
// sums of the scan that formed the residuals of this working set, so that
// it reads the data once.
struct plain_model {
    static constexpr bool refines = false;
    static constexpr int certificate_passes = 1;
    const data &d;
    const path_basis &basis;
    step_result step(segments &s, double lambda, double floor, newton_workspace &w,
                     double *decrement, int *singular_row, bool) {
        return newton_step(s, lambda, d.weights, floor, w, decrement, singular_row);
    }
    const data &scan_data() const { return d; }
    void add(segments &s, const scan_result &found) { add_jumps(d, s, found); }
    void prepare_refinement(segments &) {}
    bool certify(const segments &s, double lambda, const scan_result &found,
                 certificate *cert) const {
        return certify_levels(d.x, d.Y, d.M, d.N, lambda, d.weights, s.pos.data(),
                              s.pos.size(), s.level.data(), basis.certificate,
                              basis.largest_weight, found.yr.data(), cert);
    }
};

fit_info fit_working_set(const data &d, segments &s, double lambda,
                         const fit_options &options, const path_basis &basis) {
    plain_model model{d, basis};
    return fit_rounds(s, lambda, options, basis.sum_x2, model);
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

}  // namespace

bool lambda_max(const double *x, const double *Y, int M, int N,
                const double *weights, double *value) {
    *value = 0.0;
    if (M < 2 || N < 1) return true;
    std::vector<double> norms;
    try {
        norms.resize(M);
    } catch (const std::exception &) {  // bad_alloc, or a length beyond any allocation
        return false;
    }
    bool exact = false;
    if (!free_fit_correlations(x, Y, M, N, weights, norms.data(), &exact)) return false;
    // An exact fit leaves correlations of rounding noise, whose ratios
    // would start a path of fits to noise.
    if (exact) return true;
    double best = 0.0;
    for (int j = 1; j < M; ++j) {
        const double w = weights[j - 1];
        if (w > 0.0 && std::isfinite(w)) best = std::max(best, norms[j] / w);
    }
    *value = best;
    return true;
}

std::vector<double> lambda_grid(double lambda_hi, int count, double ratio) {
    std::vector<double> grid(count > 0 ? count : 0, 0.0);
    if (!(lambda_hi > 0.0)) return grid;
    for (int l = 0; l < count; ++l) {
        const double f = count > 1 ? static_cast<double>(l) / (count - 1) : 0.0;
        grid[l] = l == 0 ? lambda_hi : lambda_hi * std::pow(ratio, f);
    }
    return grid;
}

fit_info exact_fit(const double *x, const double *Y, int M, int N,
                   double lambda, const double *weights, const double *warm,
                   const fit_options &options, double *B) {
    const data d{x, Y, M, N, weights};
    if (M <= 0 || N <= 0) return empty_fit(d, lambda, B);
    try {
        path_basis basis;
        prepare_path(d, basis);
        segments s;
        start_from(d, warm, s);
        if (!(lambda >= 0.0)) {
            fit_info info;
            info.lambda = lambda;
            info.status = fit_status::not_certified;
            write_rows(s, B);
            return info;
        }
        const fit_info info = fit_working_set(d, s, lambda, options, basis);
        if (info.status == fit_status::certified || info.status == fit_status::not_certified ||
            info.status == fit_status::non_finite)
            write_rows(s, B);
        return info;
    } catch (const std::exception &) {  // bad_alloc, or a length beyond any allocation
        fit_info info;
        info.lambda = lambda;
        info.status = fit_status::out_of_memory;
        return info;
    }
}

void expand_rows(const path_rows &rows, std::size_t l, double *B) {
    const int M = rows.M, N = rows.N;
    std::fill(B, B + static_cast<std::size_t>(M) * N, 0.0);
    if (M == 0) return;
    for (int i = 0; i < N; ++i) B[at(0, i, M)] = rows.start[l * N + i];
    for (std::size_t e = rows.offset[l]; e < rows.offset[l + 1]; ++e)
        for (int i = 0; i < N; ++i) B[at(rows.position[e], i, M)] = rows.jump[e * N + i];
}

// The fit at lambda into the path's rows; false when it ends the path (held
// in rows->failed), and overall not_certified once a fit is. s: the working
// set it left, or null for an empty problem (a start of zeros).
bool record_fit(path_rows *rows, const fit_info &info, double lambda, const segments *s, int N,
                fit_status &overall) {
    switch (info.status) {
    case fit_status::stopped:
    case fit_status::out_of_memory:
    case fit_status::singular:
    case fit_status::non_finite:
        rows->failed = info;
        return false;
    case fit_status::not_certified:
        overall = fit_status::not_certified;
        break;
    case fit_status::certified:
        break;
    }
    rows->lambdas.push_back(lambda);
    if (s) {
        rows->start.insert(rows->start.end(), s->level.begin(), s->level.begin() + N);
        for (std::size_t k = 1; k < s->count(); ++k) {
            rows->position.push_back(s->pos[k - 1]);
            for (int i = 0; i < N; ++i)
                rows->jump.push_back(s->level[k * N + i] - s->level[(k - 1) * N + i]);
        }
    } else {
        rows->start.insert(rows->start.end(), static_cast<std::size_t>(N > 0 ? N : 0), 0.0);
    }
    rows->offset.push_back(rows->position.size());
    rows->info.push_back(info);
    return true;
}

fit_status exact_path(const double *x, const double *Y, int M, int N,
                      const double *weights, const double *lambdas, int count,
                      const fit_options &options, const path_progress &progress,
                      path_rows *rows) {
    const data d{x, Y, M, N, weights};
    *rows = path_rows();
    rows->M = M;
    rows->N = N;
    rows->offset.push_back(0);
    fit_status overall = fit_status::certified;
    try {
        path_basis basis;
        segments s;
        if (M > 0 && N > 0) {
            prepare_path(d, basis);
            start_from(d, nullptr, s);
        }
        for (int l = 0; l < count; ++l) {
            const double lambda = lambdas[l];
            fit_info info;
            if (M <= 0 || N <= 0) {
                info = empty_fit(d, lambda, nullptr);
            } else if (!(lambda >= 0.0)) {
                info.lambda = lambda;
                info.status = fit_status::not_certified;
            } else {
                info = fit_working_set(d, s, lambda, options, basis);
            }
            if (!record_fit(rows, info, lambda, M > 0 && N > 0 ? &s : nullptr, N, overall))
                return info.status;
            if (progress.step) progress.step(progress.context, l, count, info);
        }
    } catch (const std::exception &) {  // bad_alloc, or a length beyond any allocation
        return fit_status::out_of_memory;
    }
    return overall;
}

// --- fixed columns ----------------------------------------------------------
//
// With p columns Z whose coefficients gamma are the same on every row, the
// problem at a fixed gamma is the plain one on the response x - Z gamma: the
// scans run on that response unchanged. The Newton steps move the levels and
// gamma together: the Hessian is the block-tridiagonal one of the levels
// bordered by W_k = Y_k'Z_k per segment and Z'Z, solved by its Schur
// complement (the factors of the levels' block as before, then p x p).
// Nothing here is reached with p = 0, which is the plain solver.

namespace {

struct fixed_state {
    const double *Z = nullptr;
    int p = 0;
    std::vector<double> gamma;
    std::vector<double> zz, zx;   // Z'Z (p x p) and Z'x, once per data set
    std::vector<double> cross;    // W_k, N x p per segment, column-major
    std::vector<double> partial;  // x - Z gamma
};

// Everything a fixed-column fit needs from the data alone, once per path.
struct fixed_basis {
    certificate_basis joint;  // of [Y Z] (prepare_certificate_joint)
    curvature_marks curvature;
    double sum_x2 = 0.0;
    double largest_weight = 0.0;
    bool collinear = false;
};

void prepare_fixed(const data &d, fixed_state &f, fixed_basis &basis) {
    const int M = d.M, p = f.p;
    if (!prepare_certificate_joint(d.x, d.Y, f.Z, M, d.N, p, &basis.joint, &basis.collinear))
        throw std::bad_alloc();
    basis.sum_x2 = 0.0;
    for (int m = 0; m < M; ++m) basis.sum_x2 += d.x[m] * d.x[m];
    basis.largest_weight = largest_finite_weight(d.weights, M);
    basis.curvature.prepare(d);
    f.zz.assign(static_cast<std::size_t>(p) * p, 0.0);
    f.zx.assign(p, 0.0);
    // Z'Z sits in the joint Gram matrix below Y's block.
    const std::size_t aug = static_cast<std::size_t>(d.N) + p;
    for (int q = 0; q < p; ++q) {
        for (int t = 0; t < p; ++t)
            f.zz[q + static_cast<std::size_t>(p) * t] = basis.joint.gram[(d.N + q) + aug * (d.N + t)];
        double s = 0.0;
        for (int m = 0; m < M; ++m) s += f.Z[at(m, q, M)] * d.x[m];
        f.zx[q] = s;
    }
}

// Cholesky of the p x p symmetric A plus the smallest ridge that factors it
// (as the levels' Hessian gets one); false when none up to 1e6 times its
// largest diagonal entry does.
bool factor_small(const std::vector<double> &A, int p, std::vector<double> &L) {
    double largest = 0.0;
    for (int i = 0; i < p; ++i) largest = std::max(largest, std::fabs(A[i + p * i]));
    if (largest == 0.0 || !std::isfinite(largest)) largest = 1.0;
    double mu = 0.0;
    for (int ridge = 0; ridge < 11; ++ridge) {
        L = A;
        for (int j = 0; j < p; ++j) L[j + p * j] += mu;
        if (cholesky_factor(L.data(), static_cast<std::size_t>(p), 1e-11)) return true;
        mu = ridge == 0 ? 1e-12 * largest : mu * 100.0;
    }
    return false;
}

// Solves L L' v = b in place.
void solve_small(const std::vector<double> &L, int p, double *b) {
    for (int i = 0; i < p; ++i) {
        double v = b[i];
        for (int t = 0; t < i; ++t) v -= L[i + p * t] * b[t];
        b[i] = v / L[i + p * i];
    }
    for (int i = p; i-- > 0;) {
        double v = b[i];
        for (int t = i + 1; t < p; ++t) v -= L[t + p * i] * b[t];
        b[i] = v / L[i + p * i];
    }
}

void update_partial(const data &d, fixed_state &f) {
    const int M = d.M;
    f.partial.resize(M);
    for (int m = 0; m < M; ++m) {
        double v = d.x[m];
        for (int q = 0; q < f.p; ++q) v -= f.Z[at(m, q, M)] * f.gamma[q];
        f.partial[m] = v;
    }
}

void segment_cross(const data &d, const fixed_state &f, int a, int e, double *W) {
    const int N = d.N;
    for (int q = 0; q < f.p; ++q) {
        const double *zq = f.Z + at(0, q, d.M);
        for (int i = 0; i < N; ++i) {
            const double *yi = d.Y + at(0, i, d.M);
            double s = 0.0;
            for (int m = a; m < e; ++m) s += yi[m] * zq[m];
            W[i + static_cast<std::size_t>(N) * q] = s;
        }
    }
}

// W for the segments of s after its positions were prev_pos: a segment that
// is a union of old segments sums theirs, any other is summed from the data.
void restate_cross(const data &d, const std::vector<int> &prev_pos, const segments &s,
                   fixed_state &f) {
    const std::size_t block = static_cast<std::size_t>(d.N) * f.p;
    const std::size_t prev_count = prev_pos.size() + 1;
    auto prev_boundary = [&](std::size_t k) {
        return k == 0 ? 0 : k > prev_pos.size() ? d.M : prev_pos[k - 1];
    };
    std::vector<double> next(s.count() * block, 0.0);
    std::size_t p = 0;
    for (std::size_t k = 0; k < s.count(); ++k) {
        const int a = s.boundary(k), e = s.boundary(k + 1);
        while (p <= prev_count && prev_boundary(p) < a) ++p;
        std::size_t q = p;
        while (q <= prev_count && prev_boundary(q) < e) ++q;
        double *W = &next[k * block];
        if (p <= prev_count && q <= prev_count && prev_boundary(p) == a && prev_boundary(q) == e) {
            for (std::size_t t = p; t < q; ++t)
                for (std::size_t i = 0; i < block; ++i) W[i] += f.cross[t * block + i];
        } else {
            segment_cross(d, f, a, e, W);
        }
    }
    f.cross = std::move(next);
}

// Y_k'(x - Z gamma) from the data, before each certificate: the steps'
// updates of it by W_k times gamma's moves add their rounding, along a
// whole path, which would pass the certificate's rounding level of c_j at a
// position of zero threshold.
void refresh_rhs(const data &partial, segments &s) {
    const int N = s.N;
    for (std::size_t k = 0; k < s.count(); ++k) {
        const int a = s.boundary(k), e = s.boundary(k + 1);
        for (int i = 0; i < N; ++i) {
            const double *yi = partial.Y + at(0, i, partial.M);
            double v = 0.0;
            for (int m = a; m < e; ++m) v += yi[m] * partial.x[m];
            s.rhs[k * N + i] = v;
        }
    }
}

// The smooth gradient in gamma: Z'Z gamma - Z'x + sum_k W_k' level_k.
void gamma_gradient(const segments &s, const fixed_state &f, std::vector<double> &g) {
    const int N = s.N, p = f.p;
    const std::size_t block = static_cast<std::size_t>(N) * p;
    g.assign(p, 0.0);
    for (int q = 0; q < p; ++q) {
        double v = 0.0;
        for (int t = 0; t < p; ++t) v += f.zz[q + static_cast<std::size_t>(p) * t] * f.gamma[t];
        v -= f.zx[q];
        for (std::size_t k = 0; k < s.count(); ++k)
            for (int i = 0; i < N; ++i)
                v += f.cross[k * block + i + static_cast<std::size_t>(N) * q] * s.level[k * N + i];
        g[q] = v;
    }
}

// The smooth gradient from the residuals themselves, per segment
// -sum y_m r_m and for gamma -Z'r: the one from the statistics cancels
// terms the size of Z'x and Y_k'x, and its rounding is then larger than the
// certificate's rounding level of Z'r. Where the fixed columns are nearly
// in the span of Y's segments (many short ones), the dual point's
// projection multiplies that error by the inverse of a small Schur
// complement.
void data_gradient(const data &d, const segments &s, const fixed_state &f,
                   std::vector<double> &smooth, std::vector<double> &g_gamma) {
    const int N = s.N, p = f.p, M = d.M;
    smooth.assign(s.count() * N, 0.0);
    g_gamma.assign(p, 0.0);
    std::vector<const double *> y(N), z(p);
    for (int i = 0; i < N; ++i) y[i] = d.Y + at(0, i, M);
    for (int q = 0; q < p; ++q) z[q] = f.Z + at(0, q, M);
    for (std::size_t k = 0; k < s.count(); ++k) {
        const double *th = s.level_of(k);
        double *g = &smooth[k * N];
        for (int m = s.boundary(k), e = s.boundary(k + 1); m < e; ++m) {
            double r = d.x[m];
            for (int q = 0; q < p; ++q) r -= z[q][m] * f.gamma[q];
            for (int i = 0; i < N; ++i) r -= y[i][m] * th[i];
            for (int i = 0; i < N; ++i) g[i] -= y[i][m] * r;
            for (int q = 0; q < p; ++q) g_gamma[q] -= z[q][m] * r;
        }
    }
}

// newton_step with gamma among the unknowns: the same ridge, cap at a jump
// that passes zero, line search and drops; w.step holds the levels' part.
step_result newton_step_fixed(const data &d, segments &s, fixed_state &f, double lambda,
                              const double *weights, double decrement_floor,
                              newton_workspace &w, double *decrement_out, int *singular_row,
                              bool from_data = false) {
    const int N = s.N, p = f.p;
    const std::size_t nn = static_cast<std::size_t>(N) * N;
    const std::size_t K = s.count();
    const std::size_t KN = K * N;
    const std::size_t block = static_cast<std::size_t>(N) * p;
    jump_geometry(s, lambda, weights, w);
    gradient(s, w);
    std::vector<double> g_gamma;
    if (from_data) {
        std::vector<double> smooth;
        data_gradient(d, s, f, smooth, g_gamma);
        for (std::size_t i = 0; i < smooth.size(); ++i) {
            w.grad[i] += smooth[i] - w.smooth_grad[i];
            w.smooth_grad[i] = smooth[i];
        }
    } else {
        gamma_gradient(s, f, g_gamma);
    }
    if (!factor_with_ridge(s, w, singular_row)) return step_result::singular;
    // H^-1 of the levels' gradient and of each border column W_q.
    const std::vector<double> g_levels = w.grad;
    solve_factored(s, w);
    std::vector<double> a(KN), V(KN * p);
    for (std::size_t i = 0; i < KN; ++i) a[i] = -w.step[i];
    for (int q = 0; q < p; ++q) {
        for (std::size_t k = 0; k < K; ++k)
            for (int i = 0; i < N; ++i)
                w.grad[k * N + i] = f.cross[k * block + i + static_cast<std::size_t>(N) * q];
        solve_factored(s, w);
        for (std::size_t i = 0; i < KN; ++i) V[q * KN + i] = -w.step[i];
    }
    w.grad = g_levels;
    // The Schur complement Z'Z - W'H^-1 W and gamma's step.
    std::vector<double> S(static_cast<std::size_t>(p) * p), L, dgamma(p);
    for (int q = 0; q < p; ++q) {
        for (int t = 0; t <= q; ++t) {
            double v = 0.0;
            for (std::size_t k = 0; k < K; ++k)
                for (int i = 0; i < N; ++i)
                    v += f.cross[k * block + i + static_cast<std::size_t>(N) * q] * V[t * KN + k * N + i];
            const double e = f.zz[q + static_cast<std::size_t>(p) * t] - v;
            S[q + static_cast<std::size_t>(p) * t] = e;
            S[t + static_cast<std::size_t>(p) * q] = e;
        }
        double v = -g_gamma[q];
        for (std::size_t k = 0; k < K; ++k)
            for (int i = 0; i < N; ++i)
                v += f.cross[k * block + i + static_cast<std::size_t>(N) * q] * a[k * N + i];
        dgamma[q] = v;
    }
    if (!factor_small(S, p, L)) {
        *singular_row = -1;
        return step_result::singular;
    }
    solve_small(L, p, dgamma.data());
    for (std::size_t i = 0; i < KN; ++i) {
        double v = -a[i];
        for (int q = 0; q < p; ++q) v -= V[q * KN + i] * dgamma[q];
        w.step[i] = v;
    }

    double slope = 0.0, quadratic = 0.0, linear = 0.0;
    for (std::size_t k = 0; k < K; ++k) {
        const double *g = &s.gram[k * nn];
        const double *st = &w.step[k * N];
        for (int i = 0; i < N; ++i) {
            slope += w.grad[k * N + i] * st[i];
            linear += w.smooth_grad[k * N + i] * st[i];
            double v = 0.0;
            for (int t = 0; t < N; ++t) v += g[i + N * t] * st[t];
            for (int q = 0; q < p; ++q)
                v += 2.0 * f.cross[k * block + i + static_cast<std::size_t>(N) * q] * dgamma[q];
            quadratic += st[i] * v;
        }
    }
    for (int q = 0; q < p; ++q) {
        slope += g_gamma[q] * dgamma[q];
        linear += g_gamma[q] * dgamma[q];
        double v = 0.0;
        for (int t = 0; t < p; ++t) v += f.zz[q + static_cast<std::size_t>(p) * t] * dgamma[t];
        quadratic += dgamma[q] * v;
    }
    const double decrement = -slope;
    *decrement_out = decrement;
    if (!(decrement > decrement_floor)) return step_result::converged;

    std::size_t blocking = 0;
    const double t_max = step_cap(s, w, &blocking);
    double t = t_max;
    if (!line_search(s, w, linear, quadratic, slope, &t)) return step_result::stalled;
    for (std::size_t i = 0; i < KN; ++i) s.level[i] += t * w.step[i];
    // The segments' Y_k'(x - Z gamma) follow gamma.
    for (int q = 0; q < p; ++q) {
        const double move = t * dgamma[q];
        f.gamma[q] += move;
        for (std::size_t k = 0; k < K; ++k)
            for (int i = 0; i < N; ++i)
                s.rhs[k * N + i] -= f.cross[k * block + i + static_cast<std::size_t>(N) * q] * move;
    }
    const std::vector<int> before = s.pos;
    if (blocking > 0 && t == t_max) drop_if_no_worse(s, blocking, lambda, weights);
    drop_zero_jumps(s, lambda, weights);
    if (s.pos.size() != before.size()) restate_cross(d, before, s, f);  // merges: no data read
    return step_result::progress;
}

// fit_working_set with gamma: the same budget, tests and rounds; the scans
// run on x - Z gamma, steps whose gradient comes from the data refine the
// fit before each certificate, and the certificate is the joint one (two
// passes).
struct fixed_model {
    static constexpr bool refines = true;
    static constexpr int certificate_passes = 2;
    const data &d;
    fixed_state &f;
    const fixed_basis &basis;
    data partial{nullptr, nullptr, 0, 0, nullptr};
    step_result step(segments &s, double lambda, double floor, newton_workspace &w,
                     double *decrement, int *singular_row, bool refining) {
        return newton_step_fixed(d, s, f, lambda, d.weights, floor, w, decrement, singular_row,
                                 refining);
    }
    const data &scan_data() {
        update_partial(d, f);
        partial = data{f.partial.data(), d.Y, d.M, d.N, d.weights};
        return partial;
    }
    void add(segments &s, const scan_result &found) {
        const std::vector<int> before = s.pos;
        add_jumps(partial, s, found);
        restate_cross(d, before, s, f);
    }
    void prepare_refinement(segments &s) { refresh_rhs(partial, s); }
    bool certify(const segments &s, double lambda, const scan_result &,
                 certificate *cert) const {
        return certify_levels_joint(d.x, d.Y, f.Z, d.M, d.N, f.p, lambda, d.weights,
                                    s.pos.data(), s.pos.size(), s.level.data(), f.gamma.data(),
                                    basis.joint, basis.largest_weight, cert);
    }
};

fit_info fit_working_set_fixed(const data &d, segments &s, fixed_state &f, double lambda,
                               const fit_options &options, const fixed_basis &basis) {
    fixed_model model{d, f, basis};
    return fit_rounds(s, lambda, options, basis.sum_x2, model);
}

// gamma from warm_fixed, or the least-squares fit of what the warm start's
// B leaves of x; then the working set of the warm start on x - Z gamma.
void start_fixed(const data &d, const double *warm, const double *warm_fixed, segments &s,
                 fixed_state &f) {
    const int M = d.M, N = d.N, p = f.p;
    f.gamma.assign(p, 0.0);
    if (warm_fixed) {
        std::copy(warm_fixed, warm_fixed + p, f.gamma.begin());
    } else {
        std::vector<double> beta(N, 0.0), rhs(p, 0.0), L;
        for (int m = 0; m < M; ++m) {
            double v = d.x[m];
            for (int i = 0; i < N; ++i) {
                if (warm) beta[i] += warm[at(m, i, M)];
                v -= d.Y[at(m, i, M)] * beta[i];
            }
            for (int q = 0; q < p; ++q) rhs[q] += f.Z[at(m, q, M)] * v;
        }
        if (factor_small(f.zz, p, L)) {
            solve_small(L, p, rhs.data());
            f.gamma = rhs;
        }
    }
    update_partial(d, f);
    const data partial{f.partial.data(), d.Y, M, N, d.weights};
    start_from(partial, warm, s);
    f.cross.assign(s.count() * static_cast<std::size_t>(N) * p, 0.0);
    for (std::size_t k = 0; k < s.count(); ++k)
        segment_cross(d, f, s.boundary(k), s.boundary(k + 1),
                      &f.cross[k * static_cast<std::size_t>(N) * p]);
}

fit_info collinear_fit(double lambda) {
    fit_info info;
    info.lambda = lambda;
    info.status = fit_status::singular;
    info.singular_row = -1;
    return info;
}

}  // namespace

fit_info exact_fit_fixed(const double *x, const double *Y, const double *Z, int M, int N,
                         int p, double lambda, const double *weights, const double *warm,
                         const double *warm_fixed, const fit_options &options, double *B,
                         double *fixed) {
    if (p <= 0 || M <= 0 || N <= 0)
        return exact_fit(x, Y, M, N, lambda, weights, warm, options, B);
    const data d{x, Y, M, N, weights};
    try {
        fixed_state f;
        f.Z = Z;
        f.p = p;
        fixed_basis basis;
        prepare_fixed(d, f, basis);
        if (basis.collinear) return collinear_fit(lambda);
        segments s;
        start_fixed(d, warm, warm_fixed, s, f);
        fit_info info;
        if (!(lambda >= 0.0)) {
            info.lambda = lambda;
            info.status = fit_status::not_certified;
        } else {
            info = fit_working_set_fixed(d, s, f, lambda, options, basis);
        }
        if (info.status == fit_status::certified || info.status == fit_status::not_certified ||
            info.status == fit_status::non_finite) {
            write_rows(s, B);
            std::copy(f.gamma.begin(), f.gamma.end(), fixed);
        }
        return info;
    } catch (const std::exception &) {  // bad_alloc, or a length beyond any allocation
        fit_info info;
        info.lambda = lambda;
        info.status = fit_status::out_of_memory;
        return info;
    }
}

fit_status exact_path_fixed(const double *x, const double *Y, const double *Z, int M,
                            int N, int p, const double *weights, const double *lambdas,
                            int count, const fit_options &options,
                            const path_progress &progress, path_rows *rows) {
    if (p <= 0 || M <= 0 || N <= 0)
        return exact_path(x, Y, M, N, weights, lambdas, count, options, progress, rows);
    const data d{x, Y, M, N, weights};
    *rows = path_rows();
    rows->M = M;
    rows->N = N;
    rows->p = p;
    rows->offset.push_back(0);
    fit_status overall = fit_status::certified;
    try {
        fixed_state f;
        f.Z = Z;
        f.p = p;
        fixed_basis basis;
        prepare_fixed(d, f, basis);
        if (basis.collinear) {
            rows->failed = collinear_fit(count > 0 ? lambdas[0] : 0.0);
            return fit_status::singular;
        }
        segments s;
        start_fixed(d, nullptr, nullptr, s, f);
        for (int l = 0; l < count; ++l) {
            const double lambda = lambdas[l];
            fit_info info;
            if (!(lambda >= 0.0)) {
                info.lambda = lambda;
                info.status = fit_status::not_certified;
            } else {
                info = fit_working_set_fixed(d, s, f, lambda, options, basis);
            }
            if (!record_fit(rows, info, lambda, &s, N, overall)) return info.status;
            rows->fixed.insert(rows->fixed.end(), f.gamma.begin(), f.gamma.end());
            if (progress.step) progress.step(progress.context, l, count, info);
        }
    } catch (const std::exception &) {  // bad_alloc, or a length beyond any allocation
        return fit_status::out_of_memory;
    }
    return overall;
}
