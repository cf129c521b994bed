// SPDX-License-Identifier: BSD-3-Clause
// Breaks of a regression found, chosen, refitted and explained in one call.
//
// The stages, each a function of its own below:
//   1. used rows: a row with NaN in x or Y (or NaN or Inf in the fixed
//      columns Z, below) takes no part (it keeps its index and gets NaN
//      fitted values);
//   2. scaling: each column of Y to unit root mean square over the used rows
//      (a constant column stays as it is), so that which breaks are found
//      does not depend on the units of a regressor;
//   3. the search, full or screened, for every m = 0 .. max_breaks over the
//      admissible positions (used rows a change may start at: see
//      admissible_positions). The full search is exact over all of them and
//      runs no path. The screened one first runs the penalty path of the
//      working-set solver from lambda_max down a log grid, warm-started,
//      and pools its change positions into candidates (clusters of
//      adjacent positions kept whole, at most max_candidates unless a
//      single cluster is larger; with no penalised position, every weight 0
//      or Inf, every free position is a candidate), then searches the
//      candidates exactly and refines each partition over all positions: a
//      local optimum, not a proven one. candidate_mode::automatic runs the
//      full search wherever full_search_seconds predicts at most a second
//      (with fixed columns, for all the searches of the alternation);
//   4. the tests for structural change (tests_of_change/change_tests.h) on
//      the search's partitions, with the refit's columns (below) and the
//      user's y, unless options.tests is false; the sequential criterion
//      computes the entries it needs either way;
//   5. the number of breaks by criterion, or the one asked for;
//   6. the refit, with standard errors and change-date intervals, on the
//      columns scaled by powers of two (so its squares cannot overflow, and
//      its results map back to the user's units exactly, bit for bit the
//      refit of the unscaled data wherever that one neither overflows nor
//      underflows). With the ols covariance the standard errors are the
//      QR's and the intervals the ols form with the segments' variances and
//      moments (pooled or full-sample ones when the heterogeneity switches
//      are off); with hc, hc1 or hac the standard errors are each segment's
//      sandwich and the intervals the general form with its long-run
//      covariances (inference/inference.h).
// Every stage asks the stop query; nothing ends the process.
#ifndef PLOVEN_BREAKFIT_FIT_BREAKS_H
#define PLOVEN_BREAKFIT_FIT_BREAKS_H

#include <cstddef>
#include <vector>

#include "inference/covariance.h"
#include "inference/inference.h"
#include "kernels/stop.h"
#include "segments/segment_search.h"
#include "tests_of_change/change_tests.h"

// sequential: l = 0, 1, .. while sup-F(l+1|l) rejects at options.alpha.
enum class break_criterion { bic, lwz, none, sequential };

// Which search runs: the full one where it is affordable (automatic), the
// full one at any size (all), or the screened one (path).
enum class candidate_mode { automatic, all, path };

// The search that ran.
enum class search_kind { full, screened };

enum class break_fit_status {
    ok,
    stopped,         // the stop query ended the fit
    out_of_memory,
    no_partition,    // fewer used rows than min_segment: not even m = 0 fits
    no_data,         // no used row at all
    short_segments,  // min_segment_fraction gave segments of fewer than
                     // N + 1 rows (options.min_segment holds how many)
    too_many_breaks, // breaks above most_breaks: no admissible partition
    no_critical_values, // the sequential criterion needs a p-value the
                     // table does not hold (q or the trimming beyond it)
    bad_scale,       // a coefficient of column bad_column has no double in
                     // the user's units (beyond 1e308 or its standard error)
    singular,        // a path fit's Hessian could not be factored even with
                     // a ridge (data whose squares overflow): singular_row
    non_finite,      // a path fit or the refit's RSS is not finite
    collinear_fixed, // the fixed columns Z are dependent, or repeat X's,
                     // on the used rows (bad_column: the first such one)
};

// The stage a fit was in; an out_of_memory result names it.
enum class break_fit_stage { data, path, search, refit };

