function check_fit(fit, caller, fields)
%CHECK_FIT  Raises ploven:notAFit unless FIT holds the named fields of a PLOVENFIT result.
%   CHECK_FIT(FIT, CALLER, FIELDS) checks, in the order given, each field
%   path of the cell array FIELDS ('segments.start'; a leading '?' makes a
%   field optional, and the fields below an optional field that is absent
%   are then not looked for) for its kind and size, and names the first one
%   that is missing or malformed. A field's size may depend on fields before it:
%   m = numel(changes), S = m + 1, N = size(segments.coefficients, 2),
%   K = numel(criterion.m), M = numel(fitted).

% SPDX-License-Identifier: BSD-3-Clause

if ~isstruct(fit) || ~isscalar(fit)
  error('ploven:notAFit', '%s: the input must be a result of plovenfit (got a %s %s)', ...
        caller, size_text(fit), class(fit));
end
absent = {};  % optional fields not there, whose own fields are not looked for
for k = 1:numel(fields)
  name = fields{k};
  optional = name(1) == '?';
  if optional
    name = name(2:end);
  end
  if below_any(name, absent)
    continue;
  end
  [value, found] = field_at(fit, name);
  if ~found
    if optional
      absent{end+1} = name;
      continue;
    end
    error('ploven:notAFit', '%s: the input is not a result of plovenfit: it has no field %s', ...
          caller, name);
  end
  expected = malformed(name, value, fit);
  if ~isempty(expected)
    error('ploven:notAFit', '%s: the input is not a result of plovenfit: %s must be %s', ...
          caller, name, expected);
  end
end
end

function below = below_any(name, parents)
below = false;
for k = 1:numel(parents)
  below = below || strncmp(name, [parents{k} '.'], numel(parents{k}) + 1);
end
end

function [value, found] = field_at(s, path)
% A path's parents are checked before it, so each one is a scalar struct.
value = s;
found = true;
parts = strsplit(path, '.');
for k = 1:numel(parts)
  if ~isstruct(value) || ~isscalar(value) || ~isfield(value, parts{k})
    found = false;
    return;
  end
  value = value.(parts{k});
end
end

% The kind and size a field must have, as text, or '' when it has them.
function expected = malformed(name, v, fit)
expected = '';
switch name
  case {'segments', 'criterion', 'options', 'path', 'seconds', 'fstats', 'names', 'fixed'}
    ok = isstruct(v) && isscalar(v);
    what = 'a scalar struct';
  case 'changes'
    ok = is_list(v) && whole(v) && all(v(:) >= 1);
    what = 'a vector of observation numbers';
  case 'change_ci'
    ok = is_rows(v, numel(fit.changes), 2) && all(isnan(v(:)) | v(:) == round(v(:)));
    what = 'an m x 2 array of observation numbers or NaN, m = numel(changes)';
  case 'change_ci_cut'
    ok = (islogical(v) || is_real(v)) && isequal(size(v), [numel(fit.changes), 2]);
    what = 'an m x 2 logical array, m = numel(changes)';
  case 'change_ci_undefined'
    ok = iscellstr(v) && numel(v) == numel(fit.changes);
    what = 'an m x 1 cell array of text, m = numel(changes)';
  case 'options.Covariance'
    ok = ischar(v) && any(strcmp(v, {'ols', 'hc', 'hc1', 'hac'}));
    what = '''ols'', ''hc'', ''hc1'' or ''hac''';
  case 'change_times'
    ok = is_times(v) && numel(v) == numel(fit.changes);
    what = 'numel(changes) times (numbers, datetimes or text)';
  case 'change_time_ci'
    ok = is_times(v) && isequal(size(v), [numel(fit.changes), 2]);
    what = 'an m x 2 array of times, m = numel(changes)';
  case 'segments.coefficients'
    ok = is_rows(v, numel(fit.changes) + 1, size(v, 2)) && size(v, 2) >= 1;
    what = 'an S x N real array, S = numel(changes) + 1 and N >= 1';
  case 'segments.standard_errors'
    ok = is_rows(v, numel(fit.changes) + 1, size(fit.segments.coefficients, 2));
    what = 'an S x N real array, the size of segments.coefficients';
  case {'segments.start', 'segments.stop', 'segments.used'}
    ok = is_list(v) && numel(v) == numel(fit.changes) + 1 && whole(v);
    what = 'S whole numbers, S = numel(changes) + 1';
  case {'segments.rss', 'segments.sigma2'}
    ok = is_list(v) && numel(v) == numel(fit.changes) + 1;
    what = 'S real numbers, S = numel(changes) + 1';
  case 'criterion.name'
    ok = ischar(v) && any(strcmp(v, {'bic', 'lwz', 'none', 'sequential'}));
    what = '''bic'', ''lwz'', ''none'' or ''sequential''';
  case 'tests'
    [ok, what] = are_tests(v);
  case {'trimming', 'fstats.critical'}
    ok = is_real(v) && isscalar(v);
    what = 'a real number';
  case 'fstats.position'
    ok = (is_list(v) || isempty(v)) && whole(v) && all(v(:) >= 1);
    what = 'a vector of observation numbers';
  case 'fstats.F'
    ok = (is_list(v) || isempty(v)) && numel(v) == numel(fit.fstats.position);
    what = 'as many real numbers as fstats.position';
  case 'options.Alpha'
    ok = is_real(v) && isscalar(v) && v > 0 && v < 1;
    what = 'a number between 0 and 1';
  case 'criterion.m'
    ok = is_list(v) && ~isempty(v) && whole(v) && all(v(:) >= 0);
    what = 'a vector of whole numbers >= 0';
  case 'names.regressors'
    [N, known] = field_at(fit, 'segments.coefficients');
    ok = iscell(v) && (~known || ~is_real(N) || numel(v) == size(N, 2)) && ...
         all(cellfun(@is_name, v(:)));
    what = 'a cell array of N names (non-empty rows of text), N = size(segments.coefficients, 2)';
  case 'names.response'
    ok = is_name(v);
    what = 'a non-empty row of text';
  case 'fixed.coefficients'
    ok = is_list(v) && ~isempty(v);
    what = 'a vector of p >= 1 real numbers';
  case 'fixed.standard_errors'
    ok = is_list(v) && numel(v) == numel(fit.fixed.coefficients);
    what = 'as many real numbers as fixed.coefficients';
  case 'fixed.names'
    ok = iscell(v) && numel(v) == numel(fit.fixed.coefficients) && all(cellfun(@is_name, v(:)));
    what = 'a cell array of p names (non-empty rows of text), p = numel(fixed.coefficients)';
  case {'criterion.rss', 'criterion.bic', 'criterion.lwz', 'criterion.aic'}
    ok = is_list(v) && numel(v) == numel(fit.criterion.m);
    what = 'as many real numbers as criterion.m';
  case {'criterion.chosen', 'options.MinSegmentRows', 'options.MaxBreaks', 'nobs', 'nused', ...
        'nmissing'}
    ok = is_real(v) && isscalar(v) && whole(v) && v >= 0;
    what = 'a whole number >= 0';
  case 'options.MinSegment'
    ok = is_real(v) && isscalar(v) && ((v > 0 && v < 0.5) || (whole(v) && v >= 0));
    what = 'a whole number >= 0 or a fraction in (0, 0.5)';
  case 'options.Breaks'
    ok = is_real(v) && (isempty(v) || (isscalar(v) && whole(v) && v >= 0));
    what = '[] or a whole number >= 0';
  case 'options.Candidates'
    ok = ischar(v) && any(strcmp(v, {'auto', 'path', 'all'}));
    what = '''auto'', ''path'' or ''all''';
  case 'search'
    ok = ischar(v) && any(strcmp(v, {'all', 'screened'}));
    what = '''all'' or ''screened''';
  case 'options.Level'
    ok = is_real(v) && isscalar(v) && v > 0 && v < 1;
    what = 'a number between 0 and 1';
  case 'path.candidates'
    ok = (is_list(v) || isempty(v)) && whole(v);
    what = 'a vector of observation numbers';
  case {'rss', 'sigma2', 'seconds.total', 'seconds.path', 'seconds.search', 'seconds.refit'}
    ok = is_real(v) && isscalar(v);
    what = 'a real number';
  case 'fitted'
    ok = is_list(v) && ~isempty(v);
    what = 'a vector of M >= 1 real numbers';
  case 'residuals'
    ok = is_list(v) && numel(v) == numel(fit.fitted);
    what = 'as many real numbers as fitted';
  case 'time'
    ok = (isnumeric(v) && isempty(v)) || (is_times(v) && numel(v) == numel(fit.fitted));
    what = '[] or numel(fitted) times (numbers, datetimes or text)';
  otherwise
    error('ploven:notAFit', 'no rule for the field %s', name);
