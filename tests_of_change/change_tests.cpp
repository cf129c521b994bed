// SPDX-License-Identifier: BSD-3-Clause
#include "tests_of_change/change_tests.h"

double table_trimming(long min_segment, long n)
{
    const double eps = static_cast<double>(min_segment) / static_cast<double>(n);
    if (eps < null_min_trimming && static_cast<double>(min_segment + 1) > null_min_trimming * static_cast<double>(n))
        return null_min_trimming;
    return eps;
}
