function [fit, raised] = fit_struct(o, M, N, weights, outputs, quiet)
%FIT_STRUCT  PLOVENFIT's result from its core's 16 outputs for one series.
%   FIT = FIT_STRUCT(o, M, N, weights, outputs, quiet) builds the fit of a
%   series of M rows and N regressors from the options o and Weights that
%   FIT_INPUT gave and the 1 x 16 cell outputs of the core, raising the
%   warnings a single call raises. quiet true leaves out the 'final' line
%   (a panel prints its own).

% SPDX-License-Identifier: BSD-3-Clause

[s, lambdas, path, candidates, table, breaks, segments, coef, se, ci, fitted, ...
 residuals, tests, fcurve, alternation, fixed] = outputs{:};

% The warnings are raised once the fit is built, or, asked for as raised
% (identifier, message), handed back instead (a panel shows each once).
raised = struct('identifier', {}, 'message', {});
nused = s(6);
if ~isnan(o.MaxBreaks) && s(2) < o.MaxBreaks
  raised(end + 1) = warned('ploven:maxBreaksReduced', ...
      ['MaxBreaks = %d is more than the %d break(s) that fit in %d used rows ' ...
       'with MinSegment %d%s: MaxBreaks %d is used'], o.MaxBreaks, s(2), nused, s(1), ...
      weights_note(s(2), nused, s(1)), s(2));
end
if isnan(o.MinSegment)
  o.MinSegment = s(1);
end
o.MinSegmentRows = s(1);
o.MaxBreaks = s(2);
o.Threads = s(16);
if isnan(o.Breaks)
  o.Breaks = [];
end
o.MaxCandidates = s(3);
o.Level = s(4);
o.Tol = s(5);
chosen = s(7);
changes = breaks(chosen + 1, 1:chosen)';
if isempty(changes)
  changes = zeros(0, 1);
end

fit = struct();
fit.changes = changes;
ci = reshape(ci, [], 5);
fit.change_ci = ci(:, 1:2);
fit.change_ci_cut = ci(:, 3:4) ~= 0;
fit.change_ci_clamped = any(fit.change_ci_cut, 2);
% Filled rather than repmat: a panel builds thousands of fits.
fit.change_ci_undefined = cell(numel(changes), 1);
fit.change_ci_undefined(:) = {''};
undefined = find(ci(:, 5) ~= 0);
for k = undefined'
  fit.change_ci_undefined{k} = gap_text(ci(k, 5));
