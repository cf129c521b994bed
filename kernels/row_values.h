// SPDX-License-Identifier: BSD-3-Clause
// N running values of a pass over the rows: in registers when N is a
// constant of the template (the compiler keeps a small fixed array whose
// address is never taken in registers), on the heap for the general code
// (NT = 0). The passes that use it are written once for both.
#ifndef PLOVEN_KERNELS_ROW_VALUES_H
#define PLOVEN_KERNELS_ROW_VALUES_H

#include <algorithm>
#include <cstddef>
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

#endif
