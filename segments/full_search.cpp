// SPDX-License-Identifier: BSD-3-Clause
#include "segments/full_search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace {

const double inf = std::numeric_limits<double>::infinity();

// As search_partitions: the programme's tables (12 bytes an entry) are
// refused beyond 1 GiB.
const std::size_t table_limit = (std::size_t(1) << 30) / 12;
// The pruning table is left out, and pruning with it, beyond 256 MiB: the
// search stays exact without it.
const std::size_t prune_limit = (std::size_t(1) << 28) / sizeof(long);

// Rows per block, at most: the ends of a block need only starts before it
// (every segment holds min_segment rows), so their starts' values are final
// when the block begins.
const long block_rows = 256;

// Live starts a member takes at a time.
const std::size_t slice_starts = 32;

// A start's fit is carried by rank-one updates once each pivot of its
// Cholesky factor keeps this fraction of its diagonal (a condition number
// of the moments below about 1e6); until then each end is evaluated from
// the prefix statistics, as search_partitions does.
const double conditioned = 1e-6;

// A start is dropped only when it loses by this much more than rounding can
// account for: the pruned search then finds the bits of the unpruned one.
const double prune_margin = 1e-8;

// A rank-one update whose 1 + y'Py falls below this has lost the positive
// definiteness of its inverse to rounding: the fit is rebuilt.
const double least_gain = 0.5;

