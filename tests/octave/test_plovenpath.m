% plovenpath through the host: certified fits that meet the optimality
% conditions computed here from scratch, the path's rows against its full
% B, agreement with ploven run long, the default grid from lambda_max, the
% warning of a fit that cannot be certified, and every bad call.

% SPDX-License-Identifier: BSD-3-Clause
1;

function expect(ok, varargin)
  if ~ok
    error('test:plovenpath', varargin{:});
  end
end

% Largest violation of the optimality conditions of B, relative to F's
% scale, computed directly from the residuals.
function v = kkt_violation(y, X, B, lambda, w)
  r = y - sum(X .* cumsum(B, 1), 2);
  c = flipud(cumsum(flipud(X .* r), 1));
  F = lambda * w(:);
  v = norm(c(1, :));
  for j = 2:rows(B)
    if any(B(j, :))
      v = max(v, norm(c(j, :) - F(j - 1) * B(j, :) / norm(B(j, :))));
    elseif isfinite(F(j - 1))
      v = max(v, norm(c(j, :)) - F(j - 1));
    end
  end
  v = v / max(F(isfinite(F)));
end

function [y, X] = problem(M, N, seed)
  randn('state', seed);
  X = [ones(M, 1), randn(M, N - 1)];
  beta = repmat(randn(1, N), M, 1);
  for b = round([0.3, 0.6, 0.8] * M)
    beta(b:end, :) += 2 * randn(1, N);
  end
  y = sum(X .* beta, 2) + 0.5 * randn(M, 1);
end

% ---------------------------------------------------------------- the path
M = 400;
[y, X] = problem(M, 3, 1);
[B, info] = plovenpath(y, X);
L = numel(info.lambda);
expect(isequal(size(B), [M, 3, 50]) && L == 50, 'default path: size %s', mat2str(size(B)));
expect(all(info.certified == 1) && all(info.relative_gap <= 1e-10), ...
       'default path: largest relative gap %g', max(info.relative_gap));
expect(info.lambda(1) == info.lambda_max && abs(info.lambda(end) / info.lambda_max - 1e-3) < 1e-12, ...
       'default grid does not run from lambda_max to lambda_max/1000');
expect(all(diff(log(info.lambda)) < 0) && max(abs(diff(diff(log(info.lambda))))) < 1e-12, ...
       'default grid is not log-spaced downward');
expect(info.changes(1) == 0 && info.changes(end) > 3, 'changes along the path: %s', ...
       mat2str(info.changes'));
w = sqrt(M ./ ((1:M-1)' .* (M - (1:M-1)')));
for l = [1, 10, 25, 50]
  Bl = B(:, :, l);
  expect(nnz(any(Bl(2:end, :), 2)) == info.changes(l), 'changes of fit %d', l);
  v = kkt_violation(y, X, Bl, info.lambda(l), w);
  expect(v < 1e-8, 'fit %d: KKT violation %g', l, v);
end

% The rows hold the same fits, to the last bit.
R = plovenpath(y, X, 'Output', 'rows');
expect(isequal(R.lambda, info.lambda), 'rows: lambdas differ');
for l = 1:L
  Bl = zeros(M, 3);
  Bl(1, :) = R.start(l, :);
  Bl(R.row(R.fit == l), :) = R.jump(R.fit == l, :);
  expect(isequal(Bl, B(:, :, l)), 'rows: fit %d differs from the full B', l);
end

% One lambda: an M x N B, the same fit as ploven run to its optimum.
[y, X] = problem(60, 2, 2);
w = sqrt(60 ./ ((1:59)' .* (60 - (1:59)')));
lambda = 5;
[b, one] = plovenpath(y, X, 'Lambda', lambda, 'Weights', w);
expect(isequal(size(b), [60, 2]) && one.certified == 1, 'one lambda: size or certificate');
bs = ploven(y, X, lambda, w, 1e-10, 20000);
J = @(B) 0.5 * sum((y - sum(X .* cumsum(B, 1), 2)) .^ 2) + lambda * sum(w .* sqrt(sum(B(2:end, :) .^ 2, 2)));
expect(abs(J(b) - J(bs)) <= 1e-9 * J(bs) && J(b) <= J(bs) * (1 + 1e-14), ...
       'objective %.17g against ploven''s %.17g', J(b), J(bs));
