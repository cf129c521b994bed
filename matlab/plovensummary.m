function text = plovensummary(fit, varargin)
%PLOVENSUMMARY  Prints the tables of a break fit, as text or for a paper.
%   PLOVENSUMMARY(FIT) prints, for a result FIT of PLOVENFIT:
%   - a header (observations, rows used, regressors, minimum segment, and
%     which search ran: 'all', the full search, exact; or 'screened'), and
%     after a screened search one line saying what its rows are: the best
%     partitions of a screened and refined search, not proven optimal
%     ('Candidates', 'all' gives the exact optimum);
%   - the criterion table: RSS, BIC, LWZ and AIC for every number of breaks
%     m searched, the chosen m marked with '*' (the m given as 'Breaks',
%     when it was);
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
%     variance, and each coefficient with its standard error in brackets,
%     under the regressor's name (FIT.names, plovenfit's 'Names'); its
%     heading names the response and the covariance of the standard errors
%     ('ols', 'hc', 'hc1' or 'hac' with its kernel, bandwidth and
%     prewhitening);
%   - for a fit given 'Fixed' (a partial structural change), the fixed
%     coefficients, the same in every segment: each with its name
%     (plovenfit's 'FixedNames'), estimate, standard error and t, the
%     estimate over its standard error; the header counts them beside the
%     regressors.
%   TEXT = PLOVENSUMMARY(FIT) returns the same text instead of printing it.
%   PLOVENSUMMARY(FIT, Name, Value, ...) sets the options below.
%
%   Options (name-value pairs; names are case-insensitive):
%     'Format'   'text' (default, the layout above), or the same tables for
%                a paper or a spreadsheet:
%                'latex'     one booktabs tabular environment per table
%                            (\toprule, \midrule, \bottomrule; needs
%                            \usepackage{booktabs}), with no caption: wrap
%                            each in a table environment of your own. Each
%                            is preceded by a comment line with its title;
%                            notes are the tabular's last rows.
%                'markdown'  a pipe table per table, its title and notes as
%                            paragraphs.
%                'csv'       one block per table: a header row, then a row
%                            per entry; a blank line between tables. Every
%                            number is a plain number (NaN where there is
%                            none), the chosen m is 1 in the column chosen,
%                            the standard errors have columns se(name) of
%                            their own, the tests their argmax, segment and
%                            position; no title or note.
%                Text values (names, times, reasons) are escaped for the
%                format: LaTeX's & % $ # _ { } ~ ^ \ (and < > |, which its
%                default font encoding does not print), Markdown's | and \
%                (and * _ `, which would start emphasis or code), CSV's
%                fields as RFC 4180 quotes them (a field with a comma,
%                quote or line break in quotes, quotes doubled).
%     'Digits'   significant digits of the numbers, a whole number from 1
%                to 17. Default: 6 for latex, markdown and csv (every
%                number as %.6g); the text format keeps its own columns
%                (RSS to 10 digits, BIC, LWZ, AIC to 6 decimals,
%                coefficients to 6 and standard errors to 3 digits) unless
%                Digits is given, which then sets every number of its
%                tables. p-values keep four decimals (CSV: Digits).
%     'Stars'    true or false (default): stars after each coefficient,
%                *** for a two-sided p below 0.01, ** below 0.05, * below
%                0.10, p from the normal approximation of coefficient /
%                standard error; a note under the segment table says so
%                (CSV: a column stars(name) per regressor).
%
%   This is the way to look at a fit: FIT itself is a plain struct. A
%   struct that is not a result of PLOVENFIT raises ploven:notAFit, naming
%   the first field it lacks or holds in the wrong kind or size. A fit
%   saved before FIT.names existed gets the default names x1 .. xN and y;
%   one saved before FIT.criterion.aic has no AIC column. An unknown
%   option raises ploven:badOption, a value out of its range
%   ploven:badValue, a name without a value ploven:nargin.
%
%   Example:
%     y = [zeros(50, 1); 2 * ones(50, 1)] + randn(100, 1);
%     fit = plovenfit(y, [], 'Names', {'mean'}, 'ResponseName', 'growth');
%     plovensummary(fit)
%     tex = plovensummary(fit, 'Format', 'latex', 'Digits', 4, 'Stars', true);
%
%   See also PLOVENFIT, PLOVENPLOT.

% SPDX-License-Identifier: BSD-3-Clause

