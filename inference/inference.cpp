// SPDX-License-Identifier: BSD-3-Clause
#include "inference/inference.h"

#include <cmath>
#include <limits>

#include "kernels/householder.h"

namespace {

const double not_a_number = std::numeric_limits<double>::quiet_NaN();
const double pi = 3.14159265358979323846;

std::size_t sz(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// exp(z^2) erfc(z) for z >= 0: directly where exp(z^2) is harmless, else by
// the continued fraction of erfc, which converges fast there.
double erfcx(double z)
{
    if (z < 3.0)
        return std::exp(z * z) * std::erfc(z);
    double tail = z;
    for (int k = 60; k >= 1; --k)
        tail = z + 0.5 * k / tail;
    return 1.0 / (std::sqrt(pi) * tail);
}

// P(argmax Z <= v) for v <= 0 (u = -v >= 0). The left side of Z is a
// standard Brownian motion with drift -1/2 per unit of |v|; the right side
// has variance phi and drift -xi/2. The suprema of the two sides are
// independent exponential variables with rates 1 and r = xi/phi, so
// argmax Z < -u exactly when the left side's supremum beyond -u exceeds both
// the right supremum and the left side's maximum over [-u, 0]. Conditioning
// on the right supremum (exponential with rate r) and integrating the joint
// law of a drifted Brownian motion's running maximum and its later excess
// gives the closed form
//   G(-u) = -sqrt(u/(2 pi)) e^{-u/8} - c e^{a u} Phi(-b sqrt u)
//           + (d - 2 + u/2) Phi(-sqrt(u)/2),
//   a = r(1+r)/2, b = 1/2 + r,
//   c = (1 + 2r)/(r(1 + r)), d = (1 + 2r)^2/(r(1 + r)),
// which depends on xi and phi only through r. What pins it down, and what
// the tests check: with xi = phi = 1 it is the symmetric law with its own
// closed form; G(0-) = r/(1 + r), the chance that the left supremum beats
// the right one; G falls from there to 0; and its quantiles agree with
// simulated two-sided Brownian motions with drift (checked once, to the
// Monte Carlo error, when this was written). a - b^2/2 = -1/8 whatever r
// is, so e^{au} Phi(-b sqrt u) is evaluated as e^{-u/8} erfcx(b sqrt(u/2))/2
// and never overflows.
//
// For small r the terms of order 1/r cancel down to G = O(r): their
// rounding alone is eps/r, which made G exceed 1 for r near 1e-18. With
// R(z) = e^{z^2/2} Phi(-z) = (2 pi)^{-1/2} int_0^inf e^{-zs - s^2/2} ds the
// whole expression is one integral with the factor r/(1+r) taken out:
//   G(-u) = r/(1+r) e^{-u/8} (2 pi)^{-1/2}
//           int_0^inf e^{-z s - s^2/2} [2 + 2 z s (2 q(x) - 1)
//                                       - 4 z^2 s^2 p(x)] ds,
//   z = sqrt(u)/2, x = r sqrt(u) s, q(x) = (1 - e^{-x})/x,
//   p(x) = (e^{-x} - 1 + x)/x^2,
// in which nothing of order 1/r is left to cancel.

// G(0-) = r/(1+r), also for r = 0 and r = +Inf.
double left_share(double r)
{
    return r > 1.0 ? 1.0 / (1.0 + 1.0 / r) : r / (1.0 + r);
}

// (e^{-x} - 1 + x)/x^2 for x >= 0, without the cancellation near 0;
// expm1_of_minus_x = expm1(-x), which the caller holds already.
double second_order_remainder(double x, double expm1_of_minus_x)
{
    if (x >= 0.5)
        return (expm1_of_minus_x + x) / (x * x);
    double term = 0.5, sum = 0.5;  // (-x)^k/(k+2)!, k = 0, 1, ...
    for (int k = 1; k <= 18; ++k) {
        term *= -x / (k + 2);
        sum += term;
    }
    return sum;
}

// Gauss-Legendre, 10 nodes on [-1, 1] (the positive half; symmetric).
const double gl_node[5] = {0.1488743389816312108848260, 0.4333953941292471907992659,
                           0.6794095682990244062343274, 0.8650633666889845107320967,
                           0.9739065285171717200779640};
const double gl_weight[5] = {0.2955242247147528701738930, 0.2692667193099963550912269,
                             0.2190863625159820439955349, 0.1494513491505805931457763,
                             0.0666713443086881375935688};

// The integral above, on panels over which the exponent z s + s^2/2 grows
// by 2.5 each, up to 60 (e^{-60} is below the rounding of the result even
// where the bracket cancels by a factor z^2): 10 nodes integrate such a
// panel to the rounding level (checked against the closed form evaluated
// in 60-digit arithmetic, to a few eps for u up to 2000).
double small_ratio_integral(double z, double r)
{
    const int panels = 24;
    const double rise = 2.5;
    const double scale = 2.0 * z * r;  // x = scale * s
    double total = 0.0, left = 0.0;
    for (int k = 1; k <= panels; ++k) {
        const double e = 2.0 * rise * k;
        const double right = e / (z + std::sqrt(z * z + e));  // z s + s^2/2 = rise k
        const double mid = 0.5 * (left + right), half = 0.5 * (right - left);
        double panel = 0.0;
        for (int i = 0; i < 10; ++i) {
            const double s = mid + (i < 5 ? -half : half) * gl_node[i % 5];
            const double x = scale * s;
            const double expm1_of_minus_x = x > 0.0 ? std::expm1(-x) : 0.0;
            const double q = x > 0.0 ? -expm1_of_minus_x / x : 1.0;
            const double bracket =
                2.0 + 2.0 * z * s * (2.0 * q - 1.0) -
                4.0 * z * z * s * s * second_order_remainder(x, expm1_of_minus_x);
            panel += gl_weight[i % 5] * std::exp(-z * s - 0.5 * s * s) * bracket;
        }
        total += half * panel;
        left = right;
    }
    return total;
}

double closed_form(double u, double r)
{
    // c and d in 1/r where r is large, so that r (1 + r) cannot overflow.
    double c, d;
    if (r > 1.0) {
        const double t = 1.0 / r;
        c = t * (t + 2.0) / (1.0 + t);
        d = (t + 2.0) * (t + 2.0) / (1.0 + t);
    } else {
        c = (1.0 + 2.0 * r) / (r * (1.0 + r));
        d = (1.0 + 2.0 * r) * (1.0 + 2.0 * r) / (r * (1.0 + r));
    }
    const double b = 0.5 + r;
    const double root = std::sqrt(u);
    const double decay = std::exp(-u / 8.0);
    return -std::sqrt(u / (2.0 * pi)) * decay -
           c * 0.5 * decay * erfcx(b * root / std::sqrt(2.0)) +
           (d - 2.0 + u / 2.0) * 0.5 * std::erfc(root / (2.0 * std::sqrt(2.0)));
}

// Below this ratio the integral form is used: the closed form's rounding,
// about eps/r absolute, is then no longer small against G.
const double small_ratio = 0.5;

// G(-u) for u >= 0 and r >= 0 (+Inf allowed), kept inside [0, G(0-)].
double left_cdf(double u, double r)
{
    const double share = left_share(r);
    if (!(u > 0.0))
        return share;
    if (std::isinf(u) || share == 0.0)
        return 0.0;
    double g;
    if (r < small_ratio) {
        const double z = 0.5 * std::sqrt(u);
        g = share * std::exp(-u / 8.0) / std::sqrt(2.0 * pi) * small_ratio_integral(z, r);
    } else {
        g = closed_form(u, r);
    }
    return g < 0.0 ? 0.0 : (g > share ? share : g);
}

double quadratic_form(const std::vector<double> &Q, const double *v, std::size_t n)
{
    double s = 0.0;
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t t = 0; t < n; ++t)
            s += v[c] * Q[c + n * t] * v[t];
    return s;
}

}  // namespace

