function png_file = plovenplot(fit, png_file)
%PLOVENPLOT  Plots a break fit: data, changes, criterion and coefficients.
%   PLOVENPLOT(FIT) draws, for a result FIT of PLOVENFIT, in one figure:
%   - the data y (dots) with the fitted values (line), a dashed line at
%     each change and a bar for its confidence interval;
%   - the criterion (BIC or LWZ, as chosen; BIC for 'none') against the
%     number of breaks m, the chosen m marked;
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
%
%   Example:
%     y = [zeros(50, 1); 2 * ones(50, 1)] + randn(100, 1);
%     plovenplot(plovenfit(y), 'fit.png')
%
%   See also PLOVENFIT, PLOVENSUMMARY.

% SPDX-License-Identifier: BSD-3-Clause

check_fit(fit, 'plovenplot', ...
          {'changes', 'change_ci', 'segments', 'segments.coefficients', 'segments.start', ...
           'segments.stop', 'criterion', 'criterion.name', 'criterion.m', 'criterion.bic', ...
           'criterion.lwz', 'criterion.chosen', 'options', 'options.Level', 'fitted', ...
           'residuals', '?time'});
to_file = nargin > 1 && ~isempty(png_file);
if to_file && ~ischar(png_file)
  error('ploven:badValue', 'PNG_FILE must be a file name');
end

M = numel(fit.fitted);
t = (1:M)';
if isfield(fit, 'time') && numel(fit.time) == M && ...
   (isnumeric(fit.time) || isa(fit.time, 'datetime'))
  t = fit.time(:);
end
y = fit.fitted(:) + fit.residuals(:);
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
if octave
  set(fig, 'defaultaxesfontsize', 7, 'defaulttextfontsize', 7);
else
  set(fig, 'units', 'pixels', 'position', [100 100 900 900], 'paperpositionmode', 'auto');
end
blue = [0.00 0.30 0.80];
red = [0.80 0.10 0.10];

subplot(3, 1, 1);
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

subplot(3, 1, 2);
c = fit.criterion;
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
title(sprintf('%s against the number of breaks m (chosen: %d)', label, c.chosen));

subplot(3, 1, 3);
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

if to_file
  if octave
    print(fig, png_file, '-dpngcairo', '-S900,900');
  else
    print(fig, png_file, '-dpng', '-r0');
  end
  close(fig);
end
if nargout == 0
  clear png_file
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
