// SPDX-License-Identifier: BSD-3-Clause
#include "problems.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include "solver/solve_path.h"

// Seeded regressions are generated here, handed to the solver, measured against the optimality
// conditions and stored with their solutions. Matrices are column-major, entry (m, k) at m + M *
// k, and row j of B is the change of the coefficients at row j, so the coefficients in force are
// running sums. Each generator consumes one random stream in a fixed order; an added or moved draw
// changes the values after it. The fixture writer and reader must keep the same field order.
std::uint64_t test_rng::next()
{
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    // The mixing works on the copy z, so the state moves only by the constant increment and a zero
    // seed works too. Products wrap modulo 2^64.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double test_rng::uniform()
{
    // The top 53 bits fill a double's precision. The added half keeps the result above zero:
    // all-zero bits give 2^-54, so the logarithm in normal() stays finite.
    return (static_cast<double>(next() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

double test_rng::normal()
{
    // Separate declarators fix the order of the two draws. Each normal costs two uniforms and the
    // sine partner is not kept, so state_ is the whole state.
    const double u = uniform(), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

problem make_problem(int M, int N, const std::vector<int> &breaks, double noise,
                     double lambda, std::uint64_t seed)
{
    test_rng rng(seed);
    problem p;
    p.M = M;
    p.N = N;
    p.lambda = lambda;
    p.tol = 1e-8;
    p.max_sweeps = 100000;
    p.x.assign(M, 0.0);
    p.Y.assign(static_cast<std::size_t>(M) * N, 0.0);
    p.weights.assign(M > 1 ? M - 1 : 0, 0.0);
    // All regressors are drawn before the coefficients and the noise.
    for (int m = 0; m < M; ++m) {
        p.Y[m] = 1.0;
        for (int k = 1; k < N; ++k)
            p.Y[m + static_cast<std::size_t>(M) * k] = rng.normal();
    }
    std::vector<double> beta(N);
    for (int k = 0; k < N; ++k)
        beta[k] = rng.normal();
    std::size_t next_break = 0;
    for (int m = 0; m < M; ++m) {
        // Only the next break is compared, so breaks must be ascending and distinct. The jump
        // comes before the mean, making row m the first with the new coefficients.
        if (next_break < breaks.size() && breaks[next_break] == m) {
            for (int k = 0; k < N; ++k)
                beta[k] += 3.0 * rng.normal();
            ++next_break;
        }
        double mean = 0.0;
        for (int k = 0; k < N; ++k)
            mean += p.Y[m + static_cast<std::size_t>(M) * k] * beta[k];
        p.x[m] = mean + noise * rng.normal();
    }
    // weights[j - 1] belongs to row j, as row 0 is not penalised. For M = 40 the weight is about
    // 1.013 at j = 1 and 0.316 at j = 20. The casts keep the product out of int arithmetic.
    for (int j = 1; j < M; ++j)
        p.weights[j - 1] = std::sqrt(static_cast<double>(M) / (static_cast<double>(j) * (M - j)));
    return p;
}

problem two_observations(double lambda, double tol, double max_sweeps)
{
    problem p;
    p.M = 2;
    p.N = 1;
    p.x = {0.0, 2.0};
    p.Y = {1.0, 1.0};
    // The weight is 1 rather than make_problem's sqrt(2), so the threshold of row 1 is lambda
    // itself.
    p.weights = {1.0};
    p.lambda = lambda;
    p.tol = tol;
    p.max_sweeps = max_sweeps;
    return p;
}

// A forward pass builds the residuals and a backward pass the gradients. For two_observations with
// lambda = 0.5 and B = (0.5, 1), the levels are 0.5 and 1.5, the residuals -0.5 and 0.5, so c_1 =
// 0.5 equals the threshold and c_0 = 0.
kkt_report check_kkt(const problem &p, const std::vector<double> &B)
{
    const int M = p.M, N = p.N;
    const std::size_t MM = static_cast<std::size_t>(M);
    std::vector<long double> level(N, 0.0L), residual(M);
    for (int m = 0; m < M; ++m) {
        long double r = p.x[m];
        for (int k = 0; k < N; ++k) {
            level[k] += B[m + MM * k];
            r -= static_cast<long double>(p.Y[m + MM * k]) * level[k];
        }
        residual[m] = r;
    }
    kkt_report report;
    std::vector<long double> c(N, 0.0L);
    // Going backwards, c_j is c_(j+1) plus one row's term, so no sum is restarted.
    for (int j = M - 1; j >= 0; --j) {
        for (int k = 0; k < N; ++k)
            c[k] += static_cast<long double>(p.Y[j + MM * k]) * residual[j];
        long double cnorm = 0.0L, bnorm = 0.0L;
        for (int k = 0; k < N; ++k) {
            cnorm += c[k] * c[k];
            bnorm += static_cast<long double>(B[j + MM * k]) * B[j + MM * k];
        }
        cnorm = std::sqrt(cnorm);
        bnorm = std::sqrt(bnorm);
        // Row 0 has no penalty and no weight; leaving here also keeps weights[j - 1] in range.
        if (j == 0) {
            report.row0 = static_cast<double>(cnorm);
            continue;
        }
        const long double threshold = static_cast<long double>(p.lambda) * p.weights[j - 1];
        // The test is for exact zeros: a tiny but nonzero row is judged by its direction below.
        if (bnorm == 0.0L) {
            ++report.zero_rows;
            // The maximum starts at 0, so a row under its threshold adds nothing.
            report.zero_excess = std::fmax(report.zero_excess, static_cast<double>(cnorm - threshold));
        } else {
            ++report.nonzero_rows;
            long double err = 0.0L;
            for (int k = 0; k < N; ++k) {
                // Both length and direction count: c must equal the threshold times the unit
                // vector along B_j.
                const long double d = c[k] - threshold * B[j + MM * k] / bnorm;
                err += d * d;
            }
            report.nonzero_error = std::fmax(report.nonzero_error, static_cast<double>(std::sqrt(err)));
        }
    }
    return report;
}

std::vector<double> fit(const problem &p, long long *sweeps, long long *line_searches)
{
    std::vector<double> B(static_cast<std::size_t>(p.M) * p.N, 0.0);
    solve_path_counted(p.x.data(), p.Y.data(), p.M, p.N, &p.lambda,
                       p.weights.data(), &p.tol, &p.max_sweeps, B.data(),
                       sweeps, line_searches);
    return B;
}

// Comparing bits tells 0.0 from -0.0, which == does not.
std::uint64_t bits_of(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

namespace {
// Fixtures are little-endian on disk whatever the host.
void put(std::ofstream &out, double v)
{
    std::uint64_t u = bits_of(v);
    unsigned char bytes[8];
    // Shifting the value, not copying its memory, makes the order independent of the host: 1.0
    // becomes six zero bytes, then F0 and 3F.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(u >> (8 * i));
    out.write(reinterpret_cast<const char *>(bytes), 8);
}

// A short read returns false and leaves v untouched.
bool get(std::ifstream &in, double &v)
{
    unsigned char bytes[8];
    if (!in.read(reinterpret_cast<char *>(bytes), 8))
        return false;
    std::uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
        u = (u << 8) | bytes[i];
    std::memcpy(&v, &u, sizeof v);
    return true;
}
} // namespace

// Only M and N describe the sizes, so the vectors must have the matching lengths. M = 40, N = 1
// gives 5 + 40 + 40 + 39 + 40 = 164 values, 1312 bytes.
void write_fixture(const std::string &path, const problem &p,
                   const std::vector<double> &B)
{
    std::ofstream out(path, std::ios::binary);
    put(out, p.M);
    put(out, p.N);
    put(out, p.lambda);
    put(out, p.tol);
    put(out, p.max_sweeps);
    for (double v : p.x) put(out, v);
    for (double v : p.Y) put(out, v);
    for (double v : p.weights) put(out, v);
    for (double v : B) put(out, v);
}

// On false, p and B may already be partly overwritten.
bool read_fixture(const std::string &path, problem &p, std::vector<double> &B)
{
    std::ifstream in(path, std::ios::binary);
    double M, N;
    if (!get(in, M) || !get(in, N) || !get(in, p.lambda) || !get(in, p.tol) ||
        !get(in, p.max_sweeps))
        return false;
    // The sizes must be known before the arrays are resized, since each loop below reads as many
    // values as its vector holds.
    p.M = static_cast<int>(M);
    p.N = static_cast<int>(N);
    const std::size_t mn = static_cast<std::size_t>(p.M) * p.N;
    p.x.resize(p.M);
    p.Y.resize(mn);
    p.weights.resize(p.M > 1 ? p.M - 1 : 0);
    B.resize(mn);
    for (double &v : p.x) if (!get(in, v)) return false;
    for (double &v : p.Y) if (!get(in, v)) return false;
    for (double &v : p.weights) if (!get(in, v)) return false;
    for (double &v : B) if (!get(in, v)) return false;
    char extra;
    return !in.read(&extra, 1); // nothing may follow
}

std::string fatal_report_pattern(const std::string &message)
{
    // The fixed text's dots are escaped to match literally, while message is inserted as it is.
    return "^Quandrel run-time error\\.\\.\\.\n" + message +
           "\n\\.\\.\\.now exiting to system\\.\\.\\.\n$";
}

// lambda, tol, max_sweeps and weights keep their empty defaults, so the result is not ready for
// check_kkt, which reads a weight for each row after the first.
problem stepped_regression(int M, int N, const std::vector<int> &breaks, double jump,
                           double noise, std::uint64_t seed)
{
    test_rng rng(seed);
    problem p;
    p.M = M;
    p.N = N;
    p.x.assign(M, 0.0);
    p.Y.assign(static_cast<std::size_t>(M) * N, 1.0);
    std::vector<double> beta(N, 1.0);
    std::size_t next = 0;
    for (int m = 0; m < M; ++m) {
        if (next < breaks.size() && breaks[next] == m) {
            // The sign alternates over columns and over breaks. With jump = 2 and N = 2 the
            // coefficients go from (1, 1) to (3, -1) at the first break and back to (1, 1) at the
            // second.
            for (int k = 0; k < N; ++k)
                beta[k] += (next + k) % 2 == 0 ? jump : -jump;
            ++next;
        }
        for (int k = 1; k < N; ++k)
            p.Y[m + static_cast<std::size_t>(M) * k] = rng.normal();
        for (int k = 0; k < N; ++k)
            p.x[m] += p.Y[m + static_cast<std::size_t>(M) * k] * beta[k];
        p.x[m] += noise * rng.normal();
    }
    return p;
}
