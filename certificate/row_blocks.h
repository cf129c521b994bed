// SPDX-License-Identifier: BSD-3-Clause
// The order in which the backward passes (the scan of the working set, the
// certificates) sum c_j = sum_{m>=j} y_m r_m and r'r.
//
// Rows fall in blocks of four counted from row 0 (rows 4b .. 4b+3; the last
// block may be short). Within a block the products p_l of its rows (lane l,
// zero past the last row) are summed from the block's end in two steps of
// pairs, S_l = (p_l + p_{l+1}) + (p_{l+2} + p_{l+3}) with the missing terms
// zero; c_j for row 4b+l is the sum of the blocks above plus S_l, and the sum
// of the blocks above adds each block's S_0 in turn. A row thus waits on one
// add per block instead of one per row, and every pass that uses this order
// (whatever its segments, lanes or registers) gives the same bits. r'r is
// summed by lanes, lane l adding row 4b+l of every block, the lanes added as
// lane_total adds them.
//
// The rounding of such a sum is that of adding at most M/4 + 2 terms of the
// same magnitudes one at a time, so the rounding levels that the certificate
// puts on c_j (certify.h) cover it as they cover the row-by-row order.
#ifndef PLOVEN_CERTIFICATE_ROW_BLOCKS_H
#define PLOVEN_CERTIFICATE_ROW_BLOCKS_H

#include <cstddef>

#include "kernels/row_values.h"

// S_l of the block's products p (see above), each lane with IEEE adds in a
// fixed order: the same bits in every build. Written through a reference:
// a vector returned by value would change the calling convention between
// the two copies of a pass.
__attribute__((always_inline)) inline void block_suffix(row_lanes &S, const row_lanes &p)
{
    const row_lanes pairs = p + row_lanes{p[1], p[2], p[3], 0.0};
    S = pairs + row_lanes{pairs[2], pairs[3], 0.0, 0.0};
}

// The running sums of a block's rows: lane l is above + S_l.
__attribute__((always_inline)) inline void block_running(row_lanes &out, double above,
                                                         const row_lanes &p)
{
    row_lanes S;
    block_suffix(S, p);
    out = row_lanes{above, above, above, above} + S;
}

// Whether any lane of a mask is set: its halves or-ed and their sign bits
// read at once (SSE2, so in either copy of a pass), in place of four values
// taken out of the register one by one.
__attribute__((always_inline)) inline bool any_lane(const row_lane_bits &m)
{
#if defined(__x86_64__) || defined(_M_X64)
    typedef long long half_bits __attribute__((vector_size(16)));
    typedef double half_lanes __attribute__((vector_size(16)));
    const half_bits low = {m[0], m[1]}, high = {m[2], m[3]};
    return __builtin_ia32_movmskpd((half_lanes)(low | high)) != 0;
#else
    return (m[0] | m[1] | m[2] | m[3]) != 0;
#endif
}

// The block of row m: its first row, and how many rows of the M it holds.
inline std::size_t block_base(std::size_t m) { return m - m % row_lane_count; }
inline std::size_t block_rows(std::size_t base, std::size_t M)
{
    return M - base < row_lane_count ? M - base : row_lane_count;
}

#endif
