// SPDX-License-Identifier: BSD-3-Clause
// The inner loop of the sweep solver: the block objective, its solve and the
// line search, without allocation and without the work whose results never
// reach B.
//
// Promise: every value that reaches B goes through exactly the operations,
// in the same order, that the public gaussj, block_objective,
// bracket_minimum and brent apply to it; results are identical to the bit,
// and the fatal conditions are the same, with the same messages. What is
// left out: the inverse that gaussj builds in the columns already pivoted
// (never read by a one-column solve), the unscrambling of those columns, the
// heap blocks of every evaluation, and Brent's first evaluation, which
// repeats the bracket's middle one.
//
// Everything is a template over the block size: NT > 0 fixes it at compile
// time (small blocks, unrolled), NT = 0 takes it at run time. Plain loops,
// but for one maximum: each element's operations are independent of its
// neighbours', so a compiler that vectorises them cannot change a bit.
#ifndef PLOVEN_SOLVER_BLOCK_KERNELS_H
#define PLOVEN_SOLVER_BLOCK_KERNELS_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "kernels/bracket_minimum.h"
#include "kernels/vectors.h"
#include "solver/sweep_trace.h"

// One kernel has an SSE2 form, for x86-64 Linux builds only: the Windows
// module and every other platform use the scalar form, which gives the
// same bits (PLOVEN_SCALAR_KERNELS forces it, for the tests).
#if defined(__SSE2__) && !defined(_WIN32) && !defined(PLOVEN_SCALAR_KERNELS)
#include <emmintrin.h>
#define PLOVEN_SSE2_KERNELS 1
#else
#define PLOVEN_SSE2_KERNELS 0
#endif

