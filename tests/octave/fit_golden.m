function B = fit_golden(c)
%FIT_GOLDEN  Fits golden fixture c with the ploven module on the path.

% SPDX-License-Identifier: BSD-3-Clause
B = ploven(c.x, c.Y, c.lambda, c.weights, c.tol, c.max_sweeps);
end