end
if ~isempty(undefined)
  why = arrayfun(@(k) sprintf('%d (%s)', changes(k), gap_text(ci(k, 5))), undefined, ...
                 'UniformOutput', false);
  raised(end + 1) = warned('ploven:intervalUndefined', ...
      'the change-date interval of the change(s) at observation(s) %s is undefined: NaN', ...
      strjoin(why', ', '));
end
if ~isempty(o.Time)
  fit.change_times = time_at(o.Time, changes);
  fit.change_time_ci = time_at(o.Time, fit.change_ci);
end
fit.segments = struct('start', segments(:, 1), 'stop', segments(:, 2), ...
                      'used', segments(:, 3), 'coefficients', coef, ...
                      'standard_errors', se, 'rss', segments(:, 4), ...
                      'sigma2', segments(:, 5));
if strcmp(o.Covariance, 'hac')
  fit.segments.bandwidth = segments(:, 6);
end
p = size(o.Fixed, 2);
if p > 0
  fixed = reshape(fixed, p, 2);
  fit.fixed = struct('names', {o.FixedNames(:)}, 'coefficients', fixed(:, 1), ...
                     'standard_errors', fixed(:, 2));
end
fit.fitted = fitted;
fit.residuals = residuals;
fit.rss = s(8);
fit.sigma2 = s(9);
searches = {'all', 'screened'};
fit.search = searches{s(15)};
by_m = cell(size(breaks, 1), 1);
for k = 1:numel(by_m)
  by_m{k} = breaks(k, 1:k-1)';
  if isnan(table(k, 2))
    by_m{k} = zeros(0, 1);
  end
end
fit.criterion = struct('name', o.Criterion, 'm', table(:, 1), 'rss', table(:, 2), ...
                       'bic', table(:, 3), 'lwz', table(:, 4), 'aic', table(:, 5), ...
                       'breaks', {by_m}, 'chosen', chosen);
if p > 0
  alternation = reshape(alternation, [], 3);
  fit.criterion.iterations = alternation(:, 1);
  fit.criterion.converged = alternation(:, 2) ~= 0;
  fit.criterion.start = alternation(:, 3);
end
fit.names = struct('regressors', {o.Names}, 'response', o.ResponseName);
tests = sorted_tests(reshape(tests, [], 13));
fit.tests = test_struct(tests);
fit.trimming = s(18);
fcurve = reshape(fcurve, [], 2);
fit.fstats = struct('position', fcurve(:, 1), 'F', fcurve(:, 2), 'critical', s(19));
raised = [raised, warn_untabulated(tests, N, fit.trimming)];
per_lambda = cell(numel(lambdas), 1);
for l = 1:numel(lambdas)
  per_lambda{l} = path(path(:, 1) == l, 2);
end
fit.path = struct('lambdas', lambdas, 'changes', {per_lambda}, ...
                  'candidates', candidates, 'uncertified', s(10));
% A fit without fixed columns records no Fixed option: it is the fit of
% before they existed, field for field.
if p == 0
  o = rmfield(o, {'Fixed', 'FixedNames'});
end
fit.options = o;
fit.nobs = M;
fit.nused = nused;
fit.nmissing = M - nused;
fit.time = o.Time;
fit.seconds = struct('path', s(11), 'search', s(12), 'refit', s(13), 'total', s(14));
if nargout < 2
  for k = 1:numel(raised)
    warning(raised(k).identifier, '%s', raised(k).message);
  end
end

if ~quiet && ~strcmp(o.Display, 'off')
  if isempty(changes)
    where = 'no break';
  else
    where = ['changes at' sprintf(' %d', changes)];
  end
  if isempty(o.Breaks)
    by = o.Criterion;
  else
    by = 'Breaks';
  end
  fixed_text = '';
  if p > 0
    fixed_text = sprintf(', %d fixed regressor(s)', p);
  end
  fprintf('plovenfit: %d observations (%d used)%s, %d break(s) by %s: %s; %s search, %.3f s\n', ...
          M, nused, fixed_text, chosen, by, where, fit_search_name(fit.search), s(14));
end
end

function out = time_at(T, index)
% T(index) where an index may be NaN (an undefined interval end).
undefined = isnan(index);
index(undefined) = 1;
out = reshape(T(index), size(index));
if iscell(T)
  out(undefined) = {''};
elseif isnumeric(T)
  out(undefined) = NaN;
else
  out(undefined) = NaT;  % datetime, MATLAB only
end
end

function t = gap_text(code)
% Why an interval is undefined, in the core's order of reasons.
reasons = {'no shift of the fitted coefficients', ...
           'a segment beside it has no residual degrees of freedom', ...
           'a segment beside it is fitted exactly', ...
           'the covariance of a segment beside it is undefined', ...
           'delta''*Omega*delta is not positive', ...
           'the limiting law has no finite quantile'};
t = reasons{code};
end

function rows = sorted_tests(rows)
% The documented order: supF by l, UDmax, WDmax at 10, 5, 2.5 and 1 %
% weights, supF(l+1|l) by l; whatever order the core gives them in.
level = rows(:, 4);
level(isnan(level)) = 1;
[~, order] = sortrows([rows(:, 1), -level, rows(:, 2)]);
rows = rows(order, :);
end

function t = test_struct(rows)
% One element per row of the core's tests (T x 1; 0 x 1 for none).
names = {'supF'; 'UDmax'; 'WDmax'; 'supF(l+1|l)'};
T = size(rows, 1);
critical = num2cell(rows(:, 6:9), 2);
t = struct('name', names(rows(:, 1) + 1), 'l', num2cell(rows(:, 2)), ...
           'statistic', num2cell(rows(:, 5)), 'critical', critical, ...
           'p', num2cell(rows(:, 10)), 'level', num2cell(rows(:, 4)), ...
           'argmax', num2cell(rows(:, 3)), 'segment', num2cell(rows(:, 12)), ...
           'position', num2cell(rows(:, 13)));
t = reshape(t, T, 1);
end

function t = test_label(row)
% How the messages and the summary name a test: supF(2), UDmax, WDmax,
% supF(2|1).
switch row(1)
  case 0
    t = sprintf('supF(%d)', row(2));
  case 1
    t = 'UDmax';
  case 2
    t = 'WDmax';
  otherwise
    t = sprintf('supF(%d|%d)', row(2) + 1, row(2));
end
end

function w = warn_untabulated(rows, q, trimming)
% One warning for every test whose null distribution the table lacks,
% saying what it covers and, where it is the fix, which MaxBreaks it holds.
% An undefined statistic (no segment can hold one more break) needs none.
w = struct('identifier', {}, 'message', {});
missing = rows(rows(:, 11) == 0 & ~isnan(rows(:, 5)), :);
if isempty(missing)
  return;
end
labels = {};
for k = 1:size(missing, 1)
  labels{end+1} = test_label(missing(k, :));
end
labels = unique_stable(labels);
if q > 10
  covers = sprintf('the table holds q = 1 to 10 regressors whose coefficients change');
elseif trimming < 0.05 || trimming > 0.25
  covers = sprintf(['the table holds trimmings MinSegmentRows/n from 0.05 to 0.25: ' ...
                    'choose MinSegment within them']);
else
  supf = rows(rows(:, 1) == 0, :);
  held = 0;
  while held < size(supf, 1) && supf(held + 1, 11) ~= 0 && supf(held + 1, 2) == held + 1
    held = held + 1;
  end
  if held > 0
    covers = sprintf(['at this trimming the table holds up to %d break(s) (its neighbouring ' ...
                      'trimmings allow no more): MaxBreaks <= %d has them all'], held, held);
  else
    covers = 'the table of critical values holds none of them at this q and trimming';
  end
end
w = warned('ploven:noCriticalValues', ...
           ['no critical values for %s (q = %d, trimming %.4g): %s; their critical ' ...
            'values and p are NaN'], strjoin(labels, ', '), q, trimming, covers);
end

function c = unique_stable(c)
keep = true(size(c));
for k = 2:numel(c)
  keep(k) = ~any(strcmp(c{k}, c(1:k-1)));
end
c = c(keep);
end

function t = fit_search_name(search)
if strcmp(search, 'all')
  t = 'full';
else
  t = search;
end
end

function t = weights_note(limit, n, h)
% Infinite weights lower the limit below what the segment length allows.
t = '';
if limit < floor(n / h) - 1
  t = ' and the changes that Weights allow';
end
end

function w = warned(id, varargin)
w = struct('identifier', id, 'message', sprintf(varargin{:}));
end
