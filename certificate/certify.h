// SPDX-License-Identifier: BSD-3-Clause
// How far a B is from the optimum, for any B and any solver.
//
// The problem is
//   J(B) = 1/2 sum_m (x_m - y_m' beta_m)^2 + lambda sum_{j>=1} w_{j-1} ||B_j||,
//   beta_m = B_0 + ... + B_m,
// and B is optimal when, with residuals r_m = x_m - y_m' beta_m and
// correlations c_j = sum_{m>=j} y_m r_m: c_0 = 0; ||c_j|| <= F_j where B_j = 0;
// c_j = F_j B_j / ||B_j|| where B_j != 0; F_j = lambda w_{j-1}.
//
// An infinite weight forbids a change (F_j = Inf, whatever lambda >= 0 is):
// there B_j must be zero and there is no condition on c_j.
//
// Every routine here is a few passes over the data, O(M N) time (plus one
// N x N solve; Y'Y, O(M N^2), is prepared once per data set) and O(M + N^2) memory beyond its inputs: no suffix array of
// N x N slices.
#ifndef PLOVEN_CERTIFICATE_CERTIFY_H
#define PLOVEN_CERTIFICATE_CERTIFY_H

#include <cstddef>
#include <vector>

struct certificate {
    double objective = 0.0;     // J(B)
    double kkt_absolute = 0.0;  // largest violation of the conditions above
    double scale = 0.0;         // what kkt is relative to (see certify)
    double kkt = 0.0;           // kkt_absolute / scale
    double gap = 0.0;           // an upper bound on J(B) - J*
    double relative_gap = 0.0;  // gap / max(J(B), smallest positive normal)
    int changes = 0;            // rows j >= 1 with B_j != 0
};

// ||c_j|| for j = 0 .. M-1 at the least-squares fit with no change
// (norms[0] is zero up to rounding); M doubles. A rank-deficient Y'Y (a
// constant or repeated column) is solved in the least-squares sense, so the
// residuals are the true least-squares residuals. Returns false (norms
// untouched) only when a workspace cannot be allocated.
bool zero_jump_correlations(const double *x, const double *Y, int M, int N,
                            double *norms);

// ||c_j|| for j = 0 .. M-1 at the least-squares fit whose only changes are
// at the free positions j (weights[j-1] == 0): each segment between free
// positions fitted on its own, in the least-squares sense where it is rank
// deficient. c_j vanishes at a free position up to rounding. *exact tells
// whether that fit leaves nothing to explain: every segment has no more
// rows than independent directions (N >= M, for one), or the residuals
// are within rounding of the terms they are made of. Returns false (norms
// untouched) only when a workspace cannot be allocated.
bool free_fit_correlations(const double *x, const double *Y, int M, int N,
                           const double *weights, double *norms, bool *exact);

// The certificate of B (M x N, column-major) at lambda >= 0 with weights
// w (M-1 values, +Inf allowed).
//
// scale = max(lambda * largest finite weight, largest ||c_j|| of
// zero_jump_correlations), or 1 when both are zero; pass that largest norm
// in zero_jump_norm when it is known (a path computes it once), or a
// negative value to have it computed here.
//
// gap: J(B) minus the dual value of a dual-feasible point made from the
// residuals (projected so that c_0 vanishes, then scaled so that every
// ||c_j|| <= F_j, or within the rounding level of c_j where F_j is below it:
// a zero weight, a tiny lambda; the scaling is at most 2, which is all the
// optimum needs), so J(B) - J* <= gap up to rounding, and never more than
// J(B) itself (J* >= 0). Where the projection leaves c_0 above its rounding
// level, or Y'Y overflowed, the point is 0 and the gap J(B). Inf when B puts
// a change where a weight is infinite; NaN when lambda < 0 (no bound
// exists).
//
// "Up to rounding" takes c_0, and c_j at a threshold below its rounding, as
// zero where they are at their rounding level; the error that admits is
// that level times the size of the optimum's start or jump there. It is
// small for data of ordinary range, and not beyond it: nearly collinear
// columns (cond(Y) beyond about 1e6, where the normal equations lose the
// start), a column whose magnitudes span more than about 1e12, or a
// threshold far below the correlations' size can leave a gap that the
// optimum undercuts.
bool certify(const double *x, const double *Y, int M, int N, double lambda,
             const double *weights, const double *B, double zero_jump_norm,
             certificate *out);

// What a certificate needs that depends on neither lambda nor B: Y'Y and
// the largest zero-jump correlation norm. A path prepares it once.
struct certificate_basis {
    std::vector<double> gram;   // Y'Y, N x N
    double zero_jump_norm = 0.0;
};
bool prepare_certificate(const double *x, const double *Y, int M, int N,
                         certificate_basis *basis);
// certify with a prepared basis: the same result, without the O(M N^2) part.
bool certify(const double *x, const double *Y, int M, int N, double lambda,
             const double *weights, const double *B,
             const certificate_basis &basis, certificate *out);

// The largest finite weight of positions 1 .. M-1 (0 when there is none):
// the part of the scale that depends on nothing fitted, computed once per
// path.
double largest_finite_weight(const double *weights, int M);

