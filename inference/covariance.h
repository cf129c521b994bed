// SPDX-License-Identifier: BSD-3-Clause
// Covariances of a segment regression's estimating functions v_t = x_t u_t
// (x_t the regressor row, u_t the least-squares residual): what the
// coefficient standard errors and the change-date intervals rest on.
//
// For n used rows, k = rank, Q = X'X / n:
//   ols:  Omega = s2 Q, s2 = RSS / (n - k) (or RSS / n with ml_divisor);
//   hc0:  Omega = (1/n) sum u_t^2 x_t x_t';  hc1: hc0 times n / (n - k);
//   hac:  Omega = a kernel estimate of the long-run covariance of v_t,
//         sum over lags j of w(j / b) Gamma_j, Gamma_j = (1/n) sum v_t
//         v_{t-j}', with the quadratic spectral, Bartlett or Parzen kernel,
//         bandwidth b fixed or Andrews' (1991) plug-in from AR(1) fits to
//         the columns of v, optionally after VAR(1) prewhitening of v and
//         recolouring (Andrews and Monahan 1992); the small-sample factor
//         n / (n - k) as R's sandwich applies it by default.
// The coefficients' covariance is the sandwich Q^-1 Omega Q^-1 / n.
//
// The hac details, where the literature leaves a choice or R's sandwich
// (3.0) differs from it; we follow sandwich throughout, so that kernHAC,
// NeweyWest and vcovHC are reproduced to rounding:
//   - Prewhitening: v_t = A v_{t-1} + e_t by least squares without an
//     intercept over t = 2..n; the kernel sum runs over the n - 1 residuals
//     e_t but is still divided by n (not n - 1); then Omega = D S D',
//     D = (I - A)^-1. A is used as estimated: no shrinking of its
//     eigenvalues away from 1 (Andrews and Monahan's safeguard).
//   - Andrews' bandwidth, from the series the kernel sees (e, or v without
//     prewhitening) of length n_e: for each column a, rho_a and s2_a from
//     the least-squares fit of the demeaned column on an intercept and its
//     first lag (Andrews fits no intercept); weights w_a = 1 except 0 for a
//     constant column (the intercept) when there are two columns or more;
//       alpha(2) = sum w 4 rho^2 s2^2 / (1 - rho)^8 / D,
//       alpha(1) = sum w 4 rho^2 s2^2 / ((1 - rho)^6 (1 + rho)^2) / D,
//       D = sum w s2^2 / (1 - rho)^4;
//     b = 1.3221 (alpha(2) n_e)^(1/5) (quadratic spectral),
//         2.6614 (alpha(2) n_e)^(1/5) (Parzen), 1.1447 (alpha(1) n_e)^(1/3)
//     (Bartlett), with n_e, not n. A bandwidth of 0 keeps lag 0 only.
//   - Lags: j = 0..n_e - 1 up to the last whose weight exceeds 1e-7 in
//     magnitude (the quadratic spectral kernel, whose support is unbounded,
//     is cut there; the literature sums every lag).
//   - adjust: the factor n / (n - k) on Omega, k = N, n the rows before
//     prewhitening. kernHAC applies it by default, NeweyWest does not;
//     NeweyWest(lag = L) is the Bartlett kernel with b = L + 1.
//   - Rows with used == 0 are left out and their neighbours taken as
//     consecutive.
#ifndef PLOVEN_INFERENCE_COVARIANCE_H
#define PLOVEN_INFERENCE_COVARIANCE_H

#include <vector>

#include "kernels/stop.h"

enum class covariance_kind { ols, hc0, hc1, hac };
enum class hac_kernel { quadratic_spectral, bartlett, parzen };

struct covariance_options {
    covariance_kind kind = covariance_kind::ols;
    hac_kernel kernel = hac_kernel::quadratic_spectral;
    double bandwidth = 0.0;    // > 0: fixed; 0: Andrews' AR(1) plug-in
    bool prewhite = true;      // hac only: VAR(1) prewhitening
    bool ml_divisor = false;   // ols: s2 = RSS / n
    bool adjust = true;        // hac only: Omega times n / (n - N)
    stop_query stop;           // asked once per lag of the hac sum
};

struct long_run_covariance {
    std::vector<double> omega;       // N x N column-major
    std::vector<double> moments;     // Q = X'X / n, N x N column-major
    std::vector<double> coefficient_covariance;  // N x N: Q^-1 Omega Q^-1 / n
    double bandwidth = 0.0;          // hac: the bandwidth used
    bool defined = true;             // false: Q singular, too few rows, or
                                     // Omega not finite
    bool stopped = false;            // the stop query ended the hac sum
};

// Over the used rows of [start, stop) of Y (M x N column-major) and the
// residuals of that segment's fit (M values; used rows only are read).
//
// defined is false, and omega and coefficient_covariance are NaN, when:
// [start, stop) is not inside [0, M); fewer than N + 1 used rows (N + 2
// with prewhitening); rank < N or the columns are dependent to the
// tolerance refit_segment uses; a row or residual is not finite; the
// prewhitening regression is singular, or I - A is; Andrews' bandwidth is
// not finite (an AR(1) fit with no residual left, rho = 1); the stop query
// asked; or a result is not finite. moments is computed whenever there is a used
// row. The cost is O(n N^2) plus, for hac, O(n L N^2) for L lags kept.
long_run_covariance segment_long_run_covariance(const double *Y, const double *residuals,
                                                const unsigned char *used, int M, int N,
                                                int start, int stop, int rank,
                                                const covariance_options &options);

#endif