namespace {

// Var(beta) = sigma2 (R'R)^{-1}: its diagonal is the squared row norms of
// R^{-1}.
void standard_errors(const std::vector<double> &A, std::size_t k,
                     const std::vector<std::size_t> &kept, double sigma2,
                     std::vector<double> &se)
{
    const std::size_t r = kept.size();
    const std::vector<double> inv = triangle_inverse(A.data(), k, kept);
    for (std::size_t p = 0; p < r; ++p) {
        double s = 0.0;
        for (std::size_t col = p; col < r; ++col)
            s += inv[p + r * col] * inv[p + r * col];
        se[kept[p]] = std::sqrt(sigma2 * s);
    }
}

}  // namespace

segment_fit refit_segment(const double *x, const double *Y,
                          const unsigned char *used, int M, int N, int start,
                          int stop, double *fitted, double *residuals,
                          bool ml_divisor)
{
    const std::size_t rows = sz(M), n = sz(N);
    segment_fit f;
    f.start = start;
    f.stop = stop;
    f.coefficients.assign(n, 0.0);
    f.standard_errors.assign(n, not_a_number);
    f.moments.assign(n * n, 0.0);

    std::vector<std::size_t> index;
    index.reserve(stop > start ? sz(stop - start) : 0);
    for (int m = start; m < stop; ++m)
        if (!used || used[m])
            index.push_back(sz(m));
    const std::size_t k = index.size();
    f.used = static_cast<long>(k);

    std::vector<double> A(k * n), b(k);
    for (std::size_t i = 0; i < k; ++i) {
        b[i] = x[index[i]];
        for (std::size_t c = 0; c < n; ++c)
            A[i + k * c] = Y[index[i] + rows * c];
    }
    if (k > 0) {
        for (std::size_t c = 0; c < n; ++c)
            for (std::size_t t = 0; t < n; ++t) {
                double s = 0.0;
                for (std::size_t i = 0; i < k; ++i)
                    s += A[i + k * c] * A[i + k * t];
                f.moments[c + n * t] = s / static_cast<double>(k);
            }
    }
    const std::vector<std::size_t> kept = householder_qr(A.data(), k, n, n, b.data());
    const std::size_t r = kept.size();
    f.rank = static_cast<int>(r);

    triangle_solve(A.data(), k, kept, b.data(), f.coefficients.data());

    // Residuals from the data themselves, not from Q'b, so that they and
    // the fitted values add up to x exactly as the caller sees them.
    double rss = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        double fit = 0.0;
        for (std::size_t c = 0; c < n; ++c)
            fit += Y[index[i] + rows * c] * f.coefficients[c];
        const double e = x[index[i]] - fit;
        rss += e * e;
        if (fitted)
            fitted[index[i]] = fit;
        if (residuals)
            residuals[index[i]] = e;
    }
    for (int m = start; m < stop; ++m) {
        if (used && !used[m]) {
            if (fitted)
                fitted[m] = not_a_number;
            if (residuals)
                residuals[m] = not_a_number;
        }
    }
    f.rss = rss;
    f.sigma2 = k > r ? rss / static_cast<double>(ml_divisor ? k : k - r) : not_a_number;
    standard_errors(A, k, kept, f.sigma2, f.standard_errors);
    return f;
}

