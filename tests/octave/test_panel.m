% plovenfit on many series at once: every element of the panel's result is
% the single call's fit to the last bit (shared X with missing rows and
% Time, separate X of other lengths with Fixed, 1 and 4 threads); one line
% for 'Display', 'final'; failing series among good ones warn once and
% carry their error; a panel where every series fails raises the first
% one's error; plovenfit_chunks.

% SPDX-License-Identifier: BSD-3-Clause
1;

function check(ok, varargin)
  if ~ok
    error('test:panel', varargin{:});
  end
end

function [id, text] = failure(f, varargin)
  id = ''; text = '';
  try
    f(varargin{:});
  catch err
    id = err.identifier; text = err.message;
  end
end

function check_each(fits, ys, Xs, label, args, per_series)
  % fits(k) without its error field against the single call on series k;
  % per_series{j} names an option whose value is a cell of one per series.
  check(isequal(size(fits), [numel(ys) 1]), '%s: fits is %s', label, mat2str(size(fits)));
  for k = 1:numel(ys)
    argsk = args;
    for j = 2:2:numel(argsk)
      if any(strcmp(argsk{j - 1}, per_series))
        argsk{j} = argsk{j}{k};
      end
    end
    single = plovenfit(ys{k}, Xs{k}, argsk{:});
    check(isempty(fits(k).error), '%s: series %d has an error', label, k);
    [same, where] = same_fit(rmfield(fits(k), 'error'), single);
    check(same, '%s: series %d differs from its single call at %s', label, k, where);
  end
end

rand('seed', 11); randn('seed', 11);

% Shared X, with rows missing in some columns (NaN) and shared Time.
M = 150; K = 5;
t = (1:M)';
X = [ones(M, 1), t / M];
Y = X * [1; 0.5] + 2 * (t > 60) + 0.5 * randn(M, K);
Y(10:12, 2) = NaN;
Y(100, 4) = NaN;
Y(:, 5) = Y(:, 5) - 3 * (t > 110);
ys = num2cell(Y, 1);
for threads = [1 4]
  args = {'Threads', threads, 'Time', 1900 + t};
  fits = plovenfit(Y, X, args{:});
  check_each(fits, ys, repmat({X}, 1, K), sprintf('shared X, %d thread(s)', threads), args, {});
end
% 'final': one line for the panel, none for its series.
printed = evalc('plovenfit(Y, X, ''Display'', ''final'');');
check(numel(strfind(printed, 'plovenfit:')) == 1 && ...
      ~isempty(strfind(printed, sprintf('plovenfit: %d series, %d fitted, 0 failed', K, K))), ...
      'Display final prints: %s', printed);
% The intercept for X = [] and a criterion and covariance of their own.
args = {'Criterion', 'lwz', 'Covariance', 'hac', 'MaxBreaks', 3};
check_each(plovenfit(Y, [], args{:}), ys, repmat({[]}, 1, K), 'intercept', args, {});

