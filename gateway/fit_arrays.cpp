// SPDX-License-Identifier: BSD-3-Clause
#include "gateway/fit_arrays.h"

#include <cmath>

namespace {

const double not_a_number = std::nan("");

// An infinite RSS (no partition of that m) is NaN, as in the criterion.
double finite_or_nan(double v)
{
    // Catches either sign of infinity; a value that is already NaN passes through unchanged.
    return std::isinf(v) ? not_a_number : v;
}

// The one test of whether m has a partition. part_rows counts with it and write_part loops with
// it, so the rows reserved and the rows written agree. m must be below the length of f.search.rss.
bool has_partition(const break_fit &f, std::size_t m)
{
    return std::isfinite(f.search.rss[m]);
}

// Change k (1-based observation) of m's partition, NaN beyond its changes.
double change_at(const break_fit &f, std::size_t m, std::size_t k)
{
    // The outer bound is tested first, so changes[m] is never indexed past the end. A stored 49
    // goes out as 50.
    return m < f.search.changes.size() && k < f.search.changes[m].size()
               ? f.search.changes[m][k] + 1.0 : not_a_number;
}

}  // namespace

// Builds the vectors that the later steps only read. The same result must go to part_rows and
// write_part, since test_order sets both the number of test rows and their order.
fit_presentation present(const break_fit &f, int requested_max_breaks, int N)
{
    fit_presentation r;
    r.warnings = fit_warnings(f, requested_max_breaks, N);
    r.test_order = test_order(f.tests);
    return r;
}

// These counts must match the loops of write_part case by case: it writes by index with no bounds
// check, so a count too small would let one fit run into the next one's rows.
void part_rows(const break_fit &f, const fit_presentation &r, int M,
               std::size_t rows[fit_part_count])
{
    const std::size_t L = f.search.rss.size();
    // A negative choice must become 0 before the cast, which would otherwise turn it into a huge
    // count.
    rows[part_changes] = f.chosen > 0 ? static_cast<std::size_t>(f.chosen) : 0;
    rows[part_intervals] = f.intervals.size();
    rows[part_segments] = f.segments.size();
    rows[part_table] = L;
    std::size_t breaks = 0;
    // A partition of m has m changes, so with m = 0 .. 3 and only m = 2 missing the sum is 0 + 1 +
    // 3 = 4 rows.
    for (std::size_t m = 0; m < L; ++m)
        breaks += has_partition(f, m) ? m : 0;
    rows[part_breaks] = breaks;
    rows[part_alternation] = f.fixed_count > 0 ? f.iterations.size() : 0;
    rows[part_fixed] = f.fixed.size();
    rows[part_fcurve] = f.f_positions.size();
    rows[part_lambdas] = f.path_lambdas.size();
    rows[part_path] = f.path_positions.size();
    rows[part_candidates] = f.candidates.size();
    rows[part_tests] = r.test_order.size();
    rows[part_fitted] = static_cast<std::size_t>(M);
}

std::size_t part_columns(int j, int N)
{
    // Listed in the order of fit_part, so a new part needs its width at the same place. For N = 2
    // a segment row has 6 + 4 = 10 columns.
    const std::size_t widths[fit_part_count] = {1, 5, 6 + 2 * static_cast<std::size_t>(N),
                                                5, 1, 3, 2, 2, 1, 2, 1, 12, 2};
    return j >= 0 && j < fit_part_count ? widths[j] : 0;
}

