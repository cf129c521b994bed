// SPDX-License-Identifier: BSD-3-Clause
#include "segments/screened_search.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace {

const double inf = std::numeric_limits<double>::infinity();

// A growing fit counts as rank deficient while some column's pivot keeps no
// more than this fraction of its diagonal: the tolerance at which
// moments_rss drops a column, so that the scans and segment_rss agree on
// which columns a segment fits.
const double drop_tolerance = 1e-10;

std::size_t sz(long n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// What the one-break scans read. The response is the residual of the global
// least-squares fit, as in the prefix statistics: it leaves every segment's
// RSS unchanged in exact arithmetic and keeps the moments of a segment small.
struct scan_data {
    const double *x = nullptr;
    const double *Y = nullptr;
    const unsigned char *used = nullptr;
    int M = 0, N = 0;
    long h = 1;                  // used rows per segment
    std::vector<double> e;       // global residual of each row (0 when unused)
    std::vector<long> before;    // used rows before each row, M + 1 entries
    const int *positions = nullptr;
    std::size_t count = 0;
};

scan_data make_scan_data(const double *x, const double *Y, const unsigned char *used,
                         int M, int N, long min_segment, const int *positions,
                         std::size_t count)
{
    scan_data d;
    d.x = x;
    d.Y = Y;
    d.used = used;
    d.M = M;
    d.N = N;
    d.h = min_segment < 1 ? 1 : min_segment;
    d.e = global_residuals(x, Y, used, M, N);
    d.before.assign(sz(M) + 1, 0);
    for (std::size_t m = 0; m < sz(M); ++m)
        d.before[m + 1] = d.before[m] + (used ? used[m] : 1);
    d.positions = positions;
    d.count = count;
    return d;
}

// The least-squares fit of rows added one at a time: one Givens update of
// the triangular factor [R z] per row, O(N^2), whose leftover residual adds
// to the RSS. While some column is not yet determined to working precision
// (the first rows of a segment, a dummy column that is zero there) the
// rotations would fit rounding noise, so the RSS comes from the rows'
// moments as segment_rss computes it. A pivot is a Schur complement of the
// moment matrix and never falls as rows are added: once every pivot is
// clear of the tolerance the factor alone is used.
class running_fit {
public:
    explicit running_fit(int N)
        : n_(sz(N)), R_(n_ * n_, 0.0), z_(n_, 0.0), w_(n_, 0.0), ye_(n_, 0.0),
          yy_(n_ * n_, 0.0), work_(n_ * n_, 0.0)
    {
    }

    void add(const double *Y, int M, int row, double e)
    {
        const std::size_t rows = sz(M);
        for (std::size_t c = 0; c < n_; ++c)
            w_[c] = Y[sz(row) + rows * c];
        if (!conditioned_)
            add_moments(e);
        const double residual = rotate_in(e);
        rotated_rss_ += residual * residual;
        if (!conditioned_)
            conditioned_ = every_pivot_clear();
    }

    double rss()
    {
        if (conditioned_)
            return rotated_rss_;
        std::copy(yy_.begin(), yy_.end(), work_.begin());
        return moments_rss(ee_, ye_.data(), work_.data(), static_cast<int>(n_), nullptr);
    }

private:
    void add_moments(double e)
    {
        ee_ += e * e;
        for (std::size_t c = 0; c < n_; ++c) {
            ye_[c] += w_[c] * e;
            // Lower triangle, column-major: what moments_rss reads.
            for (std::size_t r = c; r < n_; ++r)
                yy_[r + n_ * c] += w_[r] * w_[c];
        }
    }

    // Rotates the row (w, e) into [R z]; what is left of e is its residual.
    double rotate_in(double e)
    {
        for (std::size_t k = 0; k < n_; ++k) {
            if (w_[k] == 0.0)
                continue;
            double *Rk = &R_[k * n_];
            const double d = std::sqrt(Rk[k] * Rk[k] + w_[k] * w_[k]);
            const double c = Rk[k] / d, s = w_[k] / d;
            Rk[k] = d;
            for (std::size_t j = k + 1; j < n_; ++j) {
                const double a = Rk[j], b = w_[j];
                Rk[j] = c * a + s * b;
                w_[j] = c * b - s * a;
            }
            const double a = z_[k];
            z_[k] = c * a + s * e;
            e = c * e - s * a;
        }
        return e;
    }

    bool every_pivot_clear() const
    {
        for (std::size_t k = 0; k < n_; ++k) {
            const double pivot = R_[k * n_ + k] * R_[k * n_ + k];
            if (!(pivot > drop_tolerance * yy_[k + n_ * k]))
                return false;
        }
        return true;
    }

    std::size_t n_;
    std::vector<double> R_;     // upper triangle, row k at R_[k * n_]
    std::vector<double> z_;
    std::vector<double> w_;     // the row being rotated in
    double rotated_rss_ = 0.0;
    bool conditioned_ = false;
    double ee_ = 0.0;           // the rows' moments, while not conditioned
    std::vector<double> ye_, yy_, work_;
};

bool is_used(const scan_data &d, int row) { return !d.used || d.used[row]; }

// The admissible positions for a change between a and b: strictly between
// them, each side keeping h used rows. Returned as [first, last).
std::pair<const int *, const int *> admissible_between(const scan_data &d, int a, int b)
{
    const int *first = std::upper_bound(d.positions, d.positions + d.count, a);
    const int *last = std::lower_bound(first, d.positions + d.count, b);
    while (first < last && d.before[sz(*first)] - d.before[sz(a)] < d.h)
        ++first;
    while (last > first && d.before[sz(b)] - d.before[sz(*(last - 1))] < d.h)
        --last;
    return {first, last};
}

// RSS of rows a .. p - 1 for each split p in [first, last), one forward pass.
std::vector<double> left_rss(const scan_data &d, int a, const int *first, const int *last)
{
    std::vector<double> rss(sz(last - first));
    running_fit fit(d.N);
    int row = a;
    for (std::size_t i = 0; i < rss.size(); ++i) {
        for (; row < first[i]; ++row)
            if (is_used(d, row))
                fit.add(d.Y, d.M, row, d.e[sz(row)]);
        rss[i] = fit.rss();
    }
    return rss;
}

// RSS of rows p .. b - 1 for each split p in [first, last), one backward pass.
std::vector<double> right_rss(const scan_data &d, int b, const int *first, const int *last)
{
    std::vector<double> rss(sz(last - first));
    running_fit fit(d.N);
    int row = b;
    for (std::size_t i = rss.size(); i-- > 0;) {
        while (row > first[i]) {
            --row;
            if (is_used(d, row))
                fit.add(d.Y, d.M, row, d.e[sz(row)]);
        }
        rss[i] = fit.rss();
    }
    return rss;
}

// The one-break scan: the admissible position between a and b with the
// least RSS of the two segments (the first of equal ones), or `current`
// unless that position lowers their RSS.
int best_split(const scan_data &d, int a, int b, int current)
{
    const auto range = admissible_between(d, a, b);
    const std::vector<double> left = left_rss(d, a, range.first, range.second);
    const std::vector<double> right = right_rss(d, b, range.first, range.second);
    double here = inf, least = inf;
    int best = current;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double total = left[i] + right[i];
        if (range.first[i] == current)
            here = total;
        if (total < least) {
            least = total;
            best = range.first[i];
        }
    }
    return least < here ? best : current;
}

