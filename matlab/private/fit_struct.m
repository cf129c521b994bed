function [fits, raised] = fit_struct(o, parts, M, N, raised, quiet)
%FIT_STRUCT  PLOVENFIT's results from its core's arrays.
%   FITS = FIT_STRUCT(o, parts, M, N, raised, quiet) makes the K x 1 fits of
%   series of M rows and N regressors sharing the options o (as FIT_INPUT
%   parsed them) from the core's parts = {summary, counts, changes, ...,
%   fitted}, K rows of summary and counts and every part's rows of the
%   fits stacked in turn; each step is one for all K (a panel has
%   thousands), none is one per fit. The core's warnings raised (R x 2,
%   identifier and message) are raised as a single call does. quiet true
%   leaves out the 'final' line (a panel prints its own).
%   [FITS, RAISED] = FIT_STRUCT(...) hands the warnings back, as a struct
%   array, instead of raising them.

% SPDX-License-Identifier: BSD-3-Clause

[s, counts, changes, intervals, segments, table, breaks, alternation, fixed, fcurve, ...
 lambdas, path, candidates, tests, fitted] = parts{:};
K = size(s, 1);
p = size(o.Fixed, 2);
cut = intervals(:, 3:4) ~= 0;
reasons = {''; 'no shift of the fitted coefficients'; ...
           'a segment beside it has no residual degrees of freedom'; ...
           'a segment beside it is fitted exactly'; ...
           'the covariance of a segment beside it is undefined'; ...
           'delta''*Omega*delta is not positive'; ...
           'the limiting law has no finite quantile'};
