// SPDX-License-Identifier: BSD-3-Clause
// What plovenfit's compiled cores share: the options row they read and the
// errors a fit ends with (the fit they return: gateway/fit_struct.h). One place,
// so that a series of a panel gives what the same fit on its own gives,
// outputs and error texts alike (plovenfit_core_mex.cpp documents both).
#ifndef PLOVEN_GATEWAY_FIT_OUTPUTS_H
#define PLOVEN_GATEWAY_FIT_OUTPUTS_H

#include "mex.h"

#include <cstddef>
#include <vector>

#include "breakfit/fit_breaks.h"
#include "gateway/mex_checks.h"

const int fit_option_count = 19;
const int fit_display_at = 7;   // the options row's display entry

// ploven:badValue for a setting of the options row out of its range, named
// as plovenfit's option; 0 (-1 for MaxBreaks and Breaks, NaN for Level) is
// the default.
const char *check_settings(const double *v, char *message);

// The checks of one series' sizes: y, X (M x N, N >= 1, M >= 1), weights
// (empty or M-1) and Z (null or empty for none, else real double with M
// rows: p its columns), with plovenfit's errors for each.
const char *check_series_sizes(const mxArray *y, const mxArray *X, const mxArray *w,
                               const mxArray *Z, char *message, int *M, int *N, int *p);

// The fit's options from its weights, lambdas and the checked options row;
// the host's stop query; display 2 prints the fit's lines (print_line).
break_fit_options options_from(const mxArray *weights, const mxArray *lambdas,
                               const double *v, int display);

// A line of progress text on the host's output, shown at once.
void print_line(void *context, const char *line);

// The error a fit ended with (its text in message), or nullptr for ok.
// stopped gives ploven:interrupted; acknowledging the host's Ctrl-C is the
// caller's.
const char *fit_error(const break_fit &f, int N, int p, char *message);

// A fit that ended by an exception of the core: an allocation beyond any.
const char *const fit_exception_id = "ploven:outOfMemory";
const char *const fit_exception_text = "plovenfit ran out of memory";

#endif
