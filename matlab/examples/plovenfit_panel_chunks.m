function [fits, Y, X] = plovenfit_panel_chunks(workers)
%PLOVENFIT_PANEL_CHUNKS  A panel of series fitted in chunks by parallel workers.
%   FITS = PLOVENFIT_PANEL_CHUNKS(WORKERS) makes a seeded panel of 60
%   series of 200 observations sharing X = [1, t/200], each with one
%   change in its mean at an observation of its own, splits its columns
%   with PLOVENFIT_CHUNKS into WORKERS runs of consecutive columns (default
%   2), fits each run on a worker of its own and puts the parts together:
%   FITS is what the one call PLOVENFIT(Y, X, 'Threads', 1) returns.
%   [FITS, Y, X] = PLOVENFIT_PANEL_CHUNKS(...) also returns the panel.
%
%   The workers are local processes: in Octave, parcellfun of the parallel
%   package (pkg install -forge parallel, or Debian's octave-parallel); in
%   MATLAB, parfor (the Parallel Computing Toolbox; without it the loop
%   runs in order, with the same result). Each worker's panel runs on one
%   thread, so that the workers share the cores instead of each taking
%   them all. Across machines, each machine fits its chunk the same way
%   and the parts are joined in order, as here.
%
%   A run is passed as a cell of its columns, num2cell(Y(:, c), 1): a
%   matrix with one column is one series, whose single fit has no error
%   field, while a cell is always a panel.
%
%   See also PLOVENFIT, PLOVENFIT_CHUNKS.

% SPDX-License-Identifier: BSD-3-Clause

if nargin < 1
  workers = 2;
end
M = 200;
K = 60;
t = (1:M)';
X = [ones(M, 1), t / M];
state = rand('state');
rand('state', 20270102);
at = 40 + floor(120 * rand(1, K));
noise = rand(M, K) - 0.5;
rand('state', state);
Y = X * [1; 1] * ones(1, K) + 1.5 * (t * ones(1, K) >= ones(M, 1) * at) + noise;

chunks = plovenfit_chunks(K, workers);
chunks = chunks(~cellfun(@isempty, chunks));
fit_run = @(c) plovenfit(num2cell(Y(:, c), 1), X, 'Threads', 1);
if exist('OCTAVE_VERSION', 'builtin')
  pkg load parallel
  parts = parcellfun(workers, fit_run, chunks, 'UniformOutput', false, 'VerboseLevel', 0);
else
  parts = cell(size(chunks));
  parfor j = 1:numel(chunks)
    parts{j} = fit_run(chunks{j});
  end
end
fits = vertcat(parts{:});
if nargout == 0
  fprintf('%d series in %d chunks on %d workers; changes found:\n', K, numel(chunks), workers);
  disp([at; [fits.changes]]);
end
end
