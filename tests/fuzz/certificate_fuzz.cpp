// SPDX-License-Identifier: BSD-3-Clause
// The certificate under the fuzz target: certify on any B, among them B
// that fit a noise-free response x = Y b exactly, B that fit it not at all,
// optimal fits and perturbed ones. What must hold whatever the input:
//   - at lambda >= 0 with a finite objective the gap is a number >= 0;
//   - the gap bounds the distance to the optimum: J(B) - gap <= J(B_ref) +
//     the rounding of both objectives, B_ref the best solution other
//     solvers reach;
//   - certify with a prepared basis gives the same bits as without.
#include <cmath>
#include <cstring>
#include <vector>

#include "certificate/certify.h"
#include "fuzz_input.h"
#include "working_set/working_set.h"

using namespace fuzz;

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

double decode_lambda(FuzzedDataProvider &in, const regression &p)
{
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return -std::fabs(value(in));  // no bound exists: NaN gap
    case 1: return nonnegative_penalty(in);
    default: {
        double top = 0.0;
        if (lambda_max(p.x.data(), p.Y.data(), p.M, p.N, p.weights.data(), &top) &&
            std::isfinite(top) && top > 0.0)
            return std::ldexp(top, -in.ConsumeIntegralInRange<int>(-1, 12));
        return nonnegative_penalty(in);
    }
    }
}

}  // namespace

void fuzz_certify(FuzzedDataProvider &in)
{
    const bool noise_free = in.ConsumeBool();
    std::vector<double> b;
    const regression p = decode_regression(in, 40, noise_free, &b);
    if (p.M <= 0 || p.N <= 0)
        return;
    const double lambda = decode_lambda(in, p);
    const std::size_t M = static_cast<std::size_t>(p.M), N = static_cast<std::size_t>(p.N);

    // The fit with no change that reproduces a noise-free x exactly.
    std::vector<double> exact(M * N, 0.0);
    for (std::size_t k = 0; k < N && noise_free; ++k)
        exact[M * k] = b[k];
    std::vector<double> B(M * N, 0.0);
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:  // any B, mostly sparse
        for (double &v : B)
            v = in.ConsumeIntegralInRange<int>(0, 2) == 0 ? value(in) : 0.0;
        break;
    case 1:  // the exact fit, or one that misses x by a few jumps
        B = exact;
        for (std::size_t i = 0; i < M * N; ++i)
            if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
                B[i] += moderate_value(in);
        break;
    case 2:  // no fit at all
        break;
    default: {  // the solver's fit, perhaps moved off the optimum
        fit_options o;
        o.max_newton = 1000;
        o.max_scans = 100;
        stop_after limit{64 * (o.max_newton + 2 * o.max_scans + 16)};
        o.stop = limit.query();
        exact_fit(p.x.data(), p.Y.data(), p.M, p.N, lambda < 0.0 ? 0.0 : lambda,
                  p.weights.data(), nullptr, o, B.data());
        if (limit.fired)
            finding("exact_fit did not end within its budget of Newton steps and scans");
        if (in.ConsumeBool())
            for (double &v : B)
                if (v != 0.0 || in.ConsumeIntegralInRange<int>(0, 7) == 0)
                    v += std::ldexp(moderate_value(in), -in.ConsumeIntegralInRange<int>(0, 30));
        break;
    }
    }

    certificate plain, prepared;
    if (!certify(p.x.data(), p.Y.data(), p.M, p.N, lambda, p.weights.data(), B.data(), -1.0,
                 &plain))
        return;
    certificate_basis basis;
    if (prepare_certificate(p.x.data(), p.Y.data(), p.M, p.N, &basis) &&
        certify(p.x.data(), p.Y.data(), p.M, p.N, lambda, p.weights.data(), B.data(), basis,
                &prepared)) {
        if (!same_bits(plain.gap, prepared.gap) || !same_bits(plain.objective, prepared.objective) ||
            !same_bits(plain.kkt, prepared.kkt))
            finding("certify with a prepared basis differs from certify without");
    }
    if (!(lambda >= 0.0) || !std::isfinite(plain.objective))
        return;
    if (!(plain.gap >= 0.0))
        finding("certify: a finite objective at lambda >= 0 has a gap that is not >= 0");
    if (!std::isfinite(plain.gap))
        return;
    if (!bound_promised(p, lambda))
        return;
    const evaluated fit = evaluate(p, lambda, B.data());
    std::vector<const double *> candidates{B.data()};
    if (noise_free)
        candidates.push_back(exact.data());
    const evaluated ref = reference_objective(p, lambda, candidates);
    if (!fit.finite || !ref.finite)
        return;
    const double admitted = admitted_by_certificate(p, lambda, B.data(), ref.B);
    if (!(fit.objective - plain.gap <= ref.objective + fit.rounding + ref.rounding + admitted)) {
        std::printf("J(B) %.17g, gap %.17g, J(B_ref) %.17g, rounding %.3g + %.3g\n",
                    fit.objective, plain.gap, ref.objective, fit.rounding, ref.rounding);
        print(p, lambda);
        finding("certify: the gap is not an upper bound on J(B) - J*");
    }
}
