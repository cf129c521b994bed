// SPDX-License-Identifier: BSD-3-Clause
// Writes tests_of_change/null_table.cpp: the quantiles of the limiting null
// distributions of sup-F(l), UDmax, WDmax and sup-F(l+1|l) for q = 1 .. 10
// and trimmings 0.05 .. 0.25, by simulation of Brownian motions on a grid
// (README, "How the table of critical values was made").
//
// Every number depends on the seed, the replications and the grid only:
// each replication's normals come from streams keyed by (seed, replication,
// component, copy, refinement level), results are stored by replication
// index and quantiles are taken from sorted columns, so the thread count
// and the slice asked for (--q, --trimmings) change no bit of a line. The
// statistics use additions, products, quotients, maxima and square roots
// only, and the normals a logarithm of our own, so no libm routine whose
// last bits vary between machines enters.
//
// The supremum over a discrete grid falls short of the continuous one by
// about c / sqrt(G). Every statistic is therefore computed on the grid of G
// steps and on its even points (G / 2 steps, a subset of the same
// partitions), and each quantile is extrapolated in 1 / sqrt(G):
//   Q = Q_G + (Q_G - Q_{G/2}) / (sqrt(2) - 1).
//
//   critical_values [--seed S] [--replications R] [--grid G] [--threads T]
//                   [--q LIST] [--trimmings LIST] [--out FILE]
//                   [--compare FILE] [--movement FILE] [--grid-study]
//                   [--fixture-study FILE]
// LIST is comma-separated (trimmings in per cent: 5,10,15,20,25).
// --compare FILE: the lines written must appear in FILE, bit for bit, and
// FILE must hold no other line of the slice; the exit status says which.
// --movement FILE: the largest relative change of the 5 % values from
// FILE's lines (e.g. a run at --grid 2000 against the shipped table).
// --fixture-study FILE: the single-change p-values of the plain grid
// (no extrapolation) at the rows of FILE, q trimming statistic p.
// --grid-study: the 5 % value of the single-change functional (q = 1) at
// grids 500 .. 64000 of the same paths, plain and extrapolated.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------- streams