namespace block_kernels {

// The constants of bracket_minimum and brent; the differential test holds
// the two copies together.
const double growth_ratio = 1.618034;
const double growth_limit = 100.0;
const int brent_iteration_limit = 100;
const double golden_fraction = 0.381966;
const double absolute_tolerance = 1e-10;
const double flat_value = 1000000.0;

// Scratch of one block size, owned by the caller for a whole fit.
struct scratch {
    double *w;      // n*n: the matrix being eliminated
    int *row_of;    // n: storage row of each row position (swaps move these)
    int *col_of;    // n: original index of each live column, ascending
    int *uses;      // n: 1 once a column has been pivoted on
};

// Gauss-Jordan elimination with full pivoting of w (n x n, row r at
// w + r*n) against the one column b, keeping only the columns not yet
// pivoted on. Those live columns are packed to the left of each row, in
// ascending original order, so the pivot search visits the candidates in
// the order gaussj does and ties go the same way; the eliminations run over
// contiguous live entries.
// row[l] = row[l] - pivot_row[l]*factor, l < count: two different rows.
inline void subtract_scaled(double *__restrict row, const double *__restrict pivot_row,
                            double factor, int count)
{
    for (int l = 0; l < count; ++l)
        row[l] = row[l] - pivot_row[l] * factor;
}

template <int NT>
inline void eliminate_fixed(double *w, double *b, int *row_of);
inline void solve_two(double a00, double a01, double a10, double a11, double *b);
inline void solve_three(const double *A, double *b);

template <int NT>
inline void eliminate(int n_run, double *b, const scratch &s)
{
    if (NT == 2) {
        solve_two(s.w[0], s.w[1], s.w[2], s.w[3], b);
        return;
    }
    if (NT == 3) {
        solve_three(s.w, b);
        return;
    }
    if (NT > 0) {
        eliminate_fixed<NT>(s.w, b, s.row_of);
        return;
    }
    const int n = NT > 0 ? NT : n_run;
    double *w = s.w;
    int *row_of = s.row_of, *col_of = s.col_of, *uses = s.uses;
    for (int r = 0; r < n; ++r) {
        row_of[r] = r;
        col_of[r] = r;
        uses[r] = 0;
    }
    int live = n;
    for (int i = 0; i < n; ++i) {
        double largest = 0.0;
        int prow = 0, ppos = 0;
        bool found = false;
        for (int j = 0; j < n; ++j) {
            if (uses[j] != 0)
                continue;
            const double *rw = w + static_cast<std::size_t>(row_of[j]) * n;
            for (int q = 0; q < live; ++q) {
                const double v = std::fabs(rw[q]);
                if (v >= largest) {
                    largest = v;
                    prow = j;
                    ppos = q;
                    found = true;
                }
            }
        }
        if (!found)
            fatal_error("gaussj: Singular Matrix");
        const int pcol = col_of[ppos];
        uses[pcol] = 1;
        if (prow != pcol) {
            std::swap(row_of[prow], row_of[pcol]);
            std::swap(b[prow], b[pcol]);
        }
        double *pr = w + static_cast<std::size_t>(row_of[pcol]) * n;
        if (pr[ppos] == 0.0)
            fatal_error("gaussj: Singular Matrix");
        const double inv_pivot = 1.0 / pr[ppos];
        for (int q = 0; q < live; ++q)
            if (q != ppos)
                pr[q] *= inv_pivot;
        b[pcol] *= inv_pivot;
        const double bp = b[pcol];
        for (int r = 0; r < n; ++r) {
            if (r == pcol)
                continue;
            double *rr = w + static_cast<std::size_t>(row_of[r]) * n;
            const double factor = rr[ppos];
            for (int q = 0; q < ppos; ++q)
                rr[q] = rr[q] - pr[q] * factor;
            for (int q = ppos + 1; q < live; ++q)
                rr[q - 1] = rr[q] - pr[q] * factor;
            b[r] = b[r] - bp * factor;
        }
        for (int q = ppos + 1; q < live; ++q) {
            pr[q - 1] = pr[q];
            col_of[q - 1] = col_of[q];
        }
        --live;
    }
}

// The same elimination for a block size fixed at compile time. Columns stay
// where they are and every row operation runs over all of them: the entries
// of columns already pivoted on are never read again (they are where gaussj
// builds its inverse), so whatever lands there changes nothing that reaches
// b, and the loops have no gaps.
// Largest |v| + weight[k] over a row (weights 0.0 or -inf, so the sums are
// exact and never -0.0; NaN never counts): a maximum of exact values, the
// same in any order, so the vector path and the scalar one agree to the
// bit.
template <int NT>
inline double row_largest_of(const double *row, const double *column_weight)
{
#if PLOVEN_SSE2_KERNELS
    // Lane by lane, maxpd(v, m) is v > m ? v : m, the scalar rule below;
    // clearing the sign bit is fabs.
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    __m128d m0 = _mm_set1_pd(-1.0), m1 = m0;
    int k = 0;
    for (; k + 4 <= NT; k += 4) {
        const __m128d v0 = _mm_add_pd(_mm_and_pd(_mm_loadu_pd(row + k), magnitude),
                                      _mm_loadu_pd(column_weight + k));
        const __m128d v1 = _mm_add_pd(_mm_and_pd(_mm_loadu_pd(row + k + 2), magnitude),
                                      _mm_loadu_pd(column_weight + k + 2));
        m0 = _mm_max_pd(v0, m0);
        m1 = _mm_max_pd(v1, m1);
    }
    for (; k + 2 <= NT; k += 2)
        m0 = _mm_max_pd(_mm_add_pd(_mm_and_pd(_mm_loadu_pd(row + k), magnitude),
                                   _mm_loadu_pd(column_weight + k)),
                        m0);
    m0 = _mm_max_pd(m1, m0);
    double lanes[2];
    _mm_storeu_pd(lanes, m0);
    double best = lanes[1] > lanes[0] ? lanes[1] : lanes[0];
    if (k < NT) {
        const double v = std::fabs(row[k]) + column_weight[k];
        best = v > best ? v : best;
    }
    return best;
#else
    double best[4] = {-1.0, -1.0, -1.0, -1.0};
    for (int k = 0; k < NT; ++k) {
        const double v = std::fabs(row[k]) + column_weight[k];
        best[k % 4] = v > best[k % 4] ? v : best[k % 4];
    }
    const double b01 = best[1] > best[0] ? best[1] : best[0];
    const double b23 = best[3] > best[2] ? best[3] : best[2];
    return b23 > b01 ? b23 : b01;
#endif
}

template <int NT>
inline void eliminate_fixed(double *w, double *b, int *row_of)
{
    bool used[NT];
    // 0.0 for a column still live, -inf once pivoted on: |v| + 0.0 is |v|,
    // and a pivoted column can never be the largest.
    double column_weight[NT];
    // Largest candidate magnitude of each physical row (-1: not searched).
    double row_largest[NT];
    const double excluded = -std::numeric_limits<double>::infinity();
    for (int r = 0; r < NT; ++r) {
        row_of[r] = r;
        used[r] = false;
        column_weight[r] = 0.0;
    }
    for (int r = 0; r < NT; ++r)
        row_largest[r] = row_largest_of<NT>(w + r * NT, column_weight);
    for (int i = 0; i < NT; ++i) {
        // gaussj keeps the last candidate of the largest magnitude (NaN
        // never passes its test). Without a running-maximum branch that no
        // predictor follows: the largest of the rows' largest (each found
        // as its row was last updated), then the last row that has it and
        // its last column.
        double largest = -1.0;
        for (int j = 0; j < NT; ++j)
            largest = row_largest[j] > largest ? row_largest[j] : largest;
        if (!(largest >= 0.0))
            fatal_error("gaussj: Singular Matrix");
        int prow = NT - 1;
        while (prow > 0 && row_largest[prow] != largest)
            --prow;
        int pcol = NT - 1;
        {
            const double *rw = w + row_of[prow] * NT;
            while (pcol > 0 && std::fabs(rw[pcol]) + column_weight[pcol] != largest)
                --pcol;
        }
        used[pcol] = true;
        column_weight[pcol] = excluded;
        if (prow != pcol) {
            std::swap(row_of[prow], row_of[pcol]);
            std::swap(b[prow], b[pcol]);
            std::swap(row_largest[prow], row_largest[pcol]);
        }
        row_largest[pcol] = -1.0;
        double *pr = w + row_of[pcol] * NT;
        if (pr[pcol] == 0.0)
            fatal_error("gaussj: Singular Matrix");
        const double inv_pivot = 1.0 / pr[pcol];
        for (int l = 0; l < NT; ++l)
            pr[l] *= inv_pivot;
        b[pcol] *= inv_pivot;
        const double bp = b[pcol];
        for (int r = 0; r < NT; ++r) {
            if (r == pcol)
                continue;
            double *rr = w + row_of[r] * NT;
            const double factor = rr[pcol];
            subtract_scaled(rr, pr, factor, NT);
            b[r] = b[r] - bp * factor;
            if (!used[r])
                row_largest[r] = row_largest_of<NT>(rr, column_weight);
        }
    }
}

// The last two steps of the elimination, with the matrix in registers:
// (a00 a01; a10 a11) and b are the rows and right-hand side values still
// to pivot on, in their physical order; each of the K carried rows (rows
// pivoted on before: e0, e1 their entries in the same two columns, be
// their right-hand side value) is eliminated along. (P, C) is the first
// pivot's row and column, O and Q the other row and column; after the swap
// the pivot row holds row P.
template <int K>
inline void last_two_steps(double a00, double a01, double a10, double a11,
                           double *b, double *e0, double *e1, double *be)
{
    const double v00 = std::fabs(a00), v01 = std::fabs(a01);
    const double v10 = std::fabs(a10), v11 = std::fabs(a11);
    double largest = 0.0;
    bool P = false, C = false, found = false;
    if (v00 >= largest) {
        largest = v00;
        found = true;
    }
    if (v01 >= largest) {
        largest = v01;
        P = false;
        C = true;
        found = true;
    }
    if (v10 >= largest) {
        largest = v10;
        P = true;
        C = false;
        found = true;
    }
    if (v11 >= largest) {
        P = true;
        C = true;
        found = true;
    }
    if (!found)
        fatal_error("gaussj: Singular Matrix");
    const double apc = P ? (C ? a11 : a10) : (C ? a01 : a00);
    const double apq = P ? (C ? a10 : a11) : (C ? a00 : a01);
    const double aoc = P ? (C ? a01 : a00) : (C ? a11 : a10);
    const double aoq = P ? (C ? a00 : a01) : (C ? a10 : a11);
    const double bp = P ? b[1] : b[0];
    const double bo = P ? b[0] : b[1];
    if (apc == 0.0)
        fatal_error("gaussj: Singular Matrix");
    const double inv_pivot = 1.0 / apc;
    const double prq = apq * inv_pivot;
    const double bc = bp * inv_pivot;
    const double rq = aoq - prq * aoc;
    const double bq = bo - bc * aoc;
    double eq[K > 0 ? K : 1], eb[K > 0 ? K : 1];
    for (int e = 0; e < K; ++e) {
        const double factor = C ? e1[e] : e0[e];
        eq[e] = (C ? e0[e] : e1[e]) - prq * factor;
        eb[e] = be[e] - bc * factor;
    }
    // The second search has the one candidate rq: none when it is NaN.
    if (!(std::fabs(rq) >= 0.0) || rq == 0.0)
        fatal_error("gaussj: Singular Matrix");
    const double inv_second = 1.0 / rq;
    const double bq2 = bq * inv_second;
    const double bc2 = bc - bq2 * prq;
    for (int e = 0; e < K; ++e)
        be[e] = eb[e] - bq2 * eq[e];
    b[C ? 1 : 0] = bc2;
    b[C ? 0 : 1] = bq2;
}

inline void solve_two(double a00, double a01, double a10, double a11, double *b)
{
    last_two_steps<0>(a00, a01, a10, a11, b, nullptr, nullptr, nullptr);
}

// Three by three: the first step for a pivot (P, C) known at compile time,
// so that the code after the search depends on it only through a branch
// (predicted: a line search keeps its pivots), then the last two steps.
template <int P, int C>
inline void three_after_first_pivot(const double *A, double *b)
{
    constexpr int Q1 = C == 0 ? 1 : 0;
    constexpr int Q2 = C == 2 ? 1 : 2;
    // Row of A that lands in physical row r after the swap of rows P and C.
    constexpr int R_C = P;
    constexpr int R_Q1 = Q1 == P ? C : Q1;
    constexpr int R_Q2 = Q2 == P ? C : Q2;
    const double pivot = A[R_C * 3 + C];
    if (pivot == 0.0)
        fatal_error("gaussj: Singular Matrix");
    const double inv_pivot = 1.0 / pivot;
    double e0 = A[R_C * 3 + Q1] * inv_pivot;
    double e1 = A[R_C * 3 + Q2] * inv_pivot;
    double be = b[R_C] * inv_pivot;
    const double f1 = A[R_Q1 * 3 + C], f2 = A[R_Q2 * 3 + C];
    double rest[2] = {b[R_Q1] - be * f1, b[R_Q2] - be * f2};
    last_two_steps<1>(A[R_Q1 * 3 + Q1] - e0 * f1, A[R_Q1 * 3 + Q2] - e1 * f1,
                      A[R_Q2 * 3 + Q1] - e0 * f2, A[R_Q2 * 3 + Q2] - e1 * f2,
                      rest, &e0, &e1, &be);
    b[C] = be;
    b[Q1] = rest[0];
    b[Q2] = rest[1];
}

// A: 3 x 3 row-major.
inline void solve_three(const double *A, double *b)
{
    double largest = 0.0;
    int pivot = -1;
    for (int i = 0; i < 9; ++i) {
        const double v = std::fabs(A[i]);
        if (v >= largest) {
            largest = v;
            pivot = i;
        }
    }
    switch (pivot) {
    case 0: three_after_first_pivot<0, 0>(A, b); break;
    case 1: three_after_first_pivot<0, 1>(A, b); break;
    case 2: three_after_first_pivot<0, 2>(A, b); break;
    case 3: three_after_first_pivot<1, 0>(A, b); break;
    case 4: three_after_first_pivot<1, 1>(A, b); break;
    case 5: three_after_first_pivot<1, 2>(A, b); break;
    case 6: three_after_first_pivot<2, 0>(A, b); break;
    case 7: three_after_first_pivot<2, 1>(A, b); break;
    case 8: three_after_first_pivot<2, 2>(A, b); break;
    default: fatal_error("gaussj: Singular Matrix");
    }
}

// sol = (a*H + (F*F)*0.5*I)^-1 * g, as block_objective forms and solves it.
template <int NT>
inline void solve_shifted(double a, const double *H, int n_run, double ridge,
                          const double *g, double *sol, const scratch &s)
{
    if (NT == 2) {
        sol[0] = g[0];
        sol[1] = g[1];
        solve_two(a * H[0] + ridge, a * H[1], a * H[2], a * H[3] + ridge, sol);
        return;
    }
    if (NT == 3) {
        const double A[9] = {a * H[0] + ridge, a * H[1], a * H[2],
                             a * H[3], a * H[4] + ridge, a * H[5],
                             a * H[6], a * H[7], a * H[8] + ridge};
        sol[0] = g[0];
        sol[1] = g[1];
        sol[2] = g[2];
        solve_three(A, sol);
        return;
    }
    if (NT > 0) {
        // Local copies that nothing else can point to: the compiler may keep
        // them in registers across the steps.
        double w[NT > 0 ? NT * NT : 1], x[NT > 0 ? NT : 1];
        int row_of[NT > 0 ? NT : 1];
        for (int i = 0; i < NT * NT; ++i)
            w[i] = a * H[i];
        for (int k = 0; k < NT; ++k)
            w[k * (NT + 1)] += ridge;
        for (int i = 0; i < NT; ++i)
            x[i] = g[i];
        eliminate_fixed<NT>(w, x, row_of);
        for (int i = 0; i < NT; ++i)
            sol[i] = x[i];
        return;
    }
    const int n = NT > 0 ? NT : n_run;
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    for (std::size_t i = 0; i < nn; ++i)
        s.w[i] = a * H[i];
    for (int k = 0; k < n; ++k)
        s.w[static_cast<std::size_t>(k) * (n + 1)] += ridge;
    for (int i = 0; i < n; ++i)
        sol[i] = g[i];
    eliminate<NT>(n, sol, s);
}

// One evaluation point of a line search and the solution vector behind its
// value (none when the value is the flat one of a < 0).
struct slot {
    double *sol;
    bool solved;
};

// The block objective of one block, remembering the solution it solved for.
template <int NT>
struct objective {
    const double *H;
    const double *g;
    int n;
    double ridge;
    scratch s;
    sweep_trace *trace; // sees every evaluation when not null