// A negative or zero value (NaN for level) asks for the default, which the
// result's options then hold.
struct break_fit_options {
    std::vector<double> weights;   // M-1 values >= 0 (+Inf allowed); empty:
                                   // sqrt(M / (j (M - j)))
    std::vector<double> lambdas;   // empty: 50 values lambda_max .. /1000
    long min_segment = 0;          // used rows per segment; default
                                   // floor(0.15 n), at least N + 1
    double min_segment_fraction = 0.0;  // in (0, 0.5), when min_segment is
                                   // 0: min_segment = floor(fraction n),
                                   // refused below N + 1 (short_segments)
    int max_breaks = -1;           // default, and upper limit: as many as
                                   // any admissible partition holds
                                   // (most_breaks over the admissible
                                   // positions, at most floor(n/h) - 1)
    int breaks = -1;               // >= 0: the fit for exactly this many
                                   // breaks, whatever the criterion; the
                                   // search then covers 0 .. max(breaks,
                                   // max_breaks given), 0 .. breaks when
                                   // max_breaks is not given
    long max_candidates = 0;       // default 5 max_breaks, at least 10; more
                                   // than the positions is not binding
    candidate_mode candidates = candidate_mode::automatic;
    unsigned threads = 0;          // of the full search; default
                                   // hardware_threads(); no result depends
                                   // on it
    break_criterion criterion = break_criterion::bic;
    double level = 0.95;
    bool tests = true;             // the tests for structural change; the
                                   // sequential criterion runs its own
    double alpha = 0.05;           // of the sequential criterion, in (0, 1)
    // The standard errors' and intervals' covariance; ml_divisor also sets
    // the segments' sigma2 and the total sigma2 (rss / n).
    covariance_options covariance;
    bool het_variance = true;      // false: the intervals use one variance
                                   // (ols) or one long-run covariance from
                                   // the pooled residuals of all segments
    bool het_regressors = true;    // false: the intervals use one Q, X'X/n
                                   // of the full sample
    double tol = 1e-10;            // relative gap of each path fit
    stop_query stop;
    // A line of progress text (no newline), for 'iter' display; may be null.
    void (*progress)(void *context, const char *line) = nullptr;
    void *progress_context = nullptr;
};

// Resolves the defaults for n used rows and N regressors. `most`, when not
// negative, is the largest number of breaks of an admissible partition
// (most_breaks over the admissible positions; floor(n/h) - 1 when every
// position is admissible, fewer where infinite weights forbid some).
break_fit_options resolved_options(const break_fit_options &given, long n,
                                   int N, int most = -1);

// The segment length of the options for n used rows and N regressors: the
// given one, floor(fraction n), or the default (before any check).
long resolved_min_segment(const break_fit_options &given, long n, int N);

// The positions a change may start at (0-based rows in 1 .. M-1,
// ascending): the used rows p such that some row j in (q, p], q the used
// row before p, has a finite weight w[j-1]. A change at an unused row is the
// same fit as one at the next used row, so it is that row's change, allowed
// by the weight of any row it stands for.
std::vector<int> admissible_positions(const std::vector<unsigned char> &used,
                                      const std::vector<double> &weights);

// Flags of the rows without NaN in x or Y.
std::vector<unsigned char> used_rows(const double *x, const double *Y, int M,
                                     int N, long *count);

// Column scales: s_k with Y(:,k)/s_k of unit root mean square over the used
// rows (|c| for a constant column c, 1 for an all-zero one), computed on the
// column divided by a power of two near its largest magnitude, so that no
// square overflows or underflows; bit for bit sqrt(sum y^2 / n) wherever
// that formula itself neither overflows nor underflows.
std::vector<double> column_scales(const double *Y, const unsigned char *used,
                                  int M, int N);

// Pools the active positions of successive path fits into candidates.
class candidate_pool {
public:
    explicit candidate_pool(std::size_t cap) : cap_(cap) {}
    // positions: ascending 1 .. M-1; norms: their jump norms. Adds whole
    // clusters (runs of adjacent active positions holding a new one),
    // largest jump first; returns false once the pool is full.
    bool add(const std::vector<int> &positions, const std::vector<double> &norms);
    bool full() const { return full_; }
    std::vector<int> sorted() const;

private:
    std::size_t cap_;
    bool full_ = false;
    std::vector<int> members_;  // in order of entry
    std::vector<unsigned char> in_;
};

