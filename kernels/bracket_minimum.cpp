// SPDX-License-Identifier: BSD-3-Clause
#include "kernels/bracket_minimum.h"

#include <cmath>
#include <utility>

namespace {
// Walks downhill until the middle of three points is no higher than its neighbours. The starts are
// swapped if needed so that b is the lower one, which means the bracket may run right to left.
// Each pass tries the vertex of the parabola through the three points, and falls back on a golden
// step or a capped one.
const double growth_ratio = 1.618034;
const double growth_limit = 100.0;
const float denominator_floor = 1e-20f;
} // namespace

double bracket_denominator(double q_minus_r)
{
    // The floor is applied in single precision; the fitted results depend on
    // that rounding, so it must not be done in double.
    float magnitude = static_cast<float>(std::fabs(q_minus_r));
    // The negated test also sends a NaN to the floor.
    if (!(magnitude > denominator_floor))
        magnitude = denominator_floor;
    const double widened = static_cast<double>(magnitude);
    return 2.0 * (q_minus_r >= 0.0 ? widened : -widened);
}

void bracket_minimum(double *a, double *b, double *c, double *fa, double *fb,
                     double *fc, const double *H, int N, double F,
                     const double *g, scalar_function f)
{
    *fa = f(*a, H, N, F, g);
    *fb = f(*b, H, N, F, g);
    if (*fb > *fa) {
        std::swap(*a, *b);
        std::swap(*fa, *fb);
    }
    *c = *b + growth_ratio * (*b - *a);
    *fc = f(*c, H, N, F, g);

    while (*fb > *fc) {
        const double r = (*b - *a) * (*fb - *fc);
        const double q = (*b - *c) * (*fb - *fa);
        // For f = (x - 2)^2 at 0, 1 and 2.618, r is 0.618 and q is 4.854, so u = 1 + 8.472 / 8.472
        // = 2, the vertex.
        double u = *b - ((*b - *c) * q - (*b - *a) * r) / bracket_denominator(q - r);
        const double u_limit = *b + growth_limit * (*c - *b);
        double fu;
        if ((*b - u) * (u - *c) > 0.0) {
            fu = f(u, H, N, F, g);
            if (fu < *fc) {
                *a = *b;
                *b = u;
                *fa = *fb;
                *fb = fu;
                return;
            }
            if (fu > *fb) {
                *c = u;
                *fc = fu;
                return;
            }
            u = *c + growth_ratio * (*c - *b);
            fu = f(u, H, N, F, g);
        } else if ((*c - u) * (u - u_limit) > 0.0) {
            fu = f(u, H, N, F, g);
            if (fu < *fc) {
                *b = *c;
                *c = u;
                // b and c have already moved, so this step grows from the new interval; the shift
                // below then makes the old c the new a.
                u = *c + growth_ratio * (*c - *b);
                *fb = *fc;
                *fc = fu;
                fu = f(u, H, N, F, g);
            }
        } else if ((u - u_limit) * (u_limit - *c) >= 0.0) {
            u = u_limit;
            fu = f(u, H, N, F, g);
        } else {
            u = *c + growth_ratio * (*c - *b);
            fu = f(u, H, N, F, g);
        }
        *a = *b;
        *b = *c;
        *c = u;
        *fa = *fb;
        *fb = *fc;
        *fc = fu;
    }
}
