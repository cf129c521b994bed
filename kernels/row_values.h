// SPDX-License-Identifier: BSD-3-Clause
// N running values of a pass over the rows: in registers when N is a
// constant of the template (the compiler keeps a small fixed array whose
// address is never taken in registers), on the heap for the general code
// (NT = 0). The passes that use it are written once for both.
#ifndef PLOVEN_KERNELS_ROW_VALUES_H
#define PLOVEN_KERNELS_ROW_VALUES_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

template <int NT>
struct row_values {
    double v[NT];
    void reset(std::size_t) { std::fill(v, v + NT, 0.0); }
    double &operator[](std::size_t i) { return v[i]; }
    const double &operator[](std::size_t i) const { return v[i]; }
    double *data() { return v; }
    const double *data() const { return v; }
};

template <>
struct row_values<0> {
    std::vector<double> v;
    void reset(std::size_t n) { v.assign(n, 0.0); }
    double &operator[](std::size_t i) { return v[i]; }
    const double &operator[](std::size_t i) const { return v[i]; }
    double *data() { return v.data(); }
    const double *data() const { return v.data(); }
};

// Loops over the N of a fixed-size pass, unrolled whole, so that its values
// stay in registers.
#define PLOVEN_UNROLL _Pragma("GCC unroll 16")

// Four rows side by side: each operation is the scalar one in each lane
// (IEEE arithmetic, no product contracted into an add), so a quantity of one
// row computed in lanes has the bits of computing it alone. Compiled for
// any x86-64 a lane operation is two 128-bit ones, for 256-bit registers
// one: the same bits either way.
typedef double row_lanes __attribute__((vector_size(32)));
typedef long long row_lane_bits __attribute__((vector_size(32)));
constexpr std::size_t row_lane_count = 4;

// Rows p[0 .. n-1] in the first n lanes, zeros in the others.
__attribute__((always_inline)) inline void load_lanes(row_lanes &v, const double *p, std::size_t n)
{
    if (n == row_lane_count) {
        std::memcpy(&v, p, sizeof v);
        return;
    }
    v = row_lanes{0.0, 0.0, 0.0, 0.0};
    for (std::size_t l = 0; l < n; ++l)
        v[l] = p[l];
}

// |v| in every lane: the sign bit cleared, as fabs does.
__attribute__((always_inline)) inline void absolute_lanes(row_lanes &v)
{
    const row_lane_bits magnitude = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
                                     0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    v = (row_lanes)((row_lane_bits)v & magnitude);
}

// N block totals of a pass, each four lanes wide: lane l adds the l-th row
// of every block of four, so a running sum that a row needs only now and
// then costs one lane operation per block instead of one per row. In
// registers for a fixed N, on the heap for the general code (NT = 0).
template <int NT>
struct lane_values {
    row_lanes v[NT];
    void reset(std::size_t) { std::fill(v, v + NT, row_lanes{0.0, 0.0, 0.0, 0.0}); }
    row_lanes &operator[](std::size_t i) { return v[i]; }
    const row_lanes &operator[](std::size_t i) const { return v[i]; }
};

// A vector type as a template argument can lose its attribute, and its
// alignment is 16 where the build has no 256-bit registers while the wide
// copy stores it aligned to 32: boxed, with the larger alignment.
struct alignas(32) boxed_lanes {
    row_lanes v;
};
template <>
struct lane_values<0> {
    std::vector<boxed_lanes> v;
    void reset(std::size_t n) { v.assign(n, boxed_lanes{{0.0, 0.0, 0.0, 0.0}}); }
    row_lanes &operator[](std::size_t i) { return v[i].v; }
    const row_lanes &operator[](std::size_t i) const { return v[i].v; }
};

// The lanes' sum in one fixed order, the same for every build.
__attribute__((always_inline)) inline double lane_total(const row_lanes &v)
{
    return (v[0] + v[1]) + (v[2] + v[3]);
}

// The total of the rows before this block (lane_total of their lanes) plus
// the rows of this block from lane l up (block), added from the last lane
// down.
__attribute__((always_inline)) inline double lane_suffix(double above, const row_lanes &block,
                                                         std::size_t l)
{
    double s = above;
    for (std::size_t k = row_lane_count; k-- > l;)
        s += block[k];
    return s;
}

// Lanes n .. 3 set to zero: what a partial block adds there is nothing.
__attribute__((always_inline)) inline void clear_lanes_from(row_lanes &v, std::size_t n)
{
    for (std::size_t l = n; l < row_lane_count; ++l)
        v[l] = 0.0;
}

// Whether the passes run their copy compiled for 256-bit registers: where
// the processor has them, unless turned off (allow_wide_passes(false)), as a
// test does to compare the two copies, which give the same bits.
inline std::atomic<bool> &wide_passes_allowed()
{
    static std::atomic<bool> allowed{true};
    return allowed;
}
inline void allow_wide_passes(bool allowed) { wide_passes_allowed().store(allowed); }
inline bool wide_passes()
{
#if defined(__x86_64__) || defined(_M_X64)
    static const bool present = __builtin_cpu_supports("avx2");
    return present && wide_passes_allowed().load(std::memory_order_relaxed);
#else
    return false;
#endif
}

#endif
