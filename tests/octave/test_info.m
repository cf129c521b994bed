% The second output describes the fit: how many sweeps, whether the change
% fell to tol, and how far B is from the optimum; B itself is the same to
% the last bit whether or not info is asked for.

% SPDX-License-Identifier: BSD-3-Clause
1;

function expect(ok, varargin)
  if ~ok
    error('test:info', varargin{:});
  end
end

fields = {'sweeps'; 'converged'; 'change'; 'line_searches'; 'kkt'; 'seconds'};
for c = golden_fixtures()
  [B, info] = ploven(c.x, c.Y, c.lambda, c.weights, c.tol, c.max_sweeps);
  expect(same_bits(B, c.B) && same_bits(fit_golden(c), c.B), ...
         '%s: B with info differs from the fixture', c.name);
  expect(isstruct(info) && isequal(fieldnames(info), fields), ...
         '%s: info has the wrong fields', c.name);
  expect(islogical(info.converged) && isscalar(info.converged), ...
         '%s: converged is not a logical scalar', c.name);
  expect(info.seconds >= 0 && info.line_searches >= 0 ...
         && info.sweeps <= c.max_sweeps, '%s: counts out of range', c.name);
  % A fit ends on its tol (with the change at or below it) or on its
  % max_sweeps; the optimality conditions then hold, or clearly do not.
  if info.converged
    expect(info.change <= c.tol && info.sweeps < c.max_sweeps ...
           && info.kkt < 1e-6, '%s: converged, yet change %g, kkt %g', ...
           c.name, info.change, info.kkt);
  else
    expect(info.sweeps == c.max_sweeps && info.change > c.tol ...
           && info.kkt > 1e-2, '%s: stopped at %d sweeps, change %g, kkt %g', ...
           c.name, info.sweeps, info.change, info.kkt);
  end
  printf('%-22s sweeps %5d  converged %d  kkt %.2e\n', c.name, info.sweeps, ...
         info.converged, info.kkt);
end
golden = golden_fixtures();
expect(any(arrayfun(@(c) c.max_sweeps <= 3, golden)), ...
       'no fixture is stopped by max_sweeps');

% One sweep of a fit that needs hundreds: not converged, far from optimal.
c = golden(1);
[B, info] = ploven(c.x, c.Y, c.lambda, c.weights, c.tol, 1);
expect(same_bits(B, ploven(c.x, c.Y, c.lambda, c.weights, c.tol, 1)), ...
       'one sweep: B differs with info');
expect(info.sweeps == 1 && ~info.converged && info.kkt > 0.1, ...
       'one sweep: sweeps %d, converged %d, kkt %g', info.sweeps, ...
       info.converged, info.kkt);

% Worked by hand: M = 1 gives the least-squares fit in sweep 1 and no
% change in sweep 2; no jump row, so no line search; no sweep at all with
% max_sweeps = 0, and the change keeps its starting value.
[B, info] = ploven(3, 2, 1, [], 0, 10);
expect(B == 1.5 && info.sweeps == 2 && info.converged && info.change == 0 ...
       && info.line_searches == 0 && info.kkt == 0, 'M = 1: wrong info');
[B, info] = ploven(3, 2, 1, [], 0, 0);
expect(B == 0 && info.sweeps == 0 && ~info.converged && info.change == 1e10, ...
       'max_sweeps = 0: wrong info');
printf('info describes converged and stopped fits\n');
