// SPDX-License-Identifier: BSD-3-Clause
#include "working_set/working_set.h"

// Placeholders until the fixed columns land: p = 0 is the plain solver.
bool lambda_max_fixed(const double *x, const double *Y, const double *, int M, int N,
                      int p, const double *weights, double *value)
{
    if (p > 0)
        return false;
    return lambda_max(x, Y, M, N, weights, value);
}

fit_info exact_fit_fixed(const double *x, const double *Y, const double *, int M, int N,
                         int p, double lambda, const double *weights, const double *warm,
                         const double *, const fit_options &options, double *B, double *)
{
    if (p > 0) {
        fit_info info;
        info.status = fit_status::out_of_memory;
        return info;
    }
    return exact_fit(x, Y, M, N, lambda, weights, warm, options, B);
}

fit_status exact_path_fixed(const double *x, const double *Y, const double *, int M,
                            int N, int p, const double *weights, const double *lambdas,
                            int count, const fit_options &options,
                            const path_progress &progress, path_rows *rows)
{
    if (p > 0)
        return fit_status::out_of_memory;
    return exact_path(x, Y, M, N, weights, lambdas, count, options, progress, rows);
}
