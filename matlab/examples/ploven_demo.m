function result = ploven_demo(png_file)
%PLOVEN_DEMO  Finds three breaks in a regression with two regressors.
%   PLOVEN_DEMO fits x ~ b0 + b1*y1 + b2*y2 to the bundled data set
%   ploven_demo_data.csv (300 observations with the coefficients changing at
%   observations 76, 151 and 226), prints the detected change positions and
%   the coefficients of each segment, and writes a plot of the data and of
%   the fitted coefficient path to ploven_demo.png in the current folder.
%
%   PLOVEN_DEMO(PNG_FILE) writes the plot to PNG_FILE instead; an empty
%   PNG_FILE skips the plot. RESULT = PLOVEN_DEMO(...) also returns the
%   change positions, the segment coefficients, B and the plot's file name.
%
%   The fit has two stages, both calls of ploven:
%   1. A screening fit with the weights sqrt(M / (j*(M-j))), which even out
%      how easily a change is accepted near the ends and in the middle. Like
%      any fit with this kind of penalty, it keeps a few spurious changes
%      next to the true ones.
%   2. An adaptive fit whose weights are the screening weights divided by the
%      size of the screened jumps: positions where the screening fit saw no
%      change get an infinite weight (no change allowed there), large jumps
%      get a small penalty. This leaves the three true changes.
%
%   See also PLOVEN.

% SPDX-License-Identifier: BSD-3-Clause
if nargin < 1
  png_file = fullfile(pwd, 'ploven_demo.png');
end

here = fileparts(mfilename('fullpath'));
data = dlmread(fullfile(here, 'ploven_demo_data.csv'), ',', 1, 0);
x = data(:, 1);
M = numel(x);
Y = [ones(M, 1), data(:, 2:3)];
% The coefficients the data were drawn with (see make_demo_data.m).
true_starts = [1; 76; 151; 226];
true_beta = [1.0 2.0 -1.0; 3.0 2.0 -1.0; 3.0 0.5 1.0; 0.5 0.5 1.0];

tol = 1e-8;
max_sweeps = 10000;
j = (1:M-1)';
base_weights = sqrt(M ./ (j .* (M - j)));

lambda_screen = 20;
B_screen = ploven(x, Y, lambda_screen, base_weights, tol, max_sweeps);
screened = jump_sizes(B_screen);

lambda = 20;
% A zero screened jump gives an infinite weight: no change at that position.
weights = base_weights ./ screened;
B = ploven(x, Y, lambda, weights, tol, max_sweeps);

% Row r > 1 of B is the jump at observation r: a new segment starts there.
changes = find(jump_sizes(B) ~= 0) + 1;
beta_path = cumsum(B);
starts = [1; changes];
stops = [changes - 1; M];
coefficients = beta_path(starts, :);

fprintf('ploven demo: %d observations, x ~ b0 + b1*y1 + b2*y2\n', M);
fprintf('screening fit (lambda = %g): %d candidate change positions\n', ...
        lambda_screen, nnz(screened));
fprintf('adaptive fit (lambda = %g): %d change positions\n', lambda, ...
        numel(changes));
fprintf('detected change positions: %s\n', sprintf(' %d', changes));
fprintf('true change positions:     %s\n', sprintf(' %d', true_starts(2:end)));
fprintf('\nsegment  observations        b0        b1        b2\n');
for s = 1:numel(starts)
  fprintf('%7d  %5d - %-5d  %9.4f %9.4f %9.4f\n', s, starts(s), stops(s), ...
          coefficients(s, :));
end
fprintf('\ntrue coefficients\n');
true_stops = [true_starts(2:end) - 1; M];
for s = 1:numel(true_starts)
  fprintf('%7d  %5d - %-5d  %9.4f %9.4f %9.4f\n', s, true_starts(s), ...
          true_stops(s), true_beta(s, :));
end

if ~isempty(png_file)
  plot_fit(png_file, x, Y, beta_path, changes, true_starts, true_beta);
  fprintf('\nplot written to %s\n', png_file);
end

result = struct('changes', changes, 'starts', starts, 'stops', stops, ...
                'coefficients', coefficients, 'B', B, 'png_file', png_file);
if nargout == 0
  clear result
end
end

function s = jump_sizes(B)
s = sqrt(sum(B(2:end, :) .^ 2, 2));
end

function plot_fit(png_file, x, Y, beta_path, changes, true_starts, true_beta)
M = numel(x);
t = (1:M)';
octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
if octave
  % gnuplot draws without a display, so the plot works on a headless machine.
  % It is the toolkit meant here; Octave's note that it is discouraged is not.
  warning('off', 'Octave:gnuplot-graphics');
  graphics_toolkit('gnuplot');
end
fig = figure('visible', 'off');
if octave
  % gnuplot's cairo terminal scales fonts with the image: smaller ones keep
  % the titles inside the frame at 900 x 700 pixels.
  set(fig, 'defaultaxesfontsize', 7, 'defaulttextfontsize', 7);
else
  set(fig, 'units', 'pixels', 'position', [100 100 900 700], ...
      'paperpositionmode', 'auto');
end
segment = sum(bsxfun(@ge, t, true_starts'), 2);
true_path = true_beta(segment, :);

colours = [0.00 0.30 0.80; 0.80 0.10 0.10; 0.00 0.55 0.00];
subplot(2, 1, 1);
plot(t, x, '.', 'color', [0.45 0.45 0.45], 'markersize', 8);
hold on;
plot(t, sum(Y .* beta_path, 2), '-', 'color', colours(1, :), 'linewidth', 1);
yl = ylim();
for c = changes'
  plot([c c] - 0.5, yl, '--', 'color', colours(2, :), 'linewidth', 2);
end
hold off;
xlim([0 M + 1]);
ylim(yl);
title('data x (dots), fitted values (line), detected changes (dashed)');

subplot(2, 1, 2);
h = plot(t, beta_path, '-', 'linewidth', 2.5);
for k = 1:3
  set(h(k), 'color', colours(k, :));
end
hold on;
% On top and dotted, so the fit shows through where the two agree.
plot(t, true_path, 'k:', 'linewidth', 2);
hold off;
xlim([0 M + 1]);
ylim([-1.5 3.5]);
xlabel('observation');
title('coefficient path cumsum(B) (dotted: true coefficients)');
% Labels beside the first segment are easier to read than a legend box.
names = {'b0', 'b1', 'b2'};
for k = 1:3
  text(8, beta_path(1, k) + 0.3, names{k}, 'color', colours(k, :), ...
       'fontweight', 'bold');
end

if octave
  % The cairo terminal draws the line widths; the plain png one does not.
  print(fig, png_file, '-dpngcairo', '-S900,700');
else
  print(fig, png_file, '-dpng', '-r0');
end
close(fig);
end
