function fit = plovenfit_demo(png_file)
%PLOVENFIT_DEMO  Breaks of two bundled series found, chosen and explained.
%   PLOVENFIT_DEMO fits, with PLOVENFIT and its defaults:
%   1. the bundled seeded regression ploven_demo_data.csv (300 observations,
%      x ~ b0 + b1*y1 + b2*y2, coefficients changing at observations 76,
%      151 and 226), printing its summary and writing the plot
%      plovenfit_demo.png in the current folder;
%   2. the annual flow of the Nile at Aswan, 1871-1970 (nile_flow.csv, from
%      R's datasets package as Debian's r-base-core ships it), a change in
%      the mean, printed with its years.
%   PLOVENFIT_DEMO(PNG_FILE) writes the plot to PNG_FILE instead; an empty
%   PNG_FILE skips it. FIT = PLOVENFIT_DEMO(...) returns the first fit.
%
%   See also PLOVENFIT, PLOVENSUMMARY, PLOVENPLOT, PLOVEN_DEMO.

% SPDX-License-Identifier: BSD-3-Clause

if nargin < 1
  png_file = fullfile(pwd, 'plovenfit_demo.png');
end
here = fileparts(mfilename('fullpath'));

data = dlmread(fullfile(here, 'ploven_demo_data.csv'), ',', 1, 0);
y = data(:, 1);
X = [ones(numel(y), 1), data(:, 2:3)];
result = plovenfit(y, X);
fprintf('== plovenfit(y, [1 y1 y2]) on ploven_demo_data.csv (true changes 76, 151, 226)\n\n');
plovensummary(result);
if ~isempty(png_file)
  plovenplot(result, png_file);
  fprintf('\nplot written to %s\n', png_file);
end

[year, flow] = read_nile(fullfile(here, 'nile_flow.csv'));
nile = plovenfit(flow, [], 'Time', year);
fprintf('\n== plovenfit(flow, [], ''Time'', year) on nile_flow.csv (annual Nile flow)\n\n');
plovensummary(nile);

if nargout > 0
  fit = result;
end
end

function [year, flow] = read_nile(file)
fid = fopen(file, 'r');
if fid < 0
  error('plovenfit_demo:noData', 'cannot open %s', file);
end
closer = onCleanup(@() fclose(fid));
columns = textscan(fid, '%f %f', 'Delimiter', ',', 'CommentStyle', '#', 'HeaderLines', 9);
year = columns{1};
flow = columns{2};
end
