function fits = fit_panel(Y, X, args)
%FIT_PANEL  PLOVENFIT on many series at once: a K x 1 struct array of fits.
%   FITS = FIT_PANEL(Y, X, args) fits the columns of the M x K matrix Y, or
%   the K vectors of the cell Y, each with X (a matrix shared by all, [] for
%   the intercept, or a cell of K matrices) and the options args ('Fixed'
%   may be a cell of K matrices). Every series goes through FIT_INPUT and
%   FIT_STRUCT exactly as a single call, and the core fits them together;
%   so FITS(k) without its error field is the single call's fit, to the
%   last bit, and a series that fails has its error there instead.

% SPDX-License-Identifier: BSD-3-Clause

started = tic;
if iscell(Y)
  ys = reshape(Y, 1, []);
else
  ys = num2cell(Y, 1);
end
K = numel(ys);
if K == 0
  error('ploven:noData', 'y is an empty cell: there is no series to fit');
end
if iscell(X) && numel(X) ~= K
  error('ploven:sizeMismatch', ...
        'X must be a matrix, [] or a cell of one matrix per series (%d series, %d matrices)', ...
        K, numel(X));
end
fixed_at = cell_option_at(args, 'Fixed', K);

[prepared, failure] = prepare_series(ys, X, args, fixed_at, Y);
ok = find(cellfun('isempty', failure(:, 1)))';
fits = {};
if ~isempty(ok)
  [parts, raised, core_errors] = fit_together(ys(ok), prepared, ok, ~iscell(Y));
  failed_here = find(~cellfun('isempty', core_errors(:, 1)))';
  for j = failed_here
    failure(ok(j), :) = {core_errors{j, 1}, public_message(core_errors{j, 2})};
  end
  fitted = setdiff(1:numel(ok), failed_here);
  if ~isempty(fitted)
    fits = build_fits(parts, fitted, ok, prepared);
  end
  % A warning that many series raise (MaxBreaks reduced, an interval
  % undefined) is shown once, for the first of them, with their count:
  % thousands of copies would bury everything else.
  for j = 1:size(raised, 1)
    [id, text, first, count] = raised{j, :};
    if count > 1
      warning(id, '%s (series %d; %d series in all)', text, ok(first), count);
    else
      warning(id, '%s (series %d)', text, ok(first));
    end
  end
end
failed = find(~cellfun('isempty', failure(:, 1)));
if numel(failed) == K
  error(struct('identifier', failure{1, 1}, 'message', failure{1, 2}));
end
fits = all_series(fits, failure);
if ~isempty(failed)
  first = failed(1);
  warning('ploven:seriesFailed', ...
          ['%d of %d series failed; fits(k).error holds each one''s identifier and ' ...
           'message (the first, series %d: %s: %s)'], numel(failed), K, first, ...
          failure{first, 1}, failure{first, 2});
end
display = prepared.display;
if ~strcmp(display, 'off')
  fprintf('plovenfit: %d series, %d fitted, %d failed; %.3f s\n', K, K - numel(failed), ...
          numel(failed), toc(started));
end
end

