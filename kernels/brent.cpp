// SPDX-License-Identifier: BSD-3-Clause
#include "kernels/brent.h"

#include <cmath>

#include "kernels/vectors.h"

namespace {
// Shrinks an interval around the best point x until x is known to within the tolerance. Each pass
// takes either a parabolic step through x, w and v, the best points so far, or a golden step into
// the larger part of the interval. The new value then moves one end of the interval and reorders
// the three points.
const int iteration_limit = 100;
const double golden_fraction = 0.381966;
// Added to the fractional tolerance so that a minimum at 0 is still found
// to absolute precision.
const double absolute_tolerance = 1e-10;

// |magnitude| with the sign of sign_of, positive when sign_of >= 0.
double with_sign(double magnitude, double sign_of)
{
    return sign_of >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}
} // namespace

double brent(double a0, double b0, double c0, const double *H, int N, double F,
             const double *g, scalar_function f, double tol, double *x_out)
{
    // The bracket may arrive in descending order, so the ends are sorted here.
    double lo = c0 > a0 ? a0 : c0;
    double hi = a0 > c0 ? a0 : c0;
    double x = b0, w = b0, v = b0;
    double fx = f(x, H, N, F, g);
    double fw = fx, fv = fx;
    double d = 0.0; // never read before set: the first step is golden
    double e = 0.0;

    for (int iteration = 1; iteration <= iteration_limit; ++iteration) {
        const double mid = 0.5 * (lo + hi);
        const double tol_a = tol * std::fabs(x) + absolute_tolerance;
        const double tol_b = 2.0 * tol_a;
        // Equivalent to asking that the farther end lies within tol_b of x: with lo = 0, hi = 4
        // and x = 1, |x - mid| + 2 is 3, which is hi - x.
        if (std::fabs(x - mid) <= tol_b - 0.5 * (hi - lo)) {
            *x_out = x;
            return fx;
        }
        bool golden = true;
        if (std::fabs(e) > tol_a) {
            const double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2.0 * (q - r);
            // Moving the sign into p leaves q non-negative, so the bounds below can be tested
            // without dividing. A zero q meets the first rejection test and never reaches p / q.
            if (q > 0.0)
                p = -p;
            q = std::fabs(q);
            const double e_prev = e;
            e = d;
            if (!(std::fabs(p) >= std::fabs(0.5 * q * e_prev) ||
                  p <= q * (lo - x) || p >= q * (hi - x))) {
                golden = false;
                d = p / q;
                const double u = x + d;
                if (u - lo < tol_b || hi - u < tol_b)
                    d = with_sign(tol_a, mid - x);
            }
        }
        if (golden) {
            // With lo = 0, hi = 1 and x = 0.381966, e is 0.618034 and d is 0.236068, so u is
            // 0.618034.
            e = x >= mid ? lo - x : hi - x;
            d = golden_fraction * e;
        }
        const double u = std::fabs(d) >= tol_a ? x + d : x + with_sign(tol_a, d);
        const double fu = f(u, H, N, F, g);
        if (fu <= fx) {
            if (u >= x)
                lo = x;
            else
                hi = x;
            v = w;
            w = x;
            x = u;
            fv = fw;
            fw = fx;
            fx = fu;
        } else {
            if (u < x)
                lo = u;
            else
                hi = u;
            // x, w and v start out equal; the equality tests let a worse point replace such a
            // duplicate.
            if (fu <= fw || w == x) {
                v = w;
                w = u;
                fv = fw;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    fatal_error("Too many iterations in brent");
}
