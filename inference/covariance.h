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
#ifndef PLOVEN_INFERENCE_COVARIANCE_H
#define PLOVEN_INFERENCE_COVARIANCE_H

#include <vector>

enum class covariance_kind { ols, hc0, hc1, hac };
enum class hac_kernel { quadratic_spectral, bartlett, parzen };

struct covariance_options {
    covariance_kind kind = covariance_kind::ols;
    hac_kernel kernel = hac_kernel::quadratic_spectral;
    double bandwidth = 0.0;    // > 0: fixed; 0: Andrews' AR(1) plug-in
    bool prewhite = true;      // hac only: VAR(1) prewhitening
    bool ml_divisor = false;   // ols: s2 = RSS / n
};

struct long_run_covariance {
    std::vector<double> omega;       // N x N column-major
    std::vector<double> moments;     // Q = X'X / n, N x N column-major
    std::vector<double> coefficient_covariance;  // N x N: Q^-1 Omega Q^-1 / n
    double bandwidth = 0.0;          // hac: the bandwidth used
    bool defined = true;             // false: Q singular, too few rows, or
                                     // Omega not finite
};

// Over the used rows of [start, stop) of Y (M x N column-major) and the
// residuals of that segment's fit (M values; used rows only are read).
long_run_covariance segment_long_run_covariance(const double *Y, const double *residuals,
                                                const unsigned char *used, int M, int N,
                                                int start, int stop, int rank,
                                                const covariance_options &options);

#endif