check_fit(fit, 'plovensummary', ...
          {'changes', 'change_ci', 'change_ci_cut', '?change_ci_undefined', '?change_times', ...
           '?change_time_ci', ...
           'segments', 'segments.coefficients', 'segments.standard_errors', ...
           'segments.start', 'segments.stop', 'segments.used', 'segments.sigma2', ...
           'criterion', 'criterion.name', 'criterion.m', 'criterion.rss', 'criterion.bic', ...
           'criterion.lwz', '?criterion.aic', 'criterion.chosen', 'search', 'options', ...
           'options.MinSegment', ...
           'options.MinSegmentRows', 'options.MaxBreaks', '?options.Breaks', ...
           'options.Candidates', 'options.Level', '?options.Covariance', '?options.Alpha', ...
           '?tests', '?trimming', 'path', ...
           'path.candidates', 'nobs', 'nused', 'nmissing', 'rss', 'sigma2', 'seconds', ...
           'seconds.total', 'seconds.path', 'seconds.search', 'seconds.refit', ...
           '?names', 'names.regressors', 'names.response', ...
           '?fixed', 'fixed.coefficients', 'fixed.standard_errors', 'fixed.names'});
o = summary_options(varargin);
names = fit_names(fit);
if strcmp(o.Format, 'text')
  lines = text_lines(fit, names, o);
  out = sprintf('%s\n', lines{:});
else
  out = paper_text(fit, names, o);
end
if nargout > 0
  text = out;
else
  fprintf('%s', out);
end
end

function o = summary_options(args)
o = struct('Format', 'text', 'Digits', [], 'Stars', false);
choices = fieldnames(o);
if mod(numel(args), 2) ~= 0
  error('ploven:nargin', 'plovensummary: options come in name-value pairs (got %d arguments)', ...
        numel(args));
