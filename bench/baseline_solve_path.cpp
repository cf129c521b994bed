// SPDX-License-Identifier: BSD-3-Clause
// The straightforward sweep solver, kept as the reference the fast one is
// measured and tested against: every block gathers its strided slice, every
// objective evaluation allocates and inverts through the public gaussj, and
// the full M x N arrays are rebuilt every sweep. Not part of the library.
#include "baseline_solve_path.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/bracket_minimum.h"
#include "kernels/brent.h"
#include "kernels/gaussj.h"
#include "kernels/vectors.h"
#include "solver/block_objective.h"

namespace {

inline double square(double v) { return v * v; }

std::size_t count_of(std::size_t a, int b)
{
    if (a == 0 || b <= 0)
        return 0;
    const std::size_t n = static_cast<std::size_t>(b);
    if (a > SIZE_MAX / n)
        return SIZE_MAX;
    return a * n;
}

std::size_t count_of(int a, int b)
{
    return a <= 0 ? 0 : count_of(static_cast<std::size_t>(a), b);
}

const double bracket_start_a = 1e-16;
const double bracket_start_b = 1e6;
const double change_start = 1e10;

} // namespace

void baseline_solve_path_run(const double *x, const double *Y, int M, int N,
                    const double *lambda, const double *weights,
                    const double *tol, const double *max_sweeps, double *B,
                    const stop_query &stop, sweep_report *report)
{
    long long line_searches = 0;
    // 64-bit: a 32-bit count would overflow past 2^31 - 1 sweeps and the
    // loop would no longer stop at max_sweeps.
    long long count = 0;
    bool stopped = false;
    double bracket_a = bracket_start_a;
    double bracket_b = bracket_start_b;

    const std::size_t nn = count_of(N, N);
    const std::size_t mn = count_of(M, N);
    const std::size_t mnn = count_of(mn, N);
    const std::size_t rows = M > 0 ? static_cast<std::size_t>(M) : 0;
    const std::size_t cols = N > 0 ? static_cast<std::size_t>(N) : 0;

    // Allocation order matters only for which request fails first; the
    // owners release everything on every way out, a fatal one included.
    dblock hblock_w(nn), vblock_w(cols), yy_w(mnn), yy_suffix_w(mnn),
        xy_w(mn), xy_suffix_w(mn), b_prev_w(mn), later_sum_w(mn), level_w(mn),
        gradient_w(mn), gblock_w(cols), change_w(mn);
    double *hblock = hblock_w.get(), *vblock = vblock_w.get();
    double *yy = yy_w.get(), *yy_suffix = yy_suffix_w.get();
    double *xy = xy_w.get(), *xy_suffix = xy_suffix_w.get();
    double *b_prev = b_prev_w.get(), *later_sum = later_sum_w.get();
    double *level = level_w.get(), *gradient = gradient_w.get();
    double *gblock = gblock_w.get(), *change = change_w.get();

    // Row j of an M-row array: elements j + M*k.
    auto at = [rows](std::size_t j, std::size_t k) { return j + rows * k; };

    if (mn > 0) {
        for (std::size_t m = 0; m < rows; ++m)
            for (std::size_t t = 0; t < cols; ++t) {
                xy[at(m, t)] = Y[at(m, t)] * x[m];
                for (std::size_t c = 0; c < cols; ++c)
                    yy[m + rows * c + mn * t] = Y[at(m, c)] * Y[at(m, t)];
            }
    }
    // Suffix sums as reversed running sums, from the last row upward.
    reverse_columns(yy, M, nn, yy_suffix);
    cumsum_columns(yy_suffix, M, nn, yy);
    reverse_columns(yy, M, nn, yy_suffix);
    reverse_columns(xy, M, cols, xy_suffix);
    cumsum_columns(xy_suffix, M, cols, xy);
    reverse_columns(xy, M, cols, xy_suffix);

    if (mn > 0)
        std::memset(b_prev, 0, mn * sizeof(double));

    double change_measure = change_start;
    if (change_start > tol[0]) {
        while (max_sweeps[0] > static_cast<double>(count)) {
            if (stop()) {
                stopped = true;
                break;
            }
            ++count;

            // Block 0, unpenalised: later_sum row 0 is the sum over i >= 1
            // of S_i times row i of the previous sweep.
            if (mn > 0) {
                std::memset(later_sum, 0, mn * sizeof(double));
                std::memset(level, 0, mn * sizeof(double));
                std::memset(gradient, 0, mn * sizeof(double));
            }
            for (int i = 1; i < M; ++i) {
                gather_slice(yy_suffix, M, N, i, hblock);
                gather_row(b_prev, M, N, i, vblock);
                matvec(hblock, N, N, vblock, gblock);
                for (std::size_t k = 0; k < cols; ++k)
                    later_sum[at(0, k)] = gblock[k] + later_sum[at(0, k)];
            }
            for (std::size_t k = 0; k < cols; ++k)
                gradient[at(0, k)] = later_sum[at(0, k)] - xy_suffix[at(0, k)];
            if (M > 0) {
                gather_slice(yy_suffix, M, N, 0, hblock);
                gather_row(gradient, M, N, 0, vblock);
                gaussj(hblock, N, vblock, 1);
                for (std::size_t k = 0; k < cols; ++k)
                    B[at(0, k)] = -vblock[k];
            }

            // Penalised blocks, in order.
            for (int jj = 1; jj < M && !stopped; ++jj) {
                if (stop()) {
                    stopped = true;
                    break;
                }
                const std::size_t j = static_cast<std::size_t>(jj);
                for (std::size_t k = 0; k < cols; ++k)
                    level[at(j, k)] = B[at(j - 1, k)] + level[at(j - 1, k)];

                gather_slice(yy_suffix, M, N, jj, hblock);
                gather_row(b_prev, M, N, jj, vblock);
                matvec(hblock, N, N, vblock, gblock);
                for (std::size_t k = 0; k < cols; ++k)
                    later_sum[at(j, k)] = later_sum[at(j - 1, k)] - gblock[k];

                gather_row(level, M, N, jj, vblock);
                matvec(hblock, N, N, vblock, gblock);
                for (std::size_t k = 0; k < cols; ++k)
                    gradient[at(j, k)] =
                        (later_sum[at(j, k)] + gblock[k]) - xy_suffix[at(j, k)];

                gather_row(gradient, M, N, jj, gblock);
                const double U = norm2(gblock, N);
                const double F = lambda[0] * weights[j - 1];
                if (F >= U) {
                    for (std::size_t k = 0; k < cols; ++k)
                        B[at(j, k)] = 0.0;
                    continue;
                }

                // Line search for the scalar a of the block objective. Each
                // block starts from the same pair: a pair left over from the
                // previous block can bracket on the a < 0 side, where the
                // objective is flat, and give a row that is not the block's
                // minimiser.
                ++line_searches;
                gather_row(gradient, M, N, jj, gblock);
                double c, fa, fb, fc, a_min;
                bracket_a = bracket_start_a;
                bracket_b = bracket_start_b;
                bracket_minimum(&bracket_a, &bracket_b, &c, &fa, &fb, &fc,
                                hblock, N, F, gblock, block_objective);
                brent(bracket_a, bracket_b, c, hblock, N, F, gblock,
                      block_objective, tol[0], &a_min);

                for (std::size_t i = 0; i < nn; ++i)
                    hblock[i] *= a_min;
                const double ridge = (F * F) * 0.5;
                for (std::size_t k = 0; k < cols; ++k)
                    hblock[k * (cols + 1)] += ridge;
                gather_row(gradient, M, N, jj, vblock);
                gaussj(hblock, N, vblock, 1);
                for (std::size_t k = 0; k < cols; ++k)
                    B[at(j, k)] = -(a_min * vblock[k]);
            }

            if (stopped)
                break;
            double sum = 0.0;
            for (std::size_t i = 0; i < mn; ++i) {
                change[i] = B[i] - b_prev[i];
                b_prev[i] = B[i];
                sum = sum + square(change[i]);
            }
            change_measure = std::sqrt(sum);
            if (!(change_measure > tol[0]))
                break;
        }
    }

    if (report) {
        report->sweeps = count;
        report->line_searches = line_searches;
        report->change = change_measure;
        report->converged = !stopped && change_measure <= tol[0];
        report->stopped = stopped;
    }
}
