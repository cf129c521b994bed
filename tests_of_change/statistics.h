// SPDX-License-Identifier: BSD-3-Clause
// The statistics of the tests for structural change, in the form the
// literature tabulates their critical values for (Bai and Perron 1998,
// 2003).
//
// For q regressors whose coefficients change and p fixed ones, n used rows
// and a partition of l changes:
//   F(l) = (n - (l+1) q - p) / (n l)  d' R' (R V R')^-1 R d,
// d the l + 1 segments' coefficients stacked, R the differences of
// neighbouring segments' coefficients, V = blockdiag(V_1 .. V_{l+1}) their
// covariance with V_j = Q_j^-1 Omega_j Q_j^-1 / n_j from
// inference/covariance.h (the ols kind: Omega_j = s_j Q_j, so V_j =
// s_j (X_j'X_j)^-1). With het_variance false, Omega_j is the pooled one (s
// = RSS / (n - rank) or RSS / n, or Omega of all rows with the segmented
// fit's residuals); with het_regressors false, Q_j is X'X / n of all rows.
// With the ols kind and a pooled s = RSS_l / n it is exactly
//   (n - (l+1) q) / l  (RSS_0 - RSS_l) / RSS_l,
// the textbook F times q. The statistic is evaluated at the partition
// given (the search's least-RSS one), as the field computes it, also for
// the robust forms, where that is not the supremum over partitions.
//
// sup-F(l+1|l): in each segment of an l-change partition that holds at
// least 2 min_segment used rows, F(1) on that segment's rows alone at its
// least-RSS admissible change; the largest over the segments.
//
// Partial change (p > 0): F(l) in the same form, d and V from the joint fit
// of y on [diag(X_1 .. X_{l+1}) Z] (partial_change/joint_fit.h), V the
// block of the d's in its covariance, which no longer splits by segment.
// sup-F(l+1|l) holds delta at the l-change fit's estimate and tests each
// segment as above on y - Z delta with X alone (change_tests.h).
#ifndef PLOVEN_TESTS_OF_CHANGE_STATISTICS_H
#define PLOVEN_TESTS_OF_CHANGE_STATISTICS_H

#include <cstddef>
#include <memory>
#include <vector>

#include "inference/covariance.h"
#include "kernels/stop.h"

// The covariance of the segment coefficients: the kind, and which of its
// parts may differ between the segments.
struct wald_options {
    covariance_options covariance;  // its stop query is asked too
    bool het_variance = true;
    bool het_regressors = true;
    int fixed = 0;                  // p, the regressors whose coefficients
                                    // do not change (it enters the degrees
                                    // of freedom only)
};

struct wald_statistic {
    double value = 0.0;   // NaN when not defined
    bool defined = false; // false: a segment's covariance is undefined, or
                          // R V R' is singular or not finite
    bool stopped = false; // the stop query ended it
};

// F(l) on the used rows of [start, stop) of x (M) and Y (M x N
// column-major), at the changes given (count >= 1 of them, ascending,
// 0-based first rows of the new segments, inside (start, stop)); n is the
// used rows of [start, stop). used may be null. Each segment is refitted by
// Householder QR (refit_segment); V_j comes from its QR, or from
// segment_long_run_covariance for the robust kinds; R V R' is block
// tridiagonal and solved by its block Cholesky factorisation, O(l q^3),
// undefined when a pivot falls below 1e-12 of its diagonal. Not defined
// when a segment has rank < N (or, for ols with het_variance, no residual
// degree of freedom) or the changes are not as above. The stop query is
// asked before each segment.
wald_statistic wald_f_statistic(const double *x, const double *Y,
                                const unsigned char *used, int M, int N,
                                int start, int stop, const int *changes,
                                std::size_t count, const wald_options &options);

// F(l) of a partial structural change over the used rows of all M: x (M),
// X (M x q) the columns whose coefficients change at the changes given
// (count >= 1, ascending, in 1 .. M-1), Z (M x p) those whose coefficients
// stay fixed, p >= 1 (options.fixed is not read: p is). One joint
// least-squares fit with the covariance of options' kind and het_variance /
// het_regressors, O(n (q + p)^2); R V R' (l q square, dense: delta ties the
// segments together) by Cholesky with the pivot tolerance of
// wald_f_statistic, O((l q)^3). Not defined when the joint fit is rank deficient, a
// segment has rank < q, its covariance is not defined, or the changes are
// not as above; stopped when the stop query ended the fit.
wald_statistic partial_wald_f_statistic(const double *x, const double *X, const double *Z,
                                        const unsigned char *used, int M, int q, int p,
                                        const int *changes, std::size_t count,
                                        const wald_options &options);

