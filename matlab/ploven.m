%PLOVEN  Structural breaks in a linear regression (MEX function).
%   B = PLOVEN(x, Y, lambda, weights, tol, max_sweeps)
%   [B, info] = PLOVEN(x, Y, lambda, weights, tol, max_sweeps)
%
%   Fits x(m) ~ Y(m,:) * beta_m', m = 1..M, with a coefficient row beta_m
%   that is piecewise constant in m: beta_m = B(1,:) + B(2,:) + ... + B(m,:).
%   B minimises
%
%     1/2 * sum over m of (x(m) - Y(m,:) * beta_m')^2
%       + lambda * sum over j = 1..M-1 of weights(j) * norm(B(j+1,:))
%
%   by exact block coordinate descent. The penalty makes most rows of B
%   exactly zero; the non-zero ones are the change points.
%
%   Inputs (each a real, full double array):
%     x           response: a vector of at least M elements; x(1:M) is used.
%     Y           M x N regressors, one row per observation (include a
%                 column of ones for an intercept). Its first two
%                 dimensions give M and N; it must hold M*N elements.
%     lambda      penalty level, a scalar. Larger values give fewer change
%                 points. The penalty is on norm(B(j+1,:)), so it depends on
%                 the units of the columns of Y: rescaling a column rescales
%                 its coefficients and changes which changes lambda admits.
%                 lambda = Inf gives no change (the least-squares fit in row
%                 1) only where every weight is positive: a zero weight times
%                 Inf is NaN, which ends in ploven:singularMatrix.
%     weights     vector of at least M-1 elements: weights(j) scales the
%                 penalty of a change at observation j+1. An infinite
%                 weight (with lambda > 0) forbids a change there. A common
%                 choice is sqrt(M ./ (j .* (M - j))) for j = (1:M-1)'.
%     tol         tolerance, a scalar: sweeps stop once the norm of the
%                 change of B over one sweep is at most tol; it is also the
%                 relative precision of each line search. The change is
%                 absolute, in the units of B, so what a given tol means
%                 depends on the scale of x and Y; on large-valued data the
%                 change can level off above a small tol, and then only
%                 max_sweeps ends the fit. tol >= 1e10 or NaN runs no sweep
%                 and returns zeros; a negative tol is never met.
%     max_sweeps  largest number of sweeps, a scalar (Inf: no limit); 0
%                 returns zeros.
%   Only the first element of lambda, tol and max_sweeps is read.
%
%   Outputs:
%     B           M x N. B(1,:) is the starting coefficient vector; B(r,:),
%                 r >= 2, is the jump of the coefficients at observation r.
%                 A non-zero row r means a change point: observations r and
%                 onward have other coefficients than observation r-1.
%                 cumsum(B) is the coefficient path: its row m holds the
%                 coefficients in force at observation m, so the fitted
%                 values are sum(Y .* cumsum(B), 2).
%     info        how the fit went, a struct with the fields
%                   sweeps         number of sweeps run
%                   converged      true when the change fell to tol or below;
%                                  false when max_sweeps ended the fit
%                   change         the change of B over the last sweep
%                   line_searches  penalised rows that needed a line search
%                   kkt            the largest violation of the optimality
%                                  conditions by B, relative to
%                                  max(lambda * largest finite weight,
%                                  largest correlation of a fit with no
%                                  change); near 0 at the optimum
%                   seconds        time the fit took
%                 B is the same to the last bit with or without info.
%   A fit that max_sweeps ends before it converges raises no error and
%   prints nothing: info.converged (and info.kkt) is the way to know.
%
%   Ctrl-C stops a running fit within about one sweep with the error
%   ploven:interrupted; nothing is returned and the session goes on.
%
%   Errors (identifier: cause):
%     ploven:nargin          not exactly 6 inputs
%     ploven:nargout         more than 2 outputs requested
%     ploven:notDouble       an input that is not a real, full double array
%     ploven:shortInput      x shorter than M, weights shorter than M-1, Y
%                            with fewer than M*N elements (e.g.
%                            zeros(6, 2, 0)), or an empty lambda, tol or
%                            max_sweeps
%     ploven:nonFinite       NaN or Inf in x(1:M) or Y, NaN in
%                            weights(1:M-1) or lambda
%     ploven:tooLarge        a dimension of Y of 2^31 or more
%     ploven:interrupted     Ctrl-C during the fit
%     ploven:nonFiniteResult a B with NaN or Inf from finite inputs: the
%                            products overflowed or underflowed (values near
%                            1e160 or 1e-155, or a nearly singular Y).
%                            Rescale x and the columns of Y to values near
%                            1 (and lambda with x) and fit again
%     ploven:singularMatrix  a singular block matrix, e.g. from a column of
%                            Y that is all zero, or from lambda = 0
%     ploven:lineSearch      a line search that does not converge in 100
%                            iterations, e.g. with a negative tol
%     ploven:outOfMemory     the workspace (about 2*M*N^2 doubles) cannot
%                            be allocated
%   The last three first write a three-line report to standard error; then
%   the error is raised as any other, the session goes on and nothing of
%   the failed call is kept.
%
%   Example:
%     M = 100; t = (1:M)';
%     Y = [ones(M, 1), sin(t)];           % intercept and one regressor
%     x = Y * [1; 2];                     % coefficients [1 2] ...
%     x(61:M) = Y(61:M, :) * [3; 1];      % ... and [3 1] from observation 61
%     j = (1:M-1)';
%     [B, info] = ploven(x, Y, 1, sqrt(M ./ (j .* (M - j))), 1e-10, 1000);
%     info.converged                      % true: tol was reached
%     changes = find(any(B(2:end, :) ~= 0, 2)) + 1   % 61
%     P = cumsum(B);                      % coefficient path, M x 2
%     P([1 M], :)                         % close to [1 2; 3 1]
%
%   See also PLOVENFIT, PLOVENPATH, BUILD_PLOVEN, PLOVEN_DEMO, CUMSUM.

% SPDX-License-Identifier: BSD-3-Clause

% This file holds only the help text: the function itself is the compiled
% module (ploven.mex on Octave, ploven.mexw64 on MATLAB), which takes
% precedence over this file on the path. Build it with build_ploven.