    double operator()(double a, slot &at) const
    {
        if (trace)
            trace->evaluation(a);
        if (0.0 > a) {
            at.solved = false;
            return flat_value;
        }
        const int nk = NT > 0 ? NT : n;
        solve_shifted<NT>(a, H, nk, ridge, g, at.sol, s);
        at.solved = true;
        double sum = 0.0;
        for (int i = 0; i < nk; ++i)
            sum += at.sol[i] * g[i];
        return (1.0 - sum * 0.5) * a;
    }
};

// bracket_minimum, step for step, with each point's solution moving along
// with the point.
template <class F>
void bracket(double &a, double &b, double &c, double &fa, double &fb,
             double &fc, slot &sa, slot &sb, slot &sc, slot &su, const F &f)
{
    fa = f(a, sa);
    fb = f(b, sb);
    if (fb > fa) {
        std::swap(a, b);
        std::swap(fa, fb);
        std::swap(sa, sb);
    }
    c = b + growth_ratio * (b - a);
    fc = f(c, sc);

    while (fb > fc) {
        const double r = (b - a) * (fb - fc);
        const double q = (b - c) * (fb - fa);
        double u = b - ((b - c) * q - (b - a) * r) / bracket_denominator(q - r);
        const double u_limit = b + growth_limit * (c - b);
        double fu;
        if ((b - u) * (u - c) > 0.0) {
            fu = f(u, su);
            if (fu < fc) {
                a = b;
                b = u;
                fa = fb;
                fb = fu;
                std::swap(sa, sb);
                std::swap(sb, su);
                return;
            }
            if (fu > fb) {
                c = u;
                fc = fu;
                std::swap(sc, su);
                return;
            }
            u = c + growth_ratio * (c - b);
            fu = f(u, su);
        } else if ((c - u) * (u - u_limit) > 0.0) {
            fu = f(u, su);
            if (fu < fc) {
                b = c;
                c = u;
                u = c + growth_ratio * (c - b);
                fb = fc;
                fc = fu;
                std::swap(sb, sc);
                std::swap(sc, su);
                fu = f(u, su);
            }
        } else if ((u - u_limit) * (u_limit - c) >= 0.0) {
            u = u_limit;
            fu = f(u, su);
        } else {
            u = c + growth_ratio * (c - b);
            fu = f(u, su);
        }
        a = b;
        b = c;
        c = u;
        fa = fb;
        fb = fc;
        fc = fu;
        const slot freed = sa;
        sa = sb;
        sb = sc;
        sc = su;
        su = freed;
    }
}

inline double with_sign(double magnitude, double sign_of)
{
    return sign_of >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

// brent, step for step, started from the value fb0 that the bracketing
// already computed at b0 (the function is pure: evaluating it again gives
// the same bits). sx ends holding the solution at the returned abscissa.
template <class F>
double brent_from(double a0, double b0, double c0, double fb0, slot &sx,
                  slot &su, const F &f, double tol, double *x_out)
{
    double lo = c0 > a0 ? a0 : c0;
    double hi = a0 > c0 ? a0 : c0;
    double x = b0, w = b0, v = b0;
    double fx = fb0;
    double fw = fx, fv = fx;
    double d = 0.0;
    double e = 0.0;

    for (int iteration = 1; iteration <= brent_iteration_limit; ++iteration) {
        const double mid = 0.5 * (lo + hi);
        const double tol_a = tol * std::fabs(x) + absolute_tolerance;
        const double tol_b = 2.0 * tol_a;
        if (std::fabs(x - mid) <= tol_b - 0.5 * (hi - lo)) {
            *x_out = x;
            return fx;
        }
        bool golden = true;
        if (std::fabs(e) > tol_a) {
            const double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2.0 * (q - r);
            if (q > 0.0)
                p = -p;
            q = std::fabs(q);
            const double e_prev = e;
            e = d;
            if (!(std::fabs(p) >= std::fabs(0.5 * q * e_prev) ||
                  p <= q * (lo - x) || p >= q * (hi - x))) {
                golden = false;
                d = p / q;
                const double u = x + d;
                if (u - lo < tol_b || hi - u < tol_b)
                    d = with_sign(tol_a, mid - x);
            }
        }
        if (golden) {
            e = x >= mid ? lo - x : hi - x;
            d = golden_fraction * e;
        }
        const double u = std::fabs(d) >= tol_a ? x + d : x + with_sign(tol_a, d);
        const double fu = f(u, su);
        if (fu <= fx) {
            if (u >= x)
                lo = x;
            else
                hi = x;
            v = w;
            w = x;
            x = u;
            fv = fw;
            fw = fx;
            fx = fu;
            std::swap(sx, su);
        } else {
            if (u < x)
                lo = u;
            else
                hi = u;
            if (fu <= fw || w == x) {
                v = w;
                w = u;
                fv = fw;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    fatal_error("Too many iterations in brent");
}

// out = H*v, H n x n column-major, each sum from 0.0 in index order (the
// products of a row added column by column, rows side by side).
template <int NT>
inline void matvec(const double *H, int n_run, const double *v, double *out)
{
    const int n = NT > 0 ? NT : n_run;
    for (int i = 0; i < n; ++i)
        out[i] = 0.0;
    for (int j = 0; j < n; ++j) {
        const double vj = v[j];
        const double *col = H + static_cast<std::size_t>(j) * n;
        for (int i = 0; i < n; ++i)
            out[i] = out[i] + col[i] * vj;
    }
}

template <int NT>
inline bool all_zero(const double *v, int n_run)
{
    const int n = NT > 0 ? NT : n_run;
    bool zero = true;
    for (int i = 0; i < n; ++i)
        zero = zero && v[i] == 0.0;
    return zero;
}

} // namespace block_kernels

#endif