function at = cell_option_at(args, name, K)
% The positions of args whose value is a cell of one value per series for
% the option name (the per-series form of 'Fixed').
at = [];
for k = 1:2:numel(args) - 1
  if ischar(args{k}) && strcmpi(args{k}, name) && iscell(args{k + 1})
    if numel(args{k + 1}) ~= K
      error('ploven:sizeMismatch', ...
            '''%s'' as a cell must hold one matrix per series (%d series, %d matrices)', ...
            name, K, numel(args{k + 1}));
    end
    at(end + 1) = k + 1;
  end
end
end

function [prepared, failure] = prepare_series(ys, X, args, fixed_at, Y)
% Each series' checked inputs, by FIT_INPUT. Series of one length sharing X
% and the options are checked against one parse of the options; where that
% parse fails, each series is checked on its own, so every failure is the
% error its single call raises. Y is the caller's: where ys are the columns
% of one matrix, their one check beyond the shared ones, for Inf, is one
% for all.
K = numel(ys);
failure = repmat({''}, K, 2);
series = struct('o', cell(1, K), 'M', [], 'N', [], 'weights', [], 'X', []);
lengths = cellfun(@numel, ys);
shared = ~iscell(X) && isempty(fixed_at) && all(lengths == lengths(1)) && lengths(1) > 0;
known = [];
if shared
  try
    [~, known.X, known.o, known.weights, known.settings] = ...
        fit_input(zeros(lengths(1), 1), X, args);
  catch
    % X or the options fail alike for every series, so every series fails:
    % the call raises the first one's own error (a check of its y may come
    % before) without checking the others.
    fit_input(ys{1}, X, args);
    shared = false;
    known = [];
  end
end
settings = [];
if shared && ~iscell(Y) && isa(Y, 'double') && isreal(Y) && ~issparse(Y)
  with_inf = find(any(isinf(Y), 1));
  for k = with_inf
    try
      fit_input(ys{k}, X, args, known);
    catch err
      failure(k, :) = {err.identifier, err.message};
    end
  end
  prepared = struct('series', series, 'shared', shared, 'known', known, ...
                    'settings', known.settings, 'display', display_of(known.settings));
  return;
end
for k = 1:K
  Xk = X;
  if iscell(X)
    Xk = X{k};
  end
  argsk = args;
  for at = fixed_at
    argsk{at} = args{at}{k};
  end
  try
    if shared
      [~, Xk, o, weights, settings_k] = fit_input(ys{k}, Xk, argsk, known);
    else
      [~, Xk, o, weights, settings_k] = fit_input(ys{k}, Xk, argsk);
    end
  catch err
    failure(k, :) = {err.identifier, err.message};
    continue;
  end
  series(k).o = o;
  series(k).M = numel(ys{k});
  series(k).N = size(Xk, 2);
  series(k).weights = weights;
  if ~shared
    series(k).X = Xk;
  end
  % The options row depends on the options alone, never on a series, so
  % every series that passed its checks has the same one.
  settings = settings_k;
end
prepared = struct('series', series, 'shared', shared, 'known', known, ...
                  'settings', settings, 'display', display_of(settings));
end

function d = display_of(settings)
d = 'off';
if ~isempty(settings)
  displays = {'off', 'final', 'iter'};
  d = displays{settings(8) + 1};
end
end

function [parts, raised, errors] = fit_together(ys, prepared, ok, columns)
% The core on the series that passed their checks, with what they share
% passed once.
if ~columns
  ys = cellfun(@(y) y(:), ys, 'UniformOutput', false);
end
if prepared.shared
  Xs = prepared.known.X;
  weights = prepared.known.weights;
  Zs = prepared.known.o.Fixed;
  if size(Zs, 2) == 0
    Zs = [];
  end
  lambdas = prepared.known.o.Lambda(:);
else
  series = prepared.series(ok);
  Xs = {series.X};
  weights = {series.weights};
  options = [series.o];
  Zs = {options.Fixed};
  lambdas = options(1).Lambda(:);
end
parts = cell(1, 15);
try
  [parts{:}, raised, errors] = plovenfit_panel_core(ys, Xs, weights, lambdas, ...
                                                    prepared.settings, Zs);
catch err
  rethrow(struct('message', public_message(err.message), 'identifier', err.identifier, ...
                 'stack', err.stack));
end
end

function fits = build_fits(parts, fitted, ok, prepared)
% The fits of the series fitted (positions in ok), as a cell of struct
% arrays: one for all where they share the options, X and length, else one
% per series from its own rows of the parts.
if prepared.shared
  parts{1} = parts{1}(fitted, :);
  parts{2} = parts{2}(fitted, :);
  o = prepared.known.o;
  fits = {fit_struct(o, parts, numel(prepared.known.X(:, 1)), size(prepared.known.X, 2), ...
                     cell(0, 2), true)};
  return;
end
counts = parts{2};
first = cumsum([zeros(1, size(counts, 2)); counts(1:end-1, :)], 1);
fits = cell(numel(fitted), 1);
for i = 1:numel(fitted)
  j = fitted(i);
  mine = parts;
  mine{1} = parts{1}(j, :);
  mine{2} = counts(j, :);
  for c = 1:size(counts, 2)
    mine{2 + c} = parts{2 + c}(first(j, c) + (1:counts(j, c)), :);
  end
  p = prepared.series(ok(j));
  fits{i} = fit_struct(p.o, mine, p.M, p.N, cell(0, 2), true);
end
end

function t = public_message(t)
% The core's messages are plovenfit's own: the private module's name, which
% the host puts before them, is nothing the user called.
t = regexprep(t, '^plovenfit_(panel_)?core: ', '');
end

function fits = all_series(built, failure)
% One K x 1 struct array from the fits built (in the order of the series
% fitted): every element has the fields of every fit, in the order of the
% first, and error last ([] for a fit, the identifier and message for a
% failed series, its other fields []). Fields a fit lacks (fixed, when
% only some series have Fixed columns) are [].
K = size(failure, 1);
names = {};
for k = 1:numel(built)
  here = fieldnames(built{k})';
  if isempty(names)
    names = here;
  elseif ~same_names(here, names)
    names = [names, setdiff(here, names, 'stable')];
  end
end
for k = 1:numel(built)
  here = fieldnames(built{k})';
  if ~same_names(here, names)
    for name = setdiff(names, here)
      [built{k}.(name{1})] = deal([]);
    end
    built{k} = orderfields(built{k}, names);
  end
end
names{end + 1} = 'error';
fits = repmat(cell2struct(cell(numel(names), 1), names, 1), K, 1);
failed = ~cellfun('isempty', failure(:, 1));
if ~isempty(built)
  built = vertcat(built{:});
  [built.error] = deal([]);
  fits(~failed) = built;
end
for k = find(failed)'
  fits(k).error = struct('identifier', failure{k, 1}, 'message', failure{k, 2});
end
end

function same = same_names(a, b)
% isequal on two cellstr rows, without its cost for every series.
same = numel(a) == numel(b) && all(strcmp(a, b));
end
