// SPDX-License-Identifier: BSD-3-Clause
// plovenfit's fit struct, made from the core's fit: one builder for the
// single call and every series of a panel, so that they agree field for
// field. plovenfit's M code fills in what only it knows (the options as
// parsed, the names, Time and the times of the changes) and the tests
// (from write_tests' rows), into the fields left [] here, and raises the
// warnings.
#ifndef PLOVEN_GATEWAY_FIT_STRUCT_H
#define PLOVEN_GATEWAY_FIT_STRUCT_H

#include "mex.h"

#include <cstddef>
#include <vector>

#include "breakfit/fit_breaks.h"
#include "breakfit/fit_report.h"

// What the struct is made from beside the fit, worked out before any host
// call: nothing with a destructor need be alive while the host may leave.
struct fit_presentation {
    std::vector<fit_warning> warnings;
    std::vector<std::size_t> test_order;
};

fit_presentation present(const break_fit &f, int requested_max_breaks, int N);

const int fit_field_most = 28;
const int fit_summary_count = 19;

// A fit's field names, in order, into names (at most fit_field_most): the
// change times with time, fixed with fixed columns. Returns the count.
int fit_field_names(bool fixed, bool time, const char **names);

// The fields of element i of s (a struct array with every name of the
// fit's own) from fit f of M rows and N regressors, but for tests. The host
// may leave from inside: nothing here holds anything.
void set_fit(mxArray *s, mwIndex i, const break_fit &f, int M, int N);

// The tests, one row each in the documented order, at p (a matrix of rows
// rows): [kind l statistic c10 c5 c2.5 c1 p level argmax segment
// position], kind 0 supF, 1 UDmax, 2 WDmax, 3 supF(l+1|l); NaN where the
// kind has none; segment and position 1-based. plovenfit makes fit.tests
// of them: thousands of small arrays made one by one through the host's
// API cost more than the fit of a short series.
const int fit_test_columns = 12;
void write_tests(const break_fit &f, const fit_presentation &r, double *p, std::size_t rows);

// The summary row (stride apart): [MinSegment (rows) MaxBreaks
// MaxCandidates Level Tol used chosen rss sigma2 uncertified seconds_path
// seconds_search seconds_refit seconds_total search Threads most_breaks
// trimming f_critical].
void write_summary(const break_fit &f, double *row, std::size_t stride);

#endif
