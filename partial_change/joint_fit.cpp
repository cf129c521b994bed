// SPDX-License-Identifier: BSD-3-Clause
#include "partial_change/joint_fit.h"

// Placeholder until the partitioned fit lands.
joint_fit joint_least_squares(const double *, const double *, const double *,
                              const unsigned char *, int, int, int, const int *,
                              std::size_t, const joint_covariance_options *, bool)
{
    return joint_fit{};
}

bool fixed_columns_independent(const double *, const double *, const unsigned char *,
                               int, int, int, int *column)
{
    if (column)
        *column = -1;
    return true;
}
