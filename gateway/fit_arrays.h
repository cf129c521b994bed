// SPDX-License-Identifier: BSD-3-Clause
// What plovenfit's cores return for fits: a summary row and a count row
// per fit, and each part of the fits as one double array, the fits' rows
// stacked in turn (plovenfit_core's one fit, plovenfit_panel_core's many).
// plovenfit makes the fit structs of them on the MATLAB side, each step
// one for every fit of a panel: thousands of small arrays made one by one
// through the host's API would cost more than the fits of short series.
#ifndef PLOVEN_GATEWAY_FIT_ARRAYS_H
#define PLOVEN_GATEWAY_FIT_ARRAYS_H

#include <cstddef>
#include <vector>

#include "breakfit/fit_breaks.h"
#include "breakfit/fit_report.h"

// What the arrays are made from beside the fit, worked out before any host
// call: nothing with a destructor need be alive while the host may leave.
struct fit_presentation {
    std::vector<fit_warning> warnings;
    std::vector<std::size_t> test_order;
};

fit_presentation present(const break_fit &f, int requested_max_breaks, int N);

const int fit_summary_count = 19;

// The stacked parts, in the order of the outputs and of the count row's
// columns; positions are 1-based observations, a change the first
// observation of its segment; NaN where a value has none.
enum fit_part {
    part_changes,      // the chosen partition's changes
    part_intervals,    // [lower upper lower_cut upper_cut gap] per change,
                       // gap 0 or why the interval is undefined
                       // (interval_gap's order)
    part_segments,     // [start stop used rss sigma2 bandwidth coef se]
                       // per segment; coef and se of width N (the widest
                       // fit's N in a panel, NaN past a fit's own)
    part_table,        // [m rss bic lwz aic] by m = 0 .. MaxBreaks
    part_breaks,       // the changes of each m's partition in turn (none
                       // for an m without one)
    part_alternation,  // [iterations converged start] by m, with Z only
    part_fixed,        // [coefficient standard_error] of Z's columns
    part_fcurve,       // [position F]: F(1) at each admissible position
    part_lambdas,      // the path's lambdas
    part_path,         // [lambda change], lambda the fit's own 1-based
    part_candidates,   // the screened search's candidates
    part_tests,        // [kind l statistic c10 c5 c2.5 c1 p level argmax
                       // segment position] in the documented order, kind 0
                       // supF, 1 UDmax, 2 WDmax, 3 supF(l+1|l)
    part_fitted,       // [fitted residual] by row
    fit_part_count
};

// Rows of each part for fit f of M rows.
void part_rows(const break_fit &f, const fit_presentation &r, int M,
               std::size_t rows[fit_part_count]);

// Columns of part j when the widest fit has N regressors.
std::size_t part_columns(int j, int N);

// Fit f's rows of part j into p, a matrix of total rows, from row at on;
// N the widest fit's regressors.
void write_part(int j, const break_fit &f, const fit_presentation &r, int N, double *p,
                std::size_t total, std::size_t at);

// The summary row (stride apart): [MinSegment (rows) MaxBreaks
// MaxCandidates Level Tol used chosen rss sigma2 uncertified seconds_path
// seconds_search seconds_refit seconds_total search Threads most_breaks
// trimming f_critical], search 1 full, 2 screened.
void write_summary(const break_fit &f, double *row, std::size_t stride);

#endif
