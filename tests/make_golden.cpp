// SPDX-License-Identifier: BSD-3-Clause
// Writes the golden fixtures into the folder given as the only argument.
// Each converged fit is first checked against the optimality conditions of
// its objective; nothing is written unless every fixture passes.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "problems.h"

namespace {

// Each row of the table is turned into a problem by make_problem, solved by fit and measured by
// check_kkt, and the problem and its solution are kept in memory until the loop ends. A second
// pass then writes the files. The stopping limits must be set on the problem before the fit,
// because that same problem is stored next to the solution it produced.
struct fixture_case {
    const char *name;
    int M, N;
    std::vector<int> breaks;
    double noise, lambda;
    std::uint64_t seed;
    double max_sweeps; // small: a fixed trajectory, not converged
};

// Breaks are 0-based rows in ascending order: {13, 27} with M = 40 gives segments of 13, 14 and 13
// rows.
const fixture_case cases[] = {
    {"n1_mean_shifts", 40, 1, {13, 27}, 0.5, 6.0, 11, 100000},
    {"n2_two_breaks", 60, 2, {20, 41}, 0.5, 12.0, 12, 100000},
    {"n3_three_breaks", 80, 3, {18, 45, 61}, 0.4, 15.0, 13, 100000},
    {"n4_two_breaks", 60, 4, {25, 40}, 0.5, 15.0, 14, 100000},
    {"n2_three_sweeps", 50, 2, {25}, 0.5, 4.0, 15, 3},
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_golden <folder>\n");
        return 2;
    }
    std::vector<std::pair<std::string, std::pair<problem, std::vector<double>>>> out;
    bool ok = true;
    for (const fixture_case &fc : cases) {
        problem p = make_problem(fc.M, fc.N, fc.breaks, fc.noise, fc.lambda, fc.seed);
        p.max_sweeps = fc.max_sweeps;
        p.tol = 1e-8;
        long long sweeps = 0, searches = 0;
        std::vector<double> B = fit(p, &sweeps, &searches);
        kkt_report k = check_kkt(p, B);
        // A fit that uses its whole sweep allowance counts as not converged; its optimality
        // figures are printed but not judged.
        const bool converged = sweeps < p.max_sweeps;
        // The conditions compare gradient norms with multiples of lambda, so the tolerance scales
        // with it: lambda = 6 allows 6e-6.
        const double limit = 1e-6 * p.lambda;
        const bool pass = !converged ||
            (k.row0 < limit && k.zero_excess < limit && k.nonzero_error < limit);
        std::printf("%-18s M=%3d N=%d sweeps=%lld line_searches=%lld zero=%d nonzero=%d "
                    "row0=%.2e excess=%.2e err=%.2e %s\n",
                    fc.name, p.M, p.N, sweeps, searches, k.zero_rows, k.nonzero_rows,
                    k.row0, k.zero_excess, k.nonzero_error,
                    pass ? (converged ? "optimal" : "fixed sweeps") : "NOT OPTIMAL");
        // A fixture must also have run a line search and contain a zeroed row, so that both
        // outcomes of a row update are covered. The loop goes on after a failure, so every case is
        // still reported.
        if (!pass || searches == 0 || k.zero_rows == 0)
            ok = false;
        out.push_back({fc.name, {p, B}});
    }
    if (!ok) {
        std::fprintf(stderr, "fixtures not written\n");
        return 1;
    }
    for (auto &f : out)
        write_fixture(std::string(argv[1]) + "/" + f.first + ".bin", f.second.first,
                      f.second.second);
    return 0;
}