% Separate series of their own lengths and regressors, with Fixed per series.
lengths = [80 200 130];
ys = cell(1, 3); Xs = cell(1, 3); Zs = cell(1, 3);
for k = 1:3
  m = lengths(k);
  Xs{k} = [ones(m, 1), randn(m, 1)];
  Zs{k} = cos((1:m)' * k);
  ys{k} = Xs{k} * [k; 1] + 1.5 * ((1:m)' > m / 2) + Zs{k} + 0.3 * randn(m, 1);
end
ys{2}(50) = NaN;
Xs{3}(7, 2) = NaN;
for threads = [1 4]
  args = {'Threads', threads, 'Fixed', Zs};
  fits = plovenfit(ys, Xs, args{:});
  check_each(fits, ys, Xs, sprintf('separate X, %d thread(s)', threads), args, {'Fixed'});
end
% A Kx1 cell and one shared Fixed matrix with same-length series.
args = {'Fixed', Zs{1}};
check_each(plovenfit(ys([1 1]).', Xs{1}, args{:}), ys([1 1]), Xs([1 1]), 'shared Fixed', ...
           args, {});

% Failing series among good ones: each keeps its single call's error, the
% others are fitted, and one warning counts them.
bad = {ys{1}, [1; 2; 3], ys{2}, NaN(40, 1), [ys{3}(1:end-1); Inf]};
badX = {Xs{1}, ones(3, 3), Xs{2}, [], Xs{3}};
[msg, fits] = evalc('plovenfit(bad, badX)');
check(numel(strfind(msg, 'series failed')) == 1 && ~isempty(strfind(msg, '3 of 5 series failed')), ...
      'failing series: not one warning counting 3 of 5: %s', msg);
[~, id] = lastwarn();
check(strcmp(id, 'ploven:seriesFailed'), 'failing series: the warning is %s', id);
for k = [2 4 5]
  [want_id, want_text] = failure(@plovenfit, bad{k}, badX{k});
  e = fits(k).error;
  check(isstruct(e) && strcmp(e.identifier, want_id) && strcmp(e.message, want_text), ...
        'failing series %d: error %s (%s), the single call raises %s (%s)', k, ...
        e.identifier, e.message, want_id, want_text);
  check(isempty(fits(k).changes) && isempty(fits(k).fitted), 'failing series %d has a fit', k);
end
for k = [1 3]
  check(isempty(fits(k).error), 'good series %d carries an error', k);
  check(same_fit(rmfield(fits(k), 'error'), plovenfit(bad{k}, badX{k})), ...
        'good series %d differs from its single call', k);
end

% Warnings that every series raises are shown once each for the panel,
% with their count.
[msg, fits] = evalc('plovenfit(Y, X, ''MaxBreaks'', 2e6, ''MinSegment'', 0.03)');
in_all = sprintf('(series 1; %d series in all)', size(Y, 2));
check(numel(strfind(msg, 'is more than the')) == 1 && ...
      numel(strfind(msg, 'no critical values')) == 1 && ...
      numel(strfind(msg, in_all)) == 2, 'not one warning of each kind: %s', msg);
check(numel(fits) == size(Y, 2) && all(arrayfun(@(f) isempty(f.error), fits)), ...
      'warned series failed');

% Every series failing: the first one's error, as its single call raises it.
[id, text] = failure(@plovenfit, {[1; Inf; 3], NaN(30, 1)});
[want_id, want_text] = failure(@plovenfit, [1; Inf; 3]);
check(strcmp(id, want_id) && strcmp(text, want_text), ...
      'all failing: %s (%s), not %s (%s)', id, text, want_id, want_text);
[id, text] = failure(@plovenfit, Y, X, 'MinSegment', 0.7);
[want_id, want_text] = failure(@plovenfit, Y(:, 1), X, 'MinSegment', 0.7);
check(strcmp(id, want_id) && strcmp(text, want_text), ...
      'a bad option: %s (%s), not %s (%s)', id, text, want_id, want_text);
check(strcmp(failure(@plovenfit, {}), 'ploven:noData'), 'an empty cell is not refused');
check(strcmp(failure(@plovenfit, ys, Xs(1:2)), 'ploven:sizeMismatch'), ...
      'a cell X of the wrong length is not refused');
check(strcmp(failure(@plovenfit, ys, Xs, 'Fixed', Zs(1:2)), 'ploven:sizeMismatch'), ...
      'a cell Fixed of the wrong length is not refused');

% plovenfit_chunks: consecutive, as equal as possible, every column once.
cases = {10, 3, {1:4, 5:7, 8:10}
         2, 5, {1, 2, zeros(1, 0), zeros(1, 0), zeros(1, 0)}
         7, 1, {1:7}
         0, 2, {zeros(1, 0), zeros(1, 0)}
         6, 6, {1, 2, 3, 4, 5, 6}};
for c = 1:size(cases, 1)
  got = plovenfit_chunks(cases{c, 1}, cases{c, 2});
  check(isequal(got, cases{c, 3}) && isequal(size(got), [1 cases{c, 2}]), ...
        'plovenfit_chunks(%d, %d) gives %s', cases{c, 1}, cases{c, 2}, disp(got));
end
refused = {{-1, 2}, {3, 0}, {2.5, 2}, {3, NaN}, {'a', 2}, {[2 3], 2}, {3, Inf}, {3}};
for c = 1:numel(refused)
  [id, text] = failure(@plovenfit_chunks, refused{c}{:});
  want = 'ploven:badValue';
  if numel(refused{c}) < 2
    want = 'ploven:nargin';
  end
  check(strcmp(id, want), 'plovenfit_chunks case %d: %s (%s)', c, id, text);
end
disp('panel: all checks passed');