expect(isequal(find(any(b(2:end, :), 2)), find(any(bs(2:end, :), 2))), ...
       'change rows differ from ploven''s');
expect(abs(one.objective - J(b)) <= 1e-12 * J(b), 'info.objective %g, J(B) %g', one.objective, J(b));

% Infinite weights forbid, a zero weight frees; the fit with a zero weight
% is optimal and certified (its c_j vanishes up to rounding).
w2 = w; w2(1:2:end) = Inf;
b = plovenpath(y, X, 'Lambda', 1, 'Weights', w2);
expect(~any(any(b(1 + find(isinf(w2)), :))), 'a change where the weight is Inf');
w3 = w; w3(30) = 0;
lastwarn('');
[b, i3] = plovenpath(y, X, 'Lambda', 50, 'Weights', w3);
[~, id] = lastwarn();
expect(isempty(id) && i3.certified == 1, 'zero weight: warned %s', id);
expect(any(b(31, :)) && kkt_violation(y, X, b, 50, w3) < 1e-8, 'zero weight: fit not optimal');

% Names in any case; Display prints a line per lambda.
out = evalc('plovenpath(y, X, ''lambda'', [20 10], ''DISPLAY'', ''iter'');');
expect(numel(strfind(out, 'plovenpath')) == 2, 'Display iter printed:\n%s', out);

% ---------------------------------------------------------------- errors
x = y; Y = X;
xs = x; xs(3) = NaN;
% Finite data whose squares overflow: a column of 1e150 (the ridge loop once
% ran for ever there), a response of 1e155 (once certified with gap Inf).
randn('state', 6); Mo = 30;
Xo = [1e150 * ones(Mo, 1), randn(Mo, 2)]; yo = [zeros(15, 1); ones(15, 1)] + randn(Mo, 1);
cases = {
  'ploven:nargin', 'expected y, X and name-value pairs, got 1 input', {x}
  'ploven:nargin', 'expected y, X and name-value pairs, got 3 inputs', {x, Y, 'Lambda'}
  'ploven:notDouble', 'X must be a real, full double array (got one that is complex)', {x, complex(Y)}
  'ploven:notDouble', 'y must be a real, full double array (got one that is not of class double)', {single(x), Y}
  'ploven:sizeMismatch', 'y must have one element per row of X (M = 60), got 59', {x(1:59), Y}
  'ploven:nonFinite', 'y must be finite (y(3) is NaN)', {xs, Y}
  'ploven:badOption', 'unknown option ''Foo'' (expected Lambda, Weights, Tol, Display or Output)', {x, Y, 'Foo', 1}
  'ploven:badOption', 'option name 1 must be a character row (one of Lambda, Weights, Tol, Display or Output)', {x, Y, 3, 1}
  'ploven:badOption', 'Display must be ''off'' or ''iter''', {x, Y, 'Display', 'on'}
  'ploven:badOption', 'Output must be ''full'' or ''rows''', {x, Y, 'Output', 3}
  'ploven:badValue', 'Lambda must be >= 0 (Lambda(2) is -1)', {x, Y, 'Lambda', [1 -1]}
  'ploven:nonFinite', 'Lambda must be finite (Lambda(1) is Inf)', {x, Y, 'Lambda', Inf}
  'ploven:shortInput', 'Lambda must have at least 1 element (got 0)', {x, Y, 'Lambda', []}
  'ploven:shortInput', 'Weights must have at least M-1 = 59 elements (got 3)', {x, Y, 'Weights', [1 2 3]}
  'ploven:badValue', 'Weights must be >= 0 (Weights(2) is -2)', {x, Y, 'Weights', [1; -2; ones(57, 1)]}
  'ploven:nonFinite', 'Weights must not be NaN (Weights(1) is NaN)', {x, Y, 'Weights', [NaN; ones(58, 1)]}
  'ploven:badValue', 'Tol must be a positive finite scalar', {x, Y, 'Tol', 0}
  % Once read silently: page 1 of a 3-D X, the first M-1 of longer Weights.
  'ploven:sizeMismatch', 'X must be an M x N matrix (got 240 elements for 60 x 2)', {x, cat(3, Y, Y)}
  'ploven:sizeMismatch', 'Weights must have exactly M-1 = 59 elements (got 60)', {x, Y, 'Weights', ones(60, 1)}
  'ploven:sizeMismatch', 'Weights must have exactly M-1 = 59 elements (got 118)', {x, Y, 'Weights', ones(59, 2)}
  'ploven:singularMatrix', 'the segment starting at observation 14 cannot be factored', {yo, Xo}
  'ploven:nonFiniteResult', 'is not finite (the squares of y or X overflow); rescale y', {1e155 * x, Y}
};
for k = 1:rows(cases)
  [id, msg, args] = cases{k, :};
  got = ''; text = '';
  try
    plovenpath(args{:});
  catch err
    got = err.identifier; text = err.message;
  end
  expect(strcmp(got, id) && ~isempty(strfind(text, msg)), ...
         'case %d: got %s "%s", expected %s "%s"', k, got, text, id, msg);
