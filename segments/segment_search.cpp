// SPDX-License-Identifier: BSD-3-Clause
#include "segments/segment_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

// Splits a series into segments so that the summed least-squares residuals are as small as
// possible, for each number of breaks up to a limit. A global fit first replaces the response by
// its residuals, then one pass over the rows records cumulative moments at the candidate
// boundaries. Subtracting two such records gives a segment's moments, and a Cholesky factorisation
// turns these into its RSS without going back to the rows. The dynamic programme in
// search_partitions combines these costs boundary by boundary and traces the best partitions back.
// The fitting and prefix routines are also usable on their own, provided the prefixes are built
// before any segment is asked for.
const double inf = std::numeric_limits<double>::infinity();

// A column whose pivot keeps less than this fraction of its diagonal is, to
// working precision, a combination of the columns before it.
const double drop_tolerance = 1e-10;

// Most entries (12 bytes each) the tables of the programme may hold: 1 GiB.
const std::size_t table_limit = (std::size_t(1) << 30) / 12;

// Negative sizes become 0 here, as a plain cast would wrap them to huge unsigned values.
std::size_t sz(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

double segment_rss_with(const prefix_statistics &s, std::size_t i,
                        std::size_t j, std::vector<double> &work)
{
    const std::size_t N = sz(s.N);
    // One buffer holds both moments: the first N entries are the cross products with the response,
    // the next N * N the regressor matrix that the factorisation overwrites.
    work.resize(N + N * N);
    double ee = 0.0;
    if (segment_moments(s, i, j, &ee, work.data(), work.data() + N) == 0)
        return 0.0;
    return moments_rss(ee, work.data(), work.data() + N, s.N, nullptr);
}

}  // namespace

// Moments of the rows from bound i up to, but not including, bound j, as the difference of two
// prefixes; i must not exceed j. Returns the number of used rows among them.
long segment_moments(const prefix_statistics &s, std::size_t i, std::size_t j,
                     double *ee, double *ye, double *yy)
{
    const std::size_t N = sz(s.N), NN = N * N;
    *ee = s.ee[j] - s.ee[i];
    for (std::size_t k = 0; k < N; ++k)
        ye[k] = s.ye[j * N + k] - s.ye[i * N + k];
    for (std::size_t k = 0; k < NN; ++k)
        yy[k] = s.yy[j * NN + k] - s.yy[i * NN + k];
    return s.counts[j] - s.counts[i];
}

// Solves the normal equations by a Cholesky factor and overwrites Sxx with it, so callers pass a
// copy they can lose. Only the lower triangle is read. With one column, sxx = 10, sxy = 4 and Sxx
// = 2 give z = 4 / sqrt(2), RSS 10 - 8 = 2 and coefficient 2.
double moments_rss(double sxx, const double *sxy, double *Sxx, int N,
                   double *coefficients)
{
    const std::size_t n = sz(N);
    // Most fits are small: their scratch lives on the stack.
    const std::size_t small = 16;
    double z_small[small] = {};
    unsigned char kept_small[small] = {};
    std::vector<double> z_large;
    std::vector<unsigned char> kept_large;
    if (n > small) {
        z_large.assign(n, 0.0);
        kept_large.assign(n, 0);
    }
    double *z = n > small ? z_large.data() : z_small;
    unsigned char *kept = n > small ? kept_large.data() : kept_small;
    // Cholesky factor L in the lower triangle of Sxx, column by column.
    for (std::size_t k = 0; k < n; ++k) {
        const double diagonal = Sxx[k + n * k];
        double pivot = diagonal;
        for (std::size_t p = 0; p < k; ++p)
            pivot -= Sxx[k + n * p] * Sxx[k + n * p];
        // Written as negated comparisons so that a NaN pivot also drops the column. Zeroing the
        // dropped column keeps it out of every later inner product, and its z stays 0.
        if (!(diagonal > 0.0) || !(pivot > drop_tolerance * diagonal)) {
            for (std::size_t r = k; r < n; ++r)
                Sxx[r + n * k] = 0.0;
            continue;
        }
        kept[k] = 1;
        const double root = std::sqrt(pivot);
        Sxx[k + n * k] = root;
        for (std::size_t r = k + 1; r < n; ++r) {
            double v = Sxx[r + n * k];
            for (std::size_t p = 0; p < k; ++p)
                v -= Sxx[r + n * p] * Sxx[k + n * p];
            Sxx[r + n * k] = v / root;
        }
    }
    double rss = sxx;
    for (std::size_t k = 0; k < n; ++k) {
        if (!kept[k])
            continue;
        double v = sxy[k];
        for (std::size_t p = 0; p < k; ++p)
            v -= Sxx[k + n * p] * z[p];
        z[k] = v / Sxx[k + n * k];
        // Each kept column lowers the RSS by the square of its entry in the forward solution, so
        // no coefficients are needed for the RSS.
        rss -= z[k] * z[k];
    }
    if (coefficients) {
        // Back substitution with the transpose of L: the entries below the diagonal in column k
        // are row k of that transpose. Dropped columns get coefficient 0.
        for (std::size_t k = n; k-- > 0;) {
            if (!kept[k]) {
                coefficients[k] = 0.0;
                continue;
            }
            double v = z[k];
            for (std::size_t r = k + 1; r < n; ++r)
                v -= Sxx[r + n * k] * coefficients[r];
            coefficients[k] = v / Sxx[k + n * k];
        }
    }
    // Rounding can take a near-perfect fit slightly below zero.
    return rss > 0.0 ? rss : 0.0;
}

