// SPDX-License-Identifier: BSD-3-Clause
// The sweep loop behind solve_path_run.
//
// It writes the same B, to the bit, as the straightforward loop (kept under
// bench/ as the reference), with the same sweep and line-search counts and
// the same fatal reports, but does less work for it:
// - the curvature slices are suffix-summed straight into one contiguous
//   block per slice, so a block reads its slice with unit stride and the
//   products array, its reversed copies and the full M x N arrays of level,
//   later sums, gradients and changes are never built (only one row of each
//   is live at a time);
// - the sum over later rows that block 0 needs is accumulated while the
//   previous sweep computes those rows, in the same order, so each sweep
//   reads every slice once;
// - a row that is exactly zero contributes exactly +0.0 to every such sum
//   when the slices are finite, and is skipped then;
// - the block objective and the solves go through block_kernels.h.
#include "solver/solve_path.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "kernels/vectors.h"
#include "solver/block_kernels.h"
#include "solver/sweep_trace.h"

namespace {

using block_kernels::scratch;
using block_kernels::slot;

const double bracket_start_a = 1e-16;
const double bracket_start_b = 1e6;
const double change_start = 1e10;
// Blocks between two stop queries inside a sweep: often enough that a stop
// lands within a sweep, rarely enough that asking costs nothing.
const int blocks_per_stop_query = 32;

std::size_t product_count(std::size_t a, std::size_t b)
{
    if (a == 0 || b == 0)
        return 0;
    // A product beyond std::size_t cannot be allocated: saturate, and the
    // allocator reports the failure.
    if (a > SIZE_MAX / b)
        return SIZE_MAX;
    return a * b;
}

// What one fit works on. Slice j of the suffix-summed curvature is the
// n x n column-major block S + j*n*n; row j of the suffix-summed
// correlations and of the previous sweep's output are n contiguous values.
struct fit_data {
    const double *x, *Y;
    int M;
    int n;
    const double *lambda;
    double tol, max_sweeps;
    const double *weights;
    double *B;

    double *S;           // M slices
    double *xs;          // M rows
    double *prev;        // M rows: B as it stood at the start of the sweep
    bool slices_finite;  // every slice element finite: zero rows may be skipped

    // Rows of one block (n each).
    double *level, *later, *grad, *row, *product, *later0_next;
    double *solutions; // 4n: the points of a line search
    scratch s;
    sweep_trace *trace;
};

// Suffix sums from the last row upward, each element's chain in the order
// of the reversed running sums: the last row is 0.0 plus its own product.
// True when every slice element is finite.
bool statistics(const double *x, const double *Y, std::size_t M,
                std::size_t n, double *S, double *xs)
{
    const std::size_t nn = n * n;
    bool finite = true;
    for (std::size_t m = M; m-- > 0;) {
        double *Sm = S + m * nn;
        const double *Snext = m + 1 < M ? Sm + nn : nullptr;
        for (std::size_t t = 0; t < n; ++t) {
            const double yt = Y[m + M * t];
            for (std::size_t c = 0; c < n; ++c) {
                const double p = Y[m + M * c] * yt;
                const double v = (Snext ? Snext[c + n * t] : 0.0) + p;
                Sm[c + n * t] = v;
                finite = finite && std::isfinite(v);
            }
        }
        double *xm = xs + m * n;
        for (std::size_t t = 0; t < n; ++t) {
            const double p = Y[m + M * t] * x[m];
            xm[t] = (m + 1 < M ? xm[n + t] : 0.0) + p;
        }
    }
    return finite;
}

template <int NT>
struct sweeper {
    fit_data &d;
    const stop_query &stop;
    long long line_searches = 0;
    bool have_later0 = false; // later0_next holds block 0's sum for this sweep

    int n() const { return NT > 0 ? NT : d.n; }

    bool skippable(const double *v) const
    {
        return d.slices_finite && block_kernels::all_zero<NT>(v, n());
    }

    const double *slice(std::size_t j) const
    {
        return d.S + j * static_cast<std::size_t>(n()) * static_cast<std::size_t>(n());
    }

    // Sum over i >= 1 of S_i times row i of prev, from 0.0 in row order.
    void later0_from_prev(double *later0)
    {
        const int nk = n();
        for (int k = 0; k < nk; ++k)
            later0[k] = 0.0;
        for (std::size_t i = 1; i < static_cast<std::size_t>(d.M); ++i) {
            const double *p = d.prev + i * nk;
            if (skippable(p))
                continue;
            block_kernels::matvec<NT>(slice(i), nk, p, d.product);
            for (int k = 0; k < nk; ++k)
                later0[k] = d.product[k] + later0[k];
        }
    }

