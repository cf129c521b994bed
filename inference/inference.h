// SPDX-License-Identifier: BSD-3-Clause
// What a chosen partition says: segment refits, information criteria and
// confidence intervals for the change dates.
//
// Refit: ordinary least squares on each segment by Householder QR of its
// used rows (no normal equations), so coefficients, residuals and standard
// errors are as accurate as the segment's conditioning allows. A column that
// is, to working precision, a combination of earlier columns inside the
// segment is dropped: its coefficient is 0 and its standard error NaN.
//
// Criteria, for n used rows, N regressors and m changes:
//   BIC(m) = n (log(2 pi) + log(RSS/n) + 1) + p log(n), p = (m+1)N + m + 1
//            (Gaussian log-likelihood with the variance estimated);
//   LWZ(m) = log(RSS/(n - q)) + (q/n) 0.299 (log n)^2.1,  q = (m+1)N + m;
//   AIC(m) = n (log(2 pi) + log(RSS/n) + 1) + 2 p, p as BIC's (reported
//            beside the others; no choice is made by it).
//
// Change-date intervals: with delta the change of coefficients at a change,
// Q1, Q2 the regressor moments (X'X/n) of the segments before and after it
// and s1, s2 their error variances, the estimated change date k satisfies
//   L (k - k0) => argmax_v Z(v),   L = (delta'Q1 delta)/s1,
//   Z(v) = W1(-v) - |v|/2 (v <= 0),  sqrt(phi) W2(v) - xi v/2 (v > 0),
//   xi = delta'Q2 delta / delta'Q1 delta,  phi = xi s2 / s1,
// W1, W2 independent standard Brownian motions. argmax_cdf is the law of
// argmax Z in closed form (see inference.cpp for its derivation); the
// interval at level 1 - alpha is [k - q(1 - alpha/2)/L, k - q(alpha/2)/L],
// widened outward to whole observations. Where the law is so lopsided that
// both quantiles have one sign, that interval would miss k itself: it is
// then widened to reach k (its level only rises). The ends are those of
// argmax_quantile's values to the last bit, though the quantiles behind
// them are found only as far as whole observations need. argmax_cdf is a
// distribution function for every xi, phi > 0 (in [0, 1], monotone in v up
// to a few eps of rounding, xi/(xi + phi) on both sides of 0), and every
// loop here runs at most a fixed number of times.
//
// The general form (Bai 1997), for errors that may be heteroskedastic or
// serially correlated: with Omega1, Omega2 the long-run covariances of
// x_t u_t on the two sides (inference/covariance.h),
//   L = (delta'Q1 delta)^2 / (delta'Omega1 delta),
//   xi = delta'Q2 delta / delta'Q1 delta,
//   phi = delta'Omega2 delta / delta'Omega1 delta,
// the same law and the same interval; with Omega_i = s_i Q_i it is the
// form above (general_change_date_interval then agrees with
// change_date_interval up to the rounding of the three ratios).
#ifndef PLOVEN_INFERENCE_INFERENCE_H
#define PLOVEN_INFERENCE_INFERENCE_H

#include <vector>

struct segment_fit {
    int start = 0, stop = 0;       // rows [start, stop), 0-based
    long used = 0;                 // used rows inside
    int rank = 0;
    std::vector<double> coefficients, standard_errors;  // N each
    double rss = 0.0;
    double sigma2 = 0.0;           // rss / (used - rank), or rss / used with
                                   // the ml divisor; NaN if used <= rank
    std::vector<double> moments;   // X'X / used, N x N column-major
};

// Least squares on rows [start, stop) of x (M) and Y (M x N column-major);
// rows with used[m] == 0 are skipped (used may be null). fitted and
// residuals (M each, may be null) get rows [start, stop) written: NaN at
// unused rows.
// ml_divisor: sigma2 = rss / used (the maximum-likelihood variance) in
// place of rss / (used - rank), and the standard errors with it.
segment_fit refit_segment(const double *x, const double *Y,
                          const unsigned char *used, int M, int N, int start,
                          int stop, double *fitted, double *residuals,
                          bool ml_divisor = false);

// X'X / used over the used rows of [start, stop) (N x N column-major), summed
// as refit_segment sums its moments; NaN when no row is used.
std::vector<double> regressor_moments(const double *Y, const unsigned char *used,
                                      int M, int N, int start, int stop);

double bic(double rss, long n, int N, int m);
double lwz(double rss, long n, int N, int m);
double aic(double rss, long n, int N, int m);

// P(argmax Z <= v) for the process above; xi, phi > 0.
double argmax_cdf(double v, double xi, double phi);
// The p-quantile (0 < p < 1) of the same law.
double argmax_quantile(double p, double xi, double phi);

// Why an interval is undefined (both ends NaN).
enum class interval_gap {
    none,
    no_shift,            // delta'Q delta is not positive on a side
    no_residual_df,      // a side's variance is not defined (used <= rank)
    one_side_exact,      // one side fitted exactly, the other not
    covariance_undefined,// a side's covariance is not defined (singular
                         // moments, too few rows, not finite)
    no_long_run_variance,// delta'Omega delta is not positive on a side
    no_quantile,         // the law's quantiles are not finite numbers
};

struct change_interval {
    double lower = 0.0, upper = 0.0;  // in the units of `change`
    double scale = 0.0;               // L above
    double xi = 0.0, phi = 0.0;
    // Set by cut_to_sample where an end lay beyond the sample.
    bool lower_cut = false, upper_cut = false;
    interval_gap gap = interval_gap::none;
};

// The interval for a change estimated at `change` between segments `before`
// and `after` at the given level (0 < level < 1); lower <= change <= upper
// whenever they are defined. Both ends NaN when the law is undefined (a
// segment with no residual degrees of freedom, no change of the fitted
// mean, one segment fitted exactly and the other not); a point when both
// segments fit exactly.
change_interval change_date_interval(double change, const segment_fit &before,
                                     const segment_fit &after, double level);

// The general form: delta = the after-side coefficients minus the
// before-side ones (N), Q and Omega N x N column-major for either side.
// Both ends NaN (gap says why) when a quadratic form is not positive or
// not finite, or when `defined` is false (a side's covariance undefined).
change_interval general_change_date_interval(double change,
                                             const std::vector<double> &delta,
                                             const std::vector<double> &Q1,
                                             const std::vector<double> &Omega1,
                                             const std::vector<double> &Q2,
                                             const std::vector<double> &Omega2,
                                             bool defined, double level);

// Cuts a defined interval to [first, last], the positions a change can take
// in the sample, and records which end was cut.
void cut_to_sample(change_interval &interval, double first, double last);

#endif