std::size_t sz(long n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// Four doubles side by side; each operation is the scalar one in each lane
// (IEEE arithmetic, no fused multiply-add), so four lanes give the bits of
// four scalar runs.
typedef double lanes __attribute__((vector_size(32)));

// Loops over the N of a fixed-size fit, unrolled whole: the fit then stays
// in registers instead of on the stack.
#define PLOVEN_UNROLL _Pragma("GCC unroll 16")

enum class start_mode : unsigned char {
    waiting,  // its first admissible end lies ahead
    direct,   // evaluated from prefix statistics: not yet well conditioned
    updated,  // carried by rank-one updates
    dropped,  // pruned for every layer: leaves the live list
};

struct start_state {
    start_mode mode = start_mode::waiting;
    std::size_t first_end = 0;  // first admissible end (boundary index)
    int top = -1;               // highest layer k with a finite value here
    std::size_t last_end = 0;   // last end evaluated (0: none)
    double last_rss = 0.0;
};

// Lexicographic minimum on (value, start): the same winner in any order of
// offers, so threads cannot change it; ties go to the first start, as in
// search_partitions.
inline void offer(double value, int start, double &best, int &from)
{
    if (value < best || (value == best && start < from)) {
        best = value;
        from = start;
    }
}

// One row y (N values), response e, into the fit (P: inverse moments N x N,
// b: N coefficients, then the RSS). u: N of scratch. False when the update
// has lost positive definiteness.
template <int NT>
inline bool add_row(double *fit, const double *y, double e, int Nr, double *u)
{
    const int N = NT > 0 ? NT : Nr;
    double *P = fit, *b = fit + N * N;
    for (int a = 0; a < N; ++a) {
        double v = 0.0;
        for (int c = 0; c < N; ++c)
            v += P[a * N + c] * y[c];
        u[a] = v;
    }
    double d = 1.0, r = e;
    for (int a = 0; a < N; ++a)
        d += y[a] * u[a];
    for (int a = 0; a < N; ++a)
        r -= b[a] * y[a];
    if (!(d >= least_gain))
        return false;
    const double g = 1.0 / d, rg = r * g;
    for (int a = 0; a < N; ++a)
        b[a] += u[a] * rg;
    for (int a = 0; a < N; ++a) {
        const double ug = u[a] * g;
        for (int c = a; c < N; ++c) {
            const double v = P[a * N + c] - ug * u[c];
            P[a * N + c] = v;
            P[c * N + a] = v;
        }
    }
    fit[N * N + N] += r * rg;
    return true;
}

struct search_data {
    // Inputs.
    int M = 0, N = 0;
    long h = 1, n = 0;
    std::size_t L = 0, B = 0;  // layers, boundaries
    prefix_statistics s;
    std::vector<double> e;     // residuals of the global fit
    const double *Y = nullptr;
    const unsigned char *used = nullptr;

    // The programme: best[l * B + j], from[l * B + j]; dead[k * B + i]: the
    // used rows from which start i no longer feeds layer k + 1 (empty: no
    // pruning).
    std::vector<double> best;
    std::vector<int> from;
    std::vector<long> dead;

    // Per boundary: its start's state and fit (P, b, rss).
    std::vector<start_state> starts;
    std::vector<double> fits;
    std::size_t stride = 0;

    // The block: ends e0 .. e1-1, their used rows before each end, the
    // block's used rows (row-major y, then e).
    std::size_t e0 = 0, e1 = 0;
    std::vector<std::size_t> at;
    std::size_t block_used = 0;
    std::vector<double> ybuf, ebuf;
    std::vector<std::size_t> live;  // boundary indices, ascending

    // The members: slices of live handed out by next_slice; per member, its
    // partial tables (block ends x L) and scratch.
    bool wide = false;  // 256-bit lanes
    unsigned members = 1;
    std::atomic<std::size_t> next_slice{0};
    std::size_t width = 0;  // block ends, at most
    std::vector<double> part_best;
    std::vector<int> part_from;
    std::vector<double> rss_buf;  // 4 x width per member
    std::vector<double> work;     // per member
    std::size_t work_size = 0;
    std::vector<double> priors;   // L per member
    std::vector<long> alive;      // L per member

    double *fit_of(std::size_t i) { return fits.data() + i * stride; }
    bool needed(std::size_t end, std::size_t layer) const
    {
        if (end + 1 == B)
            return true;
        return layer + 1 < L && n - s.counts[end] >= h;
    }
};

// RSS of boundaries i..j from the prefix statistics, as search_partitions
// computes it; when the moments are well conditioned and `fit` is not null,
// also the fit's inverse moments and coefficients. work: 3 N + 2 N^2.
double direct_rss(const search_data &d, std::size_t i, std::size_t j, double *work,
                  double *fit, bool *ready)
{
    const int N = d.N;
    const std::size_t n = sz(N);
    double *ye = work, *yy = work + n, *diagonal = yy + n * n, *coef = diagonal + n,
           *W = coef + n;
    double ee = 0.0;
    *ready = false;
    if (segment_moments(d.s, i, j, &ee, ye, yy) == 0)
        return 0.0;
    for (std::size_t k = 0; k < n; ++k)
        diagonal[k] = yy[k + n * k];
    const double rss = moments_rss(ee, ye, yy, N, coef);
    bool well = true;
    for (std::size_t k = 0; k < n && well; ++k) {
        const double l = yy[k + n * k];
        well = diagonal[k] > 0.0 && l > 0.0 && l * l >= conditioned * diagonal[k];
    }
    if (!well || !fit)
        return rss;
    // W = L^-1, then P = W' W.
    for (std::size_t c = 0; c < n; ++c) {
        W[c + n * c] = 1.0 / yy[c + n * c];
        for (std::size_t r = c + 1; r < n; ++r) {
            double v = 0.0;
            for (std::size_t k = c; k < r; ++k)
                v += yy[r + n * k] * W[k + n * c];
            W[r + n * c] = -v / yy[r + n * r];
        }
    }
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t c = a; c < n; ++c) {
            double v = 0.0;
            for (std::size_t k = c; k < n; ++k)
                v += W[k + n * a] * W[k + n * c];
            fit[a * n + c] = v;
            fit[c * n + a] = v;
        }
    for (std::size_t k = 0; k < n; ++k)
        fit[n * n + k] = coef[k];
    fit[n * n + n] = rss;
    *ready = true;
    return rss;
}

// Drops start i from the layers where a later start has beaten it by the
// margin at the last end it was evaluated at (that end's values are final).
void prune(search_data &d, std::size_t i)
{
    start_state &st = d.starts[i];
    if (d.dead.empty() || i == 0 || st.last_end == 0 || st.last_end + 1 >= d.B)
        return;
    const std::size_t s = st.last_end, B = d.B;
    bool alive = false;
    for (int k = 0; k <= st.top; ++k) {
        long &dead = d.dead[sz(k) * B + i];
        if (dead == std::numeric_limits<long>::max()) {
            const double here = d.best[sz(k) * B + s];
            const double mine = d.best[sz(k) * B + i] + st.last_rss;
            if (here < inf && mine > here + prune_margin * mine)
                dead = d.s.counts[s] + d.h;
        }
        alive = alive || dead > d.s.counts[d.e0];
    }
    if (!alive)
        st.mode = start_mode::dropped;
}

