// SPDX-License-Identifier: BSD-3-Clause
#include "inference/covariance.h"

#include "kernels/householder.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace {

const double not_a_number = std::numeric_limits<double>::quiet_NaN();
const double pi = 3.14159265358979323846;

// Kernel weights at or below this magnitude end the lag sum.
const double weight_tolerance = 1e-7;

std::size_t sz(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// A column-major matrix with its sizes, so that helpers need no loose counts.
struct matrix {
    std::size_t rows = 0, cols = 0;
    std::vector<double> a;

    matrix() = default;
    matrix(std::size_t r, std::size_t c, double fill = 0.0) : rows(r), cols(c), a(r * c, fill) {}
    double &operator()(std::size_t i, std::size_t j) { return a[i + rows * j]; }
    double operator()(std::size_t i, std::size_t j) const { return a[i + rows * j]; }
};

bool all_finite(const std::vector<double> &v)
{
    for (double x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

// The used rows of the segment, compacted: X (n x N) and u (n).
void gather_used_rows(const double *Y, const double *residuals, const unsigned char *used,
                      std::size_t M, std::size_t N, std::size_t start, std::size_t stop,
                      matrix &X, std::vector<double> &u)
{
    std::size_t n = 0;
    for (std::size_t m = start; m < stop; ++m)
        if (!used || used[m])
            ++n;
    X = matrix(n, N);
    u.assign(n, 0.0);
    std::size_t i = 0;
    for (std::size_t m = start; m < stop; ++m) {
        if (used && !used[m])
            continue;
        for (std::size_t c = 0; c < N; ++c)
            X(i, c) = Y[m + M * c];
        u[i] = residuals[m];
        ++i;
    }
}

// A'B / divisor.
matrix cross_product(const matrix &A, const matrix &B, double divisor)
{
    matrix C(A.cols, B.cols);
    for (std::size_t p = 0; p < A.cols; ++p)
        for (std::size_t q = 0; q < B.cols; ++q) {
            double s = 0.0;
            for (std::size_t i = 0; i < A.rows; ++i)
                s += A(i, p) * B(i, q);
            C(p, q) = s / divisor;
        }
    return C;
}

matrix product(const matrix &A, const matrix &B)
{
    matrix C(A.rows, B.cols);
    for (std::size_t j = 0; j < B.cols; ++j)
        for (std::size_t p = 0; p < A.cols; ++p) {
            const double b = B(p, j);
            for (std::size_t i = 0; i < A.rows; ++i)
                C(i, j) += A(i, p) * b;
        }
    return C;
}

matrix transpose(const matrix &A)
{
    matrix T(A.cols, A.rows);
    for (std::size_t j = 0; j < A.cols; ++j)
        for (std::size_t i = 0; i < A.rows; ++i)
            T(j, i) = A(i, j);
    return T;
}

// Householder QR of the first `factored` columns of A, each reflection also
// applied to the columns after them (right-hand sides): the QR refit_segment
// uses, except that a dependent column is no fit here (false). On success R
// is the upper triangle of A's leading factored x factored block and the
// right-hand sides hold Q'b.
bool householder_in_place(matrix &A, std::size_t factored)
{
    if (A.rows < factored)
        return false;
    return householder_qr(A.a.data(), A.rows, A.cols, factored, nullptr).size() == factored;
}

// The inverse of the upper triangle of A's leading N x N block.
matrix upper_inverse(const matrix &A, std::size_t N)
{
    std::vector<std::size_t> all(N);
    for (std::size_t c = 0; c < N; ++c)
        all[c] = c;
    matrix inv(N, N);
    inv.a = triangle_inverse(A.a.data(), A.rows, all);
    return inv;
}

// (X'X)^-1 = R^-1 R^-T from the QR of X, as accurate as X's conditioning
// allows (no normal equations). False when X's columns are dependent.
bool inverse_cross_product(const matrix &X, matrix &P)
{
    matrix A = X;
    if (!householder_in_place(A, X.cols))
        return false;
    const matrix Rinv = upper_inverse(A, X.cols);
    P = product(Rinv, transpose(Rinv));
    return true;
}

// The inverse of a general square matrix by Gauss-Jordan elimination with
// partial pivoting; false when a pivot is zero or not finite.
bool invert(matrix A, matrix &inverse)
{
    const std::size_t n = A.rows;
    inverse = matrix(n, n);
    for (std::size_t i = 0; i < n; ++i)
        inverse(i, i) = 1.0;
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t i = c + 1; i < n; ++i)
            if (std::fabs(A(i, c)) > std::fabs(A(pivot, c)))
                pivot = i;
        const double p = A(pivot, c);
        if (!(p != 0.0) || !std::isfinite(p))
            return false;
        for (std::size_t j = 0; j < n; ++j) {
            std::swap(A(c, j), A(pivot, j));
            std::swap(inverse(c, j), inverse(pivot, j));
        }
        for (std::size_t j = 0; j < n; ++j) {
            A(c, j) /= p;
            inverse(c, j) /= p;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (i == c)
                continue;
            const double f = A(i, c);
            for (std::size_t j = 0; j < n; ++j) {
                A(i, j) -= f * A(c, j);
                inverse(i, j) -= f * inverse(c, j);
            }
        }
    }
    return true;
}

// v_t = x_t u_t, row by row.
matrix estimating_functions(const matrix &X, const std::vector<double> &u)
{
    matrix V(X.rows, X.cols);
    for (std::size_t c = 0; c < X.cols; ++c)
        for (std::size_t i = 0; i < X.rows; ++i)
            V(i, c) = X(i, c) * u[i];
    return V;
}

// VAR(1) without intercept, v_t = A v_{t-1} + e_t for t = 2..n: the
// residuals E (n - 1 rows) and the recolouring matrix D = (I - A)^-1.
bool prewhiten(const matrix &V, matrix &E, matrix &D)
{
    const std::size_t n = V.rows, N = V.cols;
    if (n < N + 2)
        return false;
    // [lagged | current], so that one QR solves for every column of A'.
    matrix W(n - 1, 2 * N);
    for (std::size_t c = 0; c < N; ++c)
        for (std::size_t i = 0; i + 1 < n; ++i) {
            W(i, c) = V(i, c);
            W(i, N + c) = V(i + 1, c);
        }
    if (!householder_in_place(W, N))
        return false;
    matrix B(N, N);  // A' = (V0'V0)^-1 V0'V1 by back substitution
    for (std::size_t j = 0; j < N; ++j)
        for (std::size_t p = N; p-- > 0;) {
            double s = W(p, N + j);
            for (std::size_t q = p + 1; q < N; ++q)
                s -= W(p, q) * B(q, j);
            B(p, j) = s / W(p, p);
        }
    // Residuals from the data, not from Q'b.
    E = matrix(n - 1, N);
    for (std::size_t j = 0; j < N; ++j)
        for (std::size_t i = 0; i + 1 < n; ++i) {
            double fit = 0.0;
            for (std::size_t q = 0; q < N; ++q)
                fit += V(i, q) * B(q, j);
            E(i, j) = V(i + 1, j) - fit;
        }
    matrix I_minus_A(N, N);
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j)
            I_minus_A(i, j) = (i == j ? 1.0 : 0.0) - B(j, i);
    return invert(I_minus_A, D);
}