end
if ~ok
  expected = what;
end
end

function [ok, what] = are_tests(v)
% A T x 1 struct array of tests, each element of the kinds plovenfit gives.
what = ['a struct array of tests with fields name (''supF'', ''UDmax'', ''WDmax'' or ' ...
        '''supF(l+1|l)''), l, statistic, critical (1 x 4), p, level, argmax, segment, position'];
fields = {'name', 'l', 'statistic', 'critical', 'p', 'level', 'argmax', 'segment', 'position'};
ok = isstruct(v) && (isvector(v) || isempty(v)) && all(isfield(v, fields));
if ~ok
  return;
end
scalars = {'l', 'statistic', 'p', 'level', 'argmax', 'segment', 'position'};
for k = 1:numel(v)
  t = v(k);
  ok = ischar(t.name) && any(strcmp(t.name, {'supF', 'UDmax', 'WDmax', 'supF(l+1|l)'})) && ...
       is_real(t.critical) && numel(t.critical) == 4 && is_real(t.l) && isscalar(t.l) && ...
       whole(t.l) && t.l >= 0;
  for j = 1:numel(scalars)
    ok = ok && is_real(t.(scalars{j})) && isscalar(t.(scalars{j}));
  end
  if ~ok
    what = sprintf('%s (tests(%d) is not)', what, k);
    return;
  end
end
end

function ok = is_real(v)
ok = isnumeric(v) && isreal(v) && ~issparse(v);
end

% A vector (or an empty array) of real numbers.
function ok = is_list(v)
ok = is_real(v) && (isvector(v) || isempty(v)) && ndims(v) == 2;
end

function ok = is_rows(v, r, c)
ok = is_real(v) && ndims(v) == 2 && isequal(size(v), [r, c]);
end

function ok = whole(v)
ok = all(isfinite(v(:))) && all(v(:) == round(v(:)));
end

function ok = is_name(v)
ok = ischar(v) && ndims(v) == 2 && size(v, 1) == 1 && size(v, 2) >= 1;
end

function ok = is_times(v)
ok = is_real(v) || iscellstr(v) || isa(v, 'datetime');
end

function t = size_text(a)
t = sprintf('%dx', size(a));
t = t(1:end-1);
end