end
got = '';
try
  [a, b, c] = plovenpath(x, Y); %#ok<ASGLU>
catch err
  got = err.identifier;
end
expect(strcmp(got, 'ploven:nargout'), 'three outputs: %s', got);

% Failing calls hold nothing afterwards: a copy of the weights made before
% the error, left behind every time, would show in the resident size.
function kib = resident_kib()
  status = fileread('/proc/self/status');
  kib = sscanf(regexp(status, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1}, '%d');
end
Ml = 50000;
yl = randn(Ml, 1); Xl = ones(Ml, 1); wl = ones(Ml - 1, 1);
for k = 1:20
  try, plovenpath(yl, Xl, 'Weights', wl, 'Tol', -1); catch, end
end
before = resident_kib();
for k = 1:300
  try, plovenpath(yl, Xl, 'Weights', wl, 'Tol', -1); catch, end
end
grown = resident_kib() - before;
expect(grown < 20000, 'resident size grew by %d KiB over 300 failing calls', grown);

% Empty and degenerate sizes.
[b, i0] = plovenpath(zeros(0, 1), zeros(0, 2));
expect(isequal(size(b), [0, 2]) && i0.lambda_max == 0, 'M = 0');
b = plovenpath(3, [1 2], 'Lambda', 1);
expect(isequal(size(b), [1, 2]) && all(isfinite(b)) && abs([1 2] * b' - 3) < 1e-12, 'M = 1: %s', mat2str(b));
% Nothing left to explain (N >= M, or every weight 0): lambda_max is 0 and
% the default path is the one exact fit at lambda = 0, at once (it was 50
% fits to rounding noise, minutes long).
for MN = [30 34; 54 58; 20 20]'
  Xw = randn(MN(1), MN(2)); yw = randn(MN(1), 1);
  [b, iw] = plovenpath(yw, Xw);
  expect(iw.lambda_max == 0 && isequal(iw.lambda, 0) && iw.certified == 1 && ...
         iw.changes == 0 && iw.newton_steps <= 20, ...
         'M = %d, N = %d: lambda_max %g, %d fits, %d changes, %d Newton steps', MN(1), MN(2), ...
         iw.lambda_max, numel(iw.lambda), iw.changes(end), iw.newton_steps(end));
end
printf('plovenpath: all checks passed\n');