// The least-RSS single change in [start, end): one of `positions` (sorted,
// 0-based first rows of a new segment) with at least min_segment used rows
// on either side; position -1 when none is admissible. Ties go to the
// first position. From prefix statistics (segments/segment_search.h): O(M
// N^2) for them, then O(N^3) per position; the stop query is asked every
// 1024 positions.
struct single_change {
    int position = -1;
    double rss = 0.0;     // of the two-segment fit
    bool stopped = false;
};

single_change best_single_change(const double *x, const double *Y,
                                 const unsigned char *used, int M, int N,
                                 int start, int end, const int *positions,
                                 std::size_t count, long min_segment,
                                 const stop_query &stop_asked);

// sup-F(l+1|l) at the l-change partition `changes` (count may be 0) of all
// M rows: each segment with at least 2 min_segment used rows gets its
// best_single_change among `positions` and F(1) there on its own rows
// (wald_f_statistic over the segment); the largest defined one, ties to the
// first segment. One prefix pass serves every segment.
struct next_change_statistic {
    double value = 0.0;   // NaN when no segment can hold a change, or none
                          // of the segments' statistics is defined
    int segment = -1;     // 0-based segment of the partition attaining it
    int position = -1;    // 0-based first row of the new segment there
    bool stopped = false;
};

next_change_statistic sup_f_next(const double *x, const double *Y,
                                 const unsigned char *used, int M, int N,
                                 const int *changes, std::size_t count,
                                 const int *positions, std::size_t position_count,
                                 long min_segment, const wald_options &options);

// One data set's statistics for the tests of change, each piece computed
// once and shared from call to call: the fit, (X'X)^-1 and long-run
// covariance of every range of rows a statistic meets, every F(l) asked
// before, the prefix statistics of sup_f_next and the F curve, and each
// segment's least-RSS change. Its calls return what wald_f_statistic,
// sup_f_next and f_statistic_curve return for the same data and arguments,
// bit for bit: a piece shared is the one those compute, by the same
// operations in the same order, only not again. The arrays must not change
// while it lives; one thread at a time.
class shared_test_statistics {
public:
    shared_test_statistics(const double *x, const double *Y, const unsigned char *used, int M,
                           int N, const int *positions, std::size_t position_count,
                           long min_segment, const wald_options &options);
    ~shared_test_statistics();
    shared_test_statistics(const shared_test_statistics &) = delete;
    shared_test_statistics &operator=(const shared_test_statistics &) = delete;

    // Changes that later calls of next will include: the prefix statistics
    // are then taken once for all of them.
    void announce_changes(const int *changes, std::size_t count);
    // wald_f_statistic(x, Y, used, M, N, start, stop, changes, count, options).
    wald_statistic wald(int start, int stop, const int *changes, std::size_t count);
    // sup_f_next(x, Y, used, M, N, changes, count, positions, position_count,
    // min_segment, options).
    next_change_statistic next(const int *changes, std::size_t count);
    // f_statistic_curve(x, Y, used, M, N, positions, position_count,
    // min_segment, options, positions_out, values_out), from the same
    // prefix statistics.
    bool curve(std::vector<int> &positions_out, std::vector<double> &values_out);

private:
    struct state;
    std::unique_ptr<state> s_;
};

// F(1) of the whole sample at every admissible position (both sides at
// least min_segment used rows), in the ols form with options'
// het_variance and het_regressors (the robust kinds would cost a pass over
// the data for every position): the curve users plot against the critical
// value of sup-F(1). values[k] belongs to positions_out[k] (NaN where a
// side's columns are dependent). From prefix statistics, O(M N^2 + K N^3)
// for K positions, by the normal equations of each side (it is a picture:
// wald_f_statistic is the QR one). False when the stop query ended it
// (asked every 1024 positions).
bool f_statistic_curve(const double *x, const double *Y, const unsigned char *used,
                       int M, int N, const int *positions, std::size_t count,
                       long min_segment, const wald_options &options,
                       std::vector<int> &positions_out, std::vector<double> &values_out);

#endif