// The betas of a fit given by its segments as B's rows give them: beta on
// segment 0 is the first level, on segment k the one on k-1 plus the jump
// level k - level k-1 (which may differ from level k in the last bits).
// levels and betas hold (changes + 1) N values.
void resummed_levels(const double *levels, std::size_t changes, std::size_t N, double *betas);

// certify for the B that a working set writes, without writing it: changes
// positions (ascending, 1 .. M-1) cut the rows into changes + 1 segments,
// segment k with level levels[k*N .. k*N+N-1]; row 0 of B is the first
// level, the row at positions[k-1] the level of k minus that of k-1, every
// other row zero. It holds O(changes N) memory, no M x N B and no O(M)
// buffer. largest_weight is largest_finite_weight(weights, M).
//
// yr_known: Y'r (N values) when a pass that formed the same residuals
// r_m = x_m - y_m' beta_m (beta from resummed_levels, y_m' beta summed over
// the columns in order) summed it, in any order of rows; or null. Without
// it the certificate reads the data twice, with it once. Either way the
// objective, the KKT violation, its scale and the count of changes are
// certify's on that B to the last bit (r'r and every c_j(r) are summed in
// the order of row_blocks.h, blocks of four rows from the last, as in
// certify), and the gap is certify's up to rounding: the sums that only the
// dual point's multiple and the rounding levels use (x'u, u'u, sum |y u| and
// the residuals' rounding) are kept as block totals, lane l adding the l-th
// row of every block of four, and worked out for a row only where it may
// lower the multiple's limit. The result is the same on every processor: each
// row's own quantities are computed four rows side by side, each lane with
// the scalar arithmetic, and the rows and lanes are added in one fixed
// order.
//
// Why the bound holds whatever order Y'r was summed in: the gap is
// J(B) - D(u) for the point u = t (r - Y z), and D(u) <= J* for every
// dual-feasible u, however it was found. z = (Y'Y)^+ Y'r only aims the
// projection; that it worked is measured, not assumed: c_0(u) and every
// c_j(u) are summed from the rows in this certificate's own pass, u is used
// only where c_0(u) is within its rounding level (else the gap is J(B)), and
// t is capped so that every ||c_j(u)|| <= F_j (or its rounding level where
// F_j is below it). J(B) - D(u) is evaluated as 1/2 ||r - u||^2 +
// sum_j (F_j ||B_j|| - B_j' c_j(u)), with ||r - u||^2 = ||(1 - t) r +
// t Y z||^2 from r'r, z'Y'r and z'Y'Y z: another order of Y'r changes z and
// z'Y'r by their rounding, which moves the computed bound by a few hundred
// ulps of J(B) at most (far below any tolerance) and never above J(B), its
// cap. x'u and u'u summed by lanes likewise only move t within its caps
// (t is capped by the limit that c_j(u), summed in this pass, sets). The
// rounding levels (of the residuals, from the terms they are made of, and
// of the sums that form c_j(u), from their magnitudes) are the same
// non-negative terms in another order, which changes them by a relative
// few ulps times the rows, and carry factors of 4 to 16 over the errors
// they stand for, so they still cover them. c_j(u) itself, summed in
// blocks of four rows (row_blocks.h), passes through no more roundings
// than adding its rows one at a time, so the level that covers that order
// covers it.
bool certify_levels(const double *x, const double *Y, int M, int N, double lambda,
                    const double *weights, const int *positions, std::size_t changes,
                    const double *levels, const certificate_basis &basis,
                    double largest_weight, const double *yr_known, certificate *out);

// Fixed columns: p more columns Z (M x p) whose coefficients gamma are the
// same on every row, J(B, gamma) = 1/2 sum_m (x_m - y_m' beta_m -
// z_m' gamma)^2 + the penalty. Its optimality conditions are those above
// on r = x - y' beta - z' gamma, with Z'r = 0 besides c_0 = 0; its dual
// point must also satisfy Z'u = 0.
//
// The basis of the joint problem: gram is [Y Z]'[Y Z], (N + p)^2, and
// zero_jump_norm the largest ||c_j|| at the least-squares fit of x on
// [Y Z]. *collinear tells whether Z adds fewer than p directions to those
// of Y (a column of Z in the span of Y's columns and the other columns of
// Z over all rows): then gamma is not determined.
bool prepare_certificate_joint(const double *x, const double *Y, const double *Z, int M,
                               int N, int p, certificate_basis *basis, bool *collinear);

// certify_levels for the joint problem at the fixed coefficients gamma
// (p values), with a basis from prepare_certificate_joint: the dual point
// is u = t (r - [Y Z] z), z the least-squares solve with [Y Z]'[Y Z], so
// that both c_0(u) and Z'u vanish to their rounding level (both are
// checked, as c_0 is above; else the gap is J). The gap bounds
// J(B, gamma) - min over (B, gamma) of J, up to rounding as above. The KKT
// violation of row 0 is ||(c_0, Z'r)||. One forward and one backward pass
// over the rows and an O(M) buffer of residuals.
bool certify_levels_joint(const double *x, const double *Y, const double *Z, int M, int N,
                          int p, double lambda, const double *weights, const int *positions,
                          std::size_t changes, const double *levels, const double *gamma,
                          const certificate_basis &basis, double largest_weight,
                          certificate *out);

#endif