std::vector<double> regressor_moments(const double *Y, const unsigned char *used,
                                      int M, int N, int start, int stop)
{
    const std::size_t rows = sz(M), n = sz(N);
    std::vector<double> Q(n * n, 0.0);
    long k = 0;
    for (int m = start; m < stop; ++m)
        k += !used || used[m] ? 1 : 0;
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t t = 0; t < n; ++t) {
            double s = 0.0;
            for (int m = start; m < stop; ++m)
                if (!used || used[m])
                    s += Y[sz(m) + rows * c] * Y[sz(m) + rows * t];
            Q[c + n * t] = k > 0 ? s / static_cast<double>(k) : not_a_number;
        }
    return Q;
}

double bic(double rss, long n, int N, int m)
{
    const double dn = static_cast<double>(n);
    const double p = static_cast<double>((m + 1) * N + m + 1);
    return dn * (std::log(2.0 * pi) + std::log(rss / dn) + 1.0) + p * std::log(dn);
}

double aic(double rss, long n, int N, int m)
{
    const double dn = static_cast<double>(n);
    const double p = static_cast<double>((m + 1) * N + m + 1);
    return dn * (std::log(2.0 * pi) + std::log(rss / dn) + 1.0) + 2.0 * p;
}

double lwz(double rss, long n, int N, int m)
{
    const double dn = static_cast<double>(n);
    const double q = static_cast<double>((m + 1) * N + m);
    if (!(dn > q))
        return not_a_number;
    return std::log(rss / (dn - q)) + q / dn * 0.299 * std::pow(std::log(dn), 2.1);
}

