%PLOVENPATH  Exact, certified change-point fits and their penalty path (MEX function).
%   B = PLOVENPATH(y, X)
%   B = PLOVENPATH(y, X, Name, Value, ...)
%   [B, info] = PLOVENPATH(...)
%
%   Fits y(m) ~ X(m,:) * beta_m', m = 1..M, with coefficients that are
%   piecewise constant in m, beta_m = B(1,:) + ... + B(m,:), by minimising
%
%     1/2 * sum over m of (y(m) - X(m,:) * beta_m')^2
%       + lambda * sum over j = 1..M-1 of weights(j) * norm(B(j+1,:))
%
%   exactly: a working-set Newton method on the segment levels, whose every
%   result is certified by the optimality conditions and an upper bound on
%   its distance to the optimum (the duality gap). It is the objective of
%   PLOVEN (with y and X in place of x and Y) solved to the optimum rather
%   than by sweeps; it takes time and memory close to proportional to M*N.
%
%   Without 'Lambda' it fits a path: 50 values of lambda, equally spaced in
%   log from lambda_max (the smallest lambda with no change at a penalised
%   position: a free position, of weight 0, has its change at every lambda)
%   down to lambda_max/1000, each fit started from the one before. When no
%   change can lower the objective (lambda_max is 0: every weight 0 or Inf,
%   or a model that fits y exactly, as with N >= M) the path is the one fit
%   at lambda = 0.
%
%   Inputs:
%     y       response, a real vector of M finite values.
%     X       M x N real regressors, finite (include a column of ones for an
%             intercept).
%   Name-value options (names in any case):
%     'Lambda'   penalty levels, a scalar or a vector of values >= 0, fitted
%                in the order given. Default: the path above.
%     'Weights'  exactly M-1 values >= 0: weights(j) scales the penalty of
%                a change at observation j+1; Inf forbids a change there, 0
%                leaves it free. Default sqrt(M ./ (j .* (M - j))),
%                j = (1:M-1)'.
%     'Tol'      target of the certified relative gap bound, a positive
%                scalar. Default 1e-10.
%     'Display'  'off' (default) or 'iter': one line per lambda with its
%                changes, certified relative gap, KKT violation and time.
%     'Output'   'full' (default) or 'rows', the form of B (below).
%
%   Outputs:
%     B       with 'Output' 'full': for one lambda M x N, as PLOVEN's B
%             (B(1,:) the start, a non-zero B(r,:) a change at observation
%             r); for L lambdas M x N x L, B(:,:,l) the fit at lambda l.
%             With 'Output' 'rows', only the non-zero rows, which is far
%             smaller for long series: a struct with the fields
%               lambda  L x 1 lambdas
%               start   L x N, start(l,:) = B(1,:,l)
%               fit     K x 1, the lambda index l of each change
%               row     K x 1, its row r of B (2 .. M)
%               jump    K x N, its B(r,:,l)
%             (rows of one fit ascending). B(:,:,l) is then
%               Bl = zeros(M, N); Bl(1,:) = R.start(l,:);
%               Bl(R.row(R.fit == l), :) = R.jump(R.fit == l, :);
%     info    a struct; fields with one value per lambda are L x 1:
%               lambda        the lambdas fitted
%               changes       number of changes (non-zero rows of B beyond 1)
%               objective     the objective at B
%               gap           upper bound on objective - optimum
%               relative_gap  gap / objective
%               kkt           largest violation of the optimality
%                             conditions, relative to max(lambda * largest
%                             finite weight, lambda_max-scale correlation)
%               certified     1 where relative_gap <= Tol (or the fit is
%                             exact to rounding), 0 otherwise
%               newton_steps, scans   work done per lambda
%               step_seconds  time per lambda
%               lambda_max    the smallest lambda with no change at a
%                             penalised position (0: see above)
%               seconds       time of the whole call
%   A fit that cannot certify Tol is still returned (the best B found) with
%   the warning ploven:notCertified.
%
%   Errors: ploven:nargin, ploven:nargout, ploven:notDouble (y or X not
%   real, full double), ploven:sizeMismatch (y not of M elements, X with a
%   third dimension, Weights of more than M-1 elements), ploven:shortInput
%   (fewer than M-1 Weights, an X with fewer than M*N elements),
%   ploven:tooLarge (a dimension of X of 2^31 or more, or more lambdas than
%   a full B can hold: use 'Output', 'rows'), ploven:nonFinite (NaN or Inf
%   in y, X or Lambda, NaN in Weights), ploven:badValue (negative Lambda or
%   Weights, Tol not positive), ploven:badOption (unknown name or value),
%   ploven:interrupted (Ctrl-C: nothing is returned, the session goes on),
%   ploven:outOfMemory, ploven:nonFiniteResult (a fit whose objective,
%   gap or KKT violation is not finite: y or X of values whose squares
%   overflow, near 1e154 and beyond; rescale them), ploven:singularMatrix
%   (a Hessian that no ridge factors, for the same reason; the message
%   names the observation where its segment starts).
%
%   Example:
%     M = 300; X = [ones(M,1), randn(M,1)];
%     beta = repmat([1 2], M, 1); beta(151:end,1) = 3;
%     y = sum(X .* beta, 2) + 0.3 * randn(M,1);
%     [B, info] = plovenpath(y, X, 'Display', 'iter');
%     semilogx(info.lambda, info.changes)         % changes along the path
%     b = plovenpath(y, X, 'Lambda', info.lambda_max / 20);
%     find(any(b(2:end,:), 2)) + 1                % rows where it changes
%
%   See also PLOVENFIT, PLOVEN.

% SPDX-License-Identifier: BSD-3-Clause
