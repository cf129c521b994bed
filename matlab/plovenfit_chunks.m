function chunks = plovenfit_chunks(K, n)
%PLOVENFIT_CHUNKS  Splits the series 1..K of a panel into n runs of consecutive columns.
%   CHUNKS = PLOVENFIT_CHUNKS(K, n) gives a 1 x n cell of row vectors of
%   indices that together hold 1..K once each, in order: chunk j holds
%   consecutive columns, the first mod(K, n) chunks one more than the
%   others (floor(K / n) each). With K < n the last chunks are empty
%   (1 x 0). Each chunk can go to a worker of its own, on this machine or
%   another, as PLOVENFIT(num2cell(Y(:, CHUNKS{j}), 1), X, ...) (a cell:
%   a one-column matrix would be one series, whose fit has no error
%   field); putting the parts together in order, vertcat(parts{:}), gives
%   the one call's fits.
%
%   Inputs:
%     K   number of series, a whole number >= 0.
%     n   number of chunks, a whole number >= 1.
%
%   Errors: ploven:nargin (not two inputs), ploven:badValue (K or n not a
%   whole number in its range).
%
%   Example:
%     chunks = plovenfit_chunks(10, 3)   % {1:4, 5:7, 8:10}
%     Y = randn(200, 10) + [zeros(100, 10); ones(100, 10)];
%     parts = cell(1, 3);
%     parfor j = 1:3                     % MATLAB; Octave: parcellfun
%       parts{j} = plovenfit(num2cell(Y(:, chunks{j}), 1));
%     end
%     fits = vertcat(parts{:});          % as plovenfit(Y)
%   The example plovenfit_panel_chunks runs it with the host's workers.
%
%   See also PLOVENFIT.

% SPDX-License-Identifier: BSD-3-Clause

if nargin ~= 2
  error('ploven:nargin', 'plovenfit_chunks needs two inputs, K and n (got %d)', nargin);
end
K = count(K, 'K', 0);
n = count(n, 'n', 1);
sizes = floor(K / n) * ones(1, n);
sizes(1:mod(K, n)) = sizes(1:mod(K, n)) + 1;
stops = cumsum(sizes);
chunks = cell(1, n);
for j = 1:n
  chunks{j} = stops(j) - sizes(j) + 1:stops(j);
end
end

function v = count(v, name, least)
if ~(isnumeric(v) && isreal(v) && isscalar(v) && isfinite(v) && v == round(v) && v >= least)
  error('ploven:badValue', 'plovenfit_chunks: %s must be a whole number >= %d', name, least);
end
v = double(v);
end
