% plovenfit through the host: the demo's breaks, the screened search against
% the full one, refit and BIC against direct computations, missing rows,
% times, every bad-input identifier, the summary and a headless plot.

% SPDX-License-Identifier: BSD-3-Clause
1;

function check(ok, varargin)
  if ~ok
    error('test:plovenfit', varargin{:});
  end
end

function id = failure(f, args)
  id = '';
  try
    f(args{:});
  catch err
    id = err.identifier;
  end
end

here = getenv('PLOVEN_SOURCE_DIR');
d = dlmread(fullfile(here, 'matlab', 'examples', 'ploven_demo_data.csv'), ',', 1, 0);
y = d(:, 1);
M = numel(y);
X = [ones(M, 1), d(:, 2:3)];

fit = plovenfit(y, X);
check(isequal(fit.changes, [76; 151; 226]), 'demo changes %s', mat2str(fit.changes'));
check(fit.criterion.chosen == 3 && strcmp(fit.criterion.name, 'bic'), 'chosen m');
check(all(fit.change_ci(:, 1) <= fit.changes & fit.changes <= fit.change_ci(:, 2)), ...
      'intervals do not hold their change');
o = fit.options;
check(o.MinSegment == 45 && o.MaxBreaks == 5 && o.Level == 0.95 && ...
      strcmp(o.Candidates, 'path'), 'defaults not filled in');

% The full programme over every position agrees where the breaks are clear.
full = plovenfit(y, X, 'Candidates', 'all');
check(isequal(full.changes, fit.changes), 'screened and full searches differ');
check(isequal(full.criterion.rss(1:4), fit.criterion.rss(1:4)), ...
      'screened and full RSS differ for m <= 3');
check(numel(full.path.lambdas) == 0 && numel(full.path.candidates) == M - 1, ...
      'the full search runs no path and has every candidate');

% Refit: each segment against a direct least-squares solve; BIC by hand.
s = fit.segments;
rss = 0;
for k = 1:numel(s.start)
  r = s.start(k):s.stop(k);
  b = X(r, :) \ y(r);
  e = y(r) - X(r, :) * b;
  check(max(abs(s.coefficients(k, :)' - b)) < 1e-10, 'segment %d coefficients', k);
  se = sqrt(diag(inv(X(r, :)' * X(r, :))) * (e' * e) / (numel(r) - 3));
  check(max(abs(s.standard_errors(k, :)' - se)) < 1e-10, 'segment %d standard errors', k);
  check(max(abs(fit.fitted(r) - X(r, :) * b)) < 1e-10, 'segment %d fitted', k);
  rss = rss + e' * e;
end
check(abs(fit.rss - rss) < 1e-9 * rss, 'total RSS');
m = fit.criterion.m;
bic = M * (log(2 * pi) + log(fit.criterion.rss / M) + 1) + ((m + 1) * 3 + m + 1) * log(M);
ok = ~isnan(fit.criterion.rss);
check(max(abs(bic(ok) - fit.criterion.bic(ok))) < 1e-9, 'BIC against the hand formula');
[~, best] = min(fit.criterion.bic);
check(m(best) == fit.criterion.chosen, 'BIC minimum not chosen');

% Missing rows: no part in the fit, NaN fitted values, counted.
y2 = y; y2(10) = NaN;
X2 = X; X2(200, 2) = NaN;
holes = plovenfit(y2, X2, 'Candidates', 'all');
check(holes.nmissing == 2 && holes.nused == M - 2, 'missing rows not counted');
check(isnan(holes.fitted(10)) && isnan(holes.residuals(200)), 'missing rows got values');
check(isequal(holes.changes, fit.changes), 'missing rows moved the changes');
keep = setdiff(1:M, [10 200]);
ref = plovenfit(y(keep), X(keep, :), 'Candidates', 'all', 'MinSegment', 45);
check(abs(ref.rss - holes.rss) < 1e-9 * ref.rss, 'missing rows: RSS of the data without them');

% Time labels, other criteria, a fixed grid.
t = 1900 + (1:M)';
timed = plovenfit(y, X, 'Time', t, 'Criterion', 'lwz', 'Level', 0.9, 'MaxBreaks', 3);
check(isequal(timed.change_times, t(timed.changes)), 'change_times');
check(isequal(timed.change_time_ci, t(timed.change_ci)), 'change_time_ci');
check(timed.options.MaxBreaks == 3 && numel(timed.criterion.m) == 4, 'MaxBreaks');
check(all(timed.change_ci(:, 2) - timed.change_ci(:, 1) <= ...
          fit.change_ci(:, 2) - fit.change_ci(:, 1)), 'a lower level widened an interval');
none = plovenfit(y, X, 'Criterion', 'none', 'MaxBreaks', 2, 'Candidates', 'all');
check(none.criterion.chosen == 2 && numel(none.changes) == 2, 'criterion none');
mean_only = plovenfit([zeros(40, 1); 5 * ones(40, 1)] + sin(1:80)');
check(isequal(mean_only.changes, 41), 'default X: a mean shift at 41');

% The Nile's flow: one change in the mean, first year 1899 (observation
% 29); RSS and BIC by m as the established dynamic-programming method
% reports them for this series (MinSegment 15: floor(0.15 * 100)).
printed = evalc('nile = plovenfit_demo('''');');
check(~isempty(strfind(printed, '1899')), 'the demo does not print the Nile change');
check(isequal(nile.changes, [76; 151; 226]), 'plovenfit_demo returns the demo fit');
fid = fopen(fullfile(here, 'matlab', 'examples', 'nile_flow.csv'));
c = textscan(fid, '%f %f', 'Delimiter', ',', 'CommentStyle', '#', 'HeaderLines', 9);
fclose(fid);
nile = plovenfit(c{2}, [], 'Time', c{1}, 'Candidates', 'all');
check(isequal(nile.changes, 29) && nile.change_times == 1899, 'Nile change');
check(isequal(nile.change_ci, [26 33]), 'Nile interval %s', mat2str(nile.change_ci));
check(isequal(round(nile.criterion.rss'), [2835157 1597457 1552924 1538097 1507888 1659994]), ...
      'Nile RSS by m %s', mat2str(round(nile.criterion.rss')));
check(isequal(round(nile.criterion.bic'), [1318 1270 1276 1285 1292 1311]), 'Nile BIC by m');
check(abs(nile.segments.coefficients(1) - 1097.75) < 0.01 && ...
      abs(nile.segments.coefficients(2) - 849.9722) < 0.001, 'Nile segment means');

% Display: a line per path step and per stage, then the final line.
shown = evalc('plovenfit(y, X, ''Display'', ''iter'');');
check(~isempty(regexp(shown, 'path\s+1/50\s+lambda', 'once')) && ...
      ~isempty(strfind(shown, 'search m = 0..5 over 25 candidates')) && ...
      ~isempty(strfind(shown, 'refit 3 breaks')), 'iter display lacks its lines:\n%s', shown);
shown = evalc('plovenfit(y, X, ''Display'', ''final'');');
check(~isempty(strfind(shown, '3 break(s) by bic: changes at 76 151 226')) && ...
      isempty(strfind(shown, 'path ')), 'final display:\n%s', shown);
check(isempty(evalc('plovenfit(y, X);')), 'the default display prints');

% Summary text and a headless plot.
text = plovensummary(fit);
check(~isempty(strfind(text, 'Breaks by criterion (bic)')), 'summary lacks the criterion table');
check(~isempty(regexp(text, '\n\s+76\s+\d+\s+\d+\n', 'once')), 'summary lacks the change 76');
check(~isempty(strfind(text, 'Segments (coefficient (standard error))')), 'summary lacks segments');
printed = evalc('plovensummary(timed)');
check(~isempty(strfind(printed, 'time')), 'summary lacks the times');
png = fullfile(getenv('PLOVEN_TEST_OUTPUT'), 'plovenplot.png');
if exist(png, 'file')
  delete(png);
end
plovenplot(fit, png);
info = dir(png);
check(~isempty(info) && info.bytes > 10000, 'plovenplot wrote no PNG');
img = imread(png);
check(size(unique(reshape(img, [], size(img, 3)), 'rows'), 1) >= 6, 'the plot is blank');

% Every bad input, one identifier each.
fitf = @(varargin) plovenfit(varargin{:});
w_bad = ones(M - 1, 1); w_bad(3) = -1;
w_nan = ones(M - 1, 1); w_nan(7) = NaN;
y_inf = y; y_inf(4) = Inf;
% Finite data whose squares overflow: a column of 1e150 (the ridge loop once
% ran for ever there), a response of 1e155 (once an RSS of Inf).
randn('state', 6); Mo = 30;
Xo = [1e150 * ones(Mo, 1), randn(Mo, 2)]; yo = [zeros(15, 1); ones(15, 1)] + randn(Mo, 1);
cases = {
  'ploven:nargin', {}
  'ploven:nargin', {y, X, 'Level'}
  'ploven:notDouble', {single(y), X}
  'ploven:notDouble', {y, int8(X)}
  'ploven:notVector', {[y y], X}
  'ploven:sizeMismatch', {y(1:end-1), X}
  'ploven:nonFinite', {y_inf, X}
  'ploven:badWeights', {y, X, 'Weights', w_bad}
  'ploven:badWeights', {y, X, 'Weights', w_nan}
  'ploven:badWeights', {y, X, 'Weights', ones(M, 1)}
  'ploven:badOption', {y, X, 'MinSegments', 10}
  'ploven:badOption', {y, X, 3, 10}
  'ploven:badValue', {y, X, 'Level', 1}
  'ploven:badValue', {y, X, 'MinSegment', 2.5}
  'ploven:badValue', {y, X, 'Criterion', 'aic'}
  'ploven:badValue', {y, X, 'Display', 'all'}
  'ploven:badValue', {y, X, 'Lambda', [1 -1]}
  'ploven:badTime', {y, X, 'Time', 1:10}
  'ploven:minSegment', {y, X, 'MinSegment', 3}
  'ploven:minSegment', {y, X, 'MinSegment', 301}
  'ploven:noData', {NaN(5, 1)}
  'ploven:singularMatrix', {yo, Xo}
  'ploven:nonFiniteResult', {1e155 * y, X}
  'ploven:outOfMemory', {randn(20000, 1), [], 'Candidates', 'all', 'MinSegment', 2}
};
for k = 1:rows(cases)
  id = failure(fitf, cases{k, 2});
  check(strcmp(id, cases{k, 1}), 'case %d: expected %s, got "%s"', k, cases{k, 1}, id);
end
check(strcmp(failure(@plovensummary, {struct('a', 1)}), 'ploven:notFit'), 'summary of a non-fit');

% Errors raised after the core has allocated leave nothing behind: the
% resident size stays flat over many of them (each holds ~1 MB inside).
kib = @() sscanf(regexp(fileread('/proc/self/status'), 'VmRSS:\s*(\d+)', 'tokens', 'once'){1}, '%d');
big = randn(1e5, 1);
failure(fitf, {big, [], 'MinSegment', 1e5 + 1});
before = kib();
for k = 1:60
  failure(fitf, {big, [], 'MinSegment', 1e5 + 1});
end
grown = kib() - before;
check(grown < 10000, 'resident size grew by %d KiB over 60 failing calls', grown);
check(strcmp(failure(@plovenplot, {1}), 'ploven:notFit'), 'plot of a non-fit');
printf('plovenfit: %d error cases, demo changes %s\n', rows(cases), mat2str(fit.changes'));