// Offers start i's RSS at the block's ends from `first` on to every layer it
// feeds, into one member's partial tables (by end, then layer). A member
// offers its starts in ascending order, so the first of equal values stays
// by a plain comparison, as in search_partitions; prior, alive_until: L of
// scratch.
void relax(search_data &d, std::size_t i, std::size_t first, const double *rss,
           double *pb, int *pf, double *prior, long *alive_until)
{
    if (first >= d.e1)
        return;
    start_state &st = d.starts[i];
    st.last_end = d.e1 - 1;
    st.last_rss = rss[d.e1 - 1 - d.e0];
    const std::size_t L = d.L;
    if (i == 0) {
        for (std::size_t j = first; j < d.e1; ++j)
            if (d.needed(j, 0))
                offer(rss[j - d.e0], 0, pb[(j - d.e0) * L], pf[(j - d.e0) * L]);
        return;
    }
    const std::size_t B = d.B;
    const int start = static_cast<int>(i), top = st.top;
    const long never = std::numeric_limits<long>::max();
    for (int k = 0; k <= top; ++k) {
        prior[k] = d.best[sz(k) * B + i];
        alive_until[k] = d.dead.empty() ? never : d.dead[sz(k) * B + i];
    }
    // Layer k + 1 is wanted at an end before the last only when another
    // segment fits after it and a layer above it exists.
    const int inner_top = std::min(top, static_cast<int>(d.L) - 3);
    for (std::size_t j = first; j < d.e1; ++j) {
        const std::size_t col = j - d.e0;
        const double v = rss[col];
        const long at = d.s.counts[j];
        const int last = j + 1 == B ? top : (d.n - at >= d.h ? inner_top : -1);
        double *b = pb + col * L + 1;
        int *f = pf + col * L + 1;
        for (int k = 0; k <= last; ++k) {
            const double c = prior[k] + v;
            const bool better = c < b[k] && at < alive_until[k];
            b[k] = better ? c : b[k];
            f[k] = better ? start : f[k];
        }
    }
}

// Advances a start's fit over the block's rows from `row`, recording the RSS
// at each end from `first`, and on to the block's last row; returns the end
// where an update failed (d.e1 when none did before the last end; a failure
// after it leaves the start to be rebuilt in the next block).
template <int NT>
std::size_t advance_one(search_data &d, std::size_t i, std::size_t first, std::size_t row,
                        double *rss, double *u)
{
    double *fit = d.fit_of(i);
    const int N = d.N;
    const std::size_t n = sz(N);
    for (std::size_t j = first; j < d.e1; ++j) {
        for (; row < d.at[j - d.e0]; ++row)
            if (!add_row<NT>(fit, d.ybuf.data() + row * n, d.ebuf[row], N, u))
                return j;
        rss[j - d.e0] = fit[n * n + n];
    }
    for (; row < d.block_used; ++row)
        if (!add_row<NT>(fit, d.ybuf.data() + row * n, d.ebuf[row], N, u)) {
            d.starts[i].mode = start_mode::direct;
            break;
        }
    return d.e1;
}

// The same for four updated starts at once, lane by lane in the same order
// of operations as add_row (so the bits are those of four single runs):
// independent chains that the processor overlaps and the compiler may put
// side by side in vector registers. A start whose update fails gets the end
// in failed[g] (its later figures are discarded), the others d.e1.
// One row into four fits held lane-wise: P as its upper triangle row by
// row (N(N+1)/2 lanes), then b (N), then the RSS.
template <int N>
__attribute__((always_inline)) inline void add_four(lanes *st, const double *y, double e,
                                                    lanes &dd)
{
    constexpr int T = N * (N + 1) / 2;
    // index of P(a, c), a <= c, in the triangle
    auto at = [](int a, int c) { return a * N - a * (a - 1) / 2 + (c - a); };
    lanes uu[N];
    PLOVEN_UNROLL
    for (int a = 0; a < N; ++a) {
        uu[a] = lanes{0.0, 0.0, 0.0, 0.0};
        PLOVEN_UNROLL
        for (int c = 0; c < N; ++c)
            uu[a] += st[a <= c ? at(a, c) : at(c, a)] * y[c];
    }
    const lanes one = {1.0, 1.0, 1.0, 1.0};
    lanes rr = lanes{e, e, e, e};
    dd = one;
    PLOVEN_UNROLL
    for (int a = 0; a < N; ++a)
        dd += y[a] * uu[a];
    PLOVEN_UNROLL
    for (int a = 0; a < N; ++a)
        rr -= st[T + a] * y[a];
    const lanes gg = one / dd, rg = rr * gg;
    PLOVEN_UNROLL
    for (int a = 0; a < N; ++a)
        st[T + a] += uu[a] * rg;
    PLOVEN_UNROLL
    for (int a = 0; a < N; ++a) {
        const lanes ug = uu[a] * gg;
        PLOVEN_UNROLL
        for (int c = a; c < N; ++c)
            st[at(a, c)] -= ug * uu[c];
    }
    st[T + N] += rr * rg;
}

