function [y, X, o, weights, settings] = fit_input(y, X, args, known)
%FIT_INPUT  One series' checked inputs and options, as PLOVENFIT's core takes them.
%   [y, X, o, weights, settings] = FIT_INPUT(y, X, args) checks y and X,
%   parses the name-value pairs args and gives y as a column, X (ones(M, 1)
%   for X = []), the options struct o with defaults filled in, the Weights
%   column and the options row of the core. Every error is the one a
%   single PLOVENFIT call raises, in the same order.
%   FIT_INPUT(y, X, args, known) reuses known = struct('X', 'o', 'weights',
%   'settings') from a call on another series of the same length and the
%   same X and args: only y is checked. The panel pays the option parsing
%   once for all its columns.

% SPDX-License-Identifier: BSD-3-Clause

check_double(y, 'y');
if ~isvector(y) && ~isempty(y)
  error('ploven:notVector', 'y must be a vector (got a %s array)', size_text(y));
end
y = y(:);
M = numel(y);
if M == 0
  error('ploven:noData', 'y is empty: there is no observation to fit');
end
if nargin > 3
  % The series shares X and the options with one checked before: only y is
  % new, and its one check of the rest is that it holds no Inf.
  if any(isinf(y))
    error('ploven:nonFinite', 'y must not hold Inf (y(%d) is Inf)', find(isinf(y), 1));
  end
  X = known.X;
  o = known.o;
  weights = known.weights;
  settings = known.settings;
  return;
end
% Only X = [] (0 x 0) asks for the intercept; an M x 0 X is no regressor.
if isequal(size(X), [0 0])
  X = ones(M, 1);
end
check_double(X, 'X');
if ndims(X) > 2
  error('ploven:sizeMismatch', 'X must be a matrix (got a %s array)', size_text(X));
end
if size(X, 1) ~= M
  error('ploven:sizeMismatch', ...
        'y and X must have the same number of rows (y has %d, X has %d)', ...
        M, size(X, 1));
end
N = size(X, 2);
if N == 0
  error('ploven:sizeMismatch', 'X must have at least one column (got %s)', size_text(X));
end
if N >= M
  error('ploven:tooFewRows', ...
        ['plovenfit needs more rows than columns: M = %d rows and N = %d columns ' ...
         'leave no segment to test'], M, N);
end
if any(isinf(y))
  error('ploven:nonFinite', 'y must not hold Inf (y(%d) is Inf)', find(isinf(y), 1));
end
if any(isinf(X(:)))
  [r, c] = find(isinf(X), 1);
  error('ploven:nonFinite', 'X must not hold Inf (X(%d,%d) is Inf)', r, c);
end

o = parse_options(args, M, N);
if isempty(o.Weights)
  weights = zeros(0, 1);
else
  weights = o.Weights(:);
end
settings = [o.MinSegment, o.MaxBreaks, o.MaxCandidates, ...
            find(strcmp(o.Candidates, {'auto', 'all', 'path'})) - 1, ...
            find(strcmp(o.Criterion, {'bic', 'lwz', 'none', 'sequential'})) - 1, o.Level, o.Tol, ...
            find(strcmp(o.Display, {'off', 'final', 'iter'})) - 1, o.Threads, o.Breaks, ...
            find(strcmp(o.Covariance, {'ols', 'hc', 'hc1', 'hac'})) - 1, ...
            find(strcmp(o.Kernel, {'qs', 'bartlett', 'parzen'})) - 1, bandwidth_setting(o.Bandwidth), ...
            o.Prewhite, o.HetVariance, o.HetRegressors, ...
            find(strcmp(o.VarianceDivisor, {'unbiased', 'ml'})) - 1, o.Tests, o.Alpha];
% The core takes 0 (MaxBreaks and Breaks: -1) for a default. Every setting
% is a double here (whole_number, Level and Tol convert theirs), so the
% array is one.
counts = [1 2 3 9 10];
defaults = [0, -1, 0, 0, -1];
unset = isnan(settings(counts));
settings(counts(unset)) = defaults(unset);
end