// Moves each change in turn to its best split until none moves. A change
// whose neighbours have not moved since its last scan would stay, so it is
// not scanned again. Every pass but the last moves a change and lowers the
// RSS; M passes bound the loop whatever rounding does. False when stopped.
bool refine_partition(const scan_data &d, std::vector<int> &changes, const stop_query &stop)
{
    const std::size_t m = changes.size();
    std::vector<unsigned char> settled(m, 0);
    for (int pass = 0; pass < d.M; ++pass) {
        bool moved = false;
        for (std::size_t k = 0; k < m; ++k) {
            if (settled[k])
                continue;
            if (stop())
                return false;
            const int a = k == 0 ? 0 : changes[k - 1];
            const int b = k + 1 == m ? d.M : changes[k + 1];
            const int to = best_split(d, a, b, changes[k]);
            settled[k] = 1;
            if (to == changes[k])
                continue;
            changes[k] = to;
            moved = true;
            if (k > 0)
                settled[k - 1] = 0;
            if (k + 1 < m)
                settled[k + 1] = 0;
        }
        if (!moved)
            break;
    }
    return true;
}

// Rows the candidates leave empty although the positions admit them: the
// programme runs once more over the candidates and a partition with the
// most breaks. Merging adjacent segments of that partition gives admissible
// partitions with every smaller number of breaks, so each such m gets a row.
partition_search with_missing_rows_filled(partition_search r, const double *x,
                                          const double *Y, const unsigned char *used,
                                          int M, int N, const int *candidates,
                                          std::size_t candidate_count,
                                          const int *positions, std::size_t position_count,
                                          long min_segment, const stop_query &stop)
{
    std::vector<int> most;
    const int top = most_breaks(used, M, positions, position_count, min_segment, &most);
    bool missing = false;
    for (int m = 0; m <= std::min(top, r.max_breaks) && !missing; ++m)
        missing = !(r.rss[sz(m)] < inf);
    if (!missing)
        return r;
    std::vector<int> enlarged;
    std::set_union(candidates, candidates + candidate_count, most.begin(), most.end(),
                   std::back_inserter(enlarged));
    return search_partitions(x, Y, used, M, N, enlarged.data(), enlarged.size(),
                             min_segment, r.max_breaks, stop);
}

