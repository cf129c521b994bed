% plovenfit with 'Fixed' through the host: an empty Fixed is no Fixed to the
% last bit; a seeded quarterly series with three fixed seasonal dummies and
% an intercept that breaks twice, its dates and fixed coefficients against
% the truth, its joint refit and standard errors against the stacked least
% squares computed here, for both searches and both HetVariance settings;
% a NaN in Fixed; the refusals of bad Fixed and FixedNames; the summary's
% table of fixed coefficients and a headless plot.

% SPDX-License-Identifier: BSD-3-Clause
1;

function check(ok, varargin)
  if ~ok
    error('test:partial_change', varargin{:});
  end
end

function [id, text] = failure(f, args)
  id = ''; text = '';
  try
    f(args{:});
  catch err
    id = err.identifier; text = err.message;
  end
end

% The joint least squares at the fit's changes, on W = [blkdiag(X_j) Z]:
% coefficients, residuals and the ols covariance, pooled (sigma2 inv(W'W))
% or with each segment's own sigma2 (the sandwich).
function [b, u, V] = stacked_fit(y, X, Z, changes, pooled)
  M = numel(y);
  N = size(X, 2);
  c = [1; changes(:); M + 1];
  S = numel(c) - 1;
  k = S * N + size(Z, 2);
  W = zeros(M, k);
  for j = 1:S
    r = c(j):c(j + 1) - 1;
    W(r, (j - 1) * N + (1:N)) = X(r, :);
  end
  W(:, S * N + 1:end) = Z;
  b = W \ y;
  u = y - W * b;
  bread = inv(W' * W);
  if pooled
    V = (u' * u) / (M - k) * bread;
  else
    meat = zeros(k);
    for j = 1:S
      r = c(j):c(j + 1) - 1;
      meat = meat + sum(u(r) .^ 2) / (numel(r) - N) * (W(r, :)' * W(r, :));
    end
    V = bread * meat * bread;
  end
end

function v = ifelse(c, a, b)
  if c
    v = a;
  else
    v = b;
  end
end

function r = relative(a, b)
  r = max(abs(a(:) - b(:))) / max(abs(b(:)));
end

out = fullfile(getenv('PLOVEN_TEST_OUTPUT'), 'partial_change');
if ~exist(out, 'dir')
  mkdir(out);
end

% Quarterly: the intercept 1, 3, 0.5 with changes at 71 and 141; seasonal
% effects of the second to fourth quarters 0.5, -1, 1.5 throughout.
randn('state', 7);
M = 200;
quarter = mod((0:M-1)', 4);
Z = double([quarter == 1, quarter == 2, quarter == 3]);
delta = [0.5; -1; 1.5];
truth = [71; 141];
mean_shift = [ones(70, 1); 3 * ones(70, 1); 0.5 * ones(60, 1)];
y = mean_shift + Z * delta + randn(M, 1);
X = ones(M, 1);

%% No Fixed, 'Fixed' [] and 'Fixed' zeros(M, 0): the same fit, field for
%% field and bit for bit, with none of the partial fit's fields.
plain = plovenfit(y, X);
check(~isfield(plain, 'fixed') && ~isfield(plain.options, 'Fixed') && ...
      ~isfield(plain.options, 'FixedNames') && ~isfield(plain.criterion, 'iterations'), ...
      'a fit without Fixed has fields of a partial fit');
for empty = {[], zeros(M, 0)}
  same = plovenfit(y, X, 'Fixed', empty{1});
  same.seconds = plain.seconds;
  check(isequaln(same, plain), 'Fixed %s: not the fit without it', mat2str(size(empty{1})));
  check(same_bits(same.segments.coefficients, plain.segments.coefficients) && ...
        same_bits(same.fitted, plain.fitted) && same_bits(same.criterion.bic, plain.criterion.bic), ...
        'Fixed %s: other bits', mat2str(size(empty{1})));
end

%% The seasonal series, both searches and both variance settings: the two
%% changes within three rows, delta within 3 standard errors of the truth,
%% the refit the stacked least squares, the standard errors the stacked
%% covariance; the covariance options move neither changes nor estimates.
names = {'Q2', 'Q3', 'Q4'};
base = [];
for candidates = {'all', 'path'}
  for het = [true false]
    fit = plovenfit(y, X, 'Fixed', Z, 'FixedNames', names, 'Candidates', candidates{1}, ...
                    'HetVariance', het);
    what = sprintf('%s, HetVariance %d', candidates{1}, het);
    check(numel(fit.changes) == 2 && all(abs(fit.changes - truth) <= 3), '%s: changes %s', what, ...
          mat2str(fit.changes'));
    z = fit.fixed;
    check(isequal(z.names, names(:)) && isequal(size(z.coefficients), [3 1]) && ...
          isequal(size(z.standard_errors), [3 1]), '%s: fit.fixed', what);
    check(all(abs(z.coefficients - delta) <= 3 * z.standard_errors), ...
          '%s: delta %s, standard errors %s', what, mat2str(z.coefficients', 4), ...
          mat2str(z.standard_errors', 4));
    [b, u, V] = stacked_fit(y, X, Z, fit.changes, ~het);
    se = sqrt(diag(V));
    check(relative([fit.segments.coefficients(:); z.coefficients], b) < 1e-12 && ...
          relative(fit.residuals, u) < 1e-12 && abs(fit.rss - u' * u) < 1e-10 * fit.rss, ...
          '%s: the refit is not the stacked least squares', what);
    check(relative([fit.segments.standard_errors(:); z.standard_errors], se) < 1e-10, ...
          '%s: standard errors %s, stacked %s', what, ...
          mat2str([fit.segments.standard_errors(:); z.standard_errors]', 6), mat2str(se', 6));
    c = fit.criterion;
    K = numel(c.m);
    check(isequal(size(c.iterations), [K 1]) && islogical(c.converged) && ...
          numel(c.converged) == K && all(ismember(c.start, [0 1])) && c.converged(c.chosen + 1), ...
          '%s: the alternation by m', what);
    check(isequal(size(fit.options.Fixed), [M 3]) && isequal(fit.options.FixedNames, names), ...
          '%s: options not recorded', what);
    check(strcmp(fit.search, ifelse(strcmp(candidates{1}, 'all'), 'all', 'screened')), ...
          '%s: search %s', what, fit.search);
    if isempty(base)
      base = fit;
    else
      check(isequal(fit.changes, base.changes) && ...
            relative(z.coefficients, base.fixed.coefficients) < 1e-12, ...
            '%s: changes or estimates differ from the full search''s', what);
    end
  end
end
fit = base;
% Default names, and the robust kinds with shared moments: estimates as
% before, finite standard errors.
robust = plovenfit(y, X, 'Fixed', Z, 'Covariance', 'hac', 'HetRegressors', false);
check(isequal(robust.fixed.names, {'z1'; 'z2'; 'z3'}) && isequal(robust.changes, fit.changes) && ...
      relative(robust.fixed.coefficients, fit.fixed.coefficients) < 1e-12 && ...
      all(isfinite(robust.fixed.standard_errors) & robust.fixed.standard_errors > 0), ...
      'hac with HetRegressors false');

%% A NaN in Fixed leaves its row out, as one in X does.
Zn = Z;
Zn(37, 2) = NaN;
holed = plovenfit(y, X, 'Fixed', Zn);
check(holed.nused == M - 1 && holed.nmissing == 1 && isnan(holed.fitted(37)) && ...
      isfinite(holed.fitted(36)), 'a NaN in Fixed: %d used', holed.nused);

%% Refusals, named by plovenfit's options, never by its private core. A
%% fixed column of magnitude 1e-300 that y needs a coefficient of 1e310 on.
tb = (1:60)';
yb = 1e10 * mod(tb, 7) + (tb > 30);
cases = {
  'ploven:badScale', 'the coefficients of Fixed(:,2) (root mean square 3.554', {yb, ones(60, 1), 'Fixed', [mod(tb, 3), 1e-300 * mod(tb, 7)]}
  'ploven:sizeMismatch', '''Fixed'' must be a matrix with as many rows as y (y has 200, Fixed is 199x3)', {y, X, 'Fixed', Z(2:end, :)}
  'ploven:sizeMismatch', 'Fixed is 200x3x2', {y, X, 'Fixed', cat(3, Z, Z)}
  'ploven:notDouble', 'Fixed must be a real, full double array (got single)', {y, X, 'Fixed', single(Z)}
  'ploven:notDouble', 'Fixed must be a real, full double array', {y, X, 'Fixed', Z > 0}
  'ploven:nonFinite', 'Fixed must not hold Inf (Fixed(5,1) is Inf)', {y, X, 'Fixed', [Z(1:4, :); Inf 0 0; Z(6:end, :)]}
  'ploven:collinearFixed', 'Fixed(:,2) is a combination of the columns of X and of Fixed before it', {y, X, 'Fixed', [Z(:, 1), X]}
  'ploven:collinearFixed', 'Fixed(:,3)', {y, X, 'Fixed', [Z(:, 1:2), Z(:, 1) - 2 * Z(:, 2)]}
  'ploven:badValue', 'FixedNames must be p = 3 regressor names', {y, X, 'Fixed', Z, 'FixedNames', {'a', 'b'}}
  'ploven:badValue', 'FixedNames{2} is not', {y, X, 'Fixed', Z, 'FixedNames', {'a', '', 'c'}}
  'ploven:badValue', 'FixedNames must be p = 0 regressor names', {y, X, 'FixedNames', names}
};
for k = 1:rows(cases)
  [want, part, args] = cases{k, :};
  [id, text] = failure(@plovenfit, args);
  check(strcmp(id, want) && ~isempty(strfind(text, part)) && isempty(strfind(text, 'plovenfit_core')), ...
        'case %d: expected [%s] "...%s...", got [%s] "%s"', k, want, part, id, text);
end

%% The compiled core called directly (a copy under another name): Z as a
%% sixth input, absent or empty the same outputs to the bit, the parts Z
%% fills (alternation and fixed), and its own checks of Z, which
%% plovenfit's never let through.
probe_dir = fullfile(out, 'core_probe');
[~] = mkdir(probe_dir);
copyfile(fullfile(getenv('PLOVEN_MODULE_DIR'), 'private', 'plovenfit_core.mex'), ...
         fullfile(probe_dir, 'plovenfit_partial_probe.mex'));
addpath(probe_dir);
options = [0 -1 0 0 0 NaN 1e-10 0 0 -1 0 0 0 1 1 1 0 1 0];
none = cell(1, 16);
[none{:}] = plovenfit_partial_probe(y, X, zeros(0, 1), zeros(0, 1), options);
empty = cell(1, 16);
[empty{:}] = plovenfit_partial_probe(y, X, zeros(0, 1), zeros(0, 1), options, zeros(M, 0));
empty{1}(11:14) = none{1}(11:14);  % the stages' seconds
% outputs 8 and 9: the alternation and the fixed coefficients
check(isequaln(none, empty) && isempty(none{8}) && size(none{8}, 2) == 3 && ...
      isempty(none{9}) && size(none{9}, 2) == 2, 'the core with an empty Z');
with_z = cell(1, 16);
[with_z{:}] = plovenfit_partial_probe(y, X, zeros(0, 1), zeros(0, 1), options, Z);
K = size(with_z{6}, 1);
check(isequal(size(with_z{8}), [K 3]) && isequal(size(with_z{9}), [3 2]) && ...
      isequal(with_z{2}([6 7]), [K 3]) && ...
      isequal(with_z{9}, [base.fixed.coefficients, base.fixed.standard_errors]), ...
      'the core''s alternation %s and fixed %s', mat2str(size(with_z{8})), mat2str(size(with_z{9})));
core_cases = {
  'ploven:sizeMismatch', '''Fixed'' must be a matrix with as many rows as y (200, got 199)', {Z(2:end, :)}
  'ploven:sizeMismatch', '''Fixed'' must be a matrix', {cat(3, Z, Z)}
  'ploven:notDouble', 'Fixed must be a real, full double array', {single(Z)}
  'ploven:nargin', 'expected 5 or 6 inputs', {Z, Z}
};
for k = 1:rows(core_cases)
  [want, part, extra] = core_cases{k, :};
  [id, text] = failure(@plovenfit_partial_probe, [{y, X, zeros(0, 1), zeros(0, 1), options}, extra]);
  check(strcmp(id, want) && ~isempty(strfind(text, part)), ...
        'core case %d: expected [%s] "...%s...", got [%s] "%s"', k, want, part, id, text);
end

%% plovensummary: the fixed coefficients after the segments, in the text
%% and for a spreadsheet; none for a fit without Fixed.
named = plovenfit(y, X, 'Fixed', Z, 'FixedNames', names);
text = plovensummary(named);
at = strfind(text, 'Fixed coefficients');
check(numel(at) == 1 && at > strfind(text, 'Segments (') && ...
      ~isempty(strfind(text, '1 regressor(s) and 3 fixed')), 'summary: %s', text);
lines = strsplit(text(at:end), "\n");
check(~isempty(regexp(lines{2}, 'name +estimate +std\. error +t$', 'once')), 'head: %s', lines{2});
for k = 1:3
  b = named.fixed.coefficients(k);
  se = named.fixed.standard_errors(k);
  want = sprintf('  %-12s %14.6g %14.4g %10.3f', names{k}, b, se, b / se);
  check(strcmp(lines{k + 2}, want), 'row %d: "%s", not "%s"', k, lines{k + 2}, want);
end
csv = plovensummary(named, 'Format', 'csv');
check(~isempty(strfind(csv, sprintf('name,estimate,standard error,t\nQ2,%.6g,', ...
                                    named.fixed.coefficients(1)))), 'csv: %s', csv);
check(isempty(strfind(plovensummary(plain), 'Fixed coefficients')), ...
      'a fit without Fixed has the fixed table');

%% fit.fixed's fields removed, of a wrong type or a wrong size: the
%% summary and the plot work (a field they do without) or raise
%% ploven:notAFit naming that field (for a size, it or the one sized by it).
png = fullfile(out, 'forged.png');
calls = {'plovensummary', @(s) numel(plovensummary(s))
         'plovenplot', @(s) plovenplot(s, png, 'Panels', {'coefficients'})};
for path = {'fixed', 'fixed.names', 'fixed.coefficients', 'fixed.standard_errors'}
  parts = strsplit(path{1}, '.');
  if numel(parts) == 1
    forged = {rmfield(named, 'fixed'), setfield(named, 'fixed', 1)};
  else
    v = named.fixed.(parts{2});
    forged = {setfield(named, 'fixed', rmfield(named.fixed, parts{2})), ...
              setfield(named, 'fixed', setfield(named.fixed, parts{2}, struct('forged', 1))), ...
              setfield(named, 'fixed', setfield(named.fixed, parts{2}, [v; v(end)]))};
  end
  for k = 1:rows(calls)
    for j = 1:numel(forged)
      [id, text] = failure(calls{k, 2}, forged(j));
      check(isempty(id) || (strcmp(id, 'ploven:notAFit') && ...
                            ~isempty(regexp(text, ['^' calls{k, 1} ': .*fixed'], 'once')) && ...
                            (j == 3 || ~isempty(strfind(text, path{1})))), ...
            '%s with %s forged (%d): [%s] %s', calls{k, 1}, path{1}, j, id, text);
    end
  end
end

%% plovenplot, headless: one coefficient panel with the fixed lines, and a
%% grid whose cells count the fixed coefficients (4 + 3 in 3 rows of 200).
png = fullfile(out, 'partial.png');
plovenplot(named, png);
img = imread(png);
check(isequal(size(img)(1:2), [900 900]), 'plot %s', mat2str(size(img)));
wide = plovenfit(y, [X, randn(M, 3)], 'Fixed', Z);
png = fullfile(out, 'partial_grid.png');
plovenplot(wide, png);
img = imread(png);
check(isequal(size(img)(1:2), [1200 900]), 'grid plot %s', mat2str(size(img)));