// Subtracting one combination of the regressors from the response only shifts a segment's
// coefficients by beta, so its RSS stays the same in exact arithmetic. Unused rows keep residual
// 0.
std::vector<double> global_residuals(const double *x, const double *Y,
                                     const unsigned char *used, int M, int N)
{
    // Global least squares first: its residuals carry every segment's RSS.
    const std::size_t rows = sz(M), n = sz(N), nn = n * n;
    std::vector<double> ye(n, 0.0), yy(nn, 0.0), beta(n, 0.0);
    double xx = 0.0;
    for (std::size_t m = 0; m < rows; ++m) {
        if (used && !used[m])
            continue;
        xx += x[m] * x[m];
        for (std::size_t c = 0; c < n; ++c) {
            const double yc = Y[m + rows * c];
            ye[c] += yc * x[m];
            for (std::size_t t = 0; t < n; ++t)
                yy[c + n * t] += yc * Y[m + rows * t];
        }
    }
    moments_rss(xx, ye.data(), yy.data(), N, beta.data());
    std::vector<double> e(rows, 0.0);
    for (std::size_t m = 0; m < rows; ++m) {
        if (used && !used[m])
            continue;
        double v = x[m];
        for (std::size_t c = 0; c < n; ++c)
            v -= Y[m + rows * c] * beta[c];
        e[m] = v;
    }
    return e;
}

prefix_statistics prefix_statistics_at(const double *x, const double *Y,
                                       const unsigned char *used, int M, int N,
                                       const int *candidates, std::size_t count)
{
    const std::vector<double> e = global_residuals(x, Y, used, M, N);
    return prefix_statistics_from(e.data(), Y, used, M, N, candidates, count);
}

// The candidates must be ascending and lie in 0 .. M, since the bounds are matched in order during
// a single pass. Bounds 0 and M are added around them: candidates 3 and 7 with M = 10 give bounds
// 0, 3, 7, 10.
prefix_statistics prefix_statistics_from(const double *e, const double *Y,
                                         const unsigned char *used, int M, int N,
                                         const int *candidates, std::size_t count)
{
    const std::size_t rows = sz(M), n = sz(N), nn = n * n;
    prefix_statistics s;
    s.N = N;
    s.bounds.reserve(count + 2);
    s.bounds.push_back(0);
    for (std::size_t c = 0; c < count; ++c)
        s.bounds.push_back(candidates[c]);
    s.bounds.push_back(M);
    const std::size_t B = s.bounds.size();

    s.counts.assign(B, 0);
    s.ee.assign(B, 0.0);
    s.ye.assign(B * n, 0.0);
    s.yy.assign(B * nn, 0.0);
    std::vector<double> ye(n, 0.0), yy(nn, 0.0);
    double ee = 0.0;
    long used_rows = 0;
    std::size_t next = 1;
    // Runs one step past the last row so that bound M is recorded too. A record is taken before
    // row m is added, so it covers exactly the rows before its bound; the first entry stays all
    // zero.
    for (std::size_t m = 0; m <= rows; ++m) {
        while (next < B && static_cast<std::size_t>(s.bounds[next]) == m) {
            s.counts[next] = used_rows;
            s.ee[next] = ee;
            for (std::size_t c = 0; c < n; ++c) {
                s.ye[next * n + c] = ye[c];
                for (std::size_t t = 0; t < n; ++t)
                    s.yy[next * nn + c + n * t] = yy[t <= c ? t + n * c : c + n * t];
            }
            ++next;
        }
        if (m == rows || (used && !used[m]))
            continue;
        ++used_rows;
        ee += e[m] * e[m];
        for (std::size_t c = 0; c < n; ++c) {
            const double yc = Y[m + rows * c];
            ye[c] += yc * e[m];
            // Upper triangle only; the record above mirrors it.
            for (std::size_t t = 0; t <= c; ++t)
                yy[t + n * c] += Y[m + rows * t] * yc;
        }
    }
    return s;
}

