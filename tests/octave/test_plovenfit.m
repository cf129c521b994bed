% plovenfit through the host: the demo's breaks, the screened search against
% the full one, refit and BIC against direct computations, missing rows,
% times, 'Breaks', the trimming fraction, 'Threads', every bad-input
% identifier, the warnings, the summary and a headless plot; the robust
% covariance options, and the intervals against strucchange's fixtures.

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
check(o.MinSegment == 45 && o.MinSegmentRows == 45 && o.MaxBreaks == 5 && ...
      o.Level == 0.95 && strcmp(o.Candidates, 'auto') && isempty(o.Breaks) && ...
      o.Threads >= 1 && o.Threads == round(o.Threads), 'defaults not filled in');

% At M = 300 the default is the full search: no path, every position, the
% table of 'Candidates', 'all' to the last bit, a row for every m.
full = plovenfit(y, X, 'Candidates', 'all');
check(strcmp(fit.search, 'all') && strcmp(full.search, 'all'), 'search %s, %s', ...
      fit.search, full.search);
check(isequal(full.criterion.rss, fit.criterion.rss) && isequal(full.changes, fit.changes), ...
      'the default and the forced full search differ');
check(numel(fit.path.lambdas) == 0 && numel(fit.path.candidates) == M - 1, ...
      'the full search runs no path and has every position');
check(all(isfinite(fit.criterion.rss)), 'the full search left an m without a row');
% The screened search agrees where the breaks are clear.
screened = plovenfit(y, X, 'Candidates', 'path');
check(strcmp(screened.search, 'screened') && numel(screened.path.lambdas) > 0, ...
      'Candidates path ran no screened search');
check(isequal(screened.changes, fit.changes), 'screened and full searches differ');
check(isequal(screened.criterion.rss(1:4), fit.criterion.rss(1:4)), ...
      'screened and full RSS differ for m <= 3');
% Threads change nothing, to the last bit.
one = plovenfit(y, X, 'Threads', 1);
three = plovenfit(y, X, 'Threads', 3);
check(one.options.Threads == 1 && three.options.Threads == 3, 'Threads not kept');
check(isequal(one.criterion, three.criterion) && isequal(one.segments, three.segments) && ...
      isequal(one.fitted, three.fitted) && isequal(one.change_ci, three.change_ci) && ...
      isequal(one.criterion.rss, fit.criterion.rss), 'Threads 1 and 3 differ');

