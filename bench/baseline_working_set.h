// SPDX-License-Identifier: BSD-3-Clause
// The certified path before its passes were made lean: exact_path as it
// was, with the certificate it called, kept unchanged as the reference the
// benchmark times and the tests compare the library's path against.
#ifndef PLOVEN_BENCH_BASELINE_WORKING_SET_H
#define PLOVEN_BENCH_BASELINE_WORKING_SET_H

#include "working_set/working_set.h"

fit_status baseline_exact_path(const double *x, const double *Y, int M, int N,
                               const double *weights, const double *lambdas, int count,
                               const fit_options &options, const path_progress &progress,
                               path_rows *rows);

#endif
