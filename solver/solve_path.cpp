// SPDX-License-Identifier: BSD-3-Clause
#include "solver/solve_path.h"

#include <cmath>
#include <cstddef>
#include <cstdint>


namespace {

// The squares of the norms must be the correctly rounded v*v on every build:
// a library pow(v, 2.0) differs from it in the last bit for some arguments,
// and an optimising compiler folds it while an unoptimised build does not.
inline double square(double v) { return v * v; }

// Element counts are formed in std::size_t so that large inputs either fit
// or fail to allocate, never wrap; a size that is not positive counts zero.
std::size_t count_of(std::size_t a, int b)
{
    if (a == 0 || b <= 0)
        return 0;
    const std::size_t n = static_cast<std::size_t>(b);
    // A product beyond std::size_t cannot be allocated: saturate, and the
    // allocator reports the failure.
    if (a > SIZE_MAX / n)
        return SIZE_MAX;
    return a * n;
}

std::size_t count_of(int a, int b)
{
    return a <= 0 ? 0 : count_of(static_cast<std::size_t>(a), b);
}

} // namespace

void reverse_columns(const double *src, int len, std::size_t cols, double *dst)
{
    if (len <= 0)
        return;
    const std::size_t n = static_cast<std::size_t>(len);
    for (std::size_t c = 0; c < cols; ++c)
        for (std::size_t i = 0; i < n; ++i)
            dst[c * n + i] = src[c * n + n - 1 - i];
}

void cumsum_columns(const double *src, int len, std::size_t cols, double *dst)
{
    if (len <= 0)
        return;
    const std::size_t n = static_cast<std::size_t>(len);
    for (std::size_t c = 0; c < cols; ++c) {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            s = s + src[c * n + i];
            dst[c * n + i] = s;
        }
    }
}

void gather_row(const double *src, int stride, int count, int index, double *dst)
{
    const std::size_t step = static_cast<std::size_t>(stride);
    for (int i = 0; i < count; ++i)
        dst[i] = src[static_cast<std::size_t>(index) + step * static_cast<std::size_t>(i)];
}

void gather_slice(const double *src, int stride, int count, int index,
                  double *dst)
{
    if (count <= 0)
        return;
    const std::size_t step = static_cast<std::size_t>(stride);
    const std::size_t total = count_of(count, count);
    for (std::size_t k = 0; k < total; ++k)
        dst[k] = src[static_cast<std::size_t>(index) + step * k];
}

void matvec(const double *A, int rows, int cols, const double *v, double *out)
{
    if (rows <= 0)
        return;
    const std::size_t r = static_cast<std::size_t>(rows);
    for (std::size_t i = 0; i < r; ++i) {
        double sum = 0.0;
        for (int j = 0; j < cols; ++j)
            sum = sum + A[i + r * static_cast<std::size_t>(j)] * v[j];
        out[i] = sum;
    }
}

double norm2(const double *v, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum = sum + square(v[i]);
    return std::sqrt(sum);
}

void solve_path(const double *x, const double *Y, int M, int N,
                const double *lambda, const double *weights, const double *tol,
                const double *max_sweeps, double *B)
{
    solve_path_counted(x, Y, M, N, lambda, weights, tol, max_sweeps, B,
                       nullptr, nullptr);
}

void solve_path_counted(const double *x, const double *Y, int M, int N,
                        const double *lambda, const double *weights,
                        const double *tol, const double *max_sweeps, double *B,
                        long long *sweeps_run, long long *line_searches_run)
{
    sweep_report report;
    solve_path_run(x, Y, M, N, lambda, weights, tol, max_sweeps, B,
                   stop_query(), &report);
    if (sweeps_run)
        *sweeps_run = report.sweeps;
    if (line_searches_run)
        *line_searches_run = report.line_searches;
}