template <int NT>
__attribute__((always_inline)) inline void
advance_four_lanes(search_data &d, const std::size_t *group, double *rss,
                   std::size_t *failed)
{
    constexpr int N = NT, T = N * (N + 1) / 2, S = T + N + 1;
    const std::size_t n = sz(N), W = d.width;
    lanes st[S];
    bool ok[4];
    for (int g = 0; g < 4; ++g) {
        const double *fit = d.fit_of(group[g]);
        int k = 0;
        for (int a = 0; a < N; ++a)
            for (int c = a; c < N; ++c)
                st[k++][g] = fit[a * N + c];
        for (int a = 0; a <= N; ++a)
            st[T + a][g] = fit[N * N + a];
        ok[g] = true;
        failed[g] = d.e1;
    }
    auto check = [&](const lanes &dd, std::size_t j) {
        if (!(dd[0] >= least_gain && dd[1] >= least_gain && dd[2] >= least_gain &&
              dd[3] >= least_gain))
            for (int g = 0; g < 4; ++g)
                if (ok[g] && !(dd[g] >= least_gain)) {
                    ok[g] = false;
                    failed[g] = j;
                }
    };
    std::size_t row = 0;
    lanes dd;
    for (std::size_t j = d.e0; j < d.e1; ++j) {
        for (; row < d.at[j - d.e0]; ++row) {
            add_four<N>(st, d.ybuf.data() + row * n, d.ebuf[row], dd);
            check(dd, j);
        }
        for (int g = 0; g < 4; ++g)
            rss[g * W + (j - d.e0)] = st[S - 1][g];
    }
    for (; row < d.block_used; ++row) {
        add_four<N>(st, d.ybuf.data() + row * n, d.ebuf[row], dd);
        check(dd, d.e1);
    }
    for (int g = 0; g < 4; ++g) {
        if (failed[g] == d.e1 && !ok[g])  // failed after the block's last end
            d.starts[group[g]].mode = start_mode::direct;
        double *fit = d.fit_of(group[g]);
        int k = 0;
        for (int a = 0; a < N; ++a)
            for (int c = a; c < N; ++c) {
                fit[a * N + c] = st[k][g];
                fit[c * N + a] = st[k][g];
                ++k;
            }
        for (int a = 0; a <= N; ++a)
            fit[N * N + a] = st[T + a][g];
    }
}

// The same code twice: for any x86-64 (two lanes to a register) and, on
// processors that have them, with 256-bit registers (four lanes, and room
// to keep the fits in registers). Neither contracts a product into an add,
// so both give the same bits.
template <int NT>
void advance_four_narrow(search_data &d, const std::size_t *group, double *rss,
                         std::size_t *failed)
{
    advance_four_lanes<NT>(d, group, rss, failed);
}

#if defined(__x86_64__) || defined(_M_X64)
#define PLOVEN_WIDE_LANES 1
template <int NT>
__attribute__((target("avx2"))) void advance_four_wide(search_data &d, const std::size_t *group,
                                                       double *rss, std::size_t *failed)
{
    advance_four_lanes<NT>(d, group, rss, failed);
}
#endif

template <int NT>
void advance_four(search_data &d, const std::size_t *group, double *rss, double *u,
                  std::size_t *failed)
{
    (void)u;
#ifdef PLOVEN_WIDE_LANES
    if (d.wide) {
        advance_four_wide<NT>(d, group, rss, failed);
        return;
    }
#endif
    advance_four_narrow<NT>(d, group, rss, failed);
}

// Any N: one start at a time.
template <>
void advance_four<0>(search_data &d, const std::size_t *group, double *rss, double *u,
                     std::size_t *failed)
{
    for (int g = 0; g < 4; ++g) {
        failed[g] = advance_one<0>(d, group[g], d.e0, 0, rss + g * d.width, u);
    }
}

