% plovenplot written headless for each kind of Time and for 1, 3 and 11
% regressors: each PNG read back at its size and not blank; PDF and SVG
% files by their first bytes; the sizes 'Size' and 'Title' give; the bad
% values of Title, Size and the file's extension. Nothing judges the drawing.

% SPDX-License-Identifier: BSD-3-Clause
1;

function check(ok, varargin)
  if ~ok
    error('test:plovenplot', varargin{:});
  end
end

% Height x width of a written PNG, after checking it holds more than a few colours.
function hw = png_size(file)
  img = imread(file);
  colours = size(unique(reshape(img, [], size(img, 3)), 'rows'), 1);
  check(colours >= 6, '%s is blank (%d colours)', file, colours);
  hw = size(img)(1:2);
end

function head = first_bytes(file, n)
  fid = fopen(file, 'r');
  check(fid >= 0, 'no file %s', file);
  head = char(fread(fid, n, 'uint8')');
  fclose(fid);
end

out = fullfile(getenv('PLOVEN_TEST_OUTPUT'), 'plovenplot');
if ~exist(out, 'dir')
  mkdir(out);
end
file = @(name) fullfile(out, name);
warning('off', 'ploven:noCriticalValues');

% Three segments of 40 with 1, 3 and 11 regressors.
randn('state', 7);
M = 120;
segment = [ones(40, 1); 2 * ones(40, 1); 3 * ones(40, 1)];
fits = cell(1, 3);
counts = [1 3 11];
for k = 1:3
  X = [ones(M, 1), randn(M, counts(k) - 1)];
  shift = [0; 2; -1];
  y = X * ones(counts(k), 1) / 2 + shift(segment) + 0.4 * randn(M, 1);
  fits{k} = plovenfit(y, X);
end
check(numel(fits{2}.changes) == 2, 'the 3-regressor fixture finds %d changes', numel(fits{2}.changes));

%% Each kind of Time on the 3-regressor fit, and the three sizes of fit,
%% at 900 pixels wide and 300 a panel; the 11 regressors' grid of 4 rows of
%% 200 in place of the coefficient panel.
months = (0:M-1)';
times = {
  'none',     []
  'numbers',  1900 + months
  'yyyymmdd', 19600101 + 10000 * floor(months / 12) + 100 * mod(months, 12)
  'iso',      arrayfun(@(k) sprintf('%d-%02d-01', 1960 + floor(k / 12), mod(k, 12) + 1), months, 'UniformOutput', false)
  'yyyy-mm',  arrayfun(@(k) sprintf('%d-%02d', 1960 + floor(k / 12), mod(k, 12) + 1), months, 'UniformOutput', false)
  'datenum',  datenum(1960, months + 1, 1)
  'text',     arrayfun(@(k) sprintf('obs %d', k), months, 'UniformOutput', false)
};
for k = 1:rows(times)
  fit = fits{2};
  fit.time = times{k, 2};
  name = file(['time_' times{k, 1} '.png']);
  check(isequal(png_size(plovenplot(fit, name)), [900 900]), 'Time %s: size', times{k, 1});
end
heights = [900 900 1400];
for k = 1:3
  name = file(sprintf('regressors_%d.png', counts(k)));
  plovenplot(fits{k}, name);
  check(isequal(png_size(name), [heights(k) 900]), '%d regressors: %s', counts(k), ...
        mat2str(png_size(name)));
end
% Dates change the tick labels, not the drawing: the yyyymmdd, ISO and
% datenum plots are the same picture; plain numbers differ from them.
same = @(a, b) isequal(imread(file(['time_' a '.png'])), imread(file(['time_' b '.png'])));
check(same('yyyymmdd', 'iso') && same('iso', 'yyyy-mm') && same('iso', 'datenum'), ...
      'the same dates in three forms draw different pictures');
check(~same('numbers', 'iso') && same('none', 'text'), ...
      'numbers drawn as dates, or text that is not dates not left as the observation');

%% A yyyymmdd-like Time with one invalid day stays numbers.
fit = fits{2};
fit.time = times{3, 2};
fit.time(5) = 19600231;
plovenplot(fit, file('time_bad_day.png'));
check(~isequal(imread(file('time_bad_day.png')), imread(file('time_yyyymmdd.png'))), ...
      'a Time with 1960-02-31 was read as dates');

%% 'Criterion', 'none': the RSS, and another picture than BIC's.
none = fits{2};
none.criterion.name = 'none';
plovenplot(none, file('none.png'), 'Panels', {'criterion'});
plovenplot(fits{2}, file('bic.png'), 'Panels', {'criterion'});
check(~isequal(imread(file('none.png')), imread(file('bic.png'))), 'none draws BIC');

%% Title adds 50 pixels; Size [w h] cm is w/2.54*300 by h/2.54*300 pixels
%% and a page of w/2.54*72 points; PDF and SVG by their magic.
check(isequal(png_size(plovenplot(fits{2}, file('titled.png'), 'Title', 'Three regressors')), ...
              [950 900]), 'Title: size');
check(isequal(png_size(plovenplot(fits{3}, file('column.png'), 'Size', [8.5 12], 'Title', 'x')), ...
              round([12 8.5] / 2.54 * 300)), 'Size: pixels');
plovenplot(fits{1}, file('one.pdf'), 'Size', [8.5 6]);
check(strcmp(first_bytes(file('one.pdf'), 4), '%PDF'), 'the PDF is not one');
plovenplot(fits{3}, file('eleven.svg'));
head = first_bytes(file('eleven.svg'), 5);
check(any(strcmp(head, {'<?xml', '<svg '})), 'the SVG starts with %s', head);
check(exist(file('eleven.pdf'), 'file') == 0, 'the SVG call wrote a PDF');

%% Bad Title, Size and extension.
cases = {
  'ploven:badValue', 'Title must be text', {fits{1}, file('x.png'), 'Title', 3}
  'ploven:badValue', 'Title must be text', {fits{1}, 'Title', ['ab'; 'cd']}
  'ploven:badValue', 'Size must be [width height] in centimetres, each from 2 to 100', {fits{1}, file('x.png'), 'Size', [8 0]}
  'ploven:badValue', 'Size must be', {fits{1}, 'Size', [8 9 10]}
  'ploven:badValue', 'Size must be', {fits{1}, 'Size', [8 NaN]}
  'ploven:badValue', 'Size must be', {fits{1}, 'Size', 'big'}
  'ploven:badValue', 'must end in .png, .pdf or .svg (got .jpg)', {fits{1}, file('x.jpg')}
  'ploven:nargin', 'Size needs a value', {fits{1}, 'Size'}
  'ploven:badOption', 'unknown option ''Width'' (options: Panels, Title, Size)', {fits{1}, 'Width', 3}
};
for k = 1:rows(cases)
  [want, part, args] = cases{k, :};
  id = ''; text = '';
  try
    plovenplot(args{:});
  catch err
    id = err.identifier; text = err.message;
  end
  check(strcmp(id, want) && ~isempty(strfind(text, part)), ...
        'case %d: expected [%s] "...%s...", got [%s] "%s"', k, want, part, id, text);
end
check(exist(file('x.jpg'), 'file') == 0, 'a refused file was written');
printf('plovenplot: %d Time kinds, %d fits, %d refusals\n', rows(times), numel(fits), rows(cases));