std::uint64_t splitmix64(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// xoshiro256** seeded by splitmix64 from a key that mixes every coordinate
// of the stream: no two streams of a run share a state.
class uniform_stream {
public:
    uniform_stream(std::uint64_t seed, std::uint64_t replication,
                   std::uint64_t component, std::uint64_t copy, std::uint64_t level)
    {
        std::uint64_t key = seed;
        for (std::uint64_t coordinate : {replication, component, copy, level}) {
            std::uint64_t mixer = key ^ (coordinate * 0xD1B54A32D192ED03ull);
            key = splitmix64(mixer);
        }
        for (std::uint64_t& word : s_) word = splitmix64(key);
    }
    // Uniform on [0, 1) with 53 random bits.
    double next()
    {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return static_cast<double>(result >> 11) * 0x1.0p-53;
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

// Natural logarithm of a positive normal double in plain arithmetic:
// x = m 2^e with m in [sqrt(1/2), sqrt(2)), log m = 2 atanh(z), z = (m-1)/(m+1),
// |z| < 0.172, by its series to z^27 (error below 1e-17 relative).
double plain_log(double x)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
    double m;
    std::memcpy(&m, &bits, sizeof m);
    if (m > 1.4142135623730951) {
        m *= 0.5;
        exponent += 1;
    }
    const double z = (m - 1.0) / (m + 1.0);
    const double z2 = z * z;
    double series = 1.0 / 27.0;
    for (int k = 25; k >= 1; k -= 2) series = series * z2 + 1.0 / k;
    const double ln2_hi = 6.93147180369123816490e-01;  // exact in 32 bits
    const double ln2_lo = 1.90821492927058770002e-10;
    return exponent * ln2_hi + (exponent * ln2_lo + 2.0 * z * series);
}

// Standard normals by Marsaglia's polar method.
class normal_stream {
public:
    explicit normal_stream(uniform_stream uniforms) : uniforms_(uniforms) {}
    double next()
    {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double u, v, s;
        do {
            u = 2.0 * uniforms_.next() - 1.0;
            v = 2.0 * uniforms_.next() - 1.0;
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);
        const double factor = std::sqrt(-2.0 * plain_log(s) / s);
        spare_ = v * factor;
        has_spare_ = true;
        return u * factor;
    }

private:
    uniform_stream uniforms_;
    double spare_ = 0.0;
    bool has_spare_ = false;
};

// ---------------------------------------------------------------- paths

constexpr int base_grid = 500;  // every grid is base_grid * 2^r
constexpr int trimming_count = 5;
constexpr int trimming_percent[trimming_count] = {5, 10, 15, 20, 25};
constexpr int max_q = 10;

int max_changes(int percent) { return 100 / percent - 1; }  // (l + 1) eps <= 1

// Partial sums of iid N(0, 1) steps on grid_steps steps, so that W = P /
// sqrt(G). The path is drawn on base_grid steps and refined by halving each
// step (Brownian bridge midpoints), so that the paths of grids G and 2G of
// one stream agree at the coarse points up to rounding: the grid study and
// the check of the extrapolation compare grids on the same paths.
void draw_path(std::uint64_t seed, std::uint64_t replication, int component, int copy,
               int grid_steps, std::vector<double>& increments, std::vector<double>& path)
{
    increments.resize(base_grid);
    normal_stream base(uniform_stream(seed, replication, component, copy, 0));
    for (double& step : increments) step = base.next();
    const double root_half = std::sqrt(0.5);
    for (int level = 1, steps = base_grid; steps < grid_steps; ++level, steps *= 2) {
        normal_stream split(uniform_stream(seed, replication, component, copy, level));
        std::vector<double> finer(2 * static_cast<std::size_t>(steps));
        for (int i = 0; i < steps; ++i) {
            const double w = split.next();
            finer[2 * i] = (increments[i] + w) * root_half;
            finer[2 * i + 1] = (increments[i] - w) * root_half;
        }
        increments.swap(finer);
    }
    path.assign(increments.size() + 1, 0.0);
    for (std::size_t i = 0; i < increments.size(); ++i) path[i + 1] = path[i] + increments[i];
}

// ---------------------------------------------------------------- kernels

// max_i f[i] + b[i] over count entries. Maxima are exact, so the blocking
// changes no bit.
double max_plus(const double* f, const double* b, int count)
{
    typedef double block __attribute__((vector_size(32)));
    const double lowest = -HUGE_VAL;
    block best0 = {lowest, lowest, lowest, lowest};
    block best1 = best0;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        block f0, f1, b0, b1;
        std::memcpy(&f0, f + i, sizeof f0);
        std::memcpy(&f1, f + i + 4, sizeof f1);
        std::memcpy(&b0, b + i, sizeof b0);
        std::memcpy(&b1, b + i + 4, sizeof b1);
        const block s0 = f0 + b0;
        const block s1 = f1 + b1;
        best0 = s0 > best0 ? s0 : best0;
        best1 = s1 > best1 ? s1 : best1;
    }
    double best = lowest;
    for (int k = 0; k < 4; ++k) best = std::max(best, std::max(best0[k], best1[k]));
    for (; i < count; ++i) best = std::max(best, f[i] + b[i]);
    return best;
}

[[noreturn]] void usage(const char* message)
{
    std::fprintf(stderr, "critical_values: %s\n", message);
    std::exit(2);
}

// ---------------------------------------------------------------- one replication

struct run_shape {
    int grid = 1000;
    int q_max = max_q;                     // components drawn: 1 .. q_max
    std::vector<int> trimmings;            // indices into trimming_percent
    int copies = 0;                        // single-change copies for sup-F(l+1|l)
};

// Where a replication's numbers go: for each grid (0 the G steps, 1 the
// G / 2), q and trimming, sup-F(l) for l = 1 .. L, then sup-F(l+1|l) for
// l = 1 .. L - 1.
struct column_layout {
    std::vector<int> offset;  // [grid][q - 1][trimming slot]
    int per_grid_q = 0;
    int total = 0;
    int slots = 0;
    explicit column_layout(const run_shape& shape)
    {
        slots = static_cast<int>(shape.trimmings.size());
        std::vector<int> within(slots);
        for (int t = 0; t < slots; ++t) {
            within[t] = per_grid_q;
            const int L = max_changes(trimming_percent[shape.trimmings[t]]);
            per_grid_q += L + (L - 1);
        }
        offset.resize(2 * shape.q_max * slots);
        for (int g = 0; g < 2; ++g)
            for (int q = 0; q < shape.q_max; ++q)
                for (int t = 0; t < slots; ++t)
                    offset[(g * shape.q_max + q) * slots + t] =
                        (g * shape.q_max + q) * per_grid_q + within[t];
        total = 2 * shape.q_max * per_grid_q;
    }
    int sup_f(const run_shape& s, int g, int q, int t, int l) const
    {
        return offset[(g * s.q_max + q - 1) * slots + t] + (l - 1);
    }
    int sup_f_next(const run_shape& s, int g, int q, int t, int l) const
    {
        const int L = max_changes(trimming_percent[s.trimmings[t]]);
        return offset[(g * s.q_max + q - 1) * slots + t] + L + (l - 1);
    }
};

// sup-F(l) on one grid of n steps (points every `stride` steps of the
// path), for every q and trimming, by dynamic programming over segments:
// best[k](j) is the largest sum of k segment values |W(b) - W(a)|^2 / (b - a)
// over admissible partitions of [0, j]. For each right end j the segment
// values from every left end are built once per q (q's are q - 1's plus one
// square) and serve every trimming and k.
void sup_f_on_grid(const run_shape& shape, const column_layout& layout, int g,
                   const std::vector<std::vector<double>>& paths, int stride,
                   double* out)
{
    const int n = shape.grid / stride;
    const int slots = layout.slots;
    std::vector<int> h(slots), L(slots);
    int h_min = n;
    for (int t = 0; t < slots; ++t) {
        h[t] = trimming_percent[shape.trimmings[t]] * n / 100;
        L[t] = max_changes(trimming_percent[shape.trimmings[t]]);
        h_min = std::min(h_min, h[t]);
    }
    std::vector<std::vector<double>> x(shape.q_max, std::vector<double>(n + 1));
    for (int q = 0; q < shape.q_max; ++q)
        for (int j = 0; j <= n; ++j) x[q][j] = paths[q][static_cast<std::size_t>(j) * stride];
    // reciprocal[i + n - j] = 1 / length of the segment (i, j] in path steps.
    std::vector<double> reciprocal(n + 1, 0.0);
    for (int k = 0; k < n; ++k) reciprocal[k] = 1.0 / (static_cast<double>(n - k) * stride);
    // best[q][t][k] for k = 1 .. L + 1, each over j = 0 .. n.
    const double lowest = -HUGE_VAL;
    std::vector<std::vector<std::vector<std::vector<double>>>> best(shape.q_max);
    for (int q = 0; q < shape.q_max; ++q) {
        best[q].resize(slots);
        for (int t = 0; t < slots; ++t)
            best[q][t].assign(L[t] + 2, std::vector<double>(n + 1, lowest));
    }
    std::vector<double> squares(n + 1), value(n + 1);
    for (int j = h_min; j <= n; ++j) {
        const int last_left = j - h_min;
        std::fill(squares.begin(), squares.begin() + last_left + 1, 0.0);
        const double* r = reciprocal.data() + (n - j);
        for (int q = 0; q < shape.q_max; ++q) {
            const double xj = x[q][j];
            const double* xq = x[q].data();
            for (int i = 0; i <= last_left; ++i) {
                const double d = xj - xq[i];
                squares[i] += d * d;
                value[i] = squares[i] * r[i];
            }
            for (int t = 0; t < slots; ++t) {
                const int ht = h[t];
                if (j < ht || (j > n - ht && j != n)) continue;
                auto& rows = best[q][t];
                rows[1][j] = value[0];
                for (int k = 2; k <= L[t] + 1 && j >= k * ht; ++k) {
                    const int first = (k - 1) * ht;
                    rows[k][j] = max_plus(rows[k - 1].data() + first, value.data() + first,
                                          j - ht - first + 1);
                }
            }
        }
    }
    for (int q = 1; q <= shape.q_max; ++q)
        for (int t = 0; t < slots; ++t) {
            const auto& rows = best[q - 1][t];
            const double whole = rows[1][n];  // |W(1)|^2
            for (int l = 1; l <= L[t]; ++l)
                out[layout.sup_f(shape, g, q, t, l)] = (rows[l + 1][n] - whole) / l;
        }
}

// The single-change functional sup_t |W(t) - t W(1)|^2 / (t (1 - t)) over
// [eps, 1 - eps] on both grids, for each copy (an independent Brownian
// motion) and q; sup-F(l+1|l) is the maximum over the first l + 1 copies.
void sup_f_next_all(const run_shape& shape, const column_layout& layout,
                    std::uint64_t seed, std::uint64_t replication, double* out)
{
    const int slots = layout.slots;
    std::vector<double> increments, path;
    std::vector<std::vector<double>> paths(shape.q_max);
    // running[g][q][t]: the maximum over the copies so far.
    std::vector<double> running(2 * shape.q_max * slots, -HUGE_VAL);
    std::vector<double> bridge(shape.grid + 1);
    for (int copy = 1; copy <= shape.copies; ++copy) {
        for (int q = 0; q < shape.q_max; ++q) {
            draw_path(seed, replication, q, copy, shape.grid, increments, path);
            paths[q] = path;
        }
        for (int g = 0; g < 2; ++g) {
            const int stride = g == 0 ? 1 : 2;
            const int n = shape.grid / stride;
            std::fill(bridge.begin(), bridge.end(), 0.0);
            for (int q = 1; q <= shape.q_max; ++q) {
                const std::vector<double>& p = paths[q - 1];
                const double end = p[shape.grid];
                for (int j = 1; j < n; ++j) {
                    const double d = p[static_cast<std::size_t>(j) * stride] -
                                     (static_cast<double>(j) / n) * end;
                    bridge[j] += d * d;
                }
                for (int t = 0; t < slots; ++t) {
                    const int percent = trimming_percent[shape.trimmings[t]];
                    const int L = max_changes(percent);
                    if (copy > L) continue;
                    const int h = percent * n / 100;
                    double best = -HUGE_VAL;
                    for (int j = h; j <= n - h; ++j) {
                        const double tj = static_cast<double>(j) / n;
                        best = std::max(best, bridge[j] / (shape.grid * tj * (1.0 - tj)));
                    }
                    double& so_far = running[(g * shape.q_max + q - 1) * slots + t];
                    so_far = std::max(so_far, best);
                    if (copy >= 2) out[layout.sup_f_next(shape, g, q, t, copy - 1)] = so_far;
                }
            }
        }
    }
}

void simulate_replication(const run_shape& shape, const column_layout& layout,
                          std::uint64_t seed, std::uint64_t replication, double* out)
{
    std::vector<double> increments, path;
    std::vector<std::vector<double>> paths(shape.q_max);
    for (int q = 0; q < shape.q_max; ++q) {
        draw_path(seed, replication, q, 0, shape.grid, increments, path);
        paths[q] = path;
    }
    sup_f_on_grid(shape, layout, 0, paths, 1, out);
    sup_f_on_grid(shape, layout, 1, paths, 2, out);
    sup_f_next_all(shape, layout, seed, replication, out);
}

// ---------------------------------------------------------------- quantiles

// The table's probabilities in thousandths: a coarse part below 0.50 (so
// that p-values above 0.5 exist), 0.01 steps to 0.90, 0.005 to 0.99, 0.001
// to 0.999. Must match null_table_probability_count in null_table.h.
std::vector<int> table_permille()
{
    std::vector<int> p = {10, 50, 100, 150, 200, 250, 300, 350, 400, 450};
    for (int k = 500; k <= 900; k += 10) p.push_back(k);
    for (int k = 905; k <= 990; k += 5) p.push_back(k);
    for (int k = 991; k <= 999; ++k) p.push_back(k);
    return p;
}

// Linear interpolation between order statistics (R's type 7).
double sorted_quantile(const std::vector<double>& sorted, double probability)
{
    const double h = (sorted.size() - 1) * probability;
    const std::size_t below = static_cast<std::size_t>(h);
    if (below + 1 >= sorted.size()) return sorted.back();
    return sorted[below] + (h - below) * (sorted[below + 1] - sorted[below]);
}

const double extrapolation_factor = 1.0 / (std::sqrt(2.0) - 1.0);

// The extrapolated quantiles of a statistic from its values on both grids,
// made non-decreasing in the probability (the extrapolation of two
// monotone curves need not be), each rounded to float as the table stores it.
std::vector<float> extrapolated_quantiles(std::vector<double> fine, std::vector<double> coarse,
                                          const std::vector<int>& permille)
{
    std::sort(fine.begin(), fine.end());
    std::sort(coarse.begin(), coarse.end());
    std::vector<float> q(permille.size());
    double floor_value = 0.0;
    for (std::size_t k = 0; k < permille.size(); ++k) {
        const double p = permille[k] / 1000.0;
        const double qf = sorted_quantile(fine, p), qc = sorted_quantile(coarse, p);
        floor_value = std::max(floor_value, qf + (qf - qc) * extrapolation_factor);
        char text[32];
        std::snprintf(text, sizeof text, "%.5g", floor_value);
        q[k] = std::strtof(text, nullptr);
    }
    return q;
}

// ---------------------------------------------------------------- the table

enum { stat_sup_f = 0, stat_ud_max = 1, stat_wd_max = 2, stat_sup_f_next = 3 };
const int level_permille[4] = {900, 950, 975, 990};  // 1 - 0.10, 0.05, 0.025, 0.01

struct simulation {
    run_shape shape;
    column_layout layout;
    int replications;
    std::vector<double> values;  // [replication][column]
    simulation(const run_shape& s, int r)
        : shape(s), layout(s), replications(r),
          values(static_cast<std::size_t>(r) * layout.total)
    {
    }
    std::vector<double> column(int index, int first = 0, int stride = 1) const
    {
        std::vector<double> c;
        for (int r = first; r < replications; r += stride)
            c.push_back(values[static_cast<std::size_t>(r) * layout.total + index]);
        return c;
    }
};

void run_simulation(simulation& sim, std::uint64_t seed, int threads)
{
    std::atomic<int> next(0);
    auto work = [&]() {
        for (int r; (r = next.fetch_add(1)) < sim.replications;)
            simulate_replication(sim.shape, sim.layout, seed, static_cast<std::uint64_t>(r),
                                 sim.values.data() + static_cast<std::size_t>(r) * sim.layout.total);
    };
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t) team.emplace_back(work);
    for (std::thread& worker : team) worker.join();
}

