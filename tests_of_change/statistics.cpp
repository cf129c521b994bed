// SPDX-License-Identifier: BSD-3-Clause
#include "tests_of_change/statistics.h"

#include <limits>

// Placeholders until the statistics are in: nothing is defined.
wald_statistic wald_f_statistic(const double *, const double *, const unsigned char *,
                                int, int, int, int, const int *, std::size_t,
                                const wald_options &)
{
    wald_statistic w;
    w.value = std::numeric_limits<double>::quiet_NaN();
    return w;
}

single_change best_single_change(const double *, const double *, const unsigned char *,
                                 int, int, int, int, const int *, std::size_t, long,
                                 const stop_query &)
{
    return single_change();
}

next_change_statistic sup_f_next(const double *, const double *, const unsigned char *,
                                 int, int, const int *, std::size_t, const int *,
                                 std::size_t, long, const wald_options &)
{
    next_change_statistic s;
    s.value = std::numeric_limits<double>::quiet_NaN();
    return s;
}

bool f_statistic_curve(const double *, const double *, const unsigned char *, int, int,
                       const int *, std::size_t, long, const wald_options &,
                       std::vector<int> &positions_out, std::vector<double> &values_out)
{
    positions_out.clear();
    values_out.clear();
    return true;
}