namespace {

// The u >= 0 with G(-u) = target for 0 < target <= G(0-): doubling to a
// bracket (the double range ends within 1100 doublings; beyond it the root
// is +Inf), then bisection to a relative width of 1e-13 or 200 halvings.
double falling_root(double target, double r)
{
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 1100 && left_cdf(hi, r) > target; ++i) {
        lo = hi;
        hi *= 2.0;
    }
    if (left_cdf(hi, r) > target)
        return std::numeric_limits<double>::infinity();
    for (int i = 0; i < 200 && hi - lo > 1e-13 * hi; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (left_cdf(mid, r) > target)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

}  // namespace

// The right side maps onto the left one: with t = v xi^2/phi the process is
// (phi/xi) times one of the same kind with (xi, phi) -> (1/xi, 1/phi) and
// its sides swapped, so P(argmax > v) = G'(-v xi^2/phi) with r' = 1/r. Each
// side is kept within its own share of the mass, so the function is a
// distribution function to the last bit at v = 0 too.
double argmax_cdf(double v, double xi, double phi)
{
    if (std::isnan(v) || !(xi > 0.0) || !(phi > 0.0))
        return not_a_number;
    if (std::isinf(v))
        return v > 0.0 ? 1.0 : 0.0;
    const double r = xi / phi;
    if (v <= 0.0)
        return left_cdf(-v, r);
    const double share = left_share(r);
    const double g = 1.0 - left_cdf(v * xi * r, 1.0 / r);
    return g < share ? share : (g > 1.0 ? 1.0 : g);
}

double argmax_quantile(double p, double xi, double phi)
{
    if (!(p > 0.0 && p < 1.0) || !(xi > 0.0) || !(phi > 0.0))
        return not_a_number;
    // Each side on its own scale: u = -v on the left, t = v xi^2/phi on
    // the right, where P(argmax > v) = G'(t) with r' = 1/r.
    const double r = xi / phi;
    if (p <= left_share(r))
        return -falling_root(p, r);
    return falling_root(1.0 - p, 1.0 / r) / xi / r;
}

namespace {

// Both the same double, the sign of a zero included (ceil gives -0 for
// anything in (-1, 0)).
bool same_bits(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }

// end(u), for end the interval's end as a function of falling_root's u,
// without the last digits of u: the doubling and bisection of falling_root
// step by step, stopped once end is the same double at both ends of the
// bracket. end is a negation (the left side) or two divisions by fixed
// numbers >= 0 (the right), a division by the scale, a subtraction from the
// change and a floor or ceil, each monotone in rounded arithmetic too;
// u >= 0 and each value before the subtraction keeps its sign, so where
// one of them gives NaN (0/0, Inf/Inf) it does so at an end of the bracket
// already, and a NaN never compares equal (the bisection then runs to the
// end as falling_root's does). So the double of both ends is that of every
// u in the bracket, and the brackets nest down to falling_root's last one,
// whose rounded midpoint is its root.
template <class End>
double end_at_falling_root(double target, double r, const End &end)
{
    double lo = 0.0, hi = 1.0;
    double at_hi = left_cdf(hi, r);
    for (int i = 0; i < 1100 && at_hi > target; ++i) {
        lo = hi;
        hi *= 2.0;
        at_hi = left_cdf(hi, r);
    }
    if (at_hi > target)
        return end(std::numeric_limits<double>::infinity());
    for (int i = 0; i < 200 && hi - lo > 1e-13 * hi; ++i) {
        const double at_lo_end = end(lo);
        if (same_bits(at_lo_end, end(hi)))
            return at_lo_end;
        const double mid = 0.5 * (lo + hi);
        if (left_cdf(mid, r) > target)
            lo = mid;
        else
            hi = mid;
    }
    return end(0.5 * (lo + hi));
}

// rounding(change - q / scale) for q the p-quantile of the law, q taken
// from argmax_quantile's own expression on each side, but with the root
// known only as far as the whole observation needs.
template <class Rounding>
double interval_end(double p, double xi, double phi, double change, double scale,
                    const Rounding &rounding)
{
    if (!(p > 0.0 && p < 1.0) || !(xi > 0.0) || !(phi > 0.0))
        return not_a_number;
    const double r = xi / phi;
    if (p <= left_share(r))
        return end_at_falling_root(p, r, [&](double u) {
            const double q = -u;
            return rounding(change - q / scale);
        });
    return end_at_falling_root(1.0 - p, 1.0 / r, [&](double u) {
        const double q = u / xi / r;
        return rounding(change - q / scale);
    });
}

// The interval of the law in out (scale, xi, phi): its quantiles, widened
// outward to whole observations and to reach the change.
void interval_from_law(change_interval &out, double change, double level)
{
    const double alpha = 1.0 - level;
    out.lower = interval_end(1.0 - alpha / 2.0, out.xi, out.phi, change, out.scale,
                             [](double v) { return std::floor(v); });
    out.upper = interval_end(alpha / 2.0, out.xi, out.phi, change, out.scale,
                             [](double v) { return std::ceil(v); });
    if (std::isnan(out.lower) || std::isnan(out.upper)) {
        out.lower = out.upper = not_a_number;
        out.gap = interval_gap::no_quantile;
        return;
    }
    if (out.lower > change)
        out.lower = change;
    if (out.upper < change)
        out.upper = change;
}

}  // namespace

change_interval change_date_interval(double change, const segment_fit &before,
                                     const segment_fit &after, double level)
{
    change_interval out;
    out.lower = out.upper = not_a_number;
    const std::size_t n = before.coefficients.size();
    if (after.coefficients.size() != n || !(level > 0.0 && level < 1.0))
        return out;
    std::vector<double> delta(n);
    for (std::size_t c = 0; c < n; ++c)
        delta[c] = after.coefficients[c] - before.coefficients[c];
    const double q1 = quadratic_form(before.moments, delta.data(), n);
    const double q2 = quadratic_form(after.moments, delta.data(), n);
    const double s1 = before.sigma2, s2 = after.sigma2;
    if (!(q1 > 0.0) || !(q2 > 0.0)) {
        out.gap = interval_gap::no_shift;
        return out;
    }
    if (!(s1 >= 0.0) || !(s2 >= 0.0)) {
        out.gap = interval_gap::no_residual_df;
        return out;
    }
    if (s1 == 0.0 || s2 == 0.0) {
        if (s1 == 0.0 && s2 == 0.0)
            out.lower = out.upper = change;
        else
            out.gap = interval_gap::one_side_exact;
        return out;
    }
    out.xi = q2 / q1;
    out.phi = out.xi * s2 / s1;
    out.scale = q1 / s1;
    interval_from_law(out, change, level);
    return out;
}

change_interval general_change_date_interval(double change,
                                             const std::vector<double> &delta,
                                             const std::vector<double> &Q1,
                                             const std::vector<double> &Omega1,
                                             const std::vector<double> &Q2,
                                             const std::vector<double> &Omega2,
                                             bool defined, double level)
{
    change_interval out;
    out.lower = out.upper = not_a_number;
    const std::size_t n = delta.size();
    if (Q1.size() != n * n || Q2.size() != n * n || Omega1.size() != n * n ||
        Omega2.size() != n * n || !(level > 0.0 && level < 1.0))
        return out;
    if (!defined) {
        out.gap = interval_gap::covariance_undefined;
        return out;
    }
    const double q1 = quadratic_form(Q1, delta.data(), n);
    const double q2 = quadratic_form(Q2, delta.data(), n);
    const double o1 = quadratic_form(Omega1, delta.data(), n);
    const double o2 = quadratic_form(Omega2, delta.data(), n);
    if (!(q1 > 0.0) || !(q2 > 0.0) || !std::isfinite(q1) || !std::isfinite(q2)) {
        out.gap = interval_gap::no_shift;
        return out;
    }
    if (!(o1 > 0.0) || !(o2 > 0.0) || !std::isfinite(o1) || !std::isfinite(o2)) {
        out.gap = interval_gap::no_long_run_variance;
        return out;
    }
    // q1 / o1 first: q1 * q1 could overflow where L itself does not.
    out.scale = q1 / o1 * q1;
    out.xi = q2 / q1;
    out.phi = o2 / o1;
    interval_from_law(out, change, level);
    return out;
}

void cut_to_sample(change_interval &interval, double first, double last)
{
    if (std::isnan(interval.lower) || std::isnan(interval.upper))
        return;
    if (interval.lower < first) {
        interval.lower = first;
        interval.lower_cut = true;
    }
    if (interval.upper > last) {
        interval.upper = last;
        interval.upper_cut = true;
    }
}
