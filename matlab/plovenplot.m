function png_file = plovenplot(fit, varargin)
%PLOVENPLOT  Plots a break fit: data, changes, criterion, coefficients and F statistics.
%   PLOVENPLOT(FIT) draws, for a result FIT of PLOVENFIT, in one figure:
%   - the data y (dots) with the fitted values (a line per segment, none
%     across a change), a dashed line at each change and a bar for its
%     confidence interval; bars that overlap are drawn at different heights;
%   - the criterion the fit used against the number of breaks m (BIC or
%     LWZ; the RSS for 'none'), the chosen m marked; for 'sequential', the
%     p-values of supF(l+1|l) against l with Alpha as a dashed line, the
%     test that stopped it marked (BIC, said so in the title, where the fit
%     holds no such p-value);
%   - the refitted coefficients by segment with bands of +-1.96 standard
%     errors (none where the error is NaN), in one panel for up to six
%     regressors and in a grid of small panels, each with its own scale,
%     for more. Regressors are named by FIT.names.regressors when the fit
%     has names, else x1 .. xN. For a fit given 'Fixed', each fixed
%     coefficient is a flat dashed line over the whole sample, with its band
%     and its name (FIT.fixed.names) at the right end; in the grid, a panel
%     of its own.
%   The horizontal axis is the observation, or FIT.time when the fit was
%   given a 'Time': numbers as they are, with date labels for dates, which
%   are a datetime (MATLAB), yyyymmdd numbers (all of them whole 8-digit
%   numbers with a valid month and day), datenum numbers (all between the
%   years 1800 and 2200, non-decreasing) and text that reads as dates
%   (yyyy-mm-dd, yyyy-mm, or what datevec reads). Other text stays the
%   observation. A change whose interval is undefined (a segment beside it
%   fitted exactly) is labelled so, without a bar. A struct that is not a
%   result of PLOVENFIT raises ploven:notAFit, naming the first field it
%   lacks or holds in the wrong kind or size.
%   PLOVENPLOT(FIT, FILE) writes the figure to FILE instead of showing it:
%   PNG, or PDF or SVG when FILE ends in .pdf or .svg; it needs no display
%   (under GNU Octave it draws through gnuplot). F = PLOVENPLOT(FIT, FILE)
%   returns the file name. After FIT, an odd number of arguments starts
%   with FILE (or [] to show the figure); an even number is name-value
%   pairs:
%     'Panels'  the panels, top to bottom in the order of a cell array of
%               names from 'data', 'criterion', 'coefficients' (the default
%               is these three) and 'F': the F statistic of one break at
%               each admissible date (FIT.fstats) with the 5 % critical
%               value of supF(1) as a dashed line (a fit without them,
%               'Tests', false, says so in the panel).
%     'Title'   text above the figure (default none).
%     'Size'    [width height] in centimetres, each from 2 to 100: the page
%               of a PDF or SVG, and a PNG at 300 dots per inch, with 8 pt
%               text. By default a PNG is 900 pixels wide and 300 high a
%               panel (400 for a lone one; a grid of coefficients 200 a
%               row; 50 more for a title).
%
%   Errors: ploven:notAFit (above); ploven:badValue, a FILE that is not
%   text or ends in another extension than .png, .pdf or .svg, a PANELS
%   that is not distinct names of panels, a Title that is not text, a Size
%   that is not two numbers from 2 to 100; ploven:badOption, an option
%   other than these; ploven:nargin, an option without a value.
%
%   Example:
%     y = [zeros(50, 1); 2 * ones(50, 1)] + randn(100, 1);
%     plovenplot(plovenfit(y), 'fit.png')
%     plovenplot(plovenfit(y), 'Panels', {'data', 'F'})
%     plovenplot(plovenfit(y), 'fit.pdf', 'Title', 'Level shift', 'Size', [8.5 10])
%
%   See also PLOVENFIT, PLOVENSUMMARY.