std::string table_line(int statistic, int q, int percent, int l, int level,
                       const std::vector<float>& quantiles)
{
    std::ostringstream line;
    line << "{" << statistic << "," << q << "," << percent << "," << l << "," << level << ",{";
    for (std::size_t k = 0; k < quantiles.size(); ++k) {
        char text[32];
        std::snprintf(text, sizeof text, "%.5g", static_cast<double>(quantiles[k]));
        line << (k ? "," : "") << text;
    }
    line << "}},";
    return line.str();
}

// A statistic's values on grid g for every replication (first, first +
// stride, ..), given a function of the replication's row.
template <class F>
std::vector<double> derived(const simulation& sim, int first, int stride, F f)
{
    std::vector<double> c;
    for (int r = first; r < sim.replications; r += stride)
        c.push_back(f(sim.values.data() + static_cast<std::size_t>(r) * sim.layout.total));
    return c;
}

struct slice_quantiles {
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, double>> relative_errors;  // of the 5 % value
};

// The lines of one (q, trimming): sup-F(l), UDmax(L) and WDmax(L) for
// L >= 2, sup-F(l+1|l) for l >= 1. With batches > 1 also the Monte Carlo
// standard error of each sup-F(l) 5 % value from that many interleaved
// batches.
slice_quantiles quantiles_of(const simulation& sim, int q, int t, int batches)
{
    const run_shape& s = sim.shape;
    const column_layout& lay = sim.layout;
    const int percent = trimming_percent[s.trimmings[t]];
    const int L = max_changes(percent);
    const std::vector<int> permille = table_permille();
    slice_quantiles out;
    std::vector<std::vector<float>> sup_f(L + 1);
    for (int l = 1; l <= L; ++l) {
        sup_f[l] = extrapolated_quantiles(sim.column(lay.sup_f(s, 0, q, t, l)),
                                          sim.column(lay.sup_f(s, 1, q, t, l)), permille);
        out.lines.push_back(table_line(stat_sup_f, q, percent, l, 0, sup_f[l]));
        if (batches > 1) {
            std::vector<double> at5;
            for (int b = 0; b < batches; ++b)
                at5.push_back(extrapolated_quantiles(
                    sim.column(lay.sup_f(s, 0, q, t, l), b, batches),
                    sim.column(lay.sup_f(s, 1, q, t, l), b, batches), {950})[0]);
            double mean = 0.0, var = 0.0;
            for (double v : at5) mean += v / batches;
            for (double v : at5) var += (v - mean) * (v - mean) / (batches - 1);
            const std::size_t k5 = std::find(permille.begin(), permille.end(), 950) - permille.begin();
            out.relative_errors.push_back(
                {"sup_f q=" + std::to_string(q) + " eps=" + std::to_string(percent) +
                     "% l=" + std::to_string(l),
                 std::sqrt(var / batches) / sup_f[l][k5]});
        }
    }
    for (int Lmax = 2; Lmax <= L; ++Lmax) {
        auto ud = [&](int g) {
            return derived(sim, 0, 1, [&](const double* row) {
                double m = -HUGE_VAL;
                for (int l = 1; l <= Lmax; ++l) m = std::max(m, row[lay.sup_f(s, g, q, t, l)]);
                return m;
            });
        };
        out.lines.push_back(
            table_line(stat_ud_max, q, percent, Lmax, 0, extrapolated_quantiles(ud(0), ud(1), permille)));
    }
    for (int level = 0; level < 4; ++level) {
        const std::size_t k = std::find(permille.begin(), permille.end(), level_permille[level]) -
                              permille.begin();
        std::vector<double> weight(L + 1);
        for (int l = 1; l <= L; ++l)
            weight[l] = static_cast<double>(sup_f[1][k]) / static_cast<double>(sup_f[l][k]);
        for (int Lmax = 2; Lmax <= L; ++Lmax) {
            auto wd = [&](int g) {
                return derived(sim, 0, 1, [&](const double* row) {
                    double m = -HUGE_VAL;
                    for (int l = 1; l <= Lmax; ++l)
                        m = std::max(m, weight[l] * row[lay.sup_f(s, g, q, t, l)]);
                    return m;
                });
            };
            out.lines.push_back(table_line(stat_wd_max, q, percent, Lmax, level,
                                           extrapolated_quantiles(wd(0), wd(1), permille)));
        }
    }
    for (int l = 1; l <= L - 1; ++l)
        out.lines.push_back(table_line(
            stat_sup_f_next, q, percent, l, 0,
            extrapolated_quantiles(sim.column(lay.sup_f_next(s, 0, q, t, l)),
                                   sim.column(lay.sup_f_next(s, 1, q, t, l)), permille)));
    return out;
}

