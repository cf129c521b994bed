// SPDX-License-Identifier: BSD-3-Clause
// The exact solver of the change-point regression and its penalty path.
//
// It minimises the same objective as the sweep solver,
//   J(B) = 1/2 sum_m (x_m - y_m' beta_m)^2 + lambda sum_{j>=1} w_{j-1} ||B_j||,
//   beta_m = B_0 + ... + B_m,
// by a working-set method: a set S of change positions cuts the sequence into
// segments; on S the objective is smooth in the segment levels and Newton's
// method with the exact, block-tridiagonal Hessian (banded block Cholesky,
// O(|S| N^3) per step) solves it; one O(M N) scan of the correlations
// c_j = sum_{m>=j} y_m r_m finds the positions outside S that violate the
// optimality conditions, and the worst of each run of adjacent violators
// joins S, its jump started at half its one-dimensional optimum along c_j.
// A step that would take a jump through zero stops at its closest approach
// and the jump leaves S (if merging its segments does not raise J); a
// Hessian that is singular (a short segment with collinear or constant
// regressors) gets the smallest ridge that factors it, so a non-unique
// optimum is still reached. Every result is certified
// (certificate/certify.h): its KKT violation and an upper bound on J(B) - J*.
//
// Memory is O(M N) (segment statistics are summed from the data; no M x N x N
// array); the path keeps only the non-zero rows of each fit, and its
// certificates are taken from the working set (certify_levels) without an
// M x N B. A scan is one pass over the data and a certificate one more (it
// takes Y'r from the scan that ended the fit), their sums in registers for
// N <= 6 and each row's own arithmetic four rows at a time (the running
// sums c_j and r'r in blocks of four rows, certificate/row_blocks.h, so that
// a row waits on one add per block; the sums a row needs only now and then
// as block totals in lanes; the scan's curvature
// from marks at every 64th row, M N / 64 values kept per path); the passes have
// the same bits on every processor (those with 256-bit registers run a copy
// compiled for them; allow_wide_passes in kernels/row_values.h turns it off).
//
// The stop query is asked between Newton steps and between scans; a stopped
// fit says so and holds nothing afterwards. Every loop has a bound that
// follows from its inputs: at most ten ridges per Newton step, 60 halvings
// of its step, 200 Newton steps per working set besides those that take a
// jump out of it (at most its size), and max_newton and max_scans over the
// fit. Nothing here ends the process or throws: an allocation that fails,
// a Hessian that no ridge factors and a result that is not finite are
// reported as a status.
#ifndef PLOVEN_WORKING_SET_WORKING_SET_H
#define PLOVEN_WORKING_SET_WORKING_SET_H

#include <cstddef>
#include <vector>

#include "kernels/stop.h"

enum class fit_status {
    certified,      // relative gap bound <= tol (or, for an objective at
                    // the rounding level of the data, gap <= 4 eps J(0))
    not_certified,  // the best B found; its gap bound exceeds tol
    stopped,        // the stop query ended the fit; B is not a result
    out_of_memory,  // a workspace could not be allocated; B is not a result
    singular,       // no ridge up to 1e6 times the Hessian's largest diagonal
                    // entry factors it (its statistics overflow: data near
                    // 1e150); B is not a result, singular_row says where.
                    // With fixed columns, singular_row -1: they add fewer
                    // directions than they have columns to those of Y over
                    // all rows (one in the span of the intercept, say), so
                    // their coefficients are not determined
    non_finite,     // the objective, gap or KKT violation of B is not finite
                    // (data whose squares overflow); never certified
};

// Reported once per fit (and per lambda of a path).
struct fit_info {
    fit_status status = fit_status::not_certified;
    double lambda = 0.0;
    int changes = 0;            // rows j >= 1 with B_j != 0
    double objective = 0.0;     // J(B)
    double gap = 0.0;           // upper bound on J(B) - J*
    double relative_gap = 0.0;  // gap / J(B)
    double kkt = 0.0;           // largest KKT violation, relative (see certify)
    double seconds = 0.0;       // wall time of this fit
    long long newton_steps = 0;
    long long scans = 0;        // O(M N) passes that checked every position
    long long certificates = 0; // certificates computed (more than one: the
                                // first did not reach tol)
    long long certificate_passes = 0;  // O(M N) passes those took
    int singular_row = -1;      // singular: first row (0-based) of the segment
                                // that could not be factored
};

struct fit_options {
    double tol = 1e-10;          // target relative gap bound
    long long max_newton = 10000; // Newton steps over the whole fit
    long long max_scans = 2000;   // scans over the whole fit
    stop_query stop;
};

// Called once after each lambda of a path (for progress lines); l counts
// from 0. May be null.
struct path_progress {
    void (*step)(void *context, int l, int count, const fit_info &info) = nullptr;
    void *context = nullptr;
};