% SPDX-License-Identifier: BSD-3-Clause

o = plot_arguments(varargin);
png_file = o.file;
fields = {'changes', 'change_ci', 'segments', 'segments.coefficients', 'segments.start', ...
          'segments.stop', '?segments.standard_errors', 'criterion', 'criterion.name', ...
          'criterion.m', '?criterion.rss', 'criterion.bic', 'criterion.lwz', 'criterion.chosen', ...
          'options', 'options.Level', '?options.Alpha', '?tests', 'fitted', 'residuals', '?time', ...
          '?fixed', 'fixed.coefficients', '?fixed.standard_errors', '?fixed.names'};
if any(strcmp(o.panels, 'F'))
  fields = [fields, {'?fstats', 'fstats.position', 'fstats.F', 'fstats.critical'}];
end
check_fit(fit, 'plovenplot', fields);
to_file = ~isempty(o.file);

M = numel(fit.fitted);
[t, dates] = time_axis(fit, M);
N = size(fit.segments.coefficients, 2);
names = regressor_names(fit, N);
fixed = fixed_coefficients(fit);
octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
if octave && to_file
  % gnuplot draws without a display; it is the toolkit meant here.
  warning('off', 'Octave:gnuplot-graphics');
  graphics_toolkit('gnuplot');
end
if to_file
  fig = figure('visible', 'off');
else
  fig = figure();
end
page = page_layout(o, N + numel(fixed.b));
if octave
  % Octave's gnuplot output scales text with the width it prints at.
  points = page.em * 432 / page.size(1);
  set(fig, 'defaultaxesfontsize', points, 'defaulttextfontsize', points);
else
  points = page.em * page.physical(1) / page.size(1);
  set(fig, 'units', 'centimeters', 'position', [1 1 page.physical / 72 * 2.54], ...
      'paperunits', 'centimeters', 'papersize', page.physical / 72 * 2.54, ...
      'paperposition', [0 0 page.physical / 72 * 2.54], 'paperpositionmode', 'manual', ...
      'defaultaxesfontsize', points, 'defaulttextfontsize', points);
end
for k = 1:numel(o.panels)
  slot = page.slots(k, :);
  switch o.panels{k}
    case 'data'
      axes('position', axes_box(page, slot, 0, 1));
      data_panel(fit, t);
      time_ticks(t, dates, 8);
    case 'criterion'
      axes('position', axes_box(page, slot, 0, 1));
      criterion_panel(fit);
    case 'coefficients'
      coefficient_panels(fit, t, dates, names, fixed, page, slot);
    case 'F'
      axes('position', axes_box(page, slot, 0, 1));
      f_panel(fit, t);
      time_ticks(t, dates, 8);
  end
end
if ~isempty(o.title)
  axes('position', [0, 1 - page.title / page.size(2), 1, page.title / page.size(2)], 'visible', 'off');
  text(0.5, 0.5, o.title, 'horizontalalignment', 'center', 'verticalalignment', 'middle', ...
       'fontsize', 1.2 * points, 'fontweight', 'bold', 'interpreter', 'none');
end

if to_file
  write_figure(fig, o.file, o.format, page, octave);
  close(fig);
end
if nargout == 0
  clear png_file
end
end

function o = plot_arguments(args)
% [FILE], then name-value pairs: an odd count starts with the file.
o = struct('file', [], 'format', 'png', 'panels', {{'data', 'criterion', 'coefficients'}}, ...
           'title', '', 'size', []);
options = {'Panels', 'Title', 'Size'};
if mod(numel(args), 2) == 1
  o.file = args{1};
  args = args(2:end);
  if ischar(o.file) && any(strcmpi(o.file, options))
    error('ploven:nargin', '%s needs a value (options come in name-value pairs)', o.file);
  end
  if exist('isstring', 'builtin') && isstring(o.file) && isscalar(o.file)
    o.file = char(o.file);
  end
  if ~isempty(o.file) && ~(ischar(o.file) && size(o.file, 1) == 1)
    error('ploven:badValue', 'PNG_FILE must be a file name');
  end
  o.format = file_format(o.file);
