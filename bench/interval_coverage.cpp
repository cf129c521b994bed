// SPDX-License-Identifier: BSD-3-Clause
// How often the change-date intervals of the break fit hold the true date:
// seeded Monte Carlo designs with one change, fitted with m fixed at 1 (the
// interval is a statement about the date given the change), at the 95 % and
// 90 % levels. The designs vary the jump, the noise, the error variance and
// the regressor moments on either side of the change. A second table puts
// AR(1) errors (rho = 0.5) under designs with one change and compares the
// ols intervals with the hac ones (quadratic spectral kernel, Andrews'
// bandwidth, prewhitened): the ols law assumes uncorrelated errors.
//
//   interval_coverage [replications]    (default 500)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "breakfit/fit_breaks.h"
#include "problems.h"

namespace {

struct design {
    const char *name;
    int M, N, change;           // change: 0-based first row of segment 2
    double jump;                // every coefficient moves by this much
    double sigma1, sigma2;      // error standard deviation before / after
    double spread1, spread2;    // regressor standard deviation before / after
    bool screened;              // candidates from the path, not every row
    double rho = 0.0;           // AR(1) coefficient of the errors
};

void simulate(const design &d, test_rng &rng, std::vector<double> &x,
              std::vector<double> &Y)
{
    const std::size_t M = static_cast<std::size_t>(d.M);
    x.assign(M, 0.0);
    Y.assign(M * static_cast<std::size_t>(d.N), 1.0);
    // Innovations of unit variance; the AR(1) error starts in its
    // stationary law, so that its variance is 1 / (1 - rho^2) throughout.
    // (Independent errors draw nothing more, so their designs' series are
    // those of before.)
    const bool correlated = d.rho != 0.0;
    double u = correlated ? rng.normal() / std::sqrt(1.0 - d.rho * d.rho) : 0.0;
    for (std::size_t m = 0; m < M; ++m) {
        const bool after = static_cast<int>(m) >= d.change;
        double mean = 0.0;
        for (int k = 0; k < d.N; ++k) {
            if (k > 0)
                Y[m + M * k] = (after ? d.spread2 : d.spread1) * rng.normal();
            mean += Y[m + M * k] * (1.0 + (after ? d.jump : 0.0));
        }
        if (correlated && m > 0)
            u = d.rho * u + rng.normal();
        x[m] = mean + (after ? d.sigma2 : d.sigma1) * (correlated ? u : rng.normal());
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const int replications = argc > 1 ? std::atoi(argv[1]) : 500;
    const design designs[] = {
        {"mean shift, jump 1 sd", 200, 1, 100, 1.0, 1.0, 1.0, 1.0, 1.0, false},
        {"mean shift, jump 0.5 sd", 400, 1, 150, 0.5, 1.0, 1.0, 1.0, 1.0, false},
        {"mean shift, jump 1, sd 1 -> 2", 300, 1, 120, 1.0, 1.0, 2.0, 1.0, 1.0, false},
        {"N = 2, jump 0.5, regressor sd 1 -> 2", 300, 2, 150, 0.5, 1.0, 1.0, 1.0, 2.0, false},
        {"N = 3, jump 0.4, sd 1.5 -> 1", 400, 3, 250, 0.4, 1.5, 1.0, 1.0, 1.0, false},
        {"mean shift, jump 1 sd, path candidates", 200, 1, 100, 1.0, 1.0, 1.0, 1.0, 1.0, true},
        {"large M: mean shift, jump 0.5, sd 1 -> 2", 2000, 1, 800, 0.5, 1.0, 2.0, 1.0, 1.0, true},
        {"large M: N = 2, jump 0.3, regressor sd 1 -> 2", 3000, 2, 1000, 0.3, 1.0, 1.0, 1.0, 2.0, true},
        {"large M: mean shift, jump 0.5", 2000, 1, 1200, 0.5, 1.0, 1.0, 1.0, 1.0, true},
    };
    std::printf("%-40s %5s %5s %8s %8s %10s %10s\n", "design (one change)", "M", "N",
                "cover95", "cover90", "width95", "|error|");
    for (const design &d : designs) {
        test_rng rng(20261222);
        int hit95 = 0, hit90 = 0, valid = 0;
        double width = 0.0, error = 0.0;
        std::vector<double> x, Y;
        for (int r = 0; r < replications; ++r) {
            simulate(d, rng, x, Y);
            for (double level : {0.95, 0.90}) {
                break_fit_options o;
                o.max_breaks = 1;
                o.criterion = break_criterion::none;
                o.candidates = d.screened ? candidate_mode::path : candidate_mode::all;
                o.level = level;
                const break_fit f = fit_breaks(x.data(), Y.data(), d.M, d.N, o);
                if (f.status != break_fit_status::ok || f.intervals.size() != 1)
                    continue;
                const change_interval &ci = f.intervals[0];
                const bool inside = ci.lower <= d.change && d.change <= ci.upper;
                if (level == 0.95) {
                    ++valid;
                    hit95 += inside ? 1 : 0;
                    width += ci.upper - ci.lower;
                    error += std::fabs(f.search.changes[1][0] - d.change);
                } else {
                    hit90 += inside ? 1 : 0;
                }
            }
        }
        std::printf("%-40s %5d %5d %8.3f %8.3f %10.1f %10.2f\n", d.name, d.M, d.N,
                    static_cast<double>(hit95) / valid, static_cast<double>(hit90) / valid,
                    width / valid, error / valid);
    }
    const design correlated[] = {
        {"AR(1) 0.5: mean shift, jump 1 sd", 200, 1, 100, 1.0, 1.0, 1.0, 1.0, 1.0, false, 0.5},
        {"AR(1) 0.5: mean shift, jump 0.5 sd", 400, 1, 150, 0.5, 1.0, 1.0, 1.0, 1.0, false, 0.5},
        {"AR(1) 0.5: N = 2, jump 0.5", 300, 2, 150, 0.5, 1.0, 1.0, 1.0, 1.0, false, 0.5},
    };
    std::printf("\n%-40s %5s %5s %8s %8s %10s %10s\n", "AR(1) errors (one change)", "M", "N",
                "ols95", "hac95", "ols width", "hac width");
    for (const design &d : correlated) {
        test_rng rng(20261224);
        int hit[2] = {0, 0}, valid[2] = {0, 0};
        double width[2] = {0.0, 0.0};
        std::vector<double> x, Y;
        for (int r = 0; r < replications; ++r) {
            simulate(d, rng, x, Y);
            for (int k = 0; k < 2; ++k) {
                break_fit_options o;
                o.max_breaks = 1;
                o.criterion = break_criterion::none;
                o.candidates = candidate_mode::all;
                o.covariance.kind = k == 0 ? covariance_kind::ols : covariance_kind::hac;
                const break_fit f = fit_breaks(x.data(), Y.data(), d.M, d.N, o);
                if (f.status != break_fit_status::ok || f.intervals.size() != 1 ||
                    std::isnan(f.intervals[0].lower))
                    continue;
                const change_interval &ci = f.intervals[0];
                ++valid[k];
                hit[k] += ci.lower <= d.change && d.change <= ci.upper ? 1 : 0;
                width[k] += ci.upper - ci.lower;
            }
        }
        std::printf("%-40s %5d %5d %8.3f %8.3f %10.1f %10.1f\n", d.name, d.M, d.N,
                    static_cast<double>(hit[0]) / valid[0], static_cast<double>(hit[1]) / valid[1],
                    width[0] / valid[0], width[1] / valid[1]);
    }
    std::printf("(%d replications per design; the intervals are widened outward to whole "
                "observations)\n", replications);
    return 0;
}
