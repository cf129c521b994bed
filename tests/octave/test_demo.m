% The README's main job: the demo finds the three true changes of its
% bundled data, prints them and writes a non-trivial PNG without a display.

% SPDX-License-Identifier: BSD-3-Clause
png = fullfile(getenv('PLOVEN_TEST_OUTPUT'), 'ploven_demo.png');
if exist(png, 'file')
  delete(png);
end
printed = evalc('r = ploven_demo(png);');
printf('%s', printed);

if ~isequal(r.changes, [76; 151; 226])
  error('test:demo', 'detected changes %s', mat2str(r.changes'));
end
if isempty(strfind(printed, sprintf('detected change positions:  76 151 226\n'))) ...
   || isempty(strfind(printed, ['plot written to ' png]))
  error('test:demo', 'the printed report lacks the changes or the plot name');
end
true_beta = [1.0 2.0 -1.0; 3.0 2.0 -1.0; 3.0 0.5 1.0; 0.5 0.5 1.0];
if max(abs(r.coefficients(:) - true_beta(:))) > 0.1
  error('test:demo', 'segment coefficients far from the true ones');
end

info = imfinfo(png);
if ~strcmp(info.Format, 'PNG') || info.Width ~= 900 || info.Height ~= 700
  error('test:demo', 'plot is %s %d x %d', info.Format, info.Width, info.Height);
end
% A blank or failed plot has one or two colours; the demo draws data, fit,
% change lines and three coefficient paths in distinct colours.
img = imread(png);
colours = unique(reshape(img, [], size(img, 3)), 'rows');
if rows(colours) < 6
  error('test:demo', 'plot has only %d colours', rows(colours));
end
printf('plot %s: %d x %d, %d colours\n', png, info.Width, info.Height, rows(colours));