// p must hold total times part_columns(j, N) values, with the same N as there. Calls whose row
// ranges do not overlap can fill one matrix in turn.
void write_part(int j, const break_fit &f, const fit_presentation &r, int N, double *p,
                std::size_t total, std::size_t at)
{
    // Element (i, c) of this fit's block.
    auto put = [p, total, at](std::size_t i, std::size_t c, double v) {
        // Column-major: with total = 100 and at = 10, element (2, 1) lands at 10 + 2 + 100 = 112.
        p[at + i + total * c] = v;
    };
    switch (j) {
    case part_changes:
        for (std::size_t k = 0; f.chosen > 0 && k < static_cast<std::size_t>(f.chosen); ++k)
            put(k, 0, change_at(f, static_cast<std::size_t>(f.chosen), k));
        break;
    case part_intervals:
        for (std::size_t k = 0; k < f.intervals.size(); ++k) {
            const change_interval &c = f.intervals[k];
            put(k, 0, c.lower + 1.0);
            put(k, 1, c.upper + 1.0);
            put(k, 2, c.lower_cut ? 1.0 : 0.0);
            put(k, 3, c.upper_cut ? 1.0 : 0.0);
            put(k, 4, static_cast<double>(c.gap));
        }
        break;
    case part_segments: {
        const std::size_t n = static_cast<std::size_t>(N);
        for (std::size_t i = 0; i < f.segments.size(); ++i) {
            const segment_fit &g = f.segments[i];
            put(i, 0, g.start + 1.0);
            // Unshifted, unlike start: a zero-based end one past the last row is already the
            // 1-based last row, so start 0 and stop 50 read as 1 to 50.
            put(i, 1, g.stop);
            put(i, 2, static_cast<double>(g.used));
            put(i, 3, g.rss);
            put(i, 4, g.sigma2);
            put(i, 5, f.bandwidths[i]);
            for (std::size_t c = 0; c < n; ++c) {
                // Standard errors begin at 6 + n whatever this fit's own width, so columns line up
                // across fits. With n = 3 and two coefficients, columns 6 and 7 hold them, 8 is
                // NaN, and the errors start at 9.
                put(i, 6 + c, c < g.coefficients.size() ? g.coefficients[c] : not_a_number);
                put(i, 6 + n + c,
                    c < g.standard_errors.size() ? g.standard_errors[c] : not_a_number);
            }
        }
        break;
    }
    case part_table:
        for (std::size_t m = 0; m < f.search.rss.size(); ++m) {
            put(m, 0, static_cast<double>(m));
            put(m, 1, finite_or_nan(f.search.rss[m]));
            // The three criteria are indexed by the same m as rss, so each must be at least as
            // long.
            put(m, 2, finite_or_nan(f.bic[m]));
            put(m, 3, finite_or_nan(f.lwz[m]));
            put(m, 4, finite_or_nan(f.aic[m]));
        }
        break;
    case part_breaks: {
        // Runs on across every m, packing the changes without gaps: with partitions for m = 0 ..
        // 3, m = 1 takes row 0, m = 2 rows 1 and 2, m = 3 rows 3 to 5.
        std::size_t i = 0;
        for (std::size_t m = 0; m < f.search.rss.size(); ++m)
            for (std::size_t k = 0; has_partition(f, m) && k < m; ++k)
                put(i++, 0, change_at(f, m, k));
        break;
    }
    case part_alternation:
        for (std::size_t m = 0; f.fixed_count > 0 && m < f.iterations.size(); ++m) {
            put(m, 0, static_cast<double>(f.iterations[m]));
            // A missing convergence entry reads as 0, whereas a missing start is NaN.
            put(m, 1, m < f.converged.size() && f.converged[m] ? 1.0 : 0.0);
            put(m, 2, m < f.start.size() ? static_cast<double>(f.start[m]) : not_a_number);
        }
        break;
    case part_fixed:
        for (std::size_t k = 0; k < f.fixed.size(); ++k) {
            put(k, 0, f.fixed[k]);
            put(k, 1, k < f.fixed_standard_errors.size() ? f.fixed_standard_errors[k]
                                                         : not_a_number);
        }
        break;
    case part_fcurve:
        for (std::size_t k = 0; k < f.f_positions.size(); ++k) {
            put(k, 0, f.f_positions[k] + 1.0);
            put(k, 1, f.f_values[k]);
        }
        break;
    case part_lambdas:
        for (std::size_t l = 0; l < f.path_lambdas.size(); ++l)
            put(l, 0, f.path_lambdas[l]);
        break;
    case part_path:
        for (std::size_t l = 0; l < f.path_lambdas.size(); ++l)
            for (std::size_t e = f.path_offset[l]; e < f.path_offset[l + 1]; ++e) {
                // e is both the index into path_positions and the output row, so the offsets need
                // one more entry than there are lambdas. Offsets 0, 0, 2 give the first lambda no
                // row and the second rows 0 and 1.
                put(e, 0, static_cast<double>(l + 1));
                put(e, 1, f.path_positions[e] + 1.0);
            }
        break;
    case part_candidates:
        for (std::size_t k = 0; k < f.candidates.size(); ++k)
            put(k, 0, f.candidates[k] + 1.0);
        break;
    case part_tests:
        for (std::size_t i = 0; i < r.test_order.size(); ++i) {
            const change_test &t = f.tests[r.test_order[i]];
            // level indexes null_levels, so its range is checked before the read. A negative
            // argmax, segment or position means none; argmax goes out as stored, the other two
            // shifted to 1-based.
            const double row[12] = {
                static_cast<double>(test_kind_code(t.kind)), static_cast<double>(t.l),
                t.statistic, t.critical[0], t.critical[1], t.critical[2], t.critical[3], t.p,
                t.level < 0 || t.level >= null_level_count ? not_a_number
                                                           : null_levels[t.level],
                t.argmax < 0 ? not_a_number : static_cast<double>(t.argmax),
                t.segment < 0 ? not_a_number : t.segment + 1.0,
                t.position < 0 ? not_a_number : t.position + 1.0};
            for (std::size_t c = 0; c < 12; ++c)
                put(i, c, row[c]);
        }
        break;
    case part_fitted:
        for (std::size_t m = 0; m < f.fitted.size(); ++m) {
            put(m, 0, f.fitted[m]);
            put(m, 1, m < f.residuals.size() ? f.residuals[m] : not_a_number);
        }
        break;
    // An unknown part writes nothing, in line with its zero columns in part_columns.
    default:
        break;
    }
}

void write_summary(const break_fit &f, double *row, std::size_t stride)
{
    // The order is fixed by position alone. An initializer left out would silently become a
    // trailing zero, so fit_summary_count must change along with this list.
    const double values[fit_summary_count] = {
        static_cast<double>(f.options.min_segment), static_cast<double>(f.options.max_breaks),
        static_cast<double>(f.options.max_candidates), f.options.level, f.options.tol,
        static_cast<double>(f.used), static_cast<double>(f.chosen), f.rss, f.sigma2,
        static_cast<double>(f.path_uncertified), f.seconds[0], f.seconds[1], f.seconds[2],
        f.seconds[3], f.searched == search_kind::full ? 1.0 : 2.0,
        static_cast<double>(f.options.threads), static_cast<double>(f.most_breaks),
        f.trimming, f.f_critical};
    // With one row per fit and five fits, stride is 5 and value k lands at row[5k].
    for (int k = 0; k < fit_summary_count; ++k)
        row[static_cast<std::size_t>(k) * stride] = values[k];
}
