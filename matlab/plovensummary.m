function text = plovensummary(fit)
%PLOVENSUMMARY  Prints the tables of a break fit.
%   PLOVENSUMMARY(FIT) prints, for a result FIT of PLOVENFIT:
%   - a header (observations, rows used, regressors, minimum segment, and
%     which search ran: 'all', the full search, exact; or 'screened'), and
%     after a screened search one line saying what its rows are: the best
%     partitions of a screened and refined search, not proven optimal
%     ('Candidates', 'all' gives the exact optimum);
%   - the criterion table: RSS, BIC and LWZ for every number of breaks m
%     searched, the chosen m marked with '*' (the m given as 'Breaks', when
%     it was);
%   - when the fit holds tests for structural change, their table: each
%     test (supF, UDmax, WDmax at the level of its weights, supF(l+1|l))
%     with its l, statistic, critical values at 10, 5, 2.5 and 1 % and
%     p-value (below 0.001, beyond the table's 0.999 quantile, as <0.001);
%     for UDmax and WDmax the l of the maximum, for supF(l+1|l) the first
%     observation of the extra break's new segment; a line gives q and the
%     trimming, and a test the table does not hold shows n/a;
%   - the changes with their confidence intervals (and times, when the fit
%     was given 'Time'): a change is the first observation of its segment;
%     an interval that is undefined says so and why, and one cut (clamped)
%     at the sample's start or end is marked;
%   - the segment table: first and last observation, rows used, error
%     variance, and each coefficient with its standard error in brackets;
%     its heading names the covariance of the standard errors ('ols', 'hc',
%     'hc1' or 'hac' with its kernel, bandwidth and prewhitening).
%   TEXT = PLOVENSUMMARY(FIT) returns the same text instead of printing it.
%
%   This is the way to look at a fit: FIT itself is a plain struct. A
%   struct that is not a result of PLOVENFIT raises ploven:notAFit, naming
%   the first field it lacks or holds in the wrong kind or size.
%
%   Example:
%     y = [zeros(50, 1); 2 * ones(50, 1)] + randn(100, 1);
%     plovensummary(plovenfit(y))
%
%   See also PLOVENFIT, PLOVENPLOT.

% SPDX-License-Identifier: BSD-3-Clause

check_fit(fit, 'plovensummary', ...
          {'changes', 'change_ci', 'change_ci_cut', '?change_ci_undefined', '?change_times', ...
           '?change_time_ci', ...
           'segments', 'segments.coefficients', 'segments.standard_errors', ...
           'segments.start', 'segments.stop', 'segments.used', 'segments.sigma2', ...
           'criterion', 'criterion.name', 'criterion.m', 'criterion.rss', 'criterion.bic', ...
           'criterion.lwz', 'criterion.chosen', 'search', 'options', 'options.MinSegment', ...
           'options.MinSegmentRows', 'options.MaxBreaks', '?options.Breaks', ...
           'options.Candidates', 'options.Level', '?options.Covariance', '?options.Alpha', ...
           '?tests', '?trimming', 'path', ...
           'path.candidates', 'nobs', 'nused', 'nmissing', 'rss', 'sigma2', 'seconds', ...
           'seconds.total', 'seconds.path', 'seconds.search', 'seconds.refit'});
N = size(fit.segments.coefficients, 2);
o = fit.options;
lines = {};
if o.MinSegment == o.MinSegmentRows
  segment = sprintf('%d', o.MinSegmentRows);
else
  segment = sprintf('%g (%d rows)', o.MinSegment, o.MinSegmentRows);
end
if strcmp(fit.search, 'all')
  searched = sprintf('all (%d positions)', numel(fit.path.candidates));
else
  searched = sprintf('screened (%d candidates from the path)', numel(fit.path.candidates));
end
lines{end+1} = sprintf(['plovenfit: %d observations (%d used, %d missing), %d regressor(s), ' ...
                        'MinSegment %s, MaxBreaks %d, search: %s'], ...
                       fit.nobs, fit.nused, fit.nmissing, N, segment, o.MaxBreaks, searched);
if strcmp(fit.search, 'screened')
  lines{end+1} = ['Screened search: each row is the best partition of a search over the ' ...
                  'path''s candidates refined over every position, not proven optimal ' ...
                  '(''Candidates'', ''all'' gives the exact optimum).'];
end
lines{end+1} = '';
c = fit.criterion;
if isfield(o, 'Breaks') && ~isempty(o.Breaks)
  lines{end+1} = sprintf('Breaks by criterion (%s), m = %d given by ''Breaks'':', c.name, o.Breaks);
elseif strcmp(c.name, 'sequential') && isfield(o, 'Alpha')
  lines{end+1} = sprintf(['Breaks by criterion (sequential: one more while supF(l+1|l) ' ...
                          'rejects at Alpha %g):'], o.Alpha);
else
  lines{end+1} = sprintf('Breaks by criterion (%s):', c.name);
end
lines{end+1} = sprintf('  %3s %16s %14s %12s', 'm', 'RSS', 'BIC', 'LWZ');
for k = 1:numel(c.m)
  mark = ' ';
  if c.m(k) == c.chosen
    mark = '*';
  end
  lines{end+1} = sprintf('  %3d %16.10g %14.6f %12.6f %s', c.m(k), c.rss(k), ...
                         c.bic(k), c.lwz(k), mark);
end
lines{end+1} = '';
if isfield(fit, 'tests') && ~isempty(fit.tests)
  lines = [lines, test_lines(fit.tests, N, fit), {''}];
end
if isempty(fit.changes)
  lines{end+1} = 'No change.';
else
  lines{end+1} = sprintf('Changes (first observation of the new segment), %g%% intervals:', ...
                         100 * o.Level);
  has_time = isfield(fit, 'change_times') && isfield(fit, 'change_time_ci');
  if has_time
    lines{end+1} = sprintf('  %8s %8s %8s   %14s %14s %14s', 'change', 'lower', ...
                           'upper', 'time', 'lower', 'upper');
  else
    lines{end+1} = sprintf('  %8s %8s %8s', 'change', 'lower', 'upper');
  end
  cut_note = {'', '  (cut at the sample''s start)'; '  (cut at the sample''s end)', ...
              '  (cut at both ends of the sample)'};
  for k = 1:numel(fit.changes)
    ci = fit.change_ci(k, :);
    row = sprintf('  %8d %8s %8s', fit.changes(k), number_text(ci(1)), number_text(ci(2)));
    if has_time
      row = [row sprintf('   %14s %14s %14s', time_text(fit.change_times(k)), ...
                         time_text(fit.change_time_ci(k, 1)), ...
                         time_text(fit.change_time_ci(k, 2)))];
    end
    if any(isnan(ci))
      why = 'the limiting law is undefined';
      if isfield(fit, 'change_ci_undefined') && ~isempty(fit.change_ci_undefined{k})
        why = fit.change_ci_undefined{k};
      end
      row = [row '  (undefined: ' why ')'];
    else
      cut = fit.change_ci_cut(k, :) ~= 0;
      row = [row cut_note{1 + cut(2), 1 + cut(1)}];
    end
    lines{end+1} = row;
  end
end
lines{end+1} = '';
lines{end+1} = sprintf('Segments (coefficient (standard error)), covariance %s:', covariance_text(o));
head = sprintf('  %7s %7s %7s %6s %11s', 'segment', 'start', 'stop', 'used', 'sigma2');
for j = 1:N
  head = [head sprintf(' %22s', sprintf('b%d', j))];
end
lines{end+1} = head;
s = fit.segments;
for k = 1:numel(s.start)
  row = sprintf('  %7d %7d %7d %6d %11.5g', k, s.start(k), s.stop(k), s.used(k), s.sigma2(k));
  for j = 1:N
    row = [row sprintf(' %22s', sprintf('%.6g (%.3g)', s.coefficients(k, j), ...
                                         s.standard_errors(k, j)))];
  end
  lines{end+1} = row;
end
lines{end+1} = sprintf('Total RSS %.8g, sigma2 %.6g; %.3f s (path %.3f, search %.3f, refit %.3f)', ...
                       fit.rss, fit.sigma2, fit.seconds.total, fit.seconds.path, ...
                       fit.seconds.search, fit.seconds.refit);
out = sprintf('%s\n', lines{:});
if nargout > 0
  text = out;
else
  fprintf('%s', out);
end
end

function lines = test_lines(tests, q, fit)
% The tests' table: one row per test, n/a where the table has no value.
trimming = NaN;
if isfield(fit, 'trimming')
  trimming = fit.trimming;
end
lines = {sprintf('Tests for structural change (q = %d regressor(s), trimming %.4g):', q, trimming)};
lines{end+1} = sprintf('  %-12s %3s %12s %9s %9s %9s %9s %8s   %s', 'test', 'l', 'statistic', ...
                       '10%', '5%', '2.5%', '1%', 'p', 'at');
missing = false;
for k = 1:numel(tests)
  t = tests(k);
  name = t.name;
  at = '';
  if strcmp(name, 'WDmax') && isfinite(t.level)
    name = sprintf('WDmax %g%%', 100 * t.level);
  end
  if any(strcmp(t.name, {'UDmax', 'WDmax'})) && isfinite(t.argmax)
    at = sprintf('max at l = %d', t.argmax);
  elseif strcmp(t.name, 'supF(l+1|l)') && isfinite(t.position)
    at = sprintf('break at %d (segment %d)', t.position, t.segment);
  end
  tabulated = any(isfinite(t.critical));
  missing = missing || ~tabulated;
  values = arrayfun(@(v) value_text(v, tabulated, '%9.3f'), t.critical, 'UniformOutput', false);
  lines{end+1} = deblank(sprintf('  %-12s %3d %12s %9s %9s %9s %9s %8s   %s', name, t.l, ...
                                 value_text(t.statistic, true, '%12.4f'), values{:}, ...
                                 p_text(t.p, tabulated), at));
end
if missing
  lines{end+1} = ['  n/a: no critical values in the table for that test (it holds q = 1 to 10, ' ...
                  'trimmings 0.05 to 0.25 and the breaks they allow)'];
end
end

function t = value_text(v, tabulated, format)
if ~tabulated
  t = 'n/a';
elseif isnan(v)
  t = 'undefined';
else
  t = strtrim(sprintf(format, v));
end
end

function t = p_text(p, tabulated)
if ~tabulated
  t = 'n/a';
elseif isnan(p)
  t = 'undefined';
elseif p < 0.001
  t = '<0.001';
else
  t = sprintf('%.4f', p);
end
end

function t = covariance_text(o)
% The covariance of the standard errors, as the user asked for it.
if ~isfield(o, 'Covariance')
  t = 'ols';
  return;
end
names = struct('ols', 'ols', 'hc', 'hc (HC0)', 'hc1', 'hc1 (HC1)', 'hac', 'hac');
t = names.(o.Covariance);
if strcmp(o.Covariance, 'hac') && isfield(o, 'Kernel') && ischar(o.Kernel)
  t = sprintf('%s, %s kernel', t, o.Kernel);
  if isfield(o, 'Bandwidth') && ischar(o.Bandwidth)
    t = [t ', Andrews bandwidth'];
  elseif isfield(o, 'Bandwidth') && isnumeric(o.Bandwidth) && isscalar(o.Bandwidth)
    t = sprintf('%s, bandwidth %g', t, o.Bandwidth);
  end
  if isfield(o, 'Prewhite') && isscalar(o.Prewhite) && o.Prewhite
    t = [t ', prewhitened'];
  end
end
end

function t = number_text(v)
if isnan(v)
  t = 'undefined';
else
  t = sprintf('%d', v);
end
end

function t = time_text(v)
if isnumeric(v)
  t = number_text(v);
  if ~isnan(v)
    t = sprintf('%g', v);
  end
elseif iscell(v)
  t = char(v{1});
else
  t = char(v);
end
if isempty(t)
  t = 'undefined';
end
end