// ---------------------------------------------------------------- grid study

// The 5 % value of the single-change functional (q = 1, each trimming) on
// grids base_grid * 2^r of the same paths: the size of the discretisation
// error and how well the extrapolation removes it.
void grid_study(std::uint64_t seed, int replications, int threads)
{
    const int levels = 8;  // 500 .. 64000
    const int finest = base_grid << (levels - 1);
    std::vector<double> values(static_cast<std::size_t>(replications) * levels * trimming_count);
    std::atomic<int> next(0);
    auto work = [&]() {
        std::vector<double> increments, path;
        for (int r; (r = next.fetch_add(1)) < replications;) {
            draw_path(seed, static_cast<std::uint64_t>(r), 0, 0, finest, increments, path);
            for (int v = 0; v < levels; ++v) {
                const int stride = 1 << (levels - 1 - v);
                const int n = finest / stride;
                for (int t = 0; t < trimming_count; ++t) {
                    const int h = trimming_percent[t] * n / 100;
                    double best = -HUGE_VAL;
                    for (int j = h; j <= n - h; ++j) {
                        const double tj = static_cast<double>(j) / n;
                        const double d = path[static_cast<std::size_t>(j) * stride] - tj * path[finest];
                        best = std::max(best, d * d / (finest * tj * (1.0 - tj)));
                    }
                    values[(static_cast<std::size_t>(r) * levels + v) * trimming_count + t] = best;
                }
            }
        }
    };
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t) team.emplace_back(work);
    for (std::thread& worker : team) worker.join();
    std::printf("5 %% value of sup-F(1), q = 1, %d replications, same paths\n", replications);
    std::printf("%8s", "G");
    for (int t = 0; t < trimming_count; ++t) std::printf("   eps=%.2f  extrap.", trimming_percent[t] / 100.0);
    std::printf("\n");
    std::vector<double> previous(trimming_count);
    for (int v = 0; v < levels; ++v) {
        std::printf("%8d", base_grid << v);
        for (int t = 0; t < trimming_count; ++t) {
            std::vector<double> c;
            for (int r = 0; r < replications; ++r)
                c.push_back(values[(static_cast<std::size_t>(r) * levels + v) * trimming_count + t]);
            std::sort(c.begin(), c.end());
            const double q95 = sorted_quantile(c, 0.95);
            if (v == 0) std::printf("  %9.4f %8s", q95, "");
            else std::printf("  %9.4f %8.4f", q95, q95 + (q95 - previous[t]) * extrapolation_factor);
            previous[t] = q95;
        }
        std::printf("\n");
    }
}

