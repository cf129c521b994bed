// SPDX-License-Identifier: BSD-3-Clause
#include "partial_change/joint_fit.h"

#include <cmath>
#include <limits>

#include "kernels/cholesky.h"
#include "kernels/householder.h"

namespace {

const double not_a_number = std::numeric_limits<double>::quiet_NaN();

std::size_t sz(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// 0, the changes, M; empty when the changes are not ascending inside 1 .. M-1.
std::vector<int> segment_bounds(int M, const int *changes, std::size_t count)
{
    std::vector<int> bounds(1, 0);
    for (std::size_t c = 0; c < count; ++c) {
        if (changes[c] <= bounds.back() || changes[c] >= M)
            return std::vector<int>();
        bounds.push_back(changes[c]);
    }
    bounds.push_back(M);
    return bounds;
}

std::vector<std::size_t> used_rows(const unsigned char *used, int start, int stop)
{
    std::vector<std::size_t> index;
    for (int m = start; m < stop; ++m)
        if (!used || used[m])
            index.push_back(sz(m));
    return index;
}

// What X_j leaves of Z_j and y_j, stacked over the segments: each segment's
// QR rotates its rows so that the last used - rank of them are orthogonal
// to X_j, and those rows of [Z_j y_j] are its residuals in rotated form
// (the least-squares problem on them is the one on the residuals).
struct residualised {
    std::vector<std::vector<double>> Z;           // p columns
    std::vector<double> y;
    std::vector<std::vector<std::size_t>> kept;   // X's kept columns, per segment
};

residualised residualise(const double *x, const double *X, const double *Z,
                         const unsigned char *used, int M, int q, int p,
                         const std::vector<int> &bounds)
{
    const std::size_t rows = sz(M), nq = sz(q), np = sz(p), cols = nq + np + 1;
    residualised out;
    out.Z.assign(np, std::vector<double>());
    for (std::size_t j = 0; j + 1 < bounds.size(); ++j) {
        const std::vector<std::size_t> index = used_rows(used, bounds[j], bounds[j + 1]);
        const std::size_t k = index.size();
        std::vector<double> A(k * cols);
        for (std::size_t i = 0; i < k; ++i) {
            for (std::size_t c = 0; c < nq; ++c)
                A[i + k * c] = X[index[i] + rows * c];
            for (std::size_t c = 0; c < np; ++c)
                A[i + k * (nq + c)] = Z[index[i] + rows * c];
            A[i + k * (nq + np)] = x[index[i]];
        }
        out.kept.push_back(householder_qr(A.data(), k, cols, nq, nullptr));
        for (std::size_t i = out.kept.back().size(); i < k; ++i) {
            for (std::size_t c = 0; c < np; ++c)
                out.Z[c].push_back(A[i + k * (nq + c)]);
            out.y.push_back(A[i + k * (nq + np)]);
        }
    }
    return out;
}

// delta from the stacked residuals; dependent columns of Z stay 0.
std::vector<std::size_t> fixed_coefficients(const residualised &r, const double *Z,
                                            const unsigned char *used, int M, int p,
                                            std::vector<double> &delta)
{
    const std::size_t rows = sz(M), np = sz(p), n = r.y.size();
    // The rank test is against Z's norms before X took its part: what is
    // left of a column that X explains is rounding, however large against
    // its own norm.
    std::vector<double> reference(np, 0.0);
    for (std::size_t c = 0; c < np; ++c) {
        double s = 0.0;
        for (std::size_t m = 0; m < rows; ++m)
            if (!used || used[m])
                s += Z[m + rows * c] * Z[m + rows * c];
        reference[c] = std::sqrt(s);
    }
    std::vector<double> A(n * (np + 1));
    for (std::size_t c = 0; c < np; ++c)
        for (std::size_t i = 0; i < n; ++i)
            A[i + n * c] = r.Z[c][i];
    for (std::size_t i = 0; i < n; ++i)
        A[i + n * np] = r.y[i];
    const std::vector<std::size_t> kept = householder_qr(A.data(), n, np + 1, np, nullptr,
                                                           reference.data());
    delta.assign(np, 0.0);
    for (std::size_t a = kept.size(); a-- > 0;) {
        double s = A[a + n * np];
        for (std::size_t b = a + 1; b < kept.size(); ++b)
            s -= A[a + n * kept[b]] * delta[kept[b]];
        delta[kept[a]] = s / A[a + n * kept[a]];
    }
    return kept;
}

// A symmetric positive definite matrix's inverse by Cholesky; false when a
// pivot is not above 1e-14 of its diagonal entry (the columns are then
// dependent to well beyond what their standard errors could say).
bool spd_inverse(std::vector<double> A, std::size_t n, std::vector<double> &inverse)
{
    if (!cholesky_factor(A.data(), n, 1e-14))
        return false;
    // L^-1 column by column, then inverse = L^-T L^-1.
    std::vector<double> Li(n * n, 0.0);
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t i = c; i < n; ++i) {
            double s = i == c ? 1.0 : 0.0;
            for (std::size_t k = c; k < i; ++k)
                s -= A[i + n * k] * Li[k + n * c];
            Li[i + n * c] = s / A[i + n * i];
        }
    inverse.assign(n * n, 0.0);
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b <= a; ++b) {
            double s = 0.0;
            for (std::size_t k = a; k < n; ++k)
                s += Li[k + n * a] * Li[k + n * b];
            inverse[a + n * b] = inverse[b + n * a] = s;
        }
    return true;
}