% 'Breaks', m: the fit for exactly m breaks, whatever the criterion, with
% the table over 0 .. max(m, MaxBreaks given).
two = plovenfit(y, X, 'Breaks', 2, 'Criterion', 'lwz');
check(two.criterion.chosen == 2 && isequal(two.changes, fit.criterion.breaks{3}) && ...
      isequal(two.criterion.m, (0:2)') && isequal(two.criterion.rss, fit.criterion.rss(1:3)) && ...
      two.options.Breaks == 2 && size(two.change_ci, 1) == 2 && numel(two.segments.start) == 3, ...
      'Breaks 2: changes %s, m %s', mat2str(two.changes'), mat2str(two.criterion.m'));
check(abs(two.rss - fit.criterion.rss(3)) < 1e-9 * two.rss, 'Breaks 2: refit RSS');
check(~isempty(strfind(plovensummary(two), 'm = 2 given by ''Breaks''')), ...
      'the summary does not say Breaks chose m');
wide = plovenfit(y, X, 'Breaks', 1, 'MaxBreaks', 4);
check(isequal(wide.criterion.m, (0:4)') && isequal(wide.changes, fit.criterion.breaks{2}), ...
      'Breaks 1 with MaxBreaks 4');
% 'Criterion' 'none' refits the largest m: every m up to MaxBreaks has a row.
five = plovenfit(y, X, 'Criterion', 'none', 'MaxBreaks', 5);
check(numel(five.changes) == 5 && all(isfinite(five.criterion.rss)), ...
      'Criterion none, MaxBreaks 5: %d breaks', numel(five.changes));

% MinSegment as a trimming fraction: floor(fraction * n) rows, n the used
% rows; the fit of that many rows, the fraction kept.
frac = plovenfit(y, X, 'MinSegment', 0.15);
check(frac.options.MinSegment == 0.15 && frac.options.MinSegmentRows == 45 && ...
      isequal(frac.criterion.rss, fit.criterion.rss), 'MinSegment 0.15');
check(~isempty(strfind(plovensummary(frac), 'MinSegment 0.15 (45 rows)')), ...
      'the summary lacks the fraction');
y3 = y; y3([5 250]) = NaN;
frac = plovenfit(y3, X, 'MinSegment', 0.15);  % floor(0.15 * 298) = 44
rows44 = plovenfit(y3, X, 'MinSegment', 44);
check(frac.options.MinSegmentRows == 44 && isequal(frac.criterion.rss, rows44.criterion.rss), ...
      'a fraction of the used rows: %d rows', frac.options.MinSegmentRows);

% Infinite weights forbid changes at observations 2 .. 151: at most 3
% breaks fit in the 149 rows after (MinSegment 45), and MaxBreaks and
% Breaks know it.
w_inf = ones(M - 1, 1); w_inf(1:150) = Inf;
lastwarn('');
capped = plovenfit(y, X, 'Weights', w_inf, 'MaxBreaks', 5, 'Criterion', 'none');
[text, id] = lastwarn();
check(strcmp(id, 'ploven:maxBreaksReduced') && capped.options.MaxBreaks == 3 && ...
      numel(capped.changes) == 3 && all(capped.changes >= 152) && ...
      ~isempty(strfind(text, 'MaxBreaks 3 is used')) && ~isempty(strfind(text, 'Weights')), ...
      'Inf weights: MaxBreaks %d, changes %s, warning [%s] %s', capped.options.MaxBreaks, ...
      mat2str(capped.changes'), id, text);

% Refit: each segment against a direct least-squares solve; BIC and AIC by
% hand.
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
aic = bic - ((m + 1) * 3 + m + 1) * (log(M) - 2);
check(max(abs(aic(ok) - fit.criterion.aic(ok))) < 1e-9, 'AIC against the hand formula');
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
% The default runs the full search on the Nile's 100 years: the same table.
default_nile = plovenfit(c{2}, [], 'Time', c{1});
check(strcmp(default_nile.search, 'all') && ...
      isequal(default_nile.criterion.rss, nile.criterion.rss) && ...
      isequal(default_nile.criterion.bic, nile.criterion.bic) && ...
      isequal(default_nile.changes, nile.changes), 'the default differs on the Nile');

% Display: a line per path step and per stage, then the final line.
shown = evalc('plovenfit(y, X, ''Display'', ''iter'', ''Candidates'', ''path'');');
check(~isempty(regexp(shown, 'path\s+1/50\s+lambda', 'once')) && ...
      ~isempty(strfind(shown, 'screened search m = 0..5 over 25 candidates')) && ...
      ~isempty(strfind(shown, 'refit 3 breaks')), 'iter display lacks its lines:\n%s', shown);
shown = evalc('plovenfit(y, X, ''Display'', ''iter'', ''Threads'', 2);');
check(~isempty(strfind(shown, 'full search m = 0..5 over 299 positions, min segment 45, 2 thread(s)')) && ...
      isempty(strfind(shown, 'path ')), 'iter display of the full search:\n%s', shown);
shown = evalc('plovenfit(y, X, ''Display'', ''final'');');
check(~isempty(strfind(shown, '3 break(s) by bic: changes at 76 151 226; full search')) && ...
      isempty(strfind(shown, 'path ')), 'final display:\n%s', shown);
check(isempty(evalc('plovenfit(y, X);')), 'the default display prints');

% Summary text and a headless plot.
text = plovensummary(screened);
check(~isempty(strfind(text, 'search: screened (25 candidates from the path)')) && ...
      ~isempty(strfind(text, 'not proven optimal (''Candidates'', ''all'' gives the exact optimum)')), ...
      'summary of the screened search:\n%s', text);
text = plovensummary(fit);
check(~isempty(strfind(text, 'search: all (299 positions)')) && ...
      isempty(strfind(text, 'not proven optimal')), 'summary of the full search:\n%s', text);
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

% Every bad input, one identifier each, with a part of its message; no
% message names the private core.
fitf = @(varargin) plovenfit(varargin{:});
w_bad = ones(M - 1, 1); w_bad(3) = -1;
w_nan = ones(M - 1, 1); w_nan(7) = NaN;
y_inf = y; y_inf(4) = Inf;
% Finite data whose squares overflow: a column of 1e150 (the path's ridge
% loop once ran for ever there; scaled, it now fits as any other column),
% a response of 1e155 (once an RSS of Inf).
randn('state', 6); Mo = 30;
Xo = [1e150 * ones(Mo, 1), randn(Mo, 2)]; yo = [zeros(15, 1); ones(15, 1)] + randn(Mo, 1);
% A column at 1e-300 carrying a response at 1e10: its coefficient, 1e310,
% has no double.
tb = (1:60)';
Xb = [ones(60, 1), 1e-300 * mod(tb, 7)];
yb = 1e10 * mod(tb, 7) + (tb > 30);
cases = {
  'ploven:nargin', 'needs at least the response y', {}
  'ploven:nargin', 'name-value pairs', {y, X, 'Level'}
  'ploven:notDouble', 'y must be a real, full double array (got single)', {single(y), X}
  'ploven:notDouble', 'X must be a real, full double array (got int8)', {y, int8(X)}
  'ploven:notVector', 'y must be a vector (got a 300x2x2 array)', {cat(3, [y y], [y y]), X}
  'ploven:sizeMismatch', 'y has 299, X has 300', {y(1:end-1), X}
  'ploven:sizeMismatch', 'X must have at least one column (got 300x0)', {y, zeros(M, 0)}
  'ploven:tooFewRows', 'M = 3 rows and N = 3 columns', {y(1:3), ones(3, 3)}
  'ploven:nonFinite', 'y(4) is Inf', {y_inf, X}
  'ploven:badWeights', 'Weights(3) is -1', {y, X, 'Weights', w_bad}
  'ploven:badWeights', 'Weights(7) is NaN', {y, X, 'Weights', w_nan}
  'ploven:badWeights', 'Weights must be 299 (M-1) real doubles (got 300)', {y, X, 'Weights', ones(M, 1)}
  'ploven:badOption', 'unknown option ''MinSegments''', {y, X, 'MinSegments', 10}
  'ploven:badOption', 'option names must be text', {y, X, 3, 10}
  'ploven:badValue', 'Level must be a number between 0 and 1', {y, X, 'Level', 1}
  'ploven:badValue', 'MinSegment must be a whole number from 1 to 2147483647', {y, X, 'MinSegment', 2.5}
  % 2e9 and more once became the defaults in silence.
  'ploven:badValue', 'MinSegment must be a whole number from 1 to 2147483647', {y, X, 'MinSegment', 3e9}
  'ploven:badValue', 'MaxBreaks must be a whole number from 0 to 2147483647', {y, X, 'MaxBreaks', 3e9}
  'ploven:badValue', 'MaxCandidates must be a whole number from 1 to 2147483647', {y, X, 'MaxCandidates', 2^31}
  % Between a fraction and a number of rows: refused, never rounded.
  'ploven:badValue', 'or a trimming fraction in (0, 0.5) (got 0.5)', {y, X, 'MinSegment', 0.5}
  'ploven:badValue', 'or a trimming fraction in (0, 0.5) (got 0.7)', {y, X, 'MinSegment', 0.7}
  'ploven:badValue', 'or a trimming fraction in (0, 0.5) (got 0)', {y, X, 'MinSegment', 0}
  'ploven:badValue', 'or a trimming fraction in (0, 0.5) (got -0.1)', {y, X, 'MinSegment', -0.1}
  'ploven:badValue', 'Breaks must be a whole number from 0 to 2147483647', {y, X, 'Breaks', 1.5}
  'ploven:badValue', 'Breaks must be a whole number from 0 to 2147483647', {y, X, 'Breaks', -1}
  'ploven:badValue', 'Breaks = 6 has no admissible partition: at most 5 break(s) fit in 300 used rows with MinSegment 45 rows', {y, X, 'Breaks', 6}
  'ploven:badValue', 'at most 3 break(s) fit in 300 used rows with MinSegment 45 rows and the changes that Weights allow', {y, X, 'Breaks', 4, 'Weights', w_inf}
  'ploven:badValue', 'Threads must be a whole number from 1 to 1024', {y, X, 'Threads', 0}
  'ploven:badValue', 'Threads must be a whole number from 1 to 1024', {y, X, 'Threads', 1025}
  'ploven:badValue', 'Candidates must be one of: auto, all, path', {y, X, 'Candidates', 'some'}
  'ploven:badValue', 'Tol must be a positive finite number', {y, X, 'Tol', Inf}
  'ploven:badValue', 'Criterion must be one of: bic, lwz, none', {y, X, 'Criterion', 'aic'}
  'ploven:badValue', 'Display must be one of: off, final, iter', {y, X, 'Display', 'all'}
  'ploven:badValue', 'Lambda must be a vector of real values >= 0', {y, X, 'Lambda', [1 -1]}
  'ploven:badTime', 'Time must have M = 300 elements (got a 1x10 array)', {y, X, 'Time', 1:10}
  'ploven:badTime', 'not a cell', {y, X, 'Time', num2cell(1:M)}
  'ploven:badTime', 'not a char', {y, X, 'Time', repmat('a', 1, M)}
  'ploven:badTime', 'not a struct', {y, X, 'Time', struct('a', 1)}
  'ploven:minSegment', 'MinSegment must be at least N + 1 = 4', {y, X, 'MinSegment', 3}
  'ploven:minSegment', 'MinSegment = 301 is more than the 300 usable rows', {y, X, 'MinSegment', 301}
  'ploven:minSegment', 'MinSegment = 0.01 gives segments of floor(0.01 x 300 used rows) = 3 rows, fewer than N + 1 = 4', {y, X, 'MinSegment', 0.01}
  'ploven:noData', 'y is empty', {[]}
  'ploven:noData', 'every row of y and X has a NaN', {NaN(5, 1)}
  'ploven:badScale', 'the coefficients of X(:,2)', {yb, Xb}
  'ploven:outOfMemory', 'the tables of the exact search', ...
    {randn(20000, 1), [], 'Candidates', 'all', 'MinSegment', 2}
  'ploven:nonFiniteResult', 'not finite', {1e155 * y, X}
};
fo = plovenfit(yo, Xo);
check(isfinite(fo.rss) && all(isfinite(fo.segments.coefficients(:))), 'a column of 1e150');
for k = 1:rows(cases)
  [want, part, args] = cases{k, :};
  id = ''; text = '';
  try
    fitf(args{:});
  catch err
    id = err.identifier; text = err.message;
  end
  check(strcmp(id, want) && ~isempty(strfind(text, part)) && isempty(strfind(text, 'plovenfit_core')), ...
        'case %d: expected [%s] "...%s...", got [%s] "%s"', k, want, part, id, text);
end
check(strcmp(failure(@plovensummary, {struct('a', 1)}), 'ploven:notAFit'), 'summary of a non-fit');
id = '';
try
  [a, b] = plovenfit(y, X); %#ok<ASGLU>
catch err
  id = err.identifier;
end
check(strcmp(id, 'ploven:nargout'), 'two outputs: %s', id);

% Settings as int32 or single are taken as doubles; a MaxBreaks beyond what
% fits is reduced with a warning naming the value used.
typed = plovenfit(y, X, 'Tol', int32(1), 'Level', single(0.9), 'MinSegment', int32(45));
check(strcmp(class(typed.options.Tol), 'double') && typed.options.MinSegment == 45, ...
      'typed settings');
lastwarn('');
many = plovenfit(y, X, 'MaxBreaks', 2e6);
[text, id] = lastwarn();
check(strcmp(id, 'ploven:maxBreaksReduced') && many.options.MaxBreaks == 5 && ...
      ~isempty(strfind(text, 'MaxBreaks 5 is used')), 'MaxBreaks reduced: [%s] %s', id, text);
lastwarn('');
plovenfit(y, X, 'MaxBreaks', 5, 'MaxCandidates', 1e9);  % not binding, no warning
[~, id] = lastwarn();
check(isempty(id), 'a MaxBreaks that fits warned %s', id);

% An undefined interval (the segment before the change fitted exactly: a
% sensor stuck at 0) gives NaN times, not an indexing error, and the
% summary and plot say it is undefined. Text times come back as text.
randn('state', 2);
stuck = [zeros(40, 1); 5 + randn(40, 1)];
years = 1900 + (1:80)';
f = plovenfit(stuck, [], 'Time', years);
check(f.changes(1) == 41 && all(isnan(f.change_ci(1, :))) && f.change_times(1) == 1941 && ...
      all(isnan(f.change_time_ci(1, :))), 'undefined interval with Time');
check(~isempty(strfind(plovensummary(f), 'undefined: a segment beside it is fitted exactly')), ...
      'summary of an undefined interval');
labels = cellstr(num2str(years));
f = plovenfit(stuck, [], 'Time', labels);
check(iscellstr(f.change_times) && isequal(f.change_times, labels(f.changes)) && ...
      iscellstr(f.change_time_ci) && all(cellfun(@isempty, f.change_time_ci(1, :))), ...
      'text Time with an undefined interval');
labels = cellstr(num2str(1900 + (1:M)'));
texts = labels;
try
  texts = string(labels);  % string arrays where the host has them
catch
end
f = plovenfit(y, X, 'Time', texts);
check(iscellstr(f.change_times) && isequal(f.change_times, labels(f.changes)) && ...
      isequal(f.change_time_ci, labels(f.change_ci)), 'text Time');
text = plovensummary(f);
check(~isempty(strfind(text, sprintf('%14s', labels{f.changes(1)}))), 'summary lacks text times');
undefined_png = fullfile(getenv('PLOVEN_TEST_OUTPUT'), 'plovenplot_undefined.png');
plovenplot(plovenfit(stuck), undefined_png);
check(exist(undefined_png, 'file') == 2, 'plot of an undefined interval');

% An interval that reaches beyond the sample is cut there and marked: a
% small jump just after the first MinSegment rows.
randn('state', 1);
early = [zeros(4, 1); 1.5 * ones(56, 1)] + randn(60, 1);
f = plovenfit(early, [], 'MinSegment', 4, 'MaxBreaks', 1);
check(isequal(f.changes, 5) && f.change_ci(1) == 2 && f.change_ci_cut(1, 1) && ...
      ~isempty(strfind(plovensummary(f), 'cut at the sample''s start')), ...
      'cut interval: changes %s, ci %s', mat2str(f.changes), mat2str(f.change_ci));

% Robust inference. Against R's strucchange (tests/fixtures, written by
% tools/strucchange_confint.R): its intervals with 'VarianceDivisor', 'ml'
% and the matching switches, its dates + 1 (its breakpoint is the last
% observation of the old segment).
fid = fopen(fullfile(here, 'tests', 'fixtures', 'strucchange_confint.csv'));
rows_sc = textscan(fid, '%s %s %s %s %s %s %f %f %f %f', 'Delimiter', ',', ...
                   'CommentStyle', '#', 'HeaderLines', 8);
fclose(fid);
ar1 = dlmread(fullfile(here, 'tests', 'fixtures', 'ar1_break.csv'), ',', 3, 0);
series_sc = struct('nile', {{c{2}, [], 15}}, 'ar1', {{ar1, [], 18}}, 'demo', {{y, X, 45}});
compared = 0;
for k = 1:numel(rows_sc{1})
  [name, kind, kernel, prewhite, hetv, hetr] = deal(rows_sc{1}{k}, rows_sc{2}{k}, ...
      rows_sc{3}{k}, rows_sc{4}{k}, rows_sc{5}{k}, rows_sc{6}{k});
  j = rows_sc{7}(k);
  d = series_sc.(name);
  m = 1 + 2 * strcmp(name, 'demo');
  args = {'MinSegment', d{3}, 'Breaks', m, 'VarianceDivisor', 'ml', 'Covariance', kind, ...
          'HetVariance', strcmp(hetv, 'true'), 'HetRegressors', strcmp(hetr, 'true')};
  if strcmp(kind, 'hac')
    args = [args, {'Kernel', kernel, 'Prewhite', strcmp(prewhite, 'true')}];
  end
  f = plovenfit(d{1}, d{2}, args{:});
  want = [rows_sc{8}(k), rows_sc{9}(k), rows_sc{10}(k)] + 1;
  got = [f.change_ci(j, 1), f.changes(j), f.change_ci(j, 2)];
  check(isequal(got, want), 'strucchange row %d (%s %s HetVariance %s HetRegressors %s): %s, R %s', ...
        k, name, kind, hetv, hetr, mat2str(got), mat2str(want));
  compared += 1;
end
check(compared >= 16, 'only %d strucchange rows compared', compared);
printf('strucchange intervals: %d rows equal\n', compared);

% The default divisor is n_i - k_i: the Nile's interval is one observation
% wider on the right than strucchange's ('ml').
ml = plovenfit(c{2}, [], 'VarianceDivisor', 'ml');
check(isequal(nile.change_ci, [26 33]) && isequal(ml.change_ci, [26 33]) && ...
      abs(ml.segments.sigma2(1) - ml.segments.rss(1) / ml.segments.used(1)) < 1e-12 * ml.segments.sigma2(1) && ...
      abs(ml.sigma2 - ml.rss / 100) < 1e-12 * ml.sigma2 && ...
      abs(ml.segments.standard_errors(1) - sqrt(ml.segments.sigma2(1) / 28)) < 1e-12 * ml.segments.standard_errors(1), ...
      'ml divisor: sigma2 %s, se %s', mat2str(ml.segments.sigma2'), mat2str(ml.segments.standard_errors'));

% Every option recorded; the defaults and an explicit 'ols' give the same
% fit to the last bit.
o = fit.options;
check(strcmp(o.Covariance, 'ols') && strcmp(o.Kernel, 'qs') && strcmp(o.Bandwidth, 'andrews') && ...
      o.Prewhite && o.HetVariance && o.HetRegressors && strcmp(o.VarianceDivisor, 'unbiased'), ...
      'robust defaults not recorded');
explicit = plovenfit(y, X, 'Covariance', 'ols', 'HetVariance', true, 'HetRegressors', 1, ...
                     'VarianceDivisor', 'unbiased');
check(isequal(explicit.segments, fit.segments) && isequal(explicit.change_ci, fit.change_ci), ...
      'explicit defaults differ from the defaults');
h = plovenfit(y, X, 'Covariance', 'HAC', 'Kernel', 'Bartlett', 'Bandwidth', 4, 'Prewhite', false, ...
              'HetVariance', false, 'HetRegressors', false, 'VarianceDivisor', 'ml');
o = h.options;
check(strcmp(o.Covariance, 'hac') && strcmp(o.Kernel, 'bartlett') && o.Bandwidth == 4 && ...
      ~o.Prewhite && ~o.HetVariance && ~o.HetRegressors && strcmp(o.VarianceDivisor, 'ml') && ...
      numel(h.segments.bandwidth) == 4 && ~isfield(fit.segments, 'bandwidth'), 'hac options');
text = plovensummary(h);
check(~isempty(strfind(text, 'covariance hac, bartlett kernel, bandwidth 4:')) && ...
      ~isempty(strfind(plovensummary(fit), 'covariance ols:')) && ...
      ~isempty(strfind(plovensummary(plovenfit(y, X, 'Covariance', 'hac')), ...
                       'covariance hac, qs kernel, Andrews bandwidth, prewhitened:')), ...
      'the segment heading does not name the covariance');
cases = {
  'Covariance must be one of: ols, hc, hc1, hac', {'Covariance', 'hc3'}
  'Kernel must be one of: qs, bartlett, parzen', {'Covariance', 'hac', 'Kernel', 'tukey'}
  'Bandwidth must be a positive finite number or ''andrews''', {'Covariance', 'hac', 'Bandwidth', 0}
  'Bandwidth must be a positive finite number or ''andrews''', {'Covariance', 'hac', 'Bandwidth', Inf}
  'Bandwidth must be a positive finite number or ''andrews''', {'Covariance', 'hac', 'Bandwidth', 'nw'}
  'Prewhite must be true or false', {'Covariance', 'hac', 'Prewhite', 2}
  'HetVariance must be true or false', {'HetVariance', 'yes'}
  'HetRegressors must be true or false', {'HetRegressors', [1 1]}
  'VarianceDivisor must be one of: unbiased, ml', {'VarianceDivisor', 'n'}
  'Kernel applies only with ''Covariance'', ''hac'' (Covariance is ''ols'')', {'Kernel', 'qs'}
  'Bandwidth applies only with ''Covariance'', ''hac'' (Covariance is ''hc'')', {'Covariance', 'hc', 'Bandwidth', 3}
  'Prewhite applies only with ''Covariance'', ''hac'' (Covariance is ''hc1'')', {'Covariance', 'hc1', 'Prewhite', true}
};
for k = 1:rows(cases)
  [part, args] = cases{k, :};
  id = ''; text = '';
  try
    plovenfit(y, X, args{:});
  catch err
    id = err.identifier; text = err.message;
  end
  check(strcmp(id, 'ploven:badValue') && ~isempty(strfind(text, part)), ...
        'robust option case %d: expected "%s", got [%s] %s', k, part, id, text);
end

% An undefined interval warns once, naming every such change and why; a
% defined one does not warn.
lastwarn('');
f = plovenfit(stuck, []);
[text, id] = lastwarn();
check(strcmp(id, 'ploven:intervalUndefined') && ...
      ~isempty(strfind(text, 'observation(s) 41 (a segment beside it is fitted exactly)')) && ...
      strcmp(f.change_ci_undefined{1}, 'a segment beside it is fitted exactly'), ...
      'intervalUndefined: [%s] %s', id, text);
lastwarn('');
plovenfit(y, X);
[~, id] = lastwarn();
check(isempty(id), 'a defined interval warned %s', id);
% The clamped flag: the early jump's interval reaches past observation 2.
f = plovenfit(early, [], 'MinSegment', 4, 'MaxBreaks', 1);
check(isequal(f.change_ci_clamped, true) && islogical(f.change_ci_clamped) && ...
      isequal(fit.change_ci_clamped, false(3, 1)), 'change_ci_clamped %s', ...
      mat2str(f.change_ci_clamped));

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
check(strcmp(failure(@plovenplot, {1}), 'ploven:notAFit'), 'plot of a non-fit');
printf('plovenfit: %d error cases, demo changes %s\n', rows(cases), mat2str(fit.changes'));