// A grid of about this many positions joins the candidates: the programme
// over it costs little at any M and places every change within one grid
// step of where a finer search would put it, so that the rows the
// candidates form badly, or not at all, start near the right partition.
const std::size_t grid_points = 1024;

// Each level of the zoom places at most 2 * zoom_reach + 1 points around a
// change, fewer where the programme over the windows would evaluate more
// than about level_pairs segments (many breaks); the last level, at step 1,
// places as many as that allows.
const long zoom_reach = 32;
const double level_pairs = 1 << 16;

// Each level's step is this fraction of the last one's.
const long zoom_shrink = 4;

std::vector<int> candidates_and_grid(const int *candidates, std::size_t candidate_count,
                                     const int *positions, std::size_t position_count,
                                     long *spacing)
{
    const std::size_t step = position_count / grid_points + 1;
    std::vector<int> grid;
    for (std::size_t i = step / 2; i < position_count; i += step)
        grid.push_back(positions[i]);
    std::vector<int> merged;
    std::set_union(candidates, candidates + candidate_count, grid.begin(), grid.end(),
                   std::back_inserter(merged));
    *spacing = static_cast<long>(step);
    return merged;
}

// The window of a change: the positions nearest to change + j * step, for
// |j| <= reach (steps counted in positions, not rows, so unused rows
// and forbidden positions do not thin it out). Holds the change itself.
std::vector<int> window_around(const scan_data &d, int change, long step, long reach)
{
    const int *at = std::lower_bound(d.positions, d.positions + d.count, change);
    const long here = static_cast<long>(at - d.positions);
    std::vector<int> window;
    for (long j = -reach; j <= reach; ++j) {
        const long i = here + j * step;
        if (i >= 0 && i < static_cast<long>(d.count))
            window.push_back(d.positions[i]);
    }
    if (here >= static_cast<long>(d.count) || *at != change) {  // not a position
        window.push_back(change);
        std::sort(window.begin(), window.end());
    }
    return window;
}