// The smallest lambda at which B has no change at a penalised position (a
// positive finite weight): max_j ||c_j|| / w_{j-1} over those positions,
// c_j at the least-squares fit whose only changes are at the free
// positions (zero weight), which have a change at every lambda. 0 when
// there is no penalised position, or when that fit is exact (no more rows
// than independent directions in every segment, or residuals at the
// rounding level: nothing is left for a change to explain). Returns false
// only when a workspace cannot be allocated.
bool lambda_max(const double *x, const double *Y, int M, int N,
                const double *weights, double *value);

// `count` values from lambda_hi down to lambda_hi * ratio, equally spaced in
// log (lambda_hi first; a single value is lambda_hi). lambda_hi <= 0 gives
// zeros.
std::vector<double> lambda_grid(double lambda_hi, int count = 50,
                                double ratio = 1e-3);

// One exact fit at lambda >= 0. x: M responses; Y: M x N regressors and B:
// M x N, column-major (row 0 the start, row j the jump at j); weights: M-1
// values >= 0, +Inf forbids a change. warm: an M x N start (its non-zero
// rows at finite weights form the first working set) or null for a cold
// start; it may be B itself. B is written in full.
fit_info exact_fit(const double *x, const double *Y, int M, int N,
                   double lambda, const double *weights, const double *warm,
                   const fit_options &options, double *B);

// The fits of a path, as sparse rows: for lambda l, row 0 is
// start[l*N .. l*N+N-1], and the changes are entries offset[l] ..
// offset[l+1]-1, entry e at position[e] (1 .. M-1, ascending) with its jump
// jump[e*N .. e*N+N-1].
struct path_rows {
    int M = 0, N = 0;
    std::vector<double> lambdas;
    std::vector<double> start;
    std::vector<std::size_t> offset;  // lambdas.size() + 1 values
    std::vector<int> position;
    std::vector<double> jump;
    std::vector<fit_info> info;       // one per lambda
    fit_info failed;                  // the fit that ended the path early
    int p = 0;                        // fixed columns (exact_path_fixed)
    std::vector<double> fixed;        // their coefficients, p per lambda
};

// Writes fit l of a path as the full M x N matrix B.
void expand_rows(const path_rows &rows, std::size_t l, double *B);

// Fits every lambda of `lambdas` in the given order, each warm-started from
// the one before (the first cold). Returns certified when every fit is
// certified, not_certified when some fit is not; stopped, out_of_memory,
// singular or non_finite when the path ended early: then rows holds the fits
// finished before and rows->failed the fit that ended it.
fit_status exact_path(const double *x, const double *Y, int M, int N,
                      const double *weights, const double *lambdas, int count,
                      const fit_options &options, const path_progress &progress,
                      path_rows *rows);

// Partial structural change: p more columns Z (M x p, column-major) whose
// coefficients gamma are unpenalised and the same on every row,
//   J(B, gamma) = 1/2 sum_m (x_m - y_m' beta_m - z_m' gamma)^2 + penalty,
// solved and certified jointly (the gap bounds J(B, gamma) - min J). With
// p = 0 each is the plain function above, bit for bit. warm_fixed: p
// values or null (then gamma starts at its least-squares value given warm).
//
// At a fixed gamma the problem is the plain one on x - Z gamma, so the
// scans are the plain ones on that response; the Newton steps move the
// levels and gamma together (the levels' Hessian bordered by Y_k'Z_k and
// Z'Z, solved through its p x p Schur complement, which gets a ridge as the
// levels' blocks do), and the certificate is certify_levels_joint. Each
// scan costs O(M p) more, each certificate two passes over [Y Z]; the
// working set's statistics grow by N p per segment. Before each
// certificate the fit takes steps whose gradient is summed from the
// residuals (one pass each; one, then one more per certificate that fell
// short, at most five): the gradient from the statistics cancels terms the
// size of Z'x, too coarse where Z is nearly in the span of many short
// segments. Fixed columns that
// add fewer than p directions to Y's (see fit_status::singular) are
// refused before any fit: lambda_max_fixed then returns false, the fit
// and the path report singular with singular_row -1 and write nothing.
// lambda_max_fixed is lambda_max at the joint least-squares fit on
// [Y Z] (with the free positions' changes), found by the joint solver.
bool lambda_max_fixed(const double *x, const double *Y, const double *Z, int M, int N,
                      int p, const double *weights, double *value);

fit_info exact_fit_fixed(const double *x, const double *Y, const double *Z, int M, int N,
                         int p, double lambda, const double *weights, const double *warm,
                         const double *warm_fixed, const fit_options &options, double *B,
                         double *fixed);

fit_status exact_path_fixed(const double *x, const double *Y, const double *Z, int M,
                            int N, int p, const double *weights, const double *lambdas,
                            int count, const fit_options &options,
                            const path_progress &progress, path_rows *rows);

#endif