// For each row "q trimming statistic p" of FILE (the single-change p-values
// of tests/fixtures/strucchange_supf_pvalues.txt), the share of
// replications whose single-change functional on the plain grid of `grid`
// steps reaches the statistic: what a table without the extrapolation
// would say there.
void fixture_study(const std::string& file, std::uint64_t seed, int replications, int grid,
                   int threads)
{
    std::ifstream in(file);
    if (!in) usage(("cannot read " + file).c_str());
    struct row { int q; double trimming, statistic, p; };
    std::vector<row> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        row r;
        if (fields >> r.q >> r.trimming >> r.statistic >> r.p) rows.push_back(r);
    }
    // values[replication][q - 1][trimming]
    std::vector<double> values(static_cast<std::size_t>(replications) * max_q * trimming_count);
    std::atomic<int> next(0);
    auto work = [&]() {
        std::vector<double> increments, path, bridge(grid + 1);
        for (int r; (r = next.fetch_add(1)) < replications;) {
            std::fill(bridge.begin(), bridge.end(), 0.0);
            for (int q = 1; q <= max_q; ++q) {
                draw_path(seed, static_cast<std::uint64_t>(r), q - 1, 0, grid, increments, path);
                for (int j = 1; j < grid; ++j) {
                    const double d = path[j] - (static_cast<double>(j) / grid) * path[grid];
                    bridge[j] += d * d;
                }
                for (int t = 0; t < trimming_count; ++t) {
                    const int h = trimming_percent[t] * grid / 100;
                    double best = -HUGE_VAL;
                    for (int j = h; j <= grid - h; ++j) {
                        const double tj = static_cast<double>(j) / grid;
                        best = std::max(best, bridge[j] / (grid * tj * (1.0 - tj)));
                    }
                    values[(static_cast<std::size_t>(r) * max_q + q - 1) * trimming_count + t] = best;
                }
            }
        }
    };
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t) team.emplace_back(work);
    for (std::thread& worker : team) worker.join();
    double largest = 0.0;
    std::printf("q trimming statistic p(fixture) p(plain grid of %d)\n", grid);
    for (const row& r : rows) {
        const int t = static_cast<int>(std::lround(r.trimming * 20.0)) - 1;
        int reached = 0;
        for (int k = 0; k < replications; ++k)
            reached += values[(static_cast<std::size_t>(k) * max_q + r.q - 1) * trimming_count + t] >=
                       r.statistic;
        const double share = static_cast<double>(reached) / replications;
        largest = std::max(largest, std::fabs(share - r.p));
        std::printf("%d %.2f %g %.4f %.4f\n", r.q, r.trimming, r.statistic, r.p, share);
    }
    std::printf("largest difference: %.4f\n", largest);
}

