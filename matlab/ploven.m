%PLOVEN  Structural breaks in a linear regression (MEX function).
%   B = PLOVEN(x, Y, lambda, weights, tol, max_sweeps)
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
%                 dimensions give M and N.
%     lambda      penalty level, a scalar. Larger values give fewer change
%                 points; Inf gives none (the least-squares fit in row 1).
%     weights     vector of at least M-1 elements: weights(j) scales the
%                 penalty of a change at observation j+1. An infinite
%                 weight (with lambda > 0) forbids a change there. A common
%                 choice is sqrt(M ./ (j .* (M - j))) for j = (1:M-1)'.
%     tol         tolerance, a scalar: sweeps stop once the norm of the
%                 change of B over one sweep is at most tol; it is also the
%                 relative precision of each line search. tol >= 1e10 or
%                 NaN runs no sweep and returns zeros.
%     max_sweeps  largest number of sweeps, a scalar; 0 returns zeros.
%   Only the first element of lambda, tol and max_sweeps is read.
%
%   Output:
%     B           M x N. B(1,:) is the starting coefficient vector; B(r,:),
%                 r >= 2, is the jump of the coefficients at observation r.
%                 A non-zero row r means a change point: observations r and
%                 onward have other coefficients than observation r-1.
%                 cumsum(B) is the coefficient path: its row m holds the
%                 coefficients in force at observation m, so the fitted
%                 values are sum(Y .* cumsum(B), 2).
%
%   Errors (identifier: cause):
%     ploven:nargin          not exactly 6 inputs
%     ploven:nargout         more than 1 output requested
%     ploven:notDouble       an input that is not a real, full double array
%     ploven:shortInput      x shorter than M, weights shorter than M-1, or
%                            an empty lambda, tol or max_sweeps
%     ploven:nonFinite       NaN or Inf in x(1:M) or Y, NaN in
%                            weights(1:M-1) or lambda
%     ploven:tooLarge        a dimension of Y of 2^31 or more
%     ploven:singularMatrix  a singular block matrix, e.g. from a column of
%                            Y that is all zero, or from lambda = 0
%     ploven:lineSearch      a line search that does not converge in 100
%                            iterations, e.g. with a negative tol
%     ploven:outOfMemory     the workspace (about 2*M*N^2 doubles) cannot
%                            be allocated
%   The last three also write a three-line report to standard error; the
%   session goes on and nothing of the failed call is kept.
%
%   Example:
%     M = 100; t = (1:M)';
%     Y = [ones(M, 1), sin(t)];           % intercept and one regressor
%     x = Y * [1; 2];                     % coefficients [1 2] ...
%     x(61:M) = Y(61:M, :) * [3; 1];      % ... and [3 1] from observation 61
%     j = (1:M-1)';
%     B = ploven(x, Y, 1, sqrt(M ./ (j .* (M - j))), 1e-10, 1000);
%     changes = find(any(B(2:end, :) ~= 0, 2)) + 1   % 61
%     P = cumsum(B);                      % coefficient path, M x 2
%     P([1 M], :)                         % close to [1 2; 3 1]
%
%   See also BUILD_PLOVEN, PLOVEN_DEMO, CUMSUM.

% SPDX-License-Identifier: BSD-3-Clause

% This file holds only the help text: the function itself is the compiled
% module (ploven.mex on Octave, ploven.mexw64 on MATLAB), which takes
% precedence over this file on the path. Build it with build_ploven.