wide = (size(segments, 2) - 6) / 2;
% Each m's changes, none where it has no partition; the path's changes by
% lambda, whose rows number the lambdas of their own fit (so each row's
% lambda among all the fits' is that plus the lambdas of the fits before).
by_m = mat2cell(breaks, table(:, 1) .* ~isnan(table(:, 2)), 1);
which = path(:, 1);
if K > 1
  lambda_before = cumsum([0; counts(1:end-1, 9)]);
  which = reshape(lambda_before(repelem((1:K)', counts(:, 10))), [], 1) + which;
end
per_lambda = zeros(sum(counts(:, 9)), 1);
if ~isempty(which)
  per_lambda = accumarray(which, 1, [numel(per_lambda), 1]);
end
% Every value of the fits, stacked, with the column of counts that splits
% it into the fits' own (0: one row a fit); then split, each in one step
% for all the fits.
values = {changes, 1; intervals(:, 1:2), 2; cut, 2; any(cut, 2), 2; ...
          reshape(reasons(intervals(:, 5) + 1), [], 1), 2; ...
          segments(:, 1), 3; segments(:, 2), 3; segments(:, 3), 3; ...
          segments(:, 6 + (1:N)), 3; segments(:, 6 + wide + (1:N)), 3; ...
          segments(:, 4), 3; segments(:, 5), 3; segments(:, 6), 3; ...
          fixed(:, 1), 7; fixed(:, 2), 7; fitted(:, 1), 13; fitted(:, 2), 13; ...
          table(:, 1), 4; table(:, 2), 4; table(:, 3), 4; table(:, 4), 4; table(:, 5), 4; ...
          by_m, 4; alternation(:, 1), 6; alternation(:, 2) ~= 0, 6; alternation(:, 3), 6; ...
          test_struct(tests), 12; fcurve(:, 1), 8; fcurve(:, 2), 8; ...
          lambdas, 9; mat2cell(path(:, 2), per_lambda, 1), 9; candidates, 11; ...
          s(:, 6), 0; s(:, 7), 0; s(:, 8), 0; s(:, 9), 0; s(:, 10), 0; s(:, 18), 0; ...
          s(:, 19), 0; s(:, 11), 0; s(:, 12), 0; s(:, 13), 0; s(:, 14), 0; M - s(:, 6), 0};
if K == 1
  split = num2cell(values(:, 1));
else
  split = values(:, 1);
  for j = 1:numel(split)
    if values{j, 2} == 0
      n = ones(K, 1);
    else
      n = counts(:, values{j, 2});
    end
    split{j} = mat2cell(split{j}, n, size(split{j}, 2));
  end
end
[changes, ci, cut, clamped, undefined, start, stop, used, coefficients, standard_errors, ...
 segment_rss, segment_sigma2, bandwidth, fixed_b, fixed_se, fitted, residuals, m, rss, ...
 bic, lwz, aic, by_m, iterations, converged, starts, tests, position, F, lambdas, ...
 path_changes, candidates, nused, chosen, fit_rss, fit_sigma2, uncertified, trimming, ...
 critical, path_seconds, search_seconds, refit_seconds, total_seconds, nmissing] = split{:};

fields = {'changes', changes, 'change_ci', ci, 'change_ci_cut', cut, ...
          'change_ci_clamped', clamped, 'change_ci_undefined', undefined};
if ~isempty(o.Time)
  at_time = @(index) time_at(o.Time, index);
  fields = [fields, {'change_times', cellfun(at_time, changes, 'UniformOutput', false), ...
                     'change_time_ci', cellfun(at_time, ci, 'UniformOutput', false)}];
end
segment_fields = {'start', start, 'stop', stop, 'used', used, 'coefficients', coefficients, ...
                  'standard_errors', standard_errors, 'rss', segment_rss, 'sigma2', segment_sigma2};
if strcmp(o.Covariance, 'hac')
  segment_fields = [segment_fields, {'bandwidth', bandwidth}];
end
fields = [fields, {'segments', num2cell(struct(segment_fields{:}))}];
if p > 0
  fields = [fields, {'fixed', num2cell(struct('names', {o.FixedNames(:)}, ...
                                              'coefficients', fixed_b, ...
                                              'standard_errors', fixed_se))}];
end
searches = {'all'; 'screened'};
criterion = {'name', o.Criterion, 'm', m, 'rss', rss, 'bic', bic, 'lwz', lwz, 'aic', aic, ...
             'breaks', by_m, 'chosen', chosen};
if p > 0
  criterion = [criterion, {'iterations', iterations, 'converged', converged, 'start', starts}];
end
names = struct('regressors', {o.Names}, 'response', o.ResponseName);
fields = [fields, {'fitted', fitted, 'residuals', residuals, 'rss', fit_rss, ...
                   'sigma2', fit_sigma2, 'search', reshape(searches(s(:, 15)), [], 1), ...
                   'criterion', num2cell(struct(criterion{:})), 'names', {names}, ...
                   'tests', tests, 'trimming', trimming, ...
                   'fstats', num2cell(struct('position', position, 'F', F, 'critical', critical)), ...
                   'path', num2cell(struct('lambdas', lambdas, 'changes', path_changes, ...
                                           'candidates', candidates, ...
                                           'uncertified', uncertified)), ...
                   'options', num2cell(fit_options(o, s, p)), 'nobs', M, 'nused', nused, ...
                   'nmissing', nmissing, 'time', {o.Time}, ...
                   'seconds', num2cell(struct('path', path_seconds, 'search', search_seconds, ...
                                              'refit', refit_seconds, 'total', total_seconds))}];
fits = reshape(struct(fields{:}), K, 1);

raised = struct('identifier', raised(:, 1), 'message', raised(:, 2));
if nargout < 2
  for k = 1:numel(raised)
    warning(raised(k).identifier, '%s', raised(k).message);
  end
end

if ~quiet && ~strcmp(o.Display, 'off')
  fit = fits(1);
  if isempty(fit.changes)
    where = 'no break';
  else
    where = ['changes at' sprintf(' %d', fit.changes)];
  end
  if isempty(o.Breaks) || isnan(o.Breaks)
    by_what = o.Criterion;
  else
    by_what = 'Breaks';
  end
  fixed_text = '';
  if p > 0
    fixed_text = sprintf(', %d fixed regressor(s)', p);
  end
  fprintf('plovenfit: %d observations (%d used)%s, %d break(s) by %s: %s; %s search, %.3f s\n', ...
          M, fit.nused, fixed_text, fit.criterion.chosen, by_what, where, ...
          fit_search_name(fit.search), fit.seconds.total);
end
end

function t = test_struct(rows)
% One element per row of the core's tests (T x 1; 0 x 1 for none).
names = {'supF'; 'UDmax'; 'WDmax'; 'supF(l+1|l)'};
t = struct('name', names(rows(:, 1) + 1), 'l', num2cell(rows(:, 2)), ...
           'statistic', num2cell(rows(:, 3)), 'critical', num2cell(rows(:, 4:7), 2), ...
           'p', num2cell(rows(:, 8)), 'level', num2cell(rows(:, 9)), ...
           'argmax', num2cell(rows(:, 10)), 'segment', num2cell(rows(:, 11)), ...
           'position', num2cell(rows(:, 12)));
t = reshape(t, size(rows, 1), 1);
end

function opts = fit_options(o, s, p)
% The options each fit records: o with what the core settled (a row of s
% per fit); a fit without fixed columns records no Fixed option, so that it
% is the fit of before they existed, field for field.
if isnan(o.Breaks)
  o.Breaks = [];
end
o.MinSegmentRows = NaN;
if p == 0
  o = rmfield(o, {'Fixed', 'FixedNames'});
end
settled = {'MinSegmentRows', 1; 'MaxBreaks', 2; 'Threads', 16; 'MaxCandidates', 3; ...
           'Level', 4; 'Tol', 5};
if isnan(o.MinSegment)
  settled(end + 1, :) = {'MinSegment', 1};
end
if size(s, 1) == 1
  for j = 1:size(settled, 1)
    o.(settled{j, 1}) = s(settled{j, 2});
  end
  opts = o;
  return;
end
opts = repmat(o, size(s, 1), 1);
for j = 1:size(settled, 1)
  v = num2cell(s(:, settled{j, 2}));
  [opts.(settled{j, 1})] = v{:};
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

function t = fit_search_name(search)
if strcmp(search, 'all')
  t = 'full';
else
  t = search;
end
end
