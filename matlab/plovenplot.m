function png_file = plovenplot(fit, varargin)
%PLOVENPLOT  Plots a break fit: data, changes, criterion, coefficients and F statistics.
%   PLOVENPLOT(FIT) draws, for a result FIT of PLOVENFIT, in one figure:
%   - the data y (dots) with the fitted values (line), a dashed line at
%     each change and a bar for its confidence interval;
%   - the criterion (BIC or LWZ, as chosen; BIC for 'none') against the
%     number of breaks m, the chosen m marked; for 'sequential', the
%     p-values of supF(l+1|l) against l with Alpha as a dashed line, the
%     test that stopped it marked (BIC, said so in the title, where the fit
%     holds no such p-value);
%   - the refitted coefficients by segment, one line per regressor.
%   The horizontal axis is the observation, or FIT.time when the fit was
%   given a numeric 'Time' (or, in MATLAB, a datetime one); with a 'Time'
%   of text it stays the observation. A change whose interval is undefined
%   (a segment beside it fitted exactly) is labelled so, without a bar. A
%   struct that is not a result of PLOVENFIT raises ploven:notAFit, naming
%   the first field it lacks or holds in the wrong kind or size.
%   PLOVENPLOT(FIT, PNG_FILE) writes the figure to the PNG file PNG_FILE
%   instead of showing it; it needs no display (under GNU Octave it draws
%   through gnuplot). F = PLOVENPLOT(FIT, PNG_FILE) returns the file name.
%   PLOVENPLOT(FIT, 'Panels', PANELS) and PLOVENPLOT(FIT, PNG_FILE,
%   'Panels', PANELS) draw the panels named in the cell array PANELS, top to
%   bottom in its order, from 'data', 'criterion', 'coefficients' (the
%   default is these three) and 'F': the F statistic of one break at each
%   admissible date (FIT.fstats) with the 5 % critical value of supF(1) as
%   a dashed line (a fit without them, 'Tests', false, says so in the
%   panel). After FIT, an odd number of arguments starts with PNG_FILE (or
%   [] to show the figure); an even number is name-value pairs.
%
%   Errors: ploven:notAFit (above); ploven:badValue, a PNG_FILE that is not
%   text or a PANELS that is not distinct names of panels; ploven:badOption,
%   an option other than 'Panels'; ploven:nargin, 'Panels' without a value.
%
%   Example:
%     y = [zeros(50, 1); 2 * ones(50, 1)] + randn(100, 1);
%     plovenplot(plovenfit(y), 'fit.png')
%     plovenplot(plovenfit(y), 'Panels', {'data', 'F'})
%
%   See also PLOVENFIT, PLOVENSUMMARY.

% SPDX-License-Identifier: BSD-3-Clause

[png_file, panels] = plot_arguments(varargin);
fields = {'changes', 'change_ci', 'segments', 'segments.coefficients', 'segments.start', ...
          'segments.stop', 'criterion', 'criterion.name', 'criterion.m', 'criterion.bic', ...
          'criterion.lwz', 'criterion.chosen', 'options', 'options.Level', '?options.Alpha', ...
          '?tests', 'fitted', 'residuals', '?time'};
if any(strcmp(panels, 'F'))
  fields = [fields, {'?fstats', 'fstats.position', 'fstats.F', 'fstats.critical'}];
end
check_fit(fit, 'plovenplot', fields);
to_file = ~isempty(png_file);

M = numel(fit.fitted);
t = (1:M)';
if isfield(fit, 'time') && numel(fit.time) == M && ...
   (isnumeric(fit.time) || isa(fit.time, 'datetime'))
  t = fit.time(:);
end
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
% 300 pixels a panel; a lone panel's title needs a little more room above it.
height = 300 * numel(panels) + 100 * (numel(panels) == 1);
if octave
  set(fig, 'defaultaxesfontsize', 7, 'defaulttextfontsize', 7);
else
  set(fig, 'units', 'pixels', 'position', [100 100 900 height], 'paperpositionmode', 'auto');
end
for k = 1:numel(panels)
  subplot(numel(panels), 1, k);
  if numel(panels) == 1
    % A lone axes fills the figure up to where its title would go.
    set(gca(), 'position', [0.13 0.12 0.775 0.74]);
  end
  switch panels{k}
    case 'data'
      data_panel(fit, t);
    case 'criterion'
      criterion_panel(fit);
    case 'coefficients'
      coefficient_panel(fit, t);
    case 'F'
      f_panel(fit, t);
  end
end

if to_file
  if octave
    print(fig, png_file, '-dpngcairo', sprintf('-S900,%d', height));
  else
    print(fig, png_file, '-dpng', '-r0');
  end
  close(fig);
end
if nargout == 0
  clear png_file
end
end

function [png_file, panels] = plot_arguments(args)
% [PNG_FILE], then name-value pairs: an odd count starts with the file.
png_file = [];
panels = {'data', 'criterion', 'coefficients'};
if mod(numel(args), 2) == 1
  png_file = args{1};
  args = args(2:end);
  if ischar(png_file) && strcmpi(png_file, 'Panels')
    error('ploven:nargin', 'Panels needs a value (options come in name-value pairs)');
  end
  if ~isempty(png_file) && ~ischar(png_file)
    error('ploven:badValue', 'PNG_FILE must be a file name');
  end