// A column that takes one value over every row: the intercept, whose
// AR(1) fit carries no information on the bandwidth.
bool constant_column(const matrix &X, std::size_t c)
{
    for (std::size_t i = 1; i < X.rows; ++i)
        if (X(i, c) != X(0, c))
            return false;
    return X.rows > 0;
}

struct ar1_fit {
    double rho = 0.0, s2 = 0.0;
};

// Least squares of z_t on (1, z_{t-1}), t = 2..n, z the demeaned column.
// s2 is the residuals' mean square; only its ratios between columns matter.
ar1_fit fit_ar1(const matrix &E, std::size_t c)
{
    const std::size_t n = E.rows;
    ar1_fit f;
    if (n < 3)
        return ar1_fit{not_a_number, not_a_number};
    double mean = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        mean += E(i, c);
    mean /= static_cast<double>(n);
    double lag_mean = 0.0, now_mean = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        lag_mean += E(i - 1, c) - mean;
        now_mean += E(i, c) - mean;
    }
    const double pairs = static_cast<double>(n - 1);
    lag_mean /= pairs;
    now_mean /= pairs;
    double sxy = 0.0, sxx = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        const double x = E(i - 1, c) - mean - lag_mean, y = E(i, c) - mean - now_mean;
        sxy += x * y;
        sxx += x * x;
    }
    f.rho = sxy / sxx;
    double rss = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        const double e = (E(i, c) - mean - now_mean) - f.rho * (E(i - 1, c) - mean - lag_mean);
        rss += e * e;
    }
    f.s2 = rss / pairs;
    return f;
}

