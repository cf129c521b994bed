% Observable behaviour at the edges of valid input.

% SPDX-License-Identifier: BSD-3-Clause
1;

function expect(ok, varargin)
  if ~ok
    error('test:edge', varargin{:});
  end
end

golden = golden_fixtures();
c = golden(end);
[M, N] = size(c.Y);

% Empty Y: an empty M x N result, whichever dimension is zero. x and weights
% may then be empty too; nothing is read from them.
empties = {zeros(0, 3), [], []; zeros(5, 0), (1:5)', ones(4, 1); ...
           zeros(0, 0), [], []};
for k = 1:rows(empties)
  [Y0, x0, w0] = empties{k, :};
  B = ploven(x0, Y0, 1, w0, 1e-8, 10);
  expect(same_bits(B, zeros(size(Y0))), 'empty Y %d x %d: got %d x %d', ...
         rows(Y0), columns(Y0), rows(B), columns(B));
end

% Inputs that carry more than is read give exactly the fixture's result:
% only the first element of lambda, tol and max_sweeps, x(1:M),
% weights(1:M-1), and Y through its first two dimensions.
longer = {
  'lambda', {c.x, c.Y, [c.lambda; 1e6; NaN], c.weights, c.tol, c.max_sweeps}
  'tol', {c.x, c.Y, c.lambda, c.weights, [c.tol, 1e10], c.max_sweeps}
  'max_sweeps', {c.x, c.Y, c.lambda, c.weights, c.tol, [c.max_sweeps 0; 0 0]}
  'x', {[c.x; NaN; 5], c.Y, c.lambda, c.weights, c.tol, c.max_sweeps}
  'weights', {c.x, c.Y, c.lambda, [c.weights; NaN], c.tol, c.max_sweeps}
  'x and weights as rows', {c.x', c.Y, c.lambda, c.weights', c.tol, c.max_sweeps}
  'Y 3-D', {c.x, cat(3, c.Y, NaN(M, N)), c.lambda, c.weights, c.tol, c.max_sweeps}
};
for k = 1:rows(longer)
  [what, args] = longer{k, :};
  expect(same_bits(ploven(args{:}), c.B), 'longer %s: result differs', what);
end

% No sweep runs: the zero-filled output comes back untouched (+0 throughout).
no_sweep = {'max_sweeps = 0', 1e-8, 0; 'max_sweeps < 0', 1e-8, -3; ...
            'tol = 1e10', 1e10, 100; 'tol = Inf', Inf, 100; 'tol = NaN', NaN, 100};
for k = 1:rows(no_sweep)
  [what, tol, sweeps] = no_sweep{k, :};
  B = ploven(c.x, c.Y, c.lambda, c.weights, tol, sweeps);
  expect(same_bits(B, zeros(M, N)), '%s: not the zero matrix', what);
end

% An infinite weight forbids a change at its position: the fixture's changes
% move away from a forbidden one, and with every weight infinite only the
% least-squares start remains.
changes = find(any(c.B(2:end, :) ~= 0, 2)) + 1;
expect(~isempty(changes), '%s has no change to forbid', c.name);
w = c.weights;
w(changes(1) - 1) = Inf;
B = ploven(c.x, c.Y, c.lambda, w, c.tol, c.max_sweeps);
expect(all(B(changes(1), :) == 0), 'a change at row %d despite Inf weight', ...
       changes(1));
expect(any(any(B(2:end, :) ~= 0)), 'forbidding one change removed them all');
B = ploven(c.x, c.Y, c.lambda, Inf(M - 1, 1), c.tol, c.max_sweeps);
ls = (c.Y \ c.x)';
expect(all(all(B(2:end, :) == 0)), 'Inf weights: a change remains');
expect(max(abs(B(1, :) - ls)) <= 1e-10 * max(1, max(abs(ls))), ...
       'Inf weights: row 1 is not the least-squares fit');
printf('edge cases pass (%s, M = %d, N = %d)\n', c.name, M, N);