    void write_row(std::size_t j, const double *v)
    {
        const std::size_t M = static_cast<std::size_t>(d.M);
        for (int k = 0; k < n(); ++k)
            d.B[j + M * static_cast<std::size_t>(k)] = v[k];
    }

    void block0()
    {
        const int nk = n();
        if (!have_later0)
            later0_from_prev(d.later0_next);
        for (int k = 0; k < nk; ++k) {
            d.later[k] = d.later0_next[k];
            d.grad[k] = d.later[k] - d.xs[k];
        }
        const std::size_t nn = static_cast<std::size_t>(nk) * nk;
        for (std::size_t i = 0; i < nn; ++i)
            d.s.w[i] = d.S[i];
        for (int k = 0; k < nk; ++k)
            d.row[k] = d.grad[k];
        block_kernels::eliminate<NT>(nk, d.row, d.s);
        for (int k = 0; k < nk; ++k)
            d.row[k] = -d.row[k];
        write_row(0, d.row);
    }

    // Row j of B from the line search of its block objective. Each block
    // starts from the same pair: a pair left over from the previous block
    // can bracket on the a < 0 side, where the objective is flat, and give
    // a row that is not the block's minimiser.
    void line_search(std::size_t j, const double *H, double F)
    {
        const int nk = n();
        ++line_searches;
        if (d.trace)
            d.trace->line_search(j, F, d.grad, nk);
        const double ridge = (F * F) * 0.5;
        const block_kernels::objective<NT> f{H, d.grad, nk, ridge, d.s, d.trace};
        slot sa{d.solutions, false}, sb{d.solutions + nk, false},
            sc{d.solutions + 2 * nk, false}, su{d.solutions + 3 * nk, false};
        double a = bracket_start_a, b = bracket_start_b, c, fa, fb, fc;
        block_kernels::bracket(a, b, c, fa, fb, fc, sa, sb, sc, su, f);
        double a_min;
        block_kernels::brent_from(a, b, c, fb, sb, su, f, d.tol, &a_min);
        // The solution at a_min is the one the final update would solve
        // for; only a flat (a < 0) minimum has none.
        const double *v = sb.sol;
        if (!sb.solved) {
            block_kernels::solve_shifted<NT>(a_min, H, nk, ridge, d.grad, su.sol, d.s);
            v = su.sol;
        }
        for (int k = 0; k < nk; ++k)
            d.row[k] = -(a_min * v[k]);
    }

    // One sweep; false when the stop query ended it.
    bool sweep()
    {
        const int nk = n();
        const std::size_t M = static_cast<std::size_t>(d.M);
        if (M > 0)
            block0();
        for (int k = 0; k < nk; ++k) {
            d.level[k] = 0.0;
            d.later0_next[k] = 0.0;
        }
        for (std::size_t j = 1; j < M; ++j) {
            if (j % blocks_per_stop_query == 0 && stop())
                return false;
            const double *H = slice(j);
            for (int k = 0; k < nk; ++k)
                d.level[k] = d.row[k] + d.level[k];
            const double *p = d.prev + j * nk;
            if (!skippable(p)) {
                block_kernels::matvec<NT>(H, nk, p, d.product);
                for (int k = 0; k < nk; ++k)
                    d.later[k] = d.later[k] - d.product[k];
            }
            block_kernels::matvec<NT>(H, nk, d.level, d.product);
            const double *xj = d.xs + j * nk;
            double sum = 0.0;
            for (int k = 0; k < nk; ++k) {
                d.grad[k] = (d.later[k] + d.product[k]) - xj[k];
                sum = sum + d.grad[k] * d.grad[k];
            }
            const double U = std::sqrt(sum);
            const double F = d.lambda[0] * d.weights[j - 1];
            if (F >= U) {
                for (int k = 0; k < nk; ++k)
                    d.row[k] = 0.0;
            } else {
                line_search(j, H, F);
            }
            write_row(j, d.row);
            // Block 0 of the next sweep needs S_j times this row.
            if (!skippable(d.row)) {
                block_kernels::matvec<NT>(H, nk, d.row, d.product);
                for (int k = 0; k < nk; ++k)
                    d.later0_next[k] = d.product[k] + d.later0_next[k];
            }
        }
        have_later0 = true;
        return true;
    }

    // B - prev in B's column-major order, squares summed in that order.
    double change_measure()
    {
        const int nk = n();
        const std::size_t M = static_cast<std::size_t>(d.M);
        double sum = 0.0;
        for (int k = 0; k < nk; ++k) {
            const double *col = d.B + M * static_cast<std::size_t>(k);
            double *p = d.prev + k;
            for (std::size_t j = 0; j < M; ++j) {
                const double change = col[j] - p[j * nk];
                p[j * nk] = col[j];
                sum = sum + change * change;
            }
        }
        return std::sqrt(sum);
    }

