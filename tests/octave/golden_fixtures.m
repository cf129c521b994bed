function cases = golden_fixtures()
%GOLDEN_FIXTURES  The committed golden fixtures of tests/golden, one struct each.
%   Each file is a little-endian float64 sequence: M, N, lambda, tol,
%   max_sweeps, x (M), Y (M*N, column-major), weights (M-1), then the
%   expected B (M*N, column-major).

% SPDX-License-Identifier: BSD-3-Clause
folder = fullfile(getenv('PLOVEN_SOURCE_DIR'), 'tests', 'golden');
listing = dir(fullfile(folder, '*.bin'));
if isempty(listing)
  error('golden:none', 'no fixtures in %s', folder);
end
cases = struct([]);
for k = 1:numel(listing)
  file = fullfile(folder, listing(k).name);
  fid = fopen(file, 'r');
  v = fread(fid, Inf, 'double', 0, 'ieee-le');
  fclose(fid);
  M = v(1);
  N = v(2);
  if numel(v) ~= 5 + M + 2 * M * N + (M - 1)
    error('golden:size', '%s: %d doubles for M = %d, N = %d', file, ...
          numel(v), M, N);
  end
  c.name = listing(k).name;
  c.lambda = v(3);
  c.tol = v(4);
  c.max_sweeps = v(5);
  at = 5;
  c.x = v(at + (1:M));
  at = at + M;
  c.Y = reshape(v(at + (1:M * N)), M, N);
  at = at + M * N;
  c.weights = v(at + (1:M - 1));
  at = at + M - 1;
  c.B = reshape(v(at + (1:M * N)), M, N);
  cases = [cases, c]; %#ok<AGROW>
end
end
