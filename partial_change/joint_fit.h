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
//
// With W = [diag(X_1 .. X_{m+1}) Z] on the used rows, W_j its rows of
// segment j (nonzero in X_j's block and in Z's only), G_j = W_j'W_j and
// n_j segment j's used rows, the covariance is the sandwich
//   (sum_j G_j)^-1 (sum_j S_j) (sum_j G_j)^-1,
//   ols:            S_j = s_j G_j, s_j = segment j's sigma2 (its rss over
//                   used_j - rank_j, rank_j that of X_j, or over used_j
//                   with ml), the pure-change tests' s_j; with
//                   het_variance false s_j = the fit's sigma2 (rss over
//                   n - rank, or n), which makes it s (W'W)^-1;
//   hc0, hc1, hac:  S_j = n_j Omega_j, Omega_j the long-run covariance of
//                   w_t u_t on segment j's rows over the columns [X_j Z]
//                   (segment_long_run_covariance, rank q + p, so hc1's and
//                   hac's factors are n_j / (n_j - q - p)); with
//                   het_variance false one Omega of all used rows for every
//                   segment, its factor n / (n - q - p).
// ml selects the divisors of the ols kind; covariance.ml_divisor is not
// read. het_regressors false: G_j is replaced by (n_j / n) times [X Z]'[X Z]
// of all used rows, placed in segment j's and Z's blocks, as the pure-change
// tests put (n_j / n) X'X for X_j'X_j: the X blocks become (n_j / n) X'X,
// the X_j-Z blocks (n_j / n) X'Z, and Z's own block stays Z'Z of all rows
// (the shares add up to one). Not defined (covariance NaN, standard errors
// NaN) when an s_j or Omega_j is not (a segment without residual degree of
// freedom; for the robust kinds, a segment whose [X_j Z_j] is dependent or
// has at most q + p used rows), or when the kept columns' sum of G_j has a
// Cholesky pivot below 1e-14 of its diagonal entry. Dropped columns' rows
// and columns of the covariance are NaN.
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
    double rss = 0.0;                 // total, of the joint residuals; NaN
                                      // when the changes are not valid
    long rank = 0;                    // of the stacked columns
    double sigma2 = 0.0;              // rss / (n - rank) or rss / n
    std::vector<double> fitted, residuals;  // M each, NaN at unused rows
    bool stopped = false;
};

// x: M responses; X: M x q and Z: M x p column-major; used: M flags (null:
// every row); changes: count ascending 0-based first rows of new segments,
// in 1 .. M-1. covariance null: coefficients, rss and residuals only (the
// search's use); else the standard errors and the covariance too. ml:
// sigma2 with divisor n (ml), as covariance_options::ml_divisor. The
// segments' standard errors are NaN unless the covariance is asked for and
// defined. full_rank: rank == (m+1) q + p.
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
