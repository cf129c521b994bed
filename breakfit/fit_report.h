// SPDX-License-Identifier: BSD-3-Clause
// What plovenfit says about a fit beside its values: the warnings it
// raises, the order its tests are listed in, and the words for an interval
// that is undefined. Host-free, so that a single call and every series of a
// panel say the same thing, and so that the texts are tested here.
#ifndef PLOVEN_BREAKFIT_FIT_REPORT_H
#define PLOVEN_BREAKFIT_FIT_REPORT_H

#include <cstddef>
#include <string>
#include <vector>

#include "breakfit/fit_breaks.h"

struct fit_warning {
    const char *id = "";
    std::string text;
};

// The warnings of fit f with N regressors that change, in the order they
// are raised: MaxBreaks reduced (requested_max_breaks < 0: not given), an
// interval undefined, tests without critical values.
std::vector<fit_warning> fit_warnings(const break_fit &f, int requested_max_breaks, int N);

// The documented order of the tests: supF by l, UDmax, WDmax at 10, 5, 2.5
// and 1 % weights, supF(l+1|l) by l; whatever order the core gives them in.
std::vector<std::size_t> test_order(const std::vector<change_test> &tests);

// A test's kind as plovenfit numbers it, in the documented order: 0 supF,
// 1 UDmax, 2 WDmax, 3 supF(l+1|l).
int test_kind_code(null_statistic kind);

// Why an interval is undefined (gap not none), in words.
const char *interval_gap_text(interval_gap gap);

// The option's own word for a criterion.
const char *criterion_name(break_criterion criterion);

#endif
