// SPDX-License-Identifier: BSD-3-Clause
// The least-squares fit of a partial structural change: q regressors X
// whose coefficients change at the given changes, p regressors Z whose
// coefficients delta stay fixed over the whole sample,
//   y_t = x_t' beta_j + z_t' delta + u_t   (t in segment j).
//
// One fit on the stacked columns [diag(X_1 .. X_{m+1}) Z] by partitioned
// least squares: each segment's Householder QR of X_j residualises y_j and
// Z_j on X_j; delta is the least-squares fit of the stacked residuals of y
// on those of Z; beta_j is then segment j's fit of y_j - Z_j delta on X_j.
// O(n (q + p)^2) time, O(n p) memory beyond the inputs, whatever the
// number of segments.
#ifndef PLOVEN_PARTIAL_CHANGE_JOINT_FIT_H
#define PLOVEN_PARTIAL_CHANGE_JOINT_FIT_H

#include <cstddef>
#include <vector>

#include "inference/covariance.h"
#include "inference/inference.h"

// Which covariance of the coefficients: the kind, and which of its parts
// may differ between the segments (as for the pure-change fit and tests).
struct joint_covariance_options {
    covariance_options covariance;
    bool het_variance = true;
    bool het_regressors = true;
};

struct joint_fit {
    // false: the columns are dependent on the used rows (Z, or Z with the
    // segments' X, rank deficient); delta is then the least-squares one
    // with the dependent columns of Z dropped (0, standard error NaN)
    bool full_rank = false;
    int fixed_rank = 0;               // independent columns of Z given X
    // Per segment: X's coefficients and standard errors, the rss of the
    // joint residuals in it, sigma2 (rss / (used - rank) or rss / used),
    // rank, and the moments X'X / used (what the intervals read).
    std::vector<segment_fit> segments;
    std::vector<double> fixed;                 // delta, p values
    std::vector<double> fixed_standard_errors; // p values
    // The covariance of all coefficients, K x K column-major, K = (m+1) q
    // + p: segment 0's q, .., segment m's, then delta. Empty unless asked.
    std::vector<double> covariance;
    bool covariance_defined = false;
    std::vector<double> bandwidths;   // hac: per segment (or one, pooled)
    double rss = 0.0;                 // total, of the joint residuals
    long rank = 0;                    // of the stacked columns
    double sigma2 = 0.0;              // rss / (n - rank) or rss / n
    std::vector<double> fitted, residuals;  // M each, NaN at unused rows
    bool stopped = false;
};

// x: M responses; X: M x q and Z: M x p column-major; used: M flags (null:
// every row); changes: count ascending 0-based first rows of new segments,
// in 1 .. M-1. covariance null: coefficients, rss and residuals only (the
// search's use); else the standard errors and the covariance too. ml:
// sigma2 with divisor n (ml), as covariance_options::ml_divisor.
joint_fit joint_least_squares(const double *x, const double *X, const double *Z,
                              const unsigned char *used, int M, int q, int p,
                              const int *changes, std::size_t count,
                              const joint_covariance_options *covariance, bool ml);

// Whether Z may be held fixed beside X on the used rows: rank([X Z]) =
// rank(X) + p. *column gets the first (0-based) column of Z that is a
// combination of X's and Z's earlier ones, or -1.
bool fixed_columns_independent(const double *X, const double *Z,
                               const unsigned char *used, int M, int q, int p,
                               int *column);

#endif
