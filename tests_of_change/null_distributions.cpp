// SPDX-License-Identifier: BSD-3-Clause
#include "tests_of_change/null_distributions.h"

#include <limits>

const double null_levels[null_level_count] = {0.10, 0.05, 0.025, 0.01};

// Placeholders until the table is in: nothing is tabulated.
bool null_tabulated(null_statistic, int, double, int) { return false; }

double null_critical_value(null_statistic, int, double, int, int, double)
{
    return std::numeric_limits<double>::quiet_NaN();
}

double null_p_value(null_statistic, int, double, int, int, double)
{
    return std::numeric_limits<double>::quiet_NaN();
}

double wd_max_weight(int, double, int, int)
{
    return std::numeric_limits<double>::quiet_NaN();
}
