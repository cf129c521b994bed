// SPDX-License-Identifier: BSD-3-Clause
// The smooth scalar function minimised for one penalised block:
// phi(a) = a * (1 - 1/2 * g' (a*H + (F^2/2) I)^-1 g), and 1e6 for a < 0.
#ifndef PLOVEN_SOLVER_BLOCK_OBJECTIVE_H
#define PLOVEN_SOLVER_BLOCK_OBJECTIVE_H

double block_objective(double a, const double *H, int N, double F,
                       const double *g);

#endif