    void run(sweep_report &report)
    {
        long long count = 0; // 64-bit: every max_sweeps is honoured
        bool stopped = false;
        double change = change_start;
        if (change_start > d.tol) {
            while (d.max_sweeps > static_cast<double>(count)) {
                if (stop()) {
                    stopped = true;
                    break;
                }
                ++count;
                if (!sweep()) {
                    stopped = true;
                    break;
                }
                change = change_measure();
                if (!(change > d.tol))
                    break;
            }
        }
        report.sweeps = count;
        report.line_searches = line_searches;
        report.change = change;
        report.converged = !stopped && change <= d.tol;
        report.stopped = stopped;
    }
};

template <int NT>
void run_sweeps(fit_data &d, const stop_query &stop, sweep_report &report)
{
    sweeper<NT> s{d, stop};
    s.run(report);
}

} // namespace

void suffix_statistics(const double *x, const double *Y, int M, int N,
                       double *S, double *xs)
{
    statistics(x, Y, M > 0 ? static_cast<std::size_t>(M) : 0,
               N > 0 ? static_cast<std::size_t>(N) : 0, S, xs);
}

void solve_path_run(const double *x, const double *Y, int M, int N,
                    const double *lambda, const double *weights,
                    const double *tol, const double *max_sweeps, double *B,
                    const stop_query &stop, sweep_report *report)
{
    solve_path_traced(x, Y, M, N, lambda, weights, tol, max_sweeps, B, stop,
                      report, nullptr);
}

void solve_path_traced(const double *x, const double *Y, int M, int N,
                       const double *lambda, const double *weights,
                       const double *tol, const double *max_sweeps, double *B,
                       const stop_query &stop, sweep_report *report,
                       sweep_trace *trace)
{
    const std::size_t rows = M > 0 ? static_cast<std::size_t>(M) : 0;
    const std::size_t n = N > 0 ? static_cast<std::size_t>(N) : 0;
    const std::size_t nn = product_count(n, n);
    const std::size_t mn = product_count(rows, n);
    const std::size_t mnn = product_count(mn, n);

    // One block for all of it (a count that does not fit saturates, and
    // the allocator reports the failure); the owners release it on every
    // way out, a fatal one included.
    const std::size_t small = product_count(n, 10);
    std::size_t total = mnn;
    for (const std::size_t part : {mn, mn, nn, small})
        total = total > SIZE_MAX - part ? SIZE_MAX : total + part;
    dblock workspace_w(total);
    iblock ints_w(product_count(n, 3));

    fit_data d;
    d.x = x;
    d.Y = Y;
    d.M = static_cast<int>(rows);
    d.n = static_cast<int>(n);
    d.lambda = lambda;
    d.tol = tol[0];
    d.max_sweeps = max_sweeps[0];
    d.weights = weights;
    d.B = B;
    d.S = workspace_w.get();
    d.xs = d.S + mnn;
    d.prev = d.xs + mn;
    double *const w = d.prev + mn;
    double *r = w + nn;
    d.level = r;
    d.later = r + n;
    d.grad = r + 2 * n;
    d.row = r + 3 * n;
    d.product = r + 4 * n;
    d.later0_next = r + 5 * n;
    d.solutions = r + 6 * n;
    d.s = scratch{w, ints_w.get(), ints_w.get() + n, ints_w.get() + 2 * n};

    d.trace = trace;
    d.slices_finite = statistics(x, Y, rows, n, d.S, d.xs);
    for (std::size_t i = 0; i < mn; ++i)
        d.prev[i] = 0.0;

    sweep_report local;
    sweep_report &out = report ? *report : local;
    switch (d.n) {
    case 1: run_sweeps<1>(d, stop, out); break;
    case 2: run_sweeps<2>(d, stop, out); break;
    case 3: run_sweeps<3>(d, stop, out); break;
    case 4: run_sweeps<4>(d, stop, out); break;
    case 5: run_sweeps<5>(d, stop, out); break;
    case 6: run_sweeps<6>(d, stop, out); break;
    case 7: run_sweeps<7>(d, stop, out); break;
    case 8: run_sweeps<8>(d, stop, out); break;
    case 9: run_sweeps<9>(d, stop, out); break;
    case 10: run_sweeps<10>(d, stop, out); break;
    case 11: run_sweeps<11>(d, stop, out); break;
    case 12: run_sweeps<12>(d, stop, out); break;
    default: run_sweeps<0>(d, stop, out); break;
    }
}
