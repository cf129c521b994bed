// SPDX-License-Identifier: BSD-3-Clause
#include "partial_change/partial_search.h"

// Placeholder until the alternation lands.
partial_search_result partial_partition_search(const double *, const double *,
                                               const double *, const unsigned char *,
                                               int, int, int, const partition_searcher &,
                                               const partial_search_options &)
{
    return partial_search_result{};
}