// Ends from `first` on, from the prefix statistics, until the fit is well
// conditioned; then by updates from there.
template <int NT>
void evaluate_direct(search_data &d, std::size_t i, std::size_t first, double *rss,
                     double *work, double *u)
{
    start_state &st = d.starts[i];
    for (std::size_t j = first; j < d.e1; ++j) {
        bool ready = false;
        rss[j - d.e0] = direct_rss(d, i, j, work, d.fit_of(i), &ready);
        if (!ready) {
            st.mode = start_mode::direct;
            continue;
        }
        st.mode = start_mode::updated;
        const std::size_t failed = advance_one<NT>(d, i, j + 1, d.at[j - d.e0], rss, u);
        if (failed == d.e1)
            return;
        j = failed - 1;  // rebuild from the end where the update failed
        st.mode = start_mode::direct;
        // The failed end itself is evaluated directly next.
    }
}

template <int NT>
void run_member(search_data &d, unsigned member)
{
    const std::size_t W = d.width, cells = d.L * W;
    double *pb = d.part_best.data() + member * cells;
    int *pf = d.part_from.data() + member * cells;
    std::fill(pb, pb + cells, inf);
    std::fill(pf, pf + cells, -1);
    double *rss = d.rss_buf.data() + member * 4 * W;
    double *work = d.work.data() + member * d.work_size;
    double *u = work + 3 * sz(d.N) + 2 * sz(d.N) * sz(d.N);
    double *prior = d.priors.data() + member * d.L;
    long *alive_until = d.alive.data() + member * d.L;
    std::size_t group[4];
    int grouped = 0;
    auto flush = [&](int k) {
        if (k == 4) {
            std::size_t failed[4];
            advance_four<NT>(d, group, rss, u, failed);
            for (int g = 0; g < 4; ++g) {
                if (failed[g] != d.e1) {
                    d.starts[group[g]].mode = start_mode::direct;
                    evaluate_direct<NT>(d, group[g], failed[g], rss + g * W, work, u);
                }
            }
            for (int g = 0; g < 4; ++g)
                relax(d, group[g], d.e0, rss + g * W, pb, pf, prior, alive_until);
            return;
        }
        for (int g = 0; g < k; ++g) {
            const std::size_t failed = advance_one<NT>(d, group[g], d.e0, 0, rss, u);
            if (failed != d.e1) {
                d.starts[group[g]].mode = start_mode::direct;
                evaluate_direct<NT>(d, group[g], failed, rss, work, u);
            }
            relax(d, group[g], d.e0, rss, pb, pf, prior, alive_until);
        }
    };
    // Slices of live taken in turn from a shared counter: each member's come
    // in ascending order, and no member waits on a slow one's share.
    const std::size_t count = d.live.size();
    for (std::size_t k = 0, end = 0;; ++k) {
        if (k == end) {
            const std::size_t slice = d.next_slice.fetch_add(1, std::memory_order_relaxed);
            if (slice >= (count + slice_starts - 1) / slice_starts)
                break;
            k = slice * slice_starts;
            end = std::min(count, k + slice_starts);
        }
        const std::size_t i = d.live[k];
        prune(d, i);
        start_state &st = d.starts[i];
        if (st.mode == start_mode::dropped)
            continue;
        if (st.mode == start_mode::updated) {
            group[grouped++] = i;
            if (grouped == 4) {
                flush(4);
                grouped = 0;
            }
            continue;
        }
        // Waiting or direct: from its first admissible end in this block,
        // after the starts before it.
        const std::size_t first = std::max(d.e0, st.first_end);
        if (first >= d.e1)
            continue;
        flush(grouped);
        grouped = 0;
        // Slot 3 of the buffer is free: the group uses it only in flush().
        double *own = rss + 3 * W;
        evaluate_direct<NT>(d, i, first, own, work, u);
        relax(d, i, first, own, pb, pf, prior, alive_until);
    }
    flush(grouped);
}

template <int NT>
void member_job(void *context, unsigned member)
{
    run_member<NT>(*static_cast<search_data *>(context), member);
}

using job_fn = void (*)(void *, unsigned);

job_fn job_for(int N)
{
    switch (N) {
    case 1: return member_job<1>;
    case 2: return member_job<2>;
    case 3: return member_job<3>;
    case 4: return member_job<4>;
    case 5: return member_job<5>;
    case 6: return member_job<6>;
    case 7: return member_job<7>;
    case 8: return member_job<8>;
    default: return member_job<0>;
    }
}

