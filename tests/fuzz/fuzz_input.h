// SPDX-License-Identifier: BSD-3-Clause
// What every component of the fuzz target shares: decoding bytes into the
// values the core accepts, the report of a finding, a stop query that ends a
// computation after a count of questions, and an objective reached
// independently of the working-set solver.
#ifndef PLOVEN_TESTS_FUZZ_FUZZ_INPUT_H
#define PLOVEN_TESTS_FUZZ_FUZZ_INPUT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <limits>
#include <vector>

#include "kernels/stop.h"

namespace fuzz {

const double inf = std::numeric_limits<double>::infinity();

// Prints what failed on standard output (the run closes standard error,
// where the core's fatal reports go) and aborts: libFuzzer's finding. A
// finding whose text contains one of the '|'-separated parts of
// PLOVEN_FUZZ_IGNORE returns instead, so that a run can look past a fault known and not yet
// mended; the checks after it then go on.
void finding(const char *what);

// A small signed mantissa times a power of two, mostly near 1, sometimes at
// the edges of the double range, where products overflow and underflow.
double value(FuzzedDataProvider &in);
// The same with the exponents kept within 2^-20 .. 2^20: data whose
// results can be compared to rounding.
double moderate_value(FuzzedDataProvider &in);
std::vector<double> values(FuzzedDataProvider &in, std::size_t n, bool moderate = false);
// L L' for an n x n L of values: a symmetric positive semi-definite matrix
// (column-major), singular or ill-conditioned as often as not.
std::vector<double> semidefinite(FuzzedDataProvider &in, std::size_t n);
// Infinity, zero, -infinity or a value: the sweep solver's weights and lambda.
double penalty(FuzzedDataProvider &in);
// A weight or penalty the working-set solver and the break fit accept:
// +Inf, 0 or |value|.
double nonnegative_penalty(FuzzedDataProvider &in);

bool all_finite(const std::vector<double> &v);

// Says "stop" once it has been asked `left` times: a loop that asks the stop
// query but never ends on its own then ends, and the caller reports that it
// did not end instead of leaving libFuzzer a timeout.
struct stop_after {
    long long left;
    bool fired = false;
    static bool ask(void *self);
    stop_query query() { return stop_query{ask, this}; }
};

// A decoded change-point regression: x (M), Y (M x N, column-major),
// weights (M-1, each +Inf, 0 or >= 0).
struct regression {
    int M = 0, N = 0;
    std::vector<double> x, Y, weights;
};
// M <= max_rows, N <= 4; with noise_free, x = Y b for a decoded b (returned
// in *b when given), the response in the column space of Y.
regression decode_regression(FuzzedDataProvider &in, int max_rows, bool noise_free,
                             std::vector<double> *b = nullptr);

// Prints the regression on standard output, for the report of a finding.
void print(const regression &p, double lambda);

// J(B) and its rounding level: how far the evaluation of J may be from the
// exact value, from the sizes of the terms J is formed of.
struct evaluated {
    bool finite = false;
    double objective = 0.0, rounding = 0.0;
    std::vector<double> B;  // reference_objective: the fit that reached it
};
evaluated evaluate(const regression &p, double lambda, const double *B);

// What the certificate's "up to rounding" admits for the gap of B
// (certificate/certify.h): c_0, and c_j where the threshold is below its
// rounding, are taken as zero at their rounding level, an error of that
// level times the optimum's start or jump there, B_ref standing for the
// optimum.
double admitted_by_certificate(const regression &p, double lambda, const double *B,
                               const std::vector<double> &B_ref);

// Whether the certificate promises its bound for this regression at
// lambda. Its dual point is taken as feasible where c_0, and c_j at a
// threshold below the rounding of c_j, are at their rounding level; that
// bounds J(B) - J* up to rounding only while the optimum's start and jumps
// are of the size the data suggest. Outside: nearly collinear columns
// (cond(Y) beyond 1e6, not exactly rank deficient), a column whose nonzero
// magnitudes span more than 2^40, a positive finite threshold below 1e-6 of
// the correlations' size, and objectives near the ends of the double range.
bool bound_promised(const regression &p, double lambda);

// The smallest J found by solvers other than the one under test: the sweep
// solver run long at a tight tolerance, the working-set solver cold at a
// tighter tolerance, and the candidates given (each M x N). NaN objective
// when none is finite.
evaluated reference_objective(const regression &p, double lambda,
                              const std::vector<const double *> &candidates);

}  // namespace fuzz

// One component each: they read what they need from `in`.
void fuzz_exact_fit(FuzzedDataProvider &in);
void fuzz_exact_path(FuzzedDataProvider &in);
void fuzz_lambda_max(FuzzedDataProvider &in);
void fuzz_certify(FuzzedDataProvider &in);
void fuzz_segments(FuzzedDataProvider &in);
void fuzz_argmax_law(FuzzedDataProvider &in);
void fuzz_change_interval(FuzzedDataProvider &in);
void fuzz_fit_breaks(FuzzedDataProvider &in);

#endif
