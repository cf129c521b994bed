function plovenfit_panel_bench(cases, loop_series)
%PLOVENFIT_PANEL_BENCH  Series per second of a loop of plovenfit calls against one panel call.
%   PLOVENFIT_PANEL_BENCH fits seeded panels of series sharing X = [1, t/M,
%   ...] (N columns), each with one break in every coefficient at a place
%   of its own and unit noise, with plovenfit's defaults: K = 10,000 series
%   of M = 200 rows and N = 2, and K = 2,000 series of M = 2,000 rows and
%   N = 3. For each it times, in the same run,
%     - the loop of single plovenfit calls, on its first LOOP_SERIES series
%       (default 500), scaled to K (the table says so);
%     - the panel call plovenfit(Y, X) on 1 thread;
%     - the panel call on every hardware thread;
%   and prints series per second, the panels' ratios to the loop and the
%   goals they are held to (3x on one thread, 20x on every thread), and
%   checks that the panel's fits equal the loop's on the series both ran.
%   PLOVENFIT_PANEL_BENCH(CASES, LOOP_SERIES) sets the cases, rows of
%   [K M N], and the loop's series.
%
%   See also PLOVENFIT.

% SPDX-License-Identifier: BSD-3-Clause

if nargin < 1, cases = [10000 200 2; 2000 2000 3]; end
if nargin < 2, loop_series = 500; end
threads = nproc();
fprintf('plovenfit on a panel: series per second (%d hardware threads)\n', threads);
fprintf('%6s %5s %2s  %-22s %10s %12s %8s %6s\n', 'K', 'M', 'N', 'run', 'seconds', ...
        'series/s', 'ratio', 'goal');
for c = 1:size(cases, 1)
  K = cases(c, 1); M = cases(c, 2); N = cases(c, 3);
  [Y, X] = make_panel(K, M, N, c);
  L = min(loop_series, K);
  t0 = tic();
  loop = cell(L, 1);
  for k = 1:L
    loop{k} = plovenfit(Y(:, k), X, 'Threads', 1);
  end
  loop_rate = L / toc(t0);
  row(K, M, N, sprintf('loop (%d, scaled)', L), K / loop_rate, loop_rate, 1, NaN);
  t0 = tic();
  one = plovenfit(Y, X, 'Threads', 1);
  one_rate = K / toc(t0);
  row(K, M, N, 'panel, 1 thread', K / one_rate, one_rate, one_rate / loop_rate, 3);
  t0 = tic();
  all = plovenfit(Y, X);
  all_rate = K / toc(t0);
  row(K, M, N, sprintf('panel, %d threads', threads), K / all_rate, all_rate, ...
      all_rate / loop_rate, 20);
  % The panel on every thread records its own Threads; all else is the same.
  same = true;
  for k = 1:L
    a = rmfield(one(k), {'error', 'seconds'});
    b = rmfield(all(k), {'error', 'seconds'});
    b.options.Threads = a.options.Threads;
    same = same && isequaln(a, rmfield(loop{k}, 'seconds')) && isequaln(a, b);
  end
  fprintf('%6s %5s %2s  panel fits equal the loop''s on its %d series: %s\n', '', '', '', L, ...
          yes_no(same));
end
end

function row(K, M, N, run, seconds, rate, ratio, goal)
if isnan(goal)
  goal_text = '';
  ratio_text = '';
else
  goal_text = sprintf('>=%gx', goal);
  ratio_text = sprintf('%.1fx', ratio);
end
fprintf('%6d %5d %2d  %-22s %10.2f %12.0f %8s %6s\n', K, M, N, run, seconds, rate, ...
        ratio_text, goal_text);
end

function [Y, X] = make_panel(K, M, N, seed)
rand('state', seed);
randn('state', seed);
t = (1:M)';
X = [ones(M, 1), t / M, cos((1:M)' * (1:N - 2))];
X = X(:, 1:N);
at = floor(M * (0.2 + 0.6 * rand(1, K)));
Y = X * ones(N, K) + (t * ones(1, K) > ones(M, 1) * at) .* (X * ones(N, K)) + randn(M, K);
end

function t = yes_no(ok)
if ok
  t = 'yes';
else
  t = 'NO';
end
end