// The exact programme with change k restricted to windows[k]: partitions
// whose k-th change lies in the k-th window, every segment h used rows.
// Figures are sums of segment_rss over prefix statistics, left to right,
// as partition_rss computes them; ties go to the first. Returns the least
// RSS (+Inf when no partition fits) and the partition in `changes`.
double best_in_windows(const scan_data &d, const std::vector<std::vector<int>> &windows,
                       std::vector<int> &changes)
{
    std::vector<int> points;
    for (const std::vector<int> &w : windows)
        points.insert(points.end(), w.begin(), w.end());
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    const prefix_statistics s =
        prefix_statistics_from(d.e.data(), d.Y, d.used, d.M, d.N, points.data(), points.size());
    auto bound_of = [&](int p) {
        return static_cast<std::size_t>(
            std::lower_bound(s.bounds.begin(), s.bounds.end(), p) - s.bounds.begin());
    };
    auto fits = [&](std::size_t i, std::size_t j) { return s.counts[j] - s.counts[i] >= d.h; };
    const std::size_t m = windows.size(), last = s.bounds.size() - 1;
    std::vector<double> work;
    // value[k][i]: least RSS of the rows before windows[k][i], in k + 1 segments.
    std::vector<std::vector<double>> value(m);
    std::vector<std::vector<std::size_t>> from(m);
    for (std::size_t k = 0; k < m; ++k) {
        value[k].assign(windows[k].size(), inf);
        from[k].assign(windows[k].size(), 0);
        for (std::size_t i = 0; i < windows[k].size(); ++i) {
            const std::size_t b = bound_of(windows[k][i]);
            if (k == 0) {
                if (fits(0, b))
                    value[0][i] = segment_rss(s, 0, b, work);
                continue;
            }
            for (std::size_t q = 0; q < windows[k - 1].size(); ++q) {
                const std::size_t a = bound_of(windows[k - 1][q]);
                if (!(value[k - 1][q] < inf) || a >= b || !fits(a, b))
                    continue;
                const double total = value[k - 1][q] + segment_rss(s, a, b, work);
                if (total < value[k][i]) {
                    value[k][i] = total;
                    from[k][i] = q;
                }
            }
        }
    }
    double least = inf;
    std::size_t end = 0;
    for (std::size_t i = 0; i < windows[m - 1].size(); ++i) {
        const std::size_t b = bound_of(windows[m - 1][i]);
        if (!(value[m - 1][i] < inf) || !fits(b, last))
            continue;
        const double total = value[m - 1][i] + segment_rss(s, b, last, work);
        if (total < least) {
            least = total;
            end = i;
        }
    }
    if (!(least < inf))
        return least;
    changes.assign(m, 0);
    for (std::size_t k = m; k-- > 0;) {
        changes[k] = windows[k][end];
        end = from[k][end];
    }
    return least;
}

// Moves the changes jointly: the programme over windows around them, at a
// step (in positions) that starts at `spacing` and shrinks to 1, repeated at each step while it lowers the RSS. Joint moves free
// changes that one-break scans cannot move (neighbours held at exactly
// min_segment, breaks that only pay together). False when stopped.
bool zoom_in(const scan_data &d, long spacing, std::vector<int> &changes, double *rss,
             const stop_query &stop)
{
    long step = spacing < 1 ? 1 : spacing;
    const long affordable = static_cast<long>(
        std::sqrt(level_pairs / static_cast<double>(changes.size())) / 2.0);
    const long reach = std::min(std::max(affordable, zoom_shrink), zoom_reach);
    const long last_reach = std::max(reach, affordable);
    for (int round = 0; round < d.M; ++round) {
        if (stop())
            return false;
        std::vector<std::vector<int>> windows;
        for (int c : changes)
            windows.push_back(window_around(d, c, step, step == 1 ? last_reach : reach));
        std::vector<int> moved;
        const double least = best_in_windows(d, windows, moved);
        if (least < *rss) {
            *rss = least;
            changes = moved;
            continue;
        }
        if (step == 1)
            break;
        step = (step + zoom_shrink - 1) / zoom_shrink;
    }
    return true;
}

// Each pending row with breaks: zoomed in, then one-break scans, and kept
// where its RSS (over its own bounds, as partition_rss computes it) is
// lower than before. The programme's rows are such sums already (a prefix
// at a bound does not depend on the other bounds). False when stopped.
bool refine_rows(const scan_data &d, long spacing, partition_search &r,
                 const std::vector<unsigned char> &pending, const stop_query &stop)
{
    for (std::size_t m = 1; m < r.rss.size(); ++m) {
        if (!pending[m] || !(r.rss[m] < inf))
            continue;
        std::vector<int> refined = r.changes[m];
        double rss = r.rss[m];
        if (!zoom_in(d, spacing, refined, &rss, stop) || !refine_partition(d, refined, stop))
            return false;
        if (refined == r.changes[m])
            continue;
        rss = partition_rss(d.x, d.Y, d.used, d.M, d.N, refined);
        if (rss < r.rss[m]) {
            r.rss[m] = rss;
            r.changes[m] = std::move(refined);
        }
    }
    return true;
}

}  // namespace