// The block's used rows, and the used rows before each of its ends.
void load_block(search_data &d, std::size_t r0, std::size_t r1, long used_before)
{
    const std::size_t rows = sz(d.M), n = sz(d.N);
    std::size_t k = 0;
    for (std::size_t m = r0; m < r1; ++m) {
        if (d.used && !d.used[m])
            continue;
        for (std::size_t c = 0; c < n; ++c)
            d.ybuf[k * n + c] = d.Y[m + rows * c];
        d.ebuf[k] = d.e[m];
        ++k;
    }
    d.block_used = k;
    for (std::size_t j = d.e0; j < d.e1; ++j)
        d.at[j - d.e0] = sz(d.s.counts[j] - used_before);
}

// The members' partial minima into the programme's tables, in member order.
void reduce_block(search_data &d)
{
    const std::size_t W = d.width, cells = d.L * W;
    for (std::size_t l = 0; l < d.L; ++l)
        for (std::size_t j = d.e0; j < d.e1; ++j) {
            double &best = d.best[l * d.B + j];
            int &from = d.from[l * d.B + j];
            for (unsigned t = 0; t < d.members; ++t)
                offer(d.part_best[t * cells + (j - d.e0) * d.L + l],
                      d.part_from[t * cells + (j - d.e0) * d.L + l], best, from);
        }
}

// A start at boundary i, whose values are final: its first admissible end
// and highest layer, or false when it can start no segment that matters.
bool admit(search_data &d, std::size_t i)
{
    start_state &st = d.starts[i];
    const long need = d.s.counts[i] + d.h;
    if (d.n < need)
        return false;
    st.first_end = sz(std::lower_bound(d.s.counts.begin() + static_cast<long>(i) + 1,
                                       d.s.counts.end(), need) -
                      d.s.counts.begin());
    st.top = -1;
    if (i > 0)
        for (std::size_t k = 0; k + 1 < d.L; ++k)
            if (d.best[k * d.B + i] < inf)
                st.top = static_cast<int>(k);
    return i == 0 || st.top >= 0;
}

void extract(const search_data &d, partition_search &result)
{
    const std::size_t B = d.B;
    for (std::size_t l = 0; l < d.L; ++l) {
        if (!(d.best[l * B + (B - 1)] < inf))
            continue;
        std::vector<std::size_t> bounds(l + 2, 0);
        bounds[l + 1] = B - 1;
        std::size_t j = B - 1;
        for (std::size_t k = l; k >= 1; --k) {
            j = sz(d.from[k * B + j]);
            bounds[k] = j;
        }
        // The figure search_partitions reports: each segment from the prefix
        // statistics, summed left to right.
        double total = 0.0;
        for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
            const double part = segment_rss(d.s, bounds[k], bounds[k + 1]);
            total = k == 0 ? part : total + part;
        }
        result.rss[l] = total;
        std::vector<int> &changes = result.changes[l];
        for (std::size_t k = 1; k <= l; ++k)
            changes.push_back(d.s.bounds[bounds[k]]);
    }
}

}  // namespace

