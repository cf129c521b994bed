function plovenfit_bench(sizes, widths, peer_sizes)
%PLOVENFIT_BENCH  Times plovenfit end to end, by stage, and against a peer.
%   PLOVENFIT_BENCH fits seeded regressions with three breaks (at M/4, M/2
%   and 3M/4, every coefficient moving by 1, unit noise) with plovenfit's
%   defaults at M = 1e3, 1e4, 1e5 and 1e6 and N = 1, 2 and 5, printing the
%   time of each stage, the time of one pass X'*y over the data measured in
%   the same run (the floor any fit is compared against), and whether the
%   true changes were found (each within 1% of M).
%   Where Rscript and the established dynamic-programming method (Debian
%   package r-cran-strucchange) are installed, it then fits the same kind of
%   data (N = 2) with both at M = 500, 1000 and 2000, minimum segment
%   floor(0.15 M) and the BIC choice for both, and prints the ratio of their
%   times and whether both chose the same breaks.
%   PLOVENFIT_BENCH(SIZES, WIDTHS, PEER_SIZES) sets the three lists.
%
%   See also PLOVENFIT.

% SPDX-License-Identifier: BSD-3-Clause

if nargin < 1, sizes = [1e3 1e4 1e5 1e6]; end
if nargin < 2, widths = [1 2 5]; end
if nargin < 3, peer_sizes = [500 1000 2000]; end

fprintf('plovenfit end to end (three breaks; seconds)\n');
fprintf('%9s %3s %9s %9s %9s %9s %10s %8s %7s %s\n', 'M', 'N', 'total', 'path', ...
        'search', 'refit', 'pass X''y', 'ratio', 'cands', 'found');
for M = sizes
  for N = widths
    [y, X, truth] = make_data(M, N, M + N);
    pass = time_pass(X, y);
    t0 = tic();
    fit = plovenfit(y, X);
    total = toc(t0);
    s = fit.seconds;
    found = numel(fit.changes) == 3 && all(fit.change_ci(:, 1) <= truth & ...
                                           truth <= fit.change_ci(:, 2));
    fprintf('%9d %3d %9.3f %9.3f %9.3f %9.3f %10.5f %8.0f %7d %s\n', M, N, total, ...
            s.path, s.search, s.refit, pass, total / pass, numel(fit.path.candidates), ...
            yes_no(found));
  end
end

[status, ~] = system('Rscript -e "suppressMessages(library(strucchange))" >/dev/null 2>&1');
if status ~= 0
  fprintf('\nthe established dynamic-programming method (r-cran-strucchange) is not installed: skipped\n');
  return;
end
here = fileparts(mfilename('fullpath'));
fprintf('\nagainst the established dynamic-programming method (N = 2, same data, same h, BIC)\n');
fprintf('%6s %10s %10s %9s %8s  %s\n', 'M', 'peer (s)', 'ours (s)', 'ratio', 'same', 'breaks (ours | peer)');
for M = peer_sizes
  [y, X] = make_data(M, 2, 7 * M);
  h = floor(0.15 * M);
  file = [tempname() '.csv'];
  dlmwrite(file, [y X], 'precision', 17);
  [status, out] = system(sprintf('Rscript "%s" "%s" %d', ...
                                 fullfile(here, 'strucchange_fit.R'), file, h));
  delete(file);
  if status ~= 0
    fprintf('%6d  the peer failed: %s\n', M, out);
    continue;
  end
  peer = sscanf(out, '%f');
  t0 = tic();
  fit = plovenfit(y, X, 'MinSegment', h);
  ours = toc(t0);
  peer_breaks = peer(2:end);
  same = isequal(fit.changes - 1, peer_breaks(:));
  fprintf('%6d %10.3f %10.4f %9.0f %8s  %s | %s\n', M, peer(1), ours, peer(1) / ours, ...
          yes_no(same), mat2str(fit.changes' - 1), mat2str(peer_breaks'));
end
end

function [y, X, truth] = make_data(M, N, seed)
randn('state', seed);
X = [ones(M, 1), randn(M, N - 1)];
truth = round([M / 4; M / 2; 3 * M / 4]) + 1;
segment = 1 + sum(bsxfun(@ge, (1:M)', truth'), 2);
steps = [0; 1; 0; 1];                    % up, down, up
beta = 1 + steps(segment) * ones(1, N);
y = sum(X .* beta, 2) + randn(M, 1);
end

function t = time_pass(X, y)
reps = max(1, round(2e7 / numel(X)));
t0 = tic();
for k = 1:reps
  v = X' * y; %#ok<NASGU>
end
t = toc(t0) / reps;
end

function s = yes_no(b)
if b
  s = 'yes';
else
  s = 'no';
end
end