function check_double(a, name)
if ~isa(a, 'double') || ~isreal(a) || issparse(a)
  error('ploven:notDouble', '%s must be a real, full double array (got %s)', ...
        name, class(a));
end
end

function v = bandwidth_setting(b)
% The core takes 0 for Andrews' plug-in.
if ischar(b)
  v = 0;
else
  v = b;
end
end

function t = size_text(a)
t = sprintf('%dx', size(a));
t = t(1:end-1);
end

function o = parse_options(args, M, N)
o = struct('MinSegment', NaN, 'MaxBreaks', NaN, 'Criterion', 'bic', ...
           'Level', 0.95, 'Candidates', 'auto', 'MaxCandidates', NaN, ...
           'Weights', [], 'Lambda', [], 'Tol', 1e-10, 'Time', [], ...
           'Display', 'off', 'Breaks', NaN, 'Threads', NaN, 'Covariance', 'ols', ...
           'Kernel', 'qs', 'Bandwidth', 'andrews', 'Prewhite', true, 'HetVariance', true, ...
           'HetRegressors', true, 'VarianceDivisor', 'unbiased', 'Tests', true, 'Alpha', 0.05, ...
           'Names', [], 'ResponseName', 'y', 'Fixed', [], 'FixedNames', []);
names = fieldnames(o);
given = struct();
if mod(numel(args), 2) ~= 0
  error('ploven:nargin', 'options come in name-value pairs (got %d arguments)', ...
        numel(args));
