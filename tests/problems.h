// SPDX-License-Identifier: BSD-3-Clause
// Synthetic change-point regressions, the optimality check of a fit, the
// golden fixture format and the fatal report pattern, shared by the tests and
// the fixture writer.
#ifndef PLOVEN_TESTS_PROBLEMS_H
#define PLOVEN_TESTS_PROBLEMS_H

#include <cstdint>
#include <string>
#include <vector>

struct problem {
    int M = 0, N = 0;
    std::vector<double> x, Y, weights;
    double lambda = 0.0, tol = 0.0, max_sweeps = 0.0;
};

// Deterministic across platforms (no library distributions): integer
// generator, Box-Muller normals.
class test_rng {
public:
    explicit test_rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    double uniform(); // (0, 1)
    double normal();

private:
    std::uint64_t state_;
};

// x = y_m' beta_m + noise, beta piecewise constant with jumps at `breaks`;
// column 0 of Y is the intercept, the others standard normal. Weights
// sqrt(M / (j (M - j))) keep the threshold level along the sequence.
problem make_problem(int M, int N, const std::vector<int> &breaks, double noise,
                     double lambda, std::uint64_t seed);

// M = 2, N = 1, Y = 1, x = (0, 2), w = 1: small enough to work by hand.
// Sweep 1 gives B_0 = 1 and c_1 = 1 exactly, so lambda decides between the
// line search (lambda < 1) and a zeroed row (lambda >= 1); for
// 0 < lambda < 1 the optimum is B = (lambda, 2 - 2 lambda), J* = 2 lambda -
// lambda^2.
problem two_observations(double lambda, double tol = 0.0, double max_sweeps = 0.0);

// Optimality of B for J(B) = 1/2 sum_m (x_m - y_m' sum_{i<=m} B_i)^2
//                           + lambda sum_{j>=1} w_{j-1} ||B_j||,
// from c_j = sum_{m>=j} y_m * residual_m (long double accumulation).
struct kkt_report {
    double row0 = 0.0;           // ||c_0||, should vanish
    double zero_excess = 0.0;    // max over zero rows of ||c_j|| - lambda w
    double nonzero_error = 0.0;  // max ||c_j - lambda w B_j/||B_j|| ||
    int zero_rows = 0, nonzero_rows = 0;
};
kkt_report check_kkt(const problem &p, const std::vector<double> &B);

std::vector<double> fit(const problem &p, long long *sweeps = nullptr,
                        long long *line_searches = nullptr);

// Fixture file: little-endian float64 values M, N, lambda, tol, max_sweeps,
// x (M), Y (M*N, column-major), weights (M-1), B (M*N, column-major).
void write_fixture(const std::string &path, const problem &p,
                   const std::vector<double> &B);
bool read_fixture(const std::string &path, problem &p, std::vector<double> &B);

std::uint64_t bits_of(double v);

// A regular expression for the whole fatal report of `message` (itself a
// regular expression): three lines and nothing else.
std::string fatal_report_pattern(const std::string &message);

// y = x' beta_j + noise * e with an intercept and N - 1 standard normal
// regressors (e standard normal): every coefficient starts at 1 and moves
// by `jump` (alternating up and down) at each break, a 0-based row.
problem stepped_regression(int M, int N, const std::vector<int> &breaks, double jump,
                           double noise, std::uint64_t seed);

#endif