end
for k = 1:2:numel(args)
  name = '';
  if ischar(args{k})
    name = options(strcmpi(args{k}, options));
  end
  if isempty(name)
    shown = '(not text)';
    if ischar(args{k})
      shown = ['''' args{k} ''''];
    end
    error('ploven:badOption', 'unknown option %s (options: Panels, Title, Size)', shown);
  end
  v = args{k + 1};
  switch name{1}
    case 'Panels'
      o.panels = panel_names(v);
    case 'Title'
      o.title = title_text(v);
    case 'Size'
      o.size = size_cm(v);
  end
end
end

function format = file_format(file)
% The kind of file its extension names; none is a PNG, as it always was.
format = 'png';
[~, ~, ext] = fileparts(file);
if isempty(ext)
  return;
end
format = lower(ext(2:end));
if ~any(strcmp(format, {'png', 'pdf', 'svg'}))
  error('ploven:badValue', 'the file of plovenplot must end in .png, .pdf or .svg (got %s)', ext);
end
end

function v = title_text(v)
if exist('isstring', 'builtin') && isstring(v) && isscalar(v)
  v = char(v);
end
if ~ischar(v) || (~isempty(v) && size(v, 1) ~= 1)
  error('ploven:badValue', 'Title must be text (a character vector or a string)');
end
end

function v = size_cm(v)
if ~isnumeric(v) || ~isreal(v) || numel(v) ~= 2 || ~all(v(:) >= 2 & v(:) <= 100)
  error('ploven:badValue', 'Size must be [width height] in centimetres, each from 2 to 100');
end
v = double(v(:)');
end

function panels = panel_names(v)
% Distinct names of panels, in the given order, spelt as below.
known = {'data', 'criterion', 'coefficients', 'F'};
if ischar(v)
  v = {v};
elseif exist('isstring', 'builtin') && isstring(v)
  v = cellstr(v);
end
ok = iscellstr(v) && ~isempty(v);
panels = {};
for k = 1:numel(v) * ok
  hit = find(strcmpi(v{k}, known));
  ok = ~isempty(hit) && ~any(strcmp(known{hit}, panels));
  if ~ok
    break;
  end
  panels{end+1} = known{hit};
end
if ~ok
  error('ploven:badValue', ['Panels must be a cell array of distinct names from: ' ...
                            'data, criterion, coefficients, F']);
end
end

function names = regressor_names(fit, N)
% The fit's names where it has N of them as text, else x1 .. xN.
names = arrayfun(@(j) sprintf('x%d', j), 1:N, 'UniformOutput', false);
if isfield(fit, 'names') && isstruct(fit.names) && isscalar(fit.names) && ...
   isfield(fit.names, 'regressors')
  given = fit.names.regressors;
  if exist('isstring', 'builtin') && isstring(given)
    given = cellstr(given);
  end
  if iscellstr(given) && numel(given) == N
    names = given(:)';
  end
end
end

function z = fixed_coefficients(fit)
% The fixed coefficients (b), 1.96 standard errors (e) and names of a fit
% given 'Fixed'; none (0 x 1) for another.
z = struct('b', zeros(0, 1), 'e', zeros(0, 1), 'names', {cell(0, 1)});
if ~isfield(fit, 'fixed')
  return;
end
z.b = fit.fixed.coefficients(:);
P = numel(z.b);
z.e = NaN(P, 1);
if isfield(fit.fixed, 'standard_errors')
  z.e = 1.96 * fit.fixed.standard_errors(:);
end
z.names = arrayfun(@(j) sprintf('z%d', j), (1:P)', 'UniformOutput', false);
if isfield(fit.fixed, 'names')
  z.names = fit.fixed.names(:);
end
end

%% Layout. Lengths are in units of the page: pixels of the default PNG, or
%% points of a page of 'Size'; em is the height of the text in them.
function page = page_layout(o, N)
heights = 300 * ones(1, numel(o.panels));
grid = N > 6;
columns = 3 + (N > 12);
if grid
  heights(strcmp(o.panels, 'coefficients')) = 200 * ceil(N / columns);
end
if numel(heights) == 1
  heights = heights + 100;  % a lone panel's title needs a little more room above it
end
title_height = 50 * ~isempty(o.title);
if isempty(o.size)
  page.size = [900, sum(heights) + title_height];
  page.physical = page.size * 0.75;  % as printed at 96 dots per inch
  page.em = 7 * 900 / 432;
  page.dpi = 96;
else
  page.size = o.size / 2.54 * 72;
  page.physical = page.size;
  page.em = 8;
  page.dpi = 300;
  title_height = title_height * page.em / (7 * 900 / 432);
  heights = heights * (page.size(2) - title_height) / sum(heights);
end
page.title = title_height;
page.grid = grid;
page.columns = columns;
tops = title_height + [0, cumsum(heights(1:end-1))];
page.slots = [tops(:), heights(:)];
end

function box = axes_box(page, slot, column, columns)
% Normalised axes position of one cell of a slot [top height], room left
% for tick labels below and at the left and for the title above.
em = page.em;
left = 4.5 * em;
right = 1.5 * em;
gap = 4.5 * em;
width = (page.size(1) - left - right - (columns - 1) * gap) / columns;
x = left + column * (width + gap);
bottom = 2.6 * em;
top = 2.8 * em;
h = max(slot(2) - top - bottom, em);
y = page.size(2) - slot(1) - slot(2) + bottom;
box = [x / page.size(1), y / page.size(2), width / page.size(1), h / page.size(2)];
end

function write_figure(fig, file, format, page, octave)
if octave
  drivers = struct('png', '-dpngcairo', 'pdf', '-dpdfcairo', 'svg', '-dsvg');
  dots = page.size;
  if strcmp(format, 'png') && page.dpi == 300
    dots = page.size / 72 * 300;
  end
  print(fig, file, drivers.(format), sprintf('-S%d,%d', round(dots)));
else
  drivers = struct('png', '-dpng', 'pdf', '-dpdf', 'svg', '-dsvg');
  print(fig, file, drivers.(format), sprintf('-r%d', page.dpi));
end
end

%% The time axis.
function [t, dates] = time_axis(fit, M)
% The abscissa as numbers (datenum for dates) and whether they are dates.
t = (1:M)';
dates = false;
if ~isfield(fit, 'time') || numel(fit.time) ~= M
  return;
end
T = fit.time(:);
if isa(T, 'datetime')
  t = datenum(T);
  dates = true;
elseif isnumeric(T)
  t = double(T);
  [d, dates] = numbers_as_dates(t);
  if dates
    t = d;
  end
elseif iscellstr(T)
  [d, dates] = text_as_dates(T);
  if dates
    t = d;
  end
end
end

function [d, ok] = numbers_as_dates(T)
% yyyymmdd numbers, every one valid; or datenum numbers of the years
% 1800 to 2200 in time order. Anything else is ambiguous: not dates.
d = [];
ok = false;
if ~all(isfinite(T))
  return;
end
if all(T == round(T) & T >= 10000000 & T <= 99999999)
  [d, ok] = calendar_dates(floor(T / 10000), floor(mod(T, 10000) / 100), mod(T, 100));
elseif all(T >= 657438 & T <= 803535) && all(diff(T) >= 0)
  d = T;
  ok = true;
end
end

function [d, ok] = calendar_dates(y, m, day)
ok = all(m >= 1 & m <= 12) && all(day >= 1);
d = [];
if ok
  ok = all(day <= eomday(y, m));
end
if ok
  d = datenum(y, m, day);
end
end

function [d, ok] = text_as_dates(T)
% ISO yyyy-mm-dd or yyyy-mm for every element, else whatever datevec reads.
d = [];
ok = false;
iso = regexp(T, '^\s*\d{4}-\d{1,2}(-\d{1,2})?\s*$', 'once');
if all(~cellfun(@isempty, iso))
  parts = ones(numel(T), 3);
  for k = 1:numel(T)
    v = sscanf(T{k}, '%d-%d-%d');
    parts(k, 1:numel(v)) = v';
  end
  [d, ok] = calendar_dates(parts(:, 1), parts(:, 2), parts(:, 3));
  return;
end
try
  v = datevec(T);
  d = datenum(v);
  ok = numel(d) == numel(T) && all(isfinite(d));
catch
  d = [];
end
end

function time_ticks(t, dates, most)
% Date labels at whole years, months or days, at most MOST of them.
lo = min(t);
hi = max(t);
if ~dates || ~(hi > lo)
  return;
end
[ticks, form] = date_ticks(lo, hi, most);
labels = cellstr(datestr(ticks, form));
set(gca(), 'xtick', ticks, 'xticklabel', labels);
end

function [ticks, form] = date_ticks(lo, hi, most)
first = datevec(lo);
last = datevec(hi);
months = (first(1) * 12 + first(2) - 1):(last(1) * 12 + last(2));
for step = [1 2 3 6 12 24 60 120 240 600 1200 2400]
  keep = months(mod(months, step) == 0);
  ticks = datenum(floor(keep / 12), mod(keep, 12) + 1, 1);
  ticks = ticks(ticks >= lo & ticks <= hi);
  if numel(ticks) <= most
    break;
  end
end
if step >= 12
  form = 'yyyy';
else
  form = 'yyyy-mm';
end
if numel(ticks) < 2
  % Less than two months: days.
  for step = [1 2 7 14 28]
    ticks = ceil(lo):step:floor(hi);
    if numel(ticks) <= most
      break;
    end
  end
  form = 'yyyy-mm-dd';
  if numel(ticks) < 2
    ticks = [lo hi];
    form = 'yyyy-mm-dd HH:MM';
  end
end
ticks = ticks(:)';
end

%% The panels.
function data_panel(fit, t)
blue = [0.00 0.30 0.80];
red = [0.80 0.10 0.10];
y = fit.fitted(:) + fit.residuals(:);
plot(t, y, '.', 'color', [0.45 0.45 0.45], 'markersize', 6);
hold on;
s = fit.segments;
M = numel(t);
for k = 1:numel(s.start)
  rows = max(s.start(k), 1):min(s.stop(k), M);
  plot(t(rows), fit.fitted(rows), '-', 'color', blue, 'linewidth', 1.5);
end
xl = time_limits(t);
yl = ylim();
span = yl(2) - yl(1);
[lo, hi] = interval_ends(fit, t, xl);
level = bar_levels(lo, hi);
rise = 0.08 * span;
yl(2) = yl(2) + rise * max([level; 0]);
for k = 1:numel(fit.changes)
  c = at(t, fit.changes(k));
  plot([c c], yl, '--', 'color', red, 'linewidth', 1.5);
  bar_at = yl(2) - 0.04 * span - rise * (level(k) - 1);
  if all(isfinite(fit.change_ci(k, :)))
    a = at(t, fit.change_ci(k, 1));
    b = at(t, fit.change_ci(k, 2));
    plot([a b], [bar_at bar_at], '-', 'color', red, 'linewidth', 3);
    plot([a a; b b]', bar_at + 0.025 * span * [-1 -1; 1 1], '-', 'color', red, 'linewidth', 1.5);
  else
    text(c, bar_at, ' interval undefined', 'color', red, 'verticalalignment', 'middle');
  end
end
hold off;
ylim(yl);
if xl(2) > xl(1)
  xlim(xl);
end
title(sprintf('data (dots), fit (lines), %d change(s) (dashed), %g%% intervals (bars)', ...
              numel(fit.changes), 100 * fit.options.Level));
end

function [lo, hi] = interval_ends(fit, t, xl)
% The horizontal extent of each change's bar, or of its "undefined" label.
m = numel(fit.changes);
lo = zeros(m, 1);
hi = zeros(m, 1);
for k = 1:m
  ci = fit.change_ci(k, :);
  if all(isfinite(ci))
    lo(k) = at(t, ci(1));
    hi(k) = at(t, ci(2));
  else
    lo(k) = at(t, fit.changes(k));
    hi(k) = lo(k) + 0.2 * (xl(2) - xl(1));
  end
end
end

function level = bar_levels(lo, hi)
% Level 1 (top) unless the bar overlaps one already there: then the first
% level where it overlaps none, so overlapping bars never merge.
m = numel(lo);
level = ones(m, 1);
for k = 2:m
  taken = level(1:k-1);
  clash = lo(k) <= hi(1:k-1) & hi(k) >= lo(1:k-1);
  free = setdiff(1:k, taken(clash));
  level(k) = free(1);
end
end

function criterion_panel(fit)
blue = [0.00 0.30 0.80];
red = [0.80 0.10 0.10];
c = fit.criterion;
if strcmp(c.name, 'sequential') && sequential_panel(fit)
  return;
end
switch c.name
  case 'lwz'
    values = c.lwz;
    label = 'LWZ';
  case 'none'
    if isfield(c, 'rss')
      values = c.rss;
      label = 'RSS';
    else
      values = c.bic;
      label = 'BIC';
    end
  otherwise
    values = c.bic;
    label = 'BIC';
end
m = c.m(:);
values = values(:);
shown = isfinite(values);
plot(m(shown), values(shown), '-o', 'color', blue, 'linewidth', 1.5);
hold on;
pick = m == c.chosen & shown;
plot(m(pick), values(pick), 'o', 'color', red, 'markersize', 10, 'linewidth', 2);
hold off;
integer_ticks(m);
switch c.name
  case 'sequential'
    title(sprintf('BIC against m (sequential chose %d; no supF(l+1|l) p-values in the fit)', ...
                  c.chosen));
  case 'none'
    title(sprintf('%s against the number of breaks m (no criterion; refitted: %d, circled)', ...
                  label, c.chosen));
  otherwise
    if isfield(fit.options, 'Breaks') && ~isempty(fit.options.Breaks)
      % Breaks decided, not the criterion: say so, or the circle off the
      % minimum reads as a wrong choice.
      title(sprintf('%s against the number of breaks m (%d given by ''Breaks'', circled)', ...
                    label, c.chosen));
    else
      title(sprintf('%s against the number of breaks m (chosen: %d, circled)', label, c.chosen));
    end
end
end

function integer_ticks(m)
% Whole numbers only, at most about ten of them.
lo = min(m);
hi = max(m);
step = max(1, ceil((hi - lo) / 10));
xlim([lo - 0.5, hi + 0.5]);
set(gca(), 'xtick', lo:step:hi);
end

function drawn = sequential_panel(fit)
% The p-values the sequential criterion decided by; false when there are none.
drawn = false;
if ~isfield(fit, 'tests') || isempty(fit.tests)
  return;
end
next = fit.tests(strcmp({fit.tests.name}, 'supF(l+1|l)'));
l = [next.l];
p = [next.p];
keep = isfinite(p);
if ~any(keep)
  return;
end
l = l(keep);
p = p(keep);
alpha = 0.05;
if isfield(fit.options, 'Alpha')
  alpha = fit.options.Alpha;
end
blue = [0.00 0.30 0.80];
red = [0.80 0.10 0.10];
plot(l, p, '-o', 'color', blue, 'linewidth', 1.5);
hold on;
plot([min(l) - 0.5, max(l) + 0.5], [alpha alpha], '--', 'color', red, 'linewidth', 1.5);
pick = l == fit.criterion.chosen;
plot(l(pick), p(pick), 'o', 'color', red, 'markersize', 10, 'linewidth', 2);
hold off;
integer_ticks(l);
ylim([0 1]);
title(sprintf('p-value of supF(l+1|l) against l; dashed: Alpha %g (chosen: %d)', alpha, ...
              fit.criterion.chosen));
drawn = true;
end

function coefficient_panels(fit, t, dates, names, fixed, page, slot)
% One panel for up to six coefficients (the fixed ones counted); beyond, a
% grid of one per regressor and one per fixed coefficient.
N = numel(names);
P = numel(fixed.b);
colours = lines_colours(N + P);
if ~page.grid
  axes('position', axes_box(page, slot, 0, 1));
  coefficient_steps(fit, t, 1:N, colours, names, fixed, colours(N+1:end, :), true);
  heading = 'refitted coefficients by segment, +-1.96 standard errors (bands)';
  if P > 0
    heading = 'coefficients by segment, the fixed ones dashed, +-1.96 s.e. (bands)';
  end
  title(heading);
  time_ticks(t, dates, 8);
  return;
end
none = struct('b', zeros(0, 1), 'e', zeros(0, 1), 'names', {cell(0, 1)});
rows = ceil((N + P) / page.columns);
height = slot(2) / rows;
for j = 1:N + P
  r = floor((j - 1) / page.columns);
  cell_slot = [slot(1) + r * height, height];
  axes('position', axes_box(page, cell_slot, mod(j - 1, page.columns), page.columns));
  if j <= N
    coefficient_steps(fit, t, j, colours(1, :), {}, none, zeros(0, 3), false);
    title(names{j}, 'interpreter', 'none');
  else
    k = j - N;
    one = struct('b', fixed.b(k), 'e', fixed.e(k), 'names', {fixed.names(k)});
    coefficient_steps(fit, t, [], zeros(0, 3), {}, one, colours(1, :), false);
    title([fixed.names{k} ' (fixed)'], 'interpreter', 'none');
  end
  time_ticks(t, dates, 4);
  few_ticks('ytick', ylim(), 4);
end
end

function coefficient_steps(fit, t, columns, colours, labels, fixed, fixed_colours, labelled)
% The steps of the given columns with their bands, and the fixed
% coefficients as dashed lines over the whole sample with theirs; labels
% beside the first segment (a fixed one's at the right end, where it is
% not on a step's) read more easily than a legend box.
s = fit.segments;
S = numel(s.start);
b = s.coefficients(:, columns);
e = NaN(size(b));
if isfield(s, 'standard_errors')
  e = 1.96 * s.standard_errors(:, columns);
end
a = arrayfun(@(k) at(t, s.start(k)), 1:S)';
z = arrayfun(@(k) at(t, s.stop(k)), 1:S)';
xl = time_limits(t);
% One series per coefficient: its pieces' ends, values and half-widths;
% the fixed ones first, so that their wide bands lie under the steps'.
series = struct('a', {}, 'z', {}, 'b', {}, 'e', {}, 'colour', {}, 'style', {});
for j = 1:numel(fixed.b)
  series(end+1) = struct('a', xl(1), 'z', xl(2), 'b', fixed.b(j), 'e', fixed.e(j), ...
                         'colour', fixed_colours(j, :), 'style', '--');
end
for j = 1:numel(columns)
  series(end+1) = struct('a', a, 'z', z, 'b', b(:, j), 'e', e(:, j), 'colour', colours(j, :), ...
                         'style', '-');
end
hold on;
% Every band before every edge before every step, so that none hides another.
for pass = 1:3
  for j = 1:numel(series)
    c = series(j).colour;
    for k = 1:numel(series(j).b)
      if pass < 3 && ~isfinite(series(j).e(k))
        continue;
      end
      x = [series(j).a(k) series(j).z(k)];
      value = series(j).b(k);
      band = value + series(j).e(k) * [-1 1];
      switch pass
        case 1
          fill(x([1 2 2 1]), band([1 1 2 2]), 1 - 0.2 * (1 - c), 'edgecolor', 'none');
        case 2
          plot(x, band(1) * [1 1], '-', x, band(2) * [1 1], '-', 'color', 1 - 0.5 * (1 - c), ...
               'linewidth', 0.5);
        case 3
          plot(x, value * [1 1], series(j).style, 'color', c, 'linewidth', 2.5);
      end
    end
  end
end
for j = 1:numel(labels)
  text(a(1), b(1, j), [' ' labels{j}], 'color', colours(j, :), 'fontweight', 'bold', ...
       'verticalalignment', 'bottom', 'interpreter', 'none');
end
if labelled
  for j = 1:numel(fixed.b)
    text(xl(2), fixed.b(j), [fixed.names{j} ' (fixed) '], 'color', fixed_colours(j, :), ...
         'fontweight', 'bold', 'verticalalignment', 'bottom', ...
         'horizontalalignment', 'right', 'interpreter', 'none');
  end
end
hold off;
if xl(2) > xl(1)
  xlim(xl);
end
b = [b(:); fixed.b(:)];
e = [e(:); fixed.e(:)];
ends = [b(:); b(:) - e(:); b(:) + e(:)];
ends = ends(isfinite(ends));
span = [min(ends), max(ends)];
if ~isempty(span)
  pad = 0.1 * max(span(2) - span(1), max(abs(span)) + (span(1) == span(2)));
  if pad > 0
    ylim([span(1) - pad, span(2) + pad]);
  end
end
end

function f_panel(fit, t)
blue = [0.00 0.30 0.80];
red = [0.80 0.10 0.10];
f = struct('position', [], 'F', [], 'critical', NaN);
if isfield(fit, 'fstats')
  f = fit.fstats;
end
xl = time_limits(t);
if xl(2) > xl(1)
  xlim(xl);
end
if isempty(f.position)
  title('F statistics: none in this fit (''Tests'', false, or an older fit)');
  return;
end
x = at(t, f.position(:));
plot(x, f.F(:), '-', 'color', blue, 'linewidth', 1.5);
hold on;
if isfinite(f.critical)
  plot(xl, [f.critical f.critical], '--', 'color', red, 'linewidth', 1.5);
  note = sprintf('dashed: 5%% value of supF(1), %.4g', f.critical);
else
  note = 'no critical value in the table';
end
hold off;
if xl(2) > xl(1)
  xlim(xl);
end
values = f.F(:);
top = max([values(isfinite(values)); f.critical(isfinite(f.critical))]);
if ~isempty(top) && top > 0
  ylim([0, 1.1 * top]);
end
title(sprintf('F of one break by date; %s', note));
end

function few_ticks(axis_ticks, limits, most)
% At most MOST ticks at a round step, where a small panel has no room for more.
span = limits(2) - limits(1);
if ~(span > 0) || ~isfinite(span)
  return;
end
unit = 10 ^ floor(log10(span / most));
for step = unit * [1 2 2.5 5 10]
  if floor(limits(2) / step) - ceil(limits(1) / step) + 1 <= most
    break;
  end
end
set(gca(), axis_ticks, step * (ceil(limits(1) / step):floor(limits(2) / step)) + 0);  % no -0
end

function xl = time_limits(t)
finite = t(isfinite(t));
xl = [0 0];
if ~isempty(finite)
  xl = [min(finite), max(finite)];
end
end

function v = at(t, k)
k = min(max(round(k), 1), numel(t));
v = t(k);
end

function c = lines_colours(n)
base = [0.00 0.30 0.80; 0.80 0.10 0.10; 0.00 0.55 0.00; 0.55 0.20 0.70; ...
        0.90 0.55 0.00; 0.30 0.30 0.30];
c = base(mod((1:n) - 1, size(base, 1)) + 1, :);
end