// Andrews' (1991) plug-in bandwidth from AR(1) fits to the columns of E;
// X tells which column is the intercept.
double andrews_bandwidth(const matrix &E, const matrix &X, hac_kernel kernel)
{
    double top1 = 0.0, top2 = 0.0, bottom = 0.0;
    for (std::size_t c = 0; c < E.cols; ++c) {
        if (E.cols > 1 && constant_column(X, c))
            continue;
        const ar1_fit f = fit_ar1(E, c);
        const double s4 = f.s2 * f.s2, one_minus = 1.0 - f.rho;
        const double m2 = one_minus * one_minus, m4 = m2 * m2;
        const double p2 = (1.0 + f.rho) * (1.0 + f.rho);
        top1 += 4.0 * f.rho * f.rho * s4 / (m4 * m2 * p2);
        top2 += 4.0 * f.rho * f.rho * s4 / (m4 * m4);
        bottom += s4 / m4;
    }
    const double n = static_cast<double>(E.rows);
    switch (kernel) {
    case hac_kernel::bartlett:
        return 1.1447 * std::pow(top1 / bottom * n, 1.0 / 3.0);
    case hac_kernel::parzen:
        return 2.6614 * std::pow(top2 / bottom * n, 0.2);
    case hac_kernel::quadratic_spectral:
        break;
    }
    return 1.3221 * std::pow(top2 / bottom * n, 0.2);
}

double kernel_weight(hac_kernel kernel, double x)
{
    x = std::fabs(x);
    switch (kernel) {
    case hac_kernel::bartlett:
        return x <= 1.0 ? 1.0 - x : 0.0;
    case hac_kernel::parzen:
        if (x <= 0.5)
            return 1.0 - 6.0 * x * x + 6.0 * x * x * x;
        return x <= 1.0 ? 2.0 * (1.0 - x) * (1.0 - x) * (1.0 - x) : 0.0;
    case hac_kernel::quadratic_spectral:
        break;
    }
    if (std::isinf(x))
        return 0.0;
    const double z = 6.0 * pi * x / 5.0;
    if (z < 0.1) {
        // sin(z)/z - cos(z) cancels to z^2/3 - ...: its series, times the
        // factor 25/(12 pi^2 x^2) = 3/z^2.
        const double z2 = z * z;
        return 1.0 - z2 / 10.0 + z2 * z2 / 280.0 - z2 * z2 * z2 / 15120.0;
    }
    return 25.0 / (12.0 * pi * pi * x * x) * (std::sin(z) / z - std::cos(z));
}

// w(j / b) for j = 0..n - 1, cut after the last weight above the tolerance.
std::vector<double> lag_weights(hac_kernel kernel, double bandwidth, std::size_t n)
{
    std::vector<double> w(n > 0 ? 1 : 0, 1.0);
    if (!(bandwidth > 0.0))
        return w;
    std::size_t last = 0;
    std::vector<double> all(n, 1.0);
    for (std::size_t j = 1; j < n; ++j) {
        all[j] = kernel_weight(kernel, static_cast<double>(j) / bandwidth);
        if (std::fabs(all[j]) > weight_tolerance)
            last = j;
    }
    all.resize(last + 1);
    return all;
}