// sum w_t w_t' over the used rows of [start, stop) of W (M x d).
std::vector<double> cross_products(const double *W, const unsigned char *used, int M,
                                   std::size_t d, int start, int stop)
{
    const std::size_t rows = sz(M);
    std::vector<double> G(d * d, 0.0);
    for (std::size_t a = 0; a < d; ++a)
        for (std::size_t b = 0; b <= a; ++b) {
            double s = 0.0;
            for (int m = start; m < stop; ++m)
                if (!used || used[m])
                    s += W[sz(m) + rows * a] * W[sz(m) + rows * b];
            G[a + d * b] = G[b + d * a] = s;
        }
    return G;
}

// bread^-1 meat bread^-1 over the rows and columns `index` of the K x K
// matrices, written there into V (K x K, left NaN elsewhere); false, V all
// NaN, when the bread is not positive definite or a result not finite.
bool sandwich(const std::vector<double> &bread, const std::vector<double> &meat, std::size_t K,
              const std::vector<std::size_t> &index, std::vector<double> &V)
{
    const std::size_t r = index.size();
    std::vector<double> B(r * r), S(r * r), P;
    for (std::size_t a = 0; a < r; ++a)
        for (std::size_t b = 0; b < r; ++b) {
            B[a + r * b] = bread[index[a] + K * index[b]];
            S[a + r * b] = meat[index[a] + K * index[b]];
        }
    if (!spd_inverse(B, r, P))
        return false;
    std::vector<double> T(r * r, 0.0);
    for (std::size_t a = 0; a < r; ++a)
        for (std::size_t b = 0; b < r; ++b) {
            double s = 0.0;
            for (std::size_t k = 0; k < r; ++k)
                s += P[a + r * k] * S[k + r * b];
            T[a + r * b] = s;
        }
    for (std::size_t a = 0; a < r; ++a)
        for (std::size_t b = 0; b <= a; ++b) {
            double s = 0.0, t = 0.0;
            for (std::size_t k = 0; k < r; ++k) {
                s += T[a + r * k] * P[k + r * b];
                t += T[b + r * k] * P[k + r * a];
            }
            const double v = 0.5 * (s + t);
            if (!std::isfinite(v)) {
                V.assign(K * K, not_a_number);
                return false;
            }
            V[index[a] + K * index[b]] = V[index[b] + K * index[a]] = v;
        }
    return true;
}