double segment_rss(const prefix_statistics &s, std::size_t i, std::size_t j)
{
    std::vector<double> work;
    return segment_rss_with(s, i, j, work);
}

// Passing the same work vector to repeated calls avoids an allocation per segment.
double segment_rss(const prefix_statistics &s, std::size_t i, std::size_t j,
                   std::vector<double> &work)
{
    return segment_rss_with(s, i, j, work);
}

partition_search search_partitions(const double *x, const double *Y,
                                   const unsigned char *used, int M, int N,
                                   const int *candidates, std::size_t count,
                                   long min_segment, int max_breaks,
                                   const stop_query &stop)
{
    partition_search result;
    result.max_breaks = max_breaks < 0 ? 0 : max_breaks;
    result.rss.assign(sz(result.max_breaks) + 1, inf);
    result.changes.assign(result.rss.size(), std::vector<int>());
    // K candidates allow at most K changes: the programme needs no layer
    // beyond that, whatever max_breaks asks for.
    const std::size_t layers = std::min(sz(result.max_breaks), count) + 1;
    const long h = min_segment < 1 ? 1 : min_segment;

    const prefix_statistics s =
        prefix_statistics_at(x, Y, used, M, N, candidates, count);
    const std::size_t B = s.bounds.size();
    // The tables below grow with layers * B: a request that cannot be met
    // in reason is refused as an allocation failure before anything is
    // touched, rather than left to exhaust the machine's memory.
    if (layers > table_limit / B)
        throw std::bad_alloc();
    // best[l * B + j]: least RSS of rows before boundary j in l + 1 segments.
    std::vector<double> best(layers * B, inf);
    std::vector<int> from(layers * B, -1);
    std::vector<double> work;
    for (std::size_t j = 1; j < B; ++j) {
        if (stop()) {
            // Rows are filled only after this loop, so a stopped search returns every RSS as
            // infinity and no changes.
            result.stopped = true;
            return result;
        }
        const long before_j = s.counts[j];
        // Layers that can still be followed by another segment, or the end.
        const std::size_t top = j + 1 == B ? layers : layers - 1;
        for (std::size_t i = 0; i < j; ++i) {
            if (before_j - s.counts[i] < h)
                break;  // counts grow with i: no later i fits either
            // A start that no usable layer reaches with a finite value cannot improve anything, so
            // its factorisation is skipped.
            bool wanted = i == 0;
            for (std::size_t l = 1; l < top && !wanted; ++l)
                wanted = best[(l - 1) * B + i] < inf;
            if (!wanted)
                continue;
            // The cost does not depend on the layer, so one factorisation serves them all.
            const double cost = segment_rss_with(s, i, j, work);
            if (i == 0) {
                best[j] = cost;
                continue;
            }
            for (std::size_t l = 1; l < top; ++l) {
                // Already final, because i < j and boundaries are completed in ascending order.
                const double prior = best[(l - 1) * B + i];
                if (!(prior < inf))
                    continue;
                const double total = prior + cost;
                // The strict comparison leaves ties with the earliest start.
                if (total < best[l * B + j]) {
                    best[l * B + j] = total;
                    from[l * B + j] = static_cast<int>(i);
                }
            }
        }
    }
    for (std::size_t l = 0; l < layers; ++l) {
        const double total = best[l * B + (B - 1)];
        // No partition with l breaks keeps h used rows in each segment; the row stays at infinity.
        if (!(total < inf))
            continue;
        result.rss[l] = total;
        std::vector<int> &changes = result.changes[l];
        changes.assign(l, 0);
        std::size_t j = B - 1;
        // Walks back from the end: from[k * B + j] is the boundary where the last of k + 1
        // segments starts, which is change k - 1 and the end of the remaining k segments. A finite
        // total guarantees that each link was set.
        for (std::size_t k = l; k >= 1; --k) {
            const int i = from[k * B + j];
            changes[k - 1] = s.bounds[sz(i)];
            j = sz(i);
        }
    }
    return result;
}