// ---------------------------------------------------------------- main

std::vector<int> parse_list(const std::string& text)
{
    std::vector<int> list;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) list.push_back(std::atoi(item.c_str()));
    return list;
}

std::string line_key(const std::string& line)
{
    std::size_t commas = 0, k = 0;
    for (; k < line.size() && commas < 5; ++k) commas += line[k] == ',';
    return line.substr(0, k);
}

int compare_with(const std::string& file, const std::vector<std::string>& lines)
{
    std::ifstream in(file);
    if (!in) usage(("cannot read " + file).c_str());
    std::map<std::string, std::string> shipped;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '{') shipped[line_key(line)] = line;
    int differences = 0;
    for (const std::string& line : lines) {
        auto found = shipped.find(line_key(line));
        if (found == shipped.end()) {
            std::printf("missing from %s: %s\n", file.c_str(), line_key(line).c_str());
            ++differences;
        } else if (found->second != line) {
            std::printf("differs: %s\n  shipped:     %s\n  regenerated: %s\n",
                        line_key(line).c_str(), found->second.c_str(), line.c_str());
            ++differences;
        }
    }
    std::printf("%zu lines compared, %d differ\n", lines.size(), differences);
    return differences == 0 ? 0 : 1;
}

// The 5 % values of the lines written against FILE's (another grid or
// seed): the largest relative movement and where, and the mean movement.
int movement_from(const std::string& file, const std::vector<std::string>& lines)
{
    std::ifstream in(file);
    if (!in) usage(("cannot read " + file).c_str());
    std::map<std::string, std::string> other;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '{') other[line_key(line)] = line;
    const std::vector<int> permille = table_permille();
    const std::size_t k5 = std::find(permille.begin(), permille.end(), 950) - permille.begin();
    auto at5 = [&](const std::string& line) {
        std::string numbers = line.substr(line_key(line).size() + 1);
        std::stringstream in_numbers(numbers);
        std::string item;
        for (std::size_t k = 0; k <= k5; ++k) std::getline(in_numbers, item, ',');
        return std::strtod(item.c_str(), nullptr);
    };
    double largest = 0.0, sum = 0.0;
    int count = 0;
    std::string where;
    for (const std::string& line : lines) {
        auto found = other.find(line_key(line));
        if (found == other.end()) continue;
        const double move = std::fabs(at5(line) / at5(found->second) - 1.0);
        sum += move;
        ++count;
        if (move > largest) largest = move, where = line_key(line);
    }
    std::printf("5 %% values of %d lines against %s: largest relative movement %.4f (%s), mean %.4f\n",
                count, file.c_str(), largest, where.c_str(), count ? sum / count : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint64_t seed = 20260417;
    int replications = 100000;
    int threads = 1;
    std::vector<int> qs;
    std::vector<int> percents = {5, 10, 15, 20, 25};
    std::string out_file, compare_file, movement_file, fixture_file;
    run_shape shape;
    bool study = false;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        auto value = [&]() -> std::string {
            if (a + 1 >= argc) usage(("no value after " + arg).c_str());
            return argv[++a];
        };
        if (arg == "--seed") seed = std::strtoull(value().c_str(), nullptr, 10);
        else if (arg == "--replications") replications = std::atoi(value().c_str());
        else if (arg == "--grid") shape.grid = std::atoi(value().c_str());
        else if (arg == "--threads") threads = std::atoi(value().c_str());
        else if (arg == "--q") qs = parse_list(value());
        else if (arg == "--trimmings") percents = parse_list(value());
        else if (arg == "--out") out_file = value();
        else if (arg == "--compare") compare_file = value();
        else if (arg == "--movement") movement_file = value();
        else if (arg == "--grid-study") study = true;
        else if (arg == "--fixture-study") fixture_file = value();
        else usage(("unknown argument " + arg).c_str());
    }
    if (replications < 2 || threads < 1) usage("--replications >= 2 and --threads >= 1");
    if (!fixture_file.empty()) {
        fixture_study(fixture_file, seed, replications, shape.grid, threads);
        return 0;
    }
    if (study) {
        grid_study(seed, replications, threads);
        return 0;
    }
    int g = shape.grid;
    while (g > base_grid && g % 2 == 0) g /= 2;
    if (g != base_grid || shape.grid < 2 * base_grid) usage("--grid must be 500 * 2^r, r >= 1");
    if (qs.empty())
        for (int q = 1; q <= max_q; ++q) qs.push_back(q);
    for (int q : qs)
        if (q < 1 || q > max_q) usage("--q: 1 .. 10");
    shape.q_max = *std::max_element(qs.begin(), qs.end());
    for (int p : percents) {
        const int* found = std::find(trimming_percent, trimming_percent + trimming_count, p);
        if (found == trimming_percent + trimming_count) usage("--trimmings: 5,10,15,20,25");
        shape.trimmings.push_back(static_cast<int>(found - trimming_percent));
        shape.copies = std::max(shape.copies, max_changes(p));
    }

    const auto start = std::chrono::steady_clock::now();
    simulation sim(shape, replications);
    run_simulation(sim, seed, threads);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::vector<std::string> lines;
    std::vector<std::pair<std::string, double>> errors;
    const int batches = compare_file.empty() ? 20 : 1;
    for (int q : qs)
        for (std::size_t t = 0; t < shape.trimmings.size(); ++t) {
            slice_quantiles part = quantiles_of(sim, q, static_cast<int>(t), batches);
            lines.insert(lines.end(), part.lines.begin(), part.lines.end());
            errors.insert(errors.end(), part.relative_errors.begin(), part.relative_errors.end());
        }
    std::fprintf(stderr, "simulation: %.1f s on %d threads, %d replications, grid %d and %d\n",
                 seconds, threads, replications, shape.grid, shape.grid / 2);
    if (!errors.empty()) {
        auto worst = std::max_element(errors.begin(), errors.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
        std::fprintf(stderr, "largest relative standard error of a 5 %% value: %.4f (%s)\n",
                     worst->second, worst->first.c_str());
        for (const auto& e : errors)
            if (e.first.find(" l=1") != std::string::npos && e.first.size() == e.first.find(" l=1") + 4)
                std::fprintf(stderr, "  %s: %.4f\n", e.first.c_str(), e.second);
    }
    if (!compare_file.empty()) return compare_with(compare_file, lines);
    if (!movement_file.empty()) movement_from(movement_file, lines);

    std::ostringstream text;
    text << "// SPDX-License-Identifier: BSD-3-Clause\n"
         << "// Written by tools/critical_values/critical_values; do not edit. Remade by\n"
         << "//   critical_values --seed " << seed << " --replications " << replications
         << " --grid " << shape.grid << " --threads 8 --out tests_of_change/null_table.cpp\n"
         << "// Quantiles of the limiting null distributions, extrapolated from grids of "
         << shape.grid << " and " << shape.grid / 2 << " steps\n"
         << "// (README, \"How the table of critical values was made\"). One line per\n"
         << "// distribution: {statistic, q, trimming in per cent, l, level, quantiles}.\n"
         << "#include \"tests_of_change/null_table.h\"\n\n"
         << "const short null_table_permille[null_table_probability_count] = {";
    const std::vector<int> permille = table_permille();
    for (std::size_t k = 0; k < permille.size(); ++k) text << (k ? "," : "") << permille[k];
    text << "};\n\nconst null_table_row null_table[] = {\n";
    for (const std::string& line : lines) text << line << "\n";
    text << "};\n\nconst int null_table_rows = sizeof null_table / sizeof null_table[0];\n";
    if (out_file.empty()) std::cout << text.str();
    else std::ofstream(out_file) << text.str();
    return 0;
}