// Segment j's long-run covariance of w_t u_t over the columns W (M x d).
// A column of Z that is zero on the segment's used rows (a dummy of an
// event in another segment) has a zero score there: its rows and columns
// of Omega are zero, and it is left out of the estimate, which would
// otherwise find the segment's moments singular and leave every standard
// error undefined.
long_run_covariance own_long_run_covariance(const std::vector<double> &W,
                                            const std::vector<double> &residuals,
                                            const unsigned char *used, int M, std::size_t d,
                                            int start, int stop, const covariance_options &co)
{
    const std::size_t rows = sz(M);
    std::vector<std::size_t> live;
    for (std::size_t a = 0; a < d; ++a) {
        bool nonzero = false;
        for (std::size_t m = sz(start); m < sz(stop) && !nonzero; ++m)
            nonzero = (!used || used[m]) && W[m + rows * a] != 0.0;
        if (nonzero)
            live.push_back(a);
    }
    if (live.size() == d || live.empty())
        return segment_long_run_covariance(W.data(), residuals.data(), used, M,
                                           static_cast<int>(d), start, stop,
                                           static_cast<int>(d), co);
    const std::size_t e = live.size();
    std::vector<double> S(rows * e);
    for (std::size_t b = 0; b < e; ++b)
        for (std::size_t m = 0; m < rows; ++m)
            S[m + rows * b] = W[m + rows * live[b]];
    long_run_covariance part = segment_long_run_covariance(
        S.data(), residuals.data(), used, M, static_cast<int>(e), start, stop,
        static_cast<int>(e), co);
    long_run_covariance whole = part;
    whole.omega.assign(d * d, 0.0);
    whole.moments.clear();
    whole.coefficient_covariance.clear();
    for (std::size_t a = 0; a < e; ++a)
        for (std::size_t b = 0; b < e; ++b)
            whole.omega[live[a] + d * live[b]] = part.omega[a + e * b];
    return whole;
}

// The covariance of all coefficients (see the header), written into f.
void joint_covariance(const double *X, const double *Z, const unsigned char *used, int M,
                      int q, int p, const std::vector<int> &bounds,
                      const std::vector<std::vector<std::size_t>> &kept_x,
                      const std::vector<std::size_t> &kept_z,
                      const joint_covariance_options &options, long n, joint_fit &f)
{
    const std::size_t rows = sz(M), nq = sz(q), np = sz(p), d = nq + np;
    const std::size_t segments = bounds.size() - 1, K = segments * nq + np;
    const covariance_options &co = options.covariance;
    const bool ols = co.kind == covariance_kind::ols;
    f.covariance.assign(K * K, not_a_number);
    f.covariance_defined = false;

    // [X Z]: the columns a segment's rows of W are nonzero in.
    std::vector<double> W(rows * d);
    for (std::size_t i = 0; i < rows * nq; ++i)
        W[i] = X[i];
    for (std::size_t i = 0; i < rows * np; ++i)
        W[rows * nq + i] = Z[i];
    auto place = [&](std::size_t j, std::size_t a) {
        return a < nq ? j * nq + a : segments * nq + (a - nq);
    };

    std::vector<double> all;
    if (!options.het_regressors)
        all = cross_products(W.data(), used, M, d, 0, M);
    long_run_covariance pooled;
    if (!ols && !options.het_variance) {
        pooled = segment_long_run_covariance(W.data(), f.residuals.data(), used, M,
                                             static_cast<int>(d), 0, M, static_cast<int>(d), co);
        f.stopped = pooled.stopped;
        f.bandwidths.assign(1, pooled.bandwidth);
        if (!pooled.defined)
            return;
    }
    std::vector<double> bread(K * K, 0.0), meat(K * K, 0.0);
    for (std::size_t j = 0; j < segments; ++j) {
        if (co.stop()) {
            f.stopped = true;
            return;
        }
        const double nj = static_cast<double>(f.segments[j].used);
        std::vector<double> G;
        if (options.het_regressors) {
            G = cross_products(W.data(), used, M, d, bounds[j], bounds[j + 1]);
        } else {
            G = all;
            for (double &v : G)
                v *= nj / static_cast<double>(n);
        }
        const std::vector<double> *omega = nullptr;
        long_run_covariance own;
        double scale = nj;
        if (ols) {
            scale = options.het_variance ? f.segments[j].sigma2 : f.sigma2;
            if (!std::isfinite(scale))
                return;
            omega = &G;
        } else if (options.het_variance) {
            own = own_long_run_covariance(W, f.residuals, used, M, d, bounds[j], bounds[j + 1],
                                          co);
            f.stopped = own.stopped;
            f.bandwidths.push_back(own.bandwidth);
            if (!own.defined)
                return;
            omega = &own.omega;
        } else {
            omega = &pooled.omega;
        }
        for (std::size_t a = 0; a < d; ++a)
            for (std::size_t b = 0; b < d; ++b) {
                bread[place(j, a) + K * place(j, b)] += G[a + d * b];
                meat[place(j, a) + K * place(j, b)] += scale * (*omega)[a + d * b];
            }
    }

    // Only the kept columns enter; the dropped ones keep NaN.
    std::vector<std::size_t> index;
    for (std::size_t j = 0; j < segments; ++j)
        for (std::size_t a : kept_x[j])
            index.push_back(j * nq + a);
    for (std::size_t a : kept_z)
        index.push_back(segments * nq + a);
    if (!sandwich(bread, meat, K, index, f.covariance))
        return;
    f.covariance_defined = true;
    for (std::size_t j = 0; j < segments; ++j)
        for (std::size_t a : kept_x[j])
            f.segments[j].standard_errors[a] =
                std::sqrt(f.covariance[(j * nq + a) * (K + 1)]);
    for (std::size_t a : kept_z)
        f.fixed_standard_errors[a] = std::sqrt(f.covariance[(segments * nq + a) * (K + 1)]);
}

}  // namespace