end
for k = 1:2:numel(args)
  if ~ischar(args{k}) || ~strcmpi(args{k}, 'Panels')
    name = '(not text)';
    if ischar(args{k})
      name = ['''' args{k} ''''];
    end
    error('ploven:badOption', 'unknown option %s (options: Panels)', name);
  end
  panels = panel_names(args{k + 1});
end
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

function data_panel(fit, t)
blue = [0.00 0.30 0.80];
red = [0.80 0.10 0.10];
y = fit.fitted(:) + fit.residuals(:);
plot(t, y, '.', 'color', [0.45 0.45 0.45], 'markersize', 6);
hold on;
plot(t, fit.fitted, '-', 'color', blue, 'linewidth', 1.5);
yl = ylim();
bar_at = yl(2) - 0.04 * (yl(2) - yl(1));
for k = 1:numel(fit.changes)
  c = at(t, fit.changes(k));
  plot([c c], yl, '--', 'color', red, 'linewidth', 1.5);
  ci = fit.change_ci(k, :);
  if all(isfinite(ci))
    lo = at(t, ci(1));
    hi = at(t, ci(2));
    plot([lo hi], [bar_at bar_at], '-', 'color', red, 'linewidth', 3);
    plot([lo lo; hi hi]', [yl(2) yl(2); yl(2) yl(2)]' - [0.07 0.01; 0.07 0.01]' * (yl(2) - yl(1)), ...
         '-', 'color', red, 'linewidth', 1.5);
  else
    text(c, bar_at, ' interval undefined', 'color', red, 'verticalalignment', 'middle');
  end
end
hold off;
ylim(yl);
xlim([t(1) t(end)]);
title(sprintf('data (dots), fitted (line), %d change(s) (dashed) with %g%% intervals (bars)', ...
              numel(fit.changes), 100 * fit.options.Level));
end

function criterion_panel(fit)
blue = [0.00 0.30 0.80];
red = [0.80 0.10 0.10];
c = fit.criterion;
if strcmp(c.name, 'sequential') && sequential_panel(fit)
  return;
end
if strcmp(c.name, 'lwz')
  values = c.lwz;
  label = 'LWZ';
else
  values = c.bic;
  label = 'BIC';
end
plot(c.m, values, '-o', 'color', blue, 'linewidth', 1.5);
hold on;
pick = c.m == c.chosen;
plot(c.m(pick), values(pick), 'o', 'color', red, 'markersize', 10, 'linewidth', 2);
hold off;
if numel(c.m) > 1
  xlim([c.m(1) - 0.5, c.m(end) + 0.5]);
end
if strcmp(c.name, 'sequential')
  title(sprintf('BIC against m (sequential chose %d; no supF(l+1|l) p-values in the fit)', ...
                c.chosen));
else
  title(sprintf('%s against the number of breaks m (chosen: %d)', label, c.chosen));
end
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
xlim([min(l) - 0.5, max(l) + 0.5]);
ylim([0 1]);
title(sprintf('p-value of supF(l+1|l) against l; dashed: Alpha %g (chosen: %d)', alpha, ...
              fit.criterion.chosen));
drawn = true;
end

function coefficient_panel(fit, t)
s = fit.segments;
N = size(s.coefficients, 2);
colours = lines_colours(N);
hold on;
for j = 1:N
  for k = 1:numel(s.start)
    a = at(t, s.start(k));
    b = at(t, s.stop(k));
    plot([a b], s.coefficients(k, j) * [1 1], '-', 'color', colours(j, :), 'linewidth', 2.5);
  end
end
% Labels beside the first segment read more easily than a legend box.
for j = 1:N
  text(at(t, s.start(1)), s.coefficients(1, j), sprintf(' b%d', j), ...
       'color', colours(j, :), 'fontweight', 'bold', 'verticalalignment', 'bottom');
end
hold off;
xlim([t(1) t(end)]);
span = [min(s.coefficients(:)), max(s.coefficients(:))];
if all(isfinite(span))
  pad = 0.1 * max(span(2) - span(1), max(abs(span)) + (span(1) == span(2)));
  ylim([span(1) - pad, span(2) + pad]);
end
title('refitted coefficients by segment');
end

function f_panel(fit, t)
blue = [0.00 0.30 0.80];
red = [0.80 0.10 0.10];
f = struct('position', [], 'F', [], 'critical', NaN);
if isfield(fit, 'fstats')
  f = fit.fstats;
end
xlim([t(1) t(end)]);
if isempty(f.position)
  title('F statistics: none in this fit (''Tests'', false, or an older fit)');
  return;
end
x = at(t, f.position(:));
plot(x, f.F(:), '-', 'color', blue, 'linewidth', 1.5);
hold on;
if isfinite(f.critical)
  plot([t(1) t(end)], [f.critical f.critical], '--', 'color', red, 'linewidth', 1.5);
  note = sprintf('dashed: 5%% value of supF(1), %.4g', f.critical);
else
  note = 'no critical value in the table';
end
hold off;
xlim([t(1) t(end)]);
values = f.F(:);
top = max([values(isfinite(values)); f.critical(isfinite(f.critical))]);
if ~isempty(top) && top > 0
  ylim([0, 1.1 * top]);
end
title(sprintf('F of one break by date; %s', note));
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
