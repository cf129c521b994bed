// SPDX-License-Identifier: BSD-3-Clause
#include "kernels/vectors.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

thread_local int takeover_depth = 0;

// Elements of the block for indices nl-1 .. nh. A range that is empty or
// inverted still gets its spare element: callers compute counts of zero (and,
// for sizes that are not positive, clamp to zero) and must not be handed a
// wrapped request.
std::size_t block_elements(std::ptrdiff_t nl, std::ptrdiff_t nh)
{
    if (nh < nl)
        return 1;
    return static_cast<std::size_t>(nh) - static_cast<std::size_t>(nl) + 2;
}

void *allocate_block(std::size_t elements, std::size_t element_size,
                     const char *failure)
{
    if (elements > SIZE_MAX / element_size)
        fatal_error(failure);
    void *block = std::malloc(elements * element_size);
    if (block == nullptr)
        fatal_error(failure);
    return block;
}

} // namespace

double *dvector(std::ptrdiff_t nl, std::ptrdiff_t nh)
{
    double *block = static_cast<double *>(allocate_block(
        block_elements(nl, nh), sizeof(double), "allocation failure in dvector()"));
    return block - (nl - 1);
}

int *ivector(std::ptrdiff_t nl, std::ptrdiff_t nh)
{
    int *block = static_cast<int *>(allocate_block(
        block_elements(nl, nh), sizeof(int), "allocation failure in ivector()"));
    return block - (nl - 1);
}

void release_dvector(double *v, std::ptrdiff_t nl, std::ptrdiff_t)
{
    std::free(v + (nl - 1));
}

void release_ivector(int *v, std::ptrdiff_t nl, std::ptrdiff_t)
{
    std::free(v + (nl - 1));
}

void fatal_error(const char *message)
{
    std::fprintf(stderr, "Quandrel run-time error...\n");
    std::fprintf(stderr, "%s\n", message);
    std::fprintf(stderr, "...now exiting to system...\n");
    if (takeover_depth > 0)
        throw fatal_condition(message);
    std::exit(1);
}

fatal_condition::fatal_condition(const char *message) noexcept
{
    std::strncpy(text_, message, sizeof text_ - 1);
    text_[sizeof text_ - 1] = '\0';
}

fatal_takeover::fatal_takeover() noexcept { ++takeover_depth; }
fatal_takeover::~fatal_takeover() { --takeover_depth; }

// A count too large for an index range cannot be met: it must fail, not
// turn negative and be taken for an empty range.
static std::ptrdiff_t block_upper(std::size_t n, const char *failure)
{
    if (n > static_cast<std::size_t>(PTRDIFF_MAX) - 2)
        fatal_error(failure);
    return static_cast<std::ptrdiff_t>(n);
}

dblock::dblock(std::size_t n)
    : n_(block_upper(n, "allocation failure in dvector()")), p_(dvector(1, n_))
{
}

iblock::iblock(std::size_t n)
    : n_(block_upper(n, "allocation failure in ivector()")), p_(ivector(1, n_))
{
}