joint_fit joint_least_squares(const double *x, const double *X, const double *Z,
                              const unsigned char *used, int M, int q, int p,
                              const int *changes, std::size_t count,
                              const joint_covariance_options *covariance, bool ml)
{
    joint_fit f;
    const std::size_t rows = sz(M), nq = sz(q), np = sz(p);
    f.rss = not_a_number;
    f.sigma2 = not_a_number;
    const std::vector<int> bounds = segment_bounds(M, changes, count);
    if (M < 1 || q < 0 || p < 0 || bounds.empty())
        return f;
    const std::size_t segments = bounds.size() - 1;

    const residualised r = residualise(x, X, Z, used, M, q, p, bounds);
    const std::vector<std::size_t> kept_z = fixed_coefficients(r, Z, used, M, p, f.fixed);
    f.fixed_rank = static_cast<int>(kept_z.size());
    f.fixed_standard_errors.assign(np, not_a_number);

    // beta_j: segment j's fit of y - Z delta on X_j.
    std::vector<double> rest(rows, 0.0);
    for (std::size_t m = 0; m < rows; ++m) {
        if (used && !used[m])
            continue;
        double s = x[m];
        for (std::size_t c = 0; c < np; ++c)
            s -= Z[m + rows * c] * f.fixed[c];
        rest[m] = s;
    }
    f.fitted.assign(rows, not_a_number);
    f.residuals.assign(rows, not_a_number);
    f.rss = 0.0;
    long n = 0;
    for (std::size_t j = 0; j < segments; ++j) {
        f.segments.push_back(refit_segment(rest.data(), X, used, M, q, bounds[j], bounds[j + 1],
                                           f.fitted.data(), f.residuals.data(), ml));
        segment_fit &s = f.segments.back();
        s.standard_errors.assign(nq, not_a_number);
        f.rss += s.rss;
        f.rank += s.rank;
        n += s.used;
    }
    for (std::size_t m = 0; m < rows; ++m) {
        if (used && !used[m])
            continue;
        f.fitted[m] = x[m] - f.residuals[m];
    }
    f.rank += f.fixed_rank;
    f.full_rank = f.rank == static_cast<long>(segments * nq + np);
    if (n > f.rank)
        f.sigma2 = f.rss / static_cast<double>(ml ? n : n - f.rank);

    if (covariance)
        joint_covariance(X, Z, used, M, q, p, bounds, r.kept, kept_z, *covariance, n, f);
    return f;
}

bool fixed_columns_independent(const double *X, const double *Z, const unsigned char *used,
                               int M, int q, int p, int *column)
{
    const std::size_t rows = sz(M), nq = sz(q), np = sz(p), d = nq + np;
    const std::vector<std::size_t> index = used_rows(used, 0, M);
    const std::size_t k = index.size();
    std::vector<double> A(k * d);
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t c = 0; c < nq; ++c)
            A[i + k * c] = X[index[i] + rows * c];
        for (std::size_t c = 0; c < np; ++c)
            A[i + k * (nq + c)] = Z[index[i] + rows * c];
    }
    const std::vector<std::size_t> kept = householder_qr(A.data(), k, d, d, nullptr);
    // The columns of Z that QR skipped are the dependent ones.
    std::vector<unsigned char> kept_column(d, 0);
    for (std::size_t a : kept)
        kept_column[a] = 1;
    std::size_t c = 0;
    while (c < np && kept_column[nq + c])
        ++c;
    const bool independent = c == np;
    if (column)
        *column = independent ? -1 : static_cast<int>(c);
    return independent;
}