end
for k = 1:2:numel(args)
  name = args{k};
  if exist('isstring', 'builtin') && isstring(name) && isscalar(name)
    name = char(name);
  end
  hit = [];
  if ischar(name)
    hit = find(strcmpi(name, choices));
  end
  if isempty(hit)
    error('ploven:badOption', 'plovensummary: unknown option (options: %s)', ...
          strjoin(choices', ', '));
  end
  o.(choices{hit}) = args{k + 1};
end
formats = {'text', 'latex', 'markdown', 'csv'};
f = o.Format;
if exist('isstring', 'builtin') && isstring(f) && isscalar(f)
  f = char(f);
end
if ~ischar(f) || ~any(strcmpi(f, formats))
  error('ploven:badValue', 'plovensummary: Format must be one of: %s', strjoin(formats, ', '));
end
o.Format = lower(f);
d = o.Digits;
if ~(isempty(d) && isnumeric(d)) && ...
   ~(isnumeric(d) && isreal(d) && isscalar(d) && d == round(d) && d >= 1 && d <= 17)
  error('ploven:badValue', 'plovensummary: Digits must be a whole number from 1 to 17');
end
o.Digits = double(d);
v = o.Stars;
if ~((islogical(v) || (isnumeric(v) && isreal(v))) && isscalar(v) && (v == 0 || v == 1))
  error('ploven:badValue', 'plovensummary: Stars must be true or false');
end
o.Stars = logical(v);
end

function n = fit_names(fit)
% The fit's names; a fit saved before plovenfit recorded them gets its
% defaults.
N = size(fit.segments.coefficients, 2);
if isfield(fit, 'names')
  n = struct('regressors', {reshape(fit.names.regressors, 1, N)}, ...
             'response', fit.names.response);
else
  n = struct('regressors', {arrayfun(@(j) sprintf('x%d', j), 1:N, 'UniformOutput', false)}, ...
             'response', 'y');
end
end

%% The text format.

function lines = text_lines(fit, names, so)
N = size(fit.segments.coefficients, 2);
D = so.Digits;
o = fit.options;
lines = header_lines(fit);
lines{end+1} = '';
c = fit.criterion;
lines{end+1} = [criterion_title(fit) ':'];
has_aic = isfield(c, 'aic');
head = sprintf('  %3s %16s %14s %12s', 'm', 'RSS', 'BIC', 'LWZ');
row_format = ['  %3d ' number_format('%16.10g', 16, D) ' ' number_format('%14.6f', 14, D) ...
              ' ' number_format('%12.6f', 12, D)];
if has_aic
  head = [head sprintf(' %14s', 'AIC')];
  row_format = [row_format ' ' number_format('%14.6f', 14, D)];
end
lines{end+1} = head;
for k = 1:numel(c.m)
  mark = ' ';
  if c.m(k) == c.chosen
    mark = '*';
  end
  values = [c.rss(k), c.bic(k), c.lwz(k)];
  if has_aic
    values(end+1) = c.aic(k);
  end
  lines{end+1} = sprintf([row_format ' %s'], c.m(k), values, mark);
end
lines{end+1} = '';
if isfield(fit, 'tests') && ~isempty(fit.tests)
  lines = [lines, test_lines(fit.tests, N, fit, D), {''}];
end
if isempty(fit.changes)
  lines{end+1} = 'No change.';
else
  lines{end+1} = [changes_title(o) ':'];
  has_time = isfield(fit, 'change_times') && isfield(fit, 'change_time_ci');
  if has_time
    lines{end+1} = sprintf('  %8s %8s %8s   %14s %14s %14s', 'change', 'lower', ...
                           'upper', 'time', 'lower', 'upper');
  else
    lines{end+1} = sprintf('  %8s %8s %8s', 'change', 'lower', 'upper');
  end
  for k = 1:numel(fit.changes)
    ci = fit.change_ci(k, :);
    row = sprintf('  %8d %8s %8s', fit.changes(k), number_text(ci(1)), number_text(ci(2)));
    if has_time
      row = [row sprintf('   %14s %14s %14s', time_text(fit.change_times(k)), ...
                         time_text(fit.change_time_ci(k, 1)), ...
                         time_text(fit.change_time_ci(k, 2)))];
    end
    note = change_note(fit, k);
    if ~isempty(note)
      row = [row '  (' note ')'];
    end
    lines{end+1} = row;
  end
end
lines{end+1} = '';
lines{end+1} = [segments_title(fit, names) ':'];
head = sprintf('  %7s %7s %7s %6s %11s', 'segment', 'start', 'stop', 'used', 'sigma2');
for j = 1:N
  head = [head sprintf(' %22s', names.regressors{j})];
end
lines{end+1} = head;
s = fit.segments;
cell_format = [number_format('%.6g', 0, D) ' (' number_format('%.3g', 0, D) ')'];
for k = 1:numel(s.start)
  row = sprintf(['  %7d %7d %7d %6d ' number_format('%11.5g', 11, D)], k, s.start(k), ...
                s.stop(k), s.used(k), s.sigma2(k));
  for j = 1:N
    entry = sprintf(cell_format, s.coefficients(k, j), s.standard_errors(k, j));
    if so.Stars
      entry = [entry stars(s.coefficients(k, j), s.standard_errors(k, j))];
    end
    row = [row sprintf(' %22s', entry)];
  end
  lines{end+1} = row;
end
if isfield(fit, 'fixed')
  lines = [lines, {''}, fixed_lines(fit, so)];
end
if so.Stars
  lines{end+1} = ['  ' stars_note()];
end
lines{end+1} = sprintf(['Total RSS ' number_format('%.8g', 0, D) ', sigma2 ' ...
                        number_format('%.6g', 0, D) '; %.3f s (path %.3f, search %.3f, ' ...
                        'refit %.3f)'], fit.rss, fit.sigma2, fit.seconds.total, ...
                       fit.seconds.path, fit.seconds.search, fit.seconds.refit);
end

function lines = fixed_lines(fit, so)
% The fixed coefficients' table: a row per column of Fixed.
D = so.Digits;
z = fit.fixed;
width = max([12, cellfun(@numel, z.names(:))']);
lines = {[fixed_title(fit) ':']};
lines{end+1} = sprintf('  %-*s %14s %14s %10s', width, 'name', 'estimate', 'std. error', 't');
row_format = ['  %-*s ' number_format('%14.6g', 14, D) ' ' number_format('%14.4g', 14, D) ...
              ' ' number_format('%10.3f', 10, D)];
for k = 1:numel(z.coefficients)
  b = z.coefficients(k);
  se = z.standard_errors(k);
  row = sprintf(row_format, width, z.names{k}, b, se, b / se);
  if so.Stars
    row = [row ' ' stars(b, se)];
  end
  lines{end+1} = deblank(row);
end
end

function t = fixed_title(fit)
t = sprintf('Fixed coefficients (the same in every segment), covariance %s', ...
            covariance_text(fit.options));
end

function f = number_format(default, width, digits)
% The text format's own format for a column, or Digits significant digits
% in the same width.
if isempty(digits)
  f = default;
elseif width > 0
  f = sprintf('%%%d.%dg', width, digits);
else
  f = sprintf('%%.%dg', digits);
end
end

function lines = header_lines(fit)
N = size(fit.segments.coefficients, 2);
o = fit.options;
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
fixed = '';
if isfield(fit, 'fixed')
  fixed = sprintf(' and %d fixed', numel(fit.fixed.coefficients));
end
lines = {sprintf(['plovenfit: %d observations (%d used, %d missing), %d regressor(s)%s, ' ...
                  'MinSegment %s, MaxBreaks %d, search: %s'], ...
                 fit.nobs, fit.nused, fit.nmissing, N, fixed, segment, o.MaxBreaks, searched)};
if strcmp(fit.search, 'screened')
  lines{end+1} = ['Screened search: each row is the best partition of a search over the ' ...
                  'path''s candidates refined over every position, not proven optimal ' ...
                  '(''Candidates'', ''all'' gives the exact optimum).'];
end
end

function t = criterion_title(fit)
c = fit.criterion;
o = fit.options;
if isfield(o, 'Breaks') && ~isempty(o.Breaks)
  t = sprintf('Breaks by criterion (%s), m = %d given by ''Breaks''', c.name, o.Breaks);
elseif strcmp(c.name, 'sequential') && isfield(o, 'Alpha')
  t = sprintf(['Breaks by criterion (sequential: one more while supF(l+1|l) ' ...
               'rejects at Alpha %g)'], o.Alpha);
else
  t = sprintf('Breaks by criterion (%s)', c.name);
end
end

function t = changes_title(o)
t = sprintf('Changes (first observation of the new segment), %g%% intervals', 100 * o.Level);
end

function t = segments_title(fit, names)
t = sprintf('Segments (coefficient (standard error)), response %s, covariance %s', ...
            names.response, covariance_text(fit.options));
end

function t = tests_title(fit, q)
trimming = NaN;
if isfield(fit, 'trimming')
  trimming = fit.trimming;
end
t = sprintf('Tests for structural change (q = %d regressor(s), trimming %.4g)', q, trimming);
end

function t = change_note(fit, k)
% Why change k's interval is undefined, or where it was cut; '' if neither.
ci = fit.change_ci(k, :);
if any(isnan(ci))
  why = 'the limiting law is undefined';
  if isfield(fit, 'change_ci_undefined') && ~isempty(fit.change_ci_undefined{k})
    why = fit.change_ci_undefined{k};
  end
  t = ['undefined: ' why];
  return;
end
cut = fit.change_ci_cut(k, :) ~= 0;
notes = {'', 'cut at the sample''s start'; 'cut at the sample''s end', ...
         'cut at both ends of the sample'};
t = notes{1 + cut(2), 1 + cut(1)};
end

function t = stars(b, se)
% Two-sided p of b / se against the normal law: *** below 0.01, ** below
% 0.05, * below 0.10; none where the ratio is undefined.
p = erfc(abs(b / se) / sqrt(2));
t = '';
if ~isnan(p)
  t = repmat('*', 1, sum(p < [0.10 0.05 0.01]));
end
end

function t = stars_note()
t = ['* p < 0.10, ** p < 0.05, *** p < 0.01: coefficient / standard error ' ...
     'against the normal law, two-sided'];
end

function lines = test_lines(tests, q, fit, D)
% The tests' table: one row per test, n/a where the table has no value.
lines = {[tests_title(fit, q) ':']};
lines{end+1} = sprintf('  %-12s %3s %12s %9s %9s %9s %9s %8s   %s', 'test', 'l', 'statistic', ...
                       '10%', '5%', '2.5%', '1%', 'p', 'at');
missing = false;
for k = 1:numel(tests)
  t = tests(k);
  tabulated = any(isfinite(t.critical));
  missing = missing || ~tabulated;
  values = arrayfun(@(v) value_text(v, tabulated, number_format('%9.3f', 9, D)), t.critical, ...
                    'UniformOutput', false);
  lines{end+1} = deblank(sprintf('  %-12s %3d %12s %9s %9s %9s %9s %8s   %s', test_name(t), t.l, ...
                                 value_text(t.statistic, true, number_format('%12.4f', 12, D)), ...
                                 values{:}, p_text(t.p, tabulated), test_at(t)));
end
if missing
  lines{end+1} = ['  ' untabulated_note()];
end
end

function t = test_name(t)
name = t.name;
if strcmp(name, 'WDmax') && isfinite(t.level)
  name = sprintf('WDmax %g%%', 100 * t.level);
end
t = name;
end

function at = test_at(t)
at = '';
if any(strcmp(t.name, {'UDmax', 'WDmax'})) && isfinite(t.argmax)
  at = sprintf('max at l = %d', t.argmax);
elseif strcmp(t.name, 'supF(l+1|l)') && isfinite(t.position)
  at = sprintf('break at %d (segment %d)', t.position, t.segment);
end
end

function t = untabulated_note()
t = ['n/a: no critical values in the table for that test (it holds q = 1 to 10, ' ...
     'trimmings 0.05 to 0.25 and the breaks they allow)'];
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

%% The formats for papers and spreadsheets: the same tables, as a list of
%% {title, heads, alignments, rows, notes}, written out by each format.

function out = paper_text(fit, names, so)
if isempty(so.Digits)
  so.Digits = 6;
end
csv = strcmp(so.Format, 'csv');
preamble = header_lines(fit);
tables = {criterion_table(fit, so, csv)};
if isfield(fit, 'tests') && ~isempty(fit.tests)
  tables{end+1} = tests_table(fit, so, csv);
end
tables{end+1} = changes_table(fit, so, csv);
tables{end+1} = segments_table(fit, names, so, csv);
if isfield(fit, 'fixed')
  tables{end+1} = fixed_table(fit, so, csv);
end
switch so.Format
  case 'latex'
    out = latex_text(preamble, tables);
  case 'markdown'
    out = markdown_text(preamble, tables);
  otherwise
    out = csv_text(tables);
end
end

function t = new_table(title, heads, align)
t = struct('title', title, 'heads', {heads}, 'align', align, 'rows', {cell(0, numel(heads))}, ...
           'notes', {{}});
end

function t = num(v, so)
% A measured number at Digits significant digits; a missing one as the
% format writes it.
if isnan(v)
  if strcmp(so.Format, 'csv')
    t = 'NaN';
  else
    t = '--';
  end
else
  t = sprintf('%.*g', so.Digits, v);
end
end

function t = count(v, so)
% A whole number (observation, m, l) in full.
if isnan(v)
  t = num(v, so);
else
  t = sprintf('%d', v);
end
end

function t = criterion_table(fit, so, csv)
c = fit.criterion;
has_aic = isfield(c, 'aic');
heads = {'m', 'RSS', 'BIC', 'LWZ'};
if has_aic
  heads{end+1} = 'AIC';
end
heads{end+1} = 'chosen';
t = new_table(criterion_title(fit), heads, [repmat('r', 1, numel(heads) - 1) 'c']);
for k = 1:numel(c.m)
  row = {count(c.m(k), so), num(c.rss(k), so), num(c.bic(k), so), num(c.lwz(k), so)};
  if has_aic
    row{end+1} = num(c.aic(k), so);
  end
  chosen = c.m(k) == c.chosen;
  if csv
    row{end+1} = sprintf('%d', chosen);
  elseif chosen
    row{end+1} = 'yes';
  else
    row{end+1} = '';
  end
  t.rows(end+1, :) = row;
end
end

function t = tests_table(fit, so, csv)
q = size(fit.segments.coefficients, 2);
heads = {'test', 'l', 'statistic', '10%', '5%', '2.5%', '1%', 'p'};
if csv
  heads = [heads, {'argmax', 'segment', 'position'}];
else
  heads{end+1} = 'at';
end
t = new_table(tests_title(fit, q), heads, ['lr' repmat('r', 1, numel(heads) - 3) 'l']);
missing = false;
for k = 1:numel(fit.tests)
  e = fit.tests(k);
  tabulated = any(isfinite(e.critical));
  missing = missing || ~tabulated;
  if csv
    row = [{test_name(e), count(e.l, so), num(e.statistic, so)}, ...
           arrayfun(@(v) num(v, so), e.critical, 'UniformOutput', false), ...
           {num(e.p, so), count(e.argmax, so), count(e.segment, so), count(e.position, so)}];
  else
    values = arrayfun(@(v) paper_value(v, tabulated, so), e.critical, 'UniformOutput', false);
    row = [{test_name(e), count(e.l, so), paper_value(e.statistic, true, so)}, values, ...
           {p_text(e.p, tabulated), test_at(e)}];
  end
  t.rows(end+1, :) = row;
end
if missing && ~csv
  t.notes{end+1} = untabulated_note();
end
end

function t = paper_value(v, tabulated, so)
if ~tabulated
  t = 'n/a';
elseif isnan(v)
  t = 'undefined';
else
  t = num(v, so);
end
end

function t = changes_table(fit, so, csv)
has_time = isfield(fit, 'change_times') && isfield(fit, 'change_time_ci');
m = numel(fit.changes);
notes = arrayfun(@(k) change_note(fit, k), 1:m, 'UniformOutput', false);
heads = {'change', 'lower', 'upper'};
if has_time
  heads = [heads, {'time', 'time lower', 'time upper'}];
end
has_note = any(~cellfun(@isempty, notes));
if has_note
  heads{end+1} = 'note';
end
align = repmat('r', 1, numel(heads));
align(4:end) = 'l';
t = new_table(changes_title(fit.options), heads, align);
if m == 0 && ~csv
  t.title = 'No change';
end
for k = 1:m
  ci = fit.change_ci(k, :);
  row = {count(fit.changes(k), so), count(ci(1), so), count(ci(2), so)};
  if has_time
    row = [row, {paper_time(fit.change_times(k), so), paper_time(fit.change_time_ci(k, 1), so), ...
                 paper_time(fit.change_time_ci(k, 2), so)}];
  end
  if has_note
    row{end+1} = notes{k};
  end
  t.rows(end+1, :) = row;
end
end

function t = paper_time(v, so)
% A time as its label: numbers in full (a yyyymmdd date keeps its digits).
if isnumeric(v)
  if isnan(v)
    t = num(v, so);
  else
    t = sprintf('%.15g', v);
  end
elseif iscell(v)
  t = char(v{1});
else
  t = char(v);
end
if isempty(t) && ~strcmp(so.Format, 'csv')
  t = '--';
end
end

function t = segments_table(fit, names, so, csv)
s = fit.segments;
N = size(s.coefficients, 2);
heads = {'segment', 'start', 'stop', 'used', 'sigma2'};
for j = 1:N
  if csv
    heads = [heads, names.regressors(j), {sprintf('se(%s)', names.regressors{j})}];
    if so.Stars
      heads{end+1} = sprintf('stars(%s)', names.regressors{j});
    end
  else
    heads{end+1} = names.regressors{j};
  end
end
t = new_table(segments_title(fit, names), heads, repmat('r', 1, numel(heads)));
for k = 1:numel(s.start)
  row = {count(k, so), count(s.start(k), so), count(s.stop(k), so), count(s.used(k), so), ...
         num(s.sigma2(k), so)};
  for j = 1:N
    b = s.coefficients(k, j);
    se = s.standard_errors(k, j);
    if csv
      row = [row, {num(b, so), num(se, so)}];
      if so.Stars
        row{end+1} = stars(b, se);
      end
    else
      entry = sprintf('%s (%s)', num(b, so), num(se, so));
      if so.Stars
        entry = [entry stars(b, se)];
      end
      row{end+1} = entry;
    end
  end
  t.rows(end+1, :) = row;
end
if so.Stars && ~csv
  t.notes{end+1} = stars_note();
end
if ~csv
  t.notes{end+1} = sprintf('Total RSS %s, sigma2 %s', num(fit.rss, so), num(fit.sigma2, so));
end
end

function t = fixed_table(fit, so, csv)
z = fit.fixed;
heads = {'name', 'estimate', 'standard error', 't'};
if csv && so.Stars
  heads{end+1} = 'stars';
end
t = new_table(fixed_title(fit), heads, ['l' repmat('r', 1, numel(heads) - 1)]);
for k = 1:numel(z.coefficients)
  b = z.coefficients(k);
  se = z.standard_errors(k);
  row = {z.names{k}, num(b, so), num(se, so), num(b / se, so)};
  if csv && so.Stars
    row{end+1} = stars(b, se);
  elseif so.Stars
    row{2} = [row{2} stars(b, se)];
  end
  t.rows(end+1, :) = row;
end
if so.Stars && ~csv
  t.notes{end+1} = stars_note();
end
end

function out = latex_text(preamble, tables)
lines = cellfun(@(l) ['% ' one_line(l)], preamble, 'UniformOutput', false);
for k = 1:numel(tables)
  t = tables{k};
  lines{end+1} = '';
  lines{end+1} = ['% ' one_line(t.title)];
  if isempty(t.rows)
    continue;
  end
  C = numel(t.heads);
  lines{end+1} = sprintf('\\begin{tabular}{%s}', t.align);
  lines{end+1} = '\toprule';
  lines{end+1} = latex_row(t.heads);
  lines{end+1} = '\midrule';
  for r = 1:size(t.rows, 1)
    lines{end+1} = latex_row(t.rows(r, :));
  end
  lines{end+1} = '\bottomrule';
  for n = 1:numel(t.notes)
    lines{end+1} = sprintf('\\multicolumn{%d}{l}{\\footnotesize %s} \\\\', C, ...
                           latex_escape(t.notes{n}));
  end
  lines{end+1} = '\end{tabular}';
end
out = sprintf('%s\n', lines{:});
end

function t = latex_row(cells)
cells = cellfun(@latex_escape, cells, 'UniformOutput', false);
t = [strjoin(cells, ' & ') ' \\'];
end

function t = latex_escape(t)
% The specials of LaTeX's text mode, and < > |, which its default font
% encoding prints as other characters. A minus sign stays a hyphen.
t = one_line(t);
from = {'\', '&', '%', '$', '#', '_', '{', '}', '~', '^', '<', '>', '|'};
to = {'\textbackslash{}', '\&', '\%', '\$', '\#', '\_', '\{', '\}', '\textasciitilde{}', ...
      '\textasciicircum{}', '\textless{}', '\textgreater{}', '\textbar{}'};
out = '';
for c = t
  hit = find(strcmp(c, from), 1);
  if isempty(hit)
    out(end+1) = c;
  else
    out = [out to{hit}];
  end
end
t = out;
end

function out = markdown_text(preamble, tables)
lines = {strjoin(cellfun(@markdown_escape, preamble, 'UniformOutput', false), ' ')};
for k = 1:numel(tables)
  t = tables{k};
  lines{end+1} = '';
  lines{end+1} = [markdown_escape(t.title) ':'];
  if isempty(t.rows)
    continue;
  end
  lines{end+1} = '';
  lines{end+1} = markdown_row(t.heads);
  rules = arrayfun(@(a) ifelse(a == 'r', '---:', ifelse(a == 'c', ':---:', ':---')), t.align, ...
                   'UniformOutput', false);
  lines{end+1} = ['| ' strjoin(rules, ' | ') ' |'];
  for r = 1:size(t.rows, 1)
    lines{end+1} = markdown_row(t.rows(r, :));
  end
  for n = 1:numel(t.notes)
    lines{end+1} = '';
    lines{end+1} = markdown_escape(t.notes{n});
  end
end
out = sprintf('%s\n', lines{:});
end

function v = ifelse(c, a, b)
if c
  v = a;
else
  v = b;
end
end

function t = markdown_row(cells)
cells = cellfun(@markdown_escape, cells, 'UniformOutput', false);
t = ['| ' strjoin(cells, ' | ') ' |'];
end

function t = markdown_escape(t)
% The pipe ends a cell and the backslash escapes; * _ ` would start
% emphasis or code (a name such as _t_ or the stars themselves).
t = regexprep(one_line(t), '([\\|*_`])', '\\$1');
end

function out = csv_text(tables)
blocks = cell(1, numel(tables));
for k = 1:numel(tables)
  t = tables{k};
  lines = {csv_row(t.heads)};
  for r = 1:size(t.rows, 1)
    lines{end+1} = csv_row(t.rows(r, :));
  end
  blocks{k} = sprintf('%s\n', lines{:});
end
out = strjoin(blocks, sprintf('\n'));
end

function t = csv_row(cells)
t = strjoin(cellfun(@csv_field, cells, 'UniformOutput', false), ',');
end

function t = csv_field(t)
% RFC 4180: a field holding a comma, a quote or a line break is quoted,
% its quotes doubled.
if any(t == ',' | t == '"' | t == sprintf('\n') | t == sprintf('\r'))
  t = ['"' strrep(t, '"', '""') '"'];
end
end

function t = one_line(t)
% A line break inside a name would end a LaTeX comment or a table row.
t = strrep(strrep(t, sprintf('\r'), ' '), sprintf('\n'), ' ');
end