// sum_t e_t e_t' + sum_{j>=1} w_j (Gamma_j + Gamma_j'), Gamma_j = sum_t
// e_t e_{t-j}' (undivided); false if the stop query asked.
bool kernel_sum(const matrix &E, const std::vector<double> &w, const stop_query &stop,
                matrix &S)
{
    const std::size_t n = E.rows, N = E.cols;
    S = cross_product(E, E, 1.0);
    for (std::size_t j = 1; j < w.size(); ++j) {
        if (stop())
            return false;
        for (std::size_t p = 0; p < N; ++p)
            for (std::size_t q = 0; q < N; ++q) {
                double s = 0.0;  // sum_t e_{t,p} e_{t-j,q}
                for (std::size_t t = j; t < n; ++t)
                    s += E(t, p) * E(t - j, q);
                S(p, q) += w[j] * s;
                S(q, p) += w[j] * s;
            }
    }
    return true;
}

// Omega for hac, or false when it cannot be formed.
bool hac_omega(const matrix &X, const matrix &V, const covariance_options &options,
               matrix &omega, double &bandwidth, bool &stopped)
{
    const std::size_t n = V.rows, N = V.cols;
    matrix E = V, D;
    if (options.prewhite && !prewhiten(V, E, D))
        return false;
    bandwidth = options.bandwidth > 0.0 ? options.bandwidth
                                        : andrews_bandwidth(E, X, options.kernel);
    if (!std::isfinite(bandwidth))
        return false;
    const std::vector<double> w = lag_weights(options.kernel, bandwidth, E.rows);
    matrix S;
    if (!kernel_sum(E, w, options.stop, S)) {
        stopped = true;
        return false;
    }
    const double factor = options.adjust ? static_cast<double>(n) / static_cast<double>(n - N)
                                         : 1.0;
    for (double &s : S.a)
        s = s / static_cast<double>(n);
    omega = options.prewhite ? product(product(D, S), transpose(D)) : S;
    for (double &s : omega.a)
        s *= factor;
    return true;
}

}  // namespace

long_run_covariance segment_long_run_covariance(const double *Y, const double *residuals,
                                                const unsigned char *used, int M, int N,
                                                int start, int stop, int rank,
                                                const covariance_options &options)
{
    const std::size_t k = sz(N);
    long_run_covariance c;
    c.omega.assign(k * k, not_a_number);
    c.moments.assign(k * k, not_a_number);
    c.coefficient_covariance.assign(k * k, not_a_number);
    c.defined = false;
    if (start < 0 || stop > M || start > stop || N < 1)
        return c;

    matrix X;
    std::vector<double> u;
    gather_used_rows(Y, residuals, used, sz(M), k, sz(start), sz(stop), X, u);
    const std::size_t n = X.rows;
    if (n == 0)
        return c;
    const double dn = static_cast<double>(n);
    const matrix Q = cross_product(X, X, dn);
    c.moments = Q.a;
    if (n < k + 1 || rank < N || !all_finite(X.a) || !all_finite(u))
        return c;
    matrix P;  // (X'X)^-1
    if (!inverse_cross_product(X, P))
        return c;

    matrix omega;
    const matrix V = estimating_functions(X, u);
    switch (options.kind) {
    case covariance_kind::ols: {
        double rss = 0.0;
        for (double e : u)
            rss += e * e;
        const double s2 = rss / (options.ml_divisor ? dn : dn - static_cast<double>(rank));
        omega = matrix(k, k);
        for (std::size_t i = 0; i < k * k; ++i)
            omega.a[i] = s2 * Q.a[i];
        break;
    }
    case covariance_kind::hc0:
    case covariance_kind::hc1: {
        omega = cross_product(V, V, dn);
        if (options.kind == covariance_kind::hc1)
            for (double &s : omega.a)
                s *= dn / (dn - static_cast<double>(rank));
        break;
    }
    case covariance_kind::hac:
        if (!hac_omega(X, V, options, omega, c.bandwidth, c.stopped))
            return c;
        break;
    }

    // Q^-1 Omega Q^-1 / n = (X'X)^-1 (n Omega) (X'X)^-1.
    matrix scaled = omega;
    for (double &s : scaled.a)
        s *= dn;
    const matrix covariance = product(product(P, scaled), P);
    if (!all_finite(omega.a) || !all_finite(covariance.a))
        return c;
    c.omega = omega.a;
    c.coefficient_covariance = covariance.a;
    c.defined = true;
    return c;
}