partition_search full_partition_search(const double *x, const double *Y,
                                       const unsigned char *used, int M, int N,
                                       const int *positions, std::size_t count,
                                       const full_search_options &options,
                                       const stop_query &stop, full_search_work *work)
{
    partition_search result;
    result.max_breaks = options.max_breaks < 0 ? 0 : options.max_breaks;
    result.rss.assign(sz(result.max_breaks) + 1, inf);
    result.changes.assign(result.rss.size(), std::vector<int>());

    search_data d;
    d.M = M;
    d.N = N;
    d.Y = Y;
    d.used = used;
    d.h = options.min_segment < 1 ? 1 : options.min_segment;
    d.L = std::min(sz(result.max_breaks), count) + 1;
    d.B = count + 2;
    if (d.L > table_limit / d.B)
        throw std::bad_alloc();
    d.e = global_residuals(x, Y, used, M, N);
    d.s = prefix_statistics_from(d.e.data(), Y, used, M, N, positions, count);
    d.n = d.s.counts[d.B - 1];
    const std::size_t n = sz(N), B = d.B;
    d.best.assign(d.L * B, inf);
    d.from.assign(d.L * B, -1);
    if (options.prune && d.L > 1 && (d.L - 1) <= prune_limit / B)
        d.dead.assign((d.L - 1) * B, std::numeric_limits<long>::max());
    d.stride = n * n + n + 1;
    d.fits.assign(B * d.stride, 0.0);
    d.starts.assign(B, start_state());

    const long rows_per_block = std::min(block_rows, d.h);
    d.width = sz(rows_per_block) + 1;
    d.at.assign(d.width, 0);
    d.ybuf.assign(sz(rows_per_block) * n, 0.0);
    d.ebuf.assign(sz(rows_per_block), 0.0);

#ifdef PLOVEN_WIDE_LANES
    d.wide = options.wide && __builtin_cpu_supports("avx2");
#endif
    // Fewer members than asked for give the same bits.
    const double span = static_cast<double>(d.n > d.h ? d.n - d.h : 0);
    const double useful = 1.0 + 0.5 * span * span / std::max(1.0, options.pairs_per_thread);
    const unsigned wanted = options.threads < 1 ? 1 : options.threads;
    worker_team team(useful < wanted ? static_cast<unsigned>(useful) : wanted);
    d.members = team.size();
    const std::size_t cells = d.L * d.width;
    d.part_best.assign(d.members * cells, inf);
    d.part_from.assign(d.members * cells, -1);
    d.rss_buf.assign(d.members * 4 * d.width, 0.0);
    d.work_size = 3 * n + 2 * n * n + 4 * n;
    d.work.assign(d.members * d.work_size, 0.0);
    d.priors.assign(d.members * d.L, 0.0);
    d.alive.assign(d.members * d.L, 0);
    const job_fn job = job_for(N);

    // Starts wait in boundary order until their first admissible end comes
    // into a block; first ends grow with the start, so live stays sorted.
    std::vector<std::size_t> pending;
    if (admit(d, 0))
        pending.push_back(0);
    std::size_t next_pending = 0, next_start = 1;
    long used_before = 0;
    for (long r0 = 0; r0 < M;) {
        if (stop()) {
            result.stopped = true;
            return result;
        }
        const long r1 = std::min<long>(M, r0 + rows_per_block);
        d.e0 = sz(std::upper_bound(d.s.bounds.begin(), d.s.bounds.end(), static_cast<int>(r0)) -
                  d.s.bounds.begin());
        d.e1 = sz(std::upper_bound(d.s.bounds.begin(), d.s.bounds.end(), static_cast<int>(r1)) -
                  d.s.bounds.begin());
        load_block(d, sz(r0), sz(r1), used_before);
        while (next_pending < pending.size() &&
               d.starts[pending[next_pending]].first_end < d.e1)
            d.live.push_back(pending[next_pending++]);
        d.next_slice.store(0, std::memory_order_relaxed);
        team.run(job, &d);
        reduce_block(d);
        const std::size_t before = d.live.size();
        d.live.erase(std::remove_if(d.live.begin(), d.live.end(),
                                    [&](std::size_t i) {
                                        return d.starts[i].mode == start_mode::dropped;
                                    }),
                     d.live.end());
        if (work) {
            work->pairs += static_cast<double>(before) * static_cast<double>(d.block_used);
            work->dropped += before - d.live.size();
        }
        // Boundaries up to r1 now have their final values: they may start.
        for (; next_start < d.e1 && next_start + 1 < B; ++next_start)
            if (admit(d, next_start))
                pending.push_back(next_start);
        for (long m = r0; m < r1; ++m)
            used_before += (used && !used[m]) ? 0 : 1;
        r0 = r1;
    }
    extract(d, result);
    return result;
}

double full_search_seconds(long n, int N, long min_segment, int max_breaks)
{
    // Measured on one core of the machine class the toolbox is built and
    // tested on (x86-64 with 256-bit lanes, 2026), from 4,000 to 32,000
    // rows: per pair of start and row, 1.6 ns, 0.25 ns per layer offered,
    // and 0.08 N^2 ns for the update (0.6 N^2 ns beyond the fixed sizes,
    // N > 8). Fixed constants, not a reading of the processor: the choice it
    // makes, and so the result, is the same on every machine.
    const double span = static_cast<double>(n - min_segment > 0 ? n - min_segment : 0);
    const double pairs = 0.5 * span * span;
    const double dN = static_cast<double>(N), layers = max_breaks + 1.0;
    const double update = (N <= 8 ? 0.08 : 0.6) * dN * dN;
    return pairs * (1.6 + 0.25 * layers + update) * 1e-9;
}