double partition_rss(const double *x, const double *Y, const unsigned char *used,
                     int M, int N, const std::vector<int> &changes)
{
    const prefix_statistics s =
        prefix_statistics_at(x, Y, used, M, N, changes.data(), changes.size());
    double total = segment_rss(s, 0, 1);
    for (std::size_t k = 1; k + 1 < s.bounds.size(); ++k)
        total = total + segment_rss(s, k, k + 1);
    return total;
}

partition_search screened_search(const double *x, const double *Y,
                                 const unsigned char *used, int M, int N,
                                 const int *candidates, std::size_t candidate_count,
                                 const int *positions, std::size_t position_count,
                                 long min_segment, int max_breaks,
                                 const stop_query &stop)
{
    long spacing = 1;
    const std::vector<int> start = candidates_and_grid(
        candidates, candidate_count, positions, position_count, &spacing);
    partition_search r = search_partitions(x, Y, used, M, N, start.data(), start.size(),
                                           min_segment, max_breaks, stop);
    if (r.stopped)
        return r;
    r = with_missing_rows_filled(std::move(r), x, Y, used, M, N, start.data(),
                                 start.size(), positions, position_count,
                                 min_segment, stop);
    if (r.stopped)
        return r;
    const scan_data d =
        make_scan_data(x, Y, used, M, N, min_segment, positions, position_count);
    std::vector<unsigned char> pending(r.rss.size(), 1);
    // Rows share what they found: the programme over the start and every
    // row's changes gives a row the changes of its neighbours (the best
    // partition with m breaks often holds most of those with m - 1 or
    // m + 1), and each row it improves is refined again. Each round that
    // goes on lowers a row; max_breaks + 1 rounds bound it.
    for (int round = 0; round <= r.max_breaks; ++round) {
        if (!refine_rows(d, spacing, r, pending, stop)) {
            r.stopped = true;
            return r;
        }
        std::vector<int> pool = start;
        for (const std::vector<int> &changes : r.changes)
            pool.insert(pool.end(), changes.begin(), changes.end());
        std::sort(pool.begin(), pool.end());
        pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
        const partition_search shared = search_partitions(
            x, Y, used, M, N, pool.data(), pool.size(), min_segment, max_breaks, stop);
        if (shared.stopped) {
            r.stopped = true;
            return r;
        }
        bool lowered = false;
        for (std::size_t m = 0; m < r.rss.size(); ++m) {
            pending[m] = shared.rss[m] < r.rss[m];
            if (pending[m]) {
                r.rss[m] = shared.rss[m];
                r.changes[m] = shared.changes[m];
                lowered = true;
            }
        }
        if (!lowered)
            break;
    }
    return r;
}

int most_breaks(const unsigned char *used, int M, const int *positions,
                std::size_t count, long min_segment, std::vector<int> *partition)
{
    // Greedy: each change at the first position that leaves its segment
    // min_segment used rows and the rest of the data as many. It is optimal:
    // for any admissible c_1 < ... < c_k the greedy changes g_i satisfy
    // g_i <= c_i by induction (c_{i+1} has at least as many rows after g_i as
    // after c_i, so the greedy can take it), so it makes at least k changes.
    const long h = min_segment < 1 ? 1 : min_segment;
    std::vector<long> before(sz(M) + 1, 0);
    for (std::size_t m = 0; m < sz(M); ++m)
        before[m + 1] = before[m] + (used ? used[m] : 1);
    const long n = before[sz(M)];
    if (n < h)
        return -1;
    std::vector<int> changes;
    long start = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const long at = before[sz(positions[k])];
        if (at - start >= h && n - at >= h) {
            changes.push_back(positions[k]);
            start = at;
        }
    }
    if (partition)
        *partition = changes;
    return static_cast<int>(changes.size());
}