end
for k = 1:2:numel(args)
  name = args{k};
  if ~ischar(name)
    error('ploven:badOption', 'option names must be text (argument %d is not)', k + 2);
  end
  hit = find(strcmpi(name, names));
  if isempty(hit)
    error('ploven:badOption', 'unknown option ''%s'' (options: %s)', name, ...
          strjoin(names', ', '));
  end
  o.(names{hit}) = args{k + 1};
  given.(names{hit}) = true;
end

o.MinSegment = segment_length(o.MinSegment);
if ~isnan(o.MinSegment) && o.MinSegment >= 1 && o.MinSegment < N + 1
  error('ploven:minSegment', ...
        'MinSegment must be at least N + 1 = %d, so that every segment has a residual (got %d)', ...
        N + 1, o.MinSegment);
end
o.MaxBreaks = whole_number(o.MaxBreaks, 'MaxBreaks', 0);
o.Breaks = whole_number(o.Breaks, 'Breaks', 0);
o.Threads = whole_number(o.Threads, 'Threads', 1, 1024);
o.MaxCandidates = whole_number(o.MaxCandidates, 'MaxCandidates', 1);
o.Criterion = one_of(o.Criterion, 'Criterion', {'bic', 'lwz', 'none', 'sequential'});
o.Candidates = one_of(o.Candidates, 'Candidates', {'auto', 'all', 'path'});
o.Display = one_of(o.Display, 'Display', {'off', 'final', 'iter'});
o.Covariance = one_of(o.Covariance, 'Covariance', {'ols', 'hc', 'hc1', 'hac'});
o.Kernel = one_of(o.Kernel, 'Kernel', {'qs', 'bartlett', 'parzen'});
o.VarianceDivisor = one_of(o.VarianceDivisor, 'VarianceDivisor', {'unbiased', 'ml'});
o.Prewhite = logical_value(o.Prewhite, 'Prewhite');
o.HetVariance = logical_value(o.HetVariance, 'HetVariance');
o.HetRegressors = logical_value(o.HetRegressors, 'HetRegressors');
o.Tests = logical_value(o.Tests, 'Tests');
if ~is_real_scalar(o.Alpha) || ~(o.Alpha > 0 && o.Alpha < 1)
  error('ploven:badValue', 'Alpha must be a number between 0 and 1 (exclusive)');
end
o.Alpha = double(o.Alpha);
% Alpha is the sequential criterion's level and nothing else's: given with
% another criterion it would change nothing, so it is refused.
if isfield(given, 'Alpha') && ~strcmp(o.Criterion, 'sequential')
  error('ploven:badValue', 'Alpha applies only with ''Criterion'', ''sequential'' (Criterion is ''%s'')', ...
        o.Criterion);
end
b = o.Bandwidth;
if ischar(b) && strcmpi(b, 'andrews')
  o.Bandwidth = 'andrews';
elseif is_real_scalar(b) && b > 0 && isfinite(b)
  o.Bandwidth = double(b);
else
  error('ploven:badValue', 'Bandwidth must be a positive finite number or ''andrews''');
end
% The kernel's settings mean nothing to another covariance: given with one,
% they are refused rather than ignored.
for name = {'Kernel', 'Bandwidth', 'Prewhite'}
  if isfield(given, name{1}) && ~strcmp(o.Covariance, 'hac')
    error('ploven:badValue', '%s applies only with ''Covariance'', ''hac'' (Covariance is ''%s'')', ...
          name{1}, o.Covariance);
  end
end
if ~is_real_scalar(o.Level) || ~(o.Level > 0 && o.Level < 1)
  error('ploven:badValue', 'Level must be a number between 0 and 1 (exclusive)');
end
o.Level = double(o.Level);
if ~is_real_scalar(o.Tol) || ~(o.Tol > 0) || isinf(o.Tol)
  error('ploven:badValue', 'Tol must be a positive finite number');
end
o.Tol = double(o.Tol);
if ~isempty(o.Weights)
  w = o.Weights;
  if ~isa(w, 'double') || ~isreal(w) || issparse(w) || numel(w) ~= M - 1
    error('ploven:badWeights', 'Weights must be %d (M-1) real doubles (got %d)', ...
          M - 1, numel(w));
  end
  if any(isnan(w(:))) || any(w(:) < 0)
    k = find(isnan(w(:)) | w(:) < 0, 1);
    error('ploven:badWeights', 'Weights must be >= 0 and not NaN (Weights(%d) is %g)', ...
          k, w(k));
  end
end
if ~isempty(o.Lambda)
  l = o.Lambda;
  if ~isa(l, 'double') || ~isreal(l) || ~isvector(l) || any(isnan(l)) || any(l < 0)
    error('ploven:badValue', 'Lambda must be a vector of real values >= 0');
  end
end
o.Time = checked_time(o.Time, M);
o.Names = regressor_names(o.Names, N, 'Names', 'x', 'N');
o.Fixed = fixed_columns(o.Fixed, M);
o.FixedNames = regressor_names(o.FixedNames, size(o.Fixed, 2), 'FixedNames', 'z', 'p');
o.ResponseName = one_name(o.ResponseName);
if isempty(o.ResponseName)
  error('ploven:badValue', 'ResponseName must be a non-empty row of text (a character vector or a string)');
end
end

function Z = fixed_columns(Z, M)
% The M x p columns of 'Fixed', M x 0 for none ([] or no column). A NaN
% leaves its row out, as in X; Inf is refused, as in X.
if isnumeric(Z) && isequal(size(Z), [0 0])
  Z = zeros(M, 0);
  return;
end
check_double(Z, 'Fixed');
if ndims(Z) > 2 || size(Z, 1) ~= M
  error('ploven:sizeMismatch', ...
        '''Fixed'' must be a matrix with as many rows as y (y has %d, Fixed is %s)', ...
        M, size_text(Z));
end
if any(isinf(Z(:)))
  [r, c] = find(isinf(Z), 1);
  error('ploven:nonFinite', 'Fixed must not hold Inf (Fixed(%d,%d) is Inf)', r, c);
end
end

function names = regressor_names(names, N, option, letter, count)
% N names as a 1 x N cellstr; x1 .. xN (letter's) when none is given.
% option and count name the option and its count in the messages.
if isnumeric(names) && isempty(names)
  names = arrayfun(@(j) sprintf('%s%d', letter, j), 1:N, 'UniformOutput', false);
  return;
end
if exist('isstring', 'builtin') && isstring(names)
  names = cellstr(names);
end
ok = iscell(names) && numel(names) == N && ...
     all(cellfun(@(t) ~isempty(one_name(t)), names(:)));
if ~ok
  if iscell(names) && numel(names) == N
    got = sprintf('%s{%d} is not', option, ...
                  find(cellfun(@(t) isempty(one_name(t)), names(:)), 1));
  elseif iscell(names)
    got = sprintf('%d element(s)', numel(names));
  else
    got = sprintf('a %s %s', size_text(names), class(names));
  end
  error('ploven:badValue', ['%s must be %s = %d regressor names, a cellstr or string ' ...
                            'array of non-empty rows of text (got %s)'], option, count, N, got);
end
names = reshape(cellfun(@one_name, names, 'UniformOutput', false), 1, N);
end

function t = one_name(t)
% A name as a character row, or '' when it is not one.
if exist('isstring', 'builtin') && isstring(t) && isscalar(t)
  t = char(t);
end
if ~(ischar(t) && (isempty(t) || (ndims(t) == 2 && size(t, 1) == 1)))
  t = '';
end
end

function T = checked_time(T, M)
% [] (no Time), or M labels as a column: numbers (as double), datetimes,
% or text as a cell array of character vectors.
if isempty(T) && isnumeric(T)
  T = [];
  return;
end
if exist('isstring', 'builtin') && isstring(T)
  T = cellstr(T);
end
if isnumeric(T) && isreal(T) && ~issparse(T)
  T = double(T);
elseif ~(iscellstr(T) || isa(T, 'datetime'))
  error('ploven:badTime', ...
        'Time must be numbers, datetimes or text (a cell array of character vectors or a string array), not a %s', ...
        class(T));
end
if ~isvector(T) || numel(T) ~= M
  error('ploven:badTime', 'Time must have M = %d elements (got a %s array)', M, size_text(T));
end
T = T(:);
end

function v = segment_length(v)
% A number of rows, or the trimming fraction of the literature; NaN asks for
% the default. Neither form is ever turned into the other: between them
% (0.5 to 1, or a non-integer above 1) a value is refused.
most = 2147483647;
if is_real_scalar(v) && isnan(v)
  return;
end
if is_real_scalar(v) && ((v > 0 && v < 0.5) || (v == round(v) && v >= 1 && v <= most))
  v = double(v);
  return;
end
if is_real_scalar(v)
  got = sprintf(' (got %g)', v);
else
  got = '';
end
error('ploven:badValue', ...
      'MinSegment must be a whole number from 1 to %d or a trimming fraction in (0, 0.5)%s', ...
      most, got);
end

function v = whole_number(v, name, least, most)
% The core's counts are 32-bit: beyond 2^31 - 1 a value is refused, never
% replaced.
if nargin < 4
  most = 2147483647;
end
if is_real_scalar(v) && isnan(v)
  return;
end
if ~is_real_scalar(v) || v ~= round(v) || v < least || v > most
  error('ploven:badValue', '%s must be a whole number from %d to %d', name, least, most);
end
v = double(v);
end

function v = one_of(v, name, choices)
if ~ischar(v) || ~any(strcmpi(v, choices))
  error('ploven:badValue', '%s must be one of: %s', name, strjoin(choices, ', '));
end
v = lower(v);
end

function v = logical_value(v, name)
if ~((islogical(v) || (isnumeric(v) && isreal(v))) && isscalar(v) && (v == 0 || v == 1))
  error('ploven:badValue', '%s must be true or false', name);
end
v = logical(v);
end

function ok = is_real_scalar(v)
ok = isnumeric(v) && isreal(v) && isscalar(v);
end