struct break_fit {
    break_fit_status status = break_fit_status::ok;
    break_fit_stage stage = break_fit_stage::data;  // the last one entered
    int bad_column = -1;              // 0-based, for bad_scale (N + k for
                                      // column k of Z) and collinear_fixed
                                      // (the column of Z)
    break_fit_options options;        // every value used
    long used = 0;                    // rows that took part
    std::vector<unsigned char> used_flags;
    std::vector<double> scales;       // column scales of stage 2

    // The path: lambdas and, per lambda, its change positions (1 .. M-1).
    std::vector<double> path_lambdas;
    std::vector<std::size_t> path_offset;
    std::vector<int> path_positions;
    int path_uncertified = 0;         // fits whose gap exceeded tol
    int singular_row = -1;            // singular: first row (0-based) of the
                                      // segment that could not be factored

    // The full search's positions, or the screened search's candidates
    // from the path: rows 1 .. M-1 where a segment may start.
    std::vector<int> candidates;
    search_kind searched = search_kind::full;
    int most_breaks = -1;             // the most breaks any admissible
                                      // partition holds (too_many_breaks)
    partition_search search;          // rss and changes by m
    std::vector<double> bic, lwz, aic;  // by m (AIC only reported)
    int chosen = 0;                   // m of the result (options.breaks
                                      // when given)

    // Coefficients and standard errors in the units of Y; moments (used by
    // the intervals) of the refit's columns, Y(:,k) over a power of two.
    std::vector<segment_fit> segments;
    std::vector<change_interval> intervals;  // per change, in 0-based rows,
                                             // cut to rows 1 .. M-1
    std::vector<double> bandwidths;          // per segment: hac's bandwidth
                                             // (NaN for the other kinds)
    // The tests for structural change (empty with options.tests false,
    // or the sequential criterion's only), at the trimming eps the table
    // was read at; the F(1) curve at each admissible position (0-based
    // rows) and the 5 % critical value of sup-F(1) for the plot.
    std::vector<change_test> tests;
    double trimming = 0.0;
    std::vector<int> f_positions;
    std::vector<double> f_values;
    double f_critical = 0.0;
    std::vector<double> fitted, residuals;   // M each
    double rss = 0.0, sigma2 = 0.0;

    // Partial structural change (p > 0 fixed columns; empty for p = 0):
    // delta and its standard errors in the units of Z; by m, the
    // alternation's rounds, whether it converged and the start it kept.
    int fixed_count = 0;
    std::vector<double> fixed, fixed_standard_errors;
    std::vector<double> fixed_scales;
    std::vector<int> iterations;
    std::vector<unsigned char> converged;
    std::vector<int> start;

    // path, search, refit, total, tests (the tests' time is inside the
    // total, outside the other three)
    double seconds[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
};

// x: M responses; Y: M x N column-major (NaN marks a missing row).
break_fit fit_breaks(const double *x, const double *Y, int M, int N,
                     const break_fit_options &options);

// Partial structural change: Z, M x p column-major, the regressors whose
// coefficients stay fixed over the sample (a NaN or Inf in Z leaves its row
// out as a NaN in x or Y does). p <= 0 or a null Z is the call above, bit
// for bit. With p > 0:
//   - Z's columns are scaled as Y's (fixed_scales) for the path and the
//     search; collinear_fixed, before any search, when they are dependent
//     or repeat X's on the used rows;
//   - the search is the alternation of partial_change/partial_search.h
//     over the full search or the screened one (whose path holds Z
//     unpenalised, or, where the solver cannot, is the plain path of y
//     less the no-break fit's Z delta); 'automatic' predicts the full
//     search's time with N + p columns;
//   - BIC, LWZ and AIC count the p fixed coefficients; the tests get Z and
//     the search's delta by m (the F(1) curve is that of y less the
//     no-break fit's Z delta);
//   - the refit is the joint least-squares fit at the chosen partition,
//     its covariance the one the options ask for; the change-date
//     intervals read its segments and its residuals.
break_fit fit_breaks(const double *x, const double *Y, const double *Z, int M, int N,
                     int p, const break_fit_options &options);

#endif
