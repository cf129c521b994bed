function [fit, raised] = fit_struct(o, fit, s, raised, tests, counts, quiet)
%FIT_STRUCT  PLOVENFIT's result from its core's fit.
%   FIT = FIT_STRUCT(o, fit, s, raised, tests, counts, quiet) fills in the
%   fit the core made what only the MATLAB side knows (the options o as
%   FIT_INPUT parsed them, settled by the core's summary row s; the names;
%   Time and the times of the changes) and fit.tests from the core's rows
%   tests, and raises the core's warnings raised (R x 2, identifier and
%   message) as a single call does. quiet true leaves out the 'final' line
%   (a panel prints its own). [FIT, RAISED] = FIT_STRUCT(...) hands the
%   warnings back, as a struct array, instead of raising them.
%   fit may be a K x 1 struct array of fits sharing o, s then K x 19 and
%   tests their rows stacked, counts(k) of them for fit k: a panel fills
%   its series at once, each step one for all of them.

% SPDX-License-Identifier: BSD-3-Clause

p = size(o.Fixed, 2);
K = numel(fit);
options = fit_options(o, s, p);
names = struct('regressors', {o.Names}, 'response', o.ResponseName);
if K == 1
  fit.options = options;
  fit.names = names;
else
  options = num2cell(options);
  [fit.options] = options{:};
  [fit.names] = deal(names);
end
for k = 1:K * (p > 0)
  fit(k).fixed.names = o.FixedNames(:);
end
for k = 1:K * ~isempty(o.Time)
  fit(k).change_times = time_at(o.Time, fit(k).changes);
  fit(k).change_time_ci = time_at(o.Time, fit(k).change_ci);
end
[fit.time] = deal(o.Time);
tests = test_struct(tests);
if K == 1
  fit.tests = tests;
else
  tests = mat2cell(tests, counts(:), 1);
  [fit.tests] = tests{:};
end
raised = struct('identifier', raised(:, 1), 'message', raised(:, 2));
if nargout < 2
  for k = 1:numel(raised)
    warning(raised(k).identifier, '%s', raised(k).message);
  end
end

if ~quiet && ~strcmp(o.Display, 'off')
  changes = fit.changes;
  if isempty(changes)
    where = 'no break';
  else
    where = ['changes at' sprintf(' %d', changes)];
  end
  if isempty(o.Breaks) || isnan(o.Breaks)
    by = o.Criterion;
  else
    by = 'Breaks';
  end
  fixed_text = '';
  if p > 0
    fixed_text = sprintf(', %d fixed regressor(s)', p);
  end
  fprintf('plovenfit: %d observations (%d used)%s, %d break(s) by %s: %s; %s search, %.3f s\n', ...
          fit.nobs, fit.nused, fixed_text, fit.criterion.chosen, by, where, ...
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
