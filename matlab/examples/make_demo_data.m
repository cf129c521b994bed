function make_demo_data(file)
%MAKE_DEMO_DATA  Writes the bundled data set of ploven_demo (run once).
%   MAKE_DEMO_DATA(FILE) draws 300 observations of x = beta_m' * [1; y1; y2]
%   + noise with three breaks in beta and writes them as CSV to FILE
%   (default: ploven_demo_data.csv beside this file). The data set is
%   committed, because MATLAB's and Octave's random generators differ: both
%   hosts must fit the same numbers. Written by GNU Octave 7.3 with
%   randn('state', 20240611).

% SPDX-License-Identifier: BSD-3-Clause
if nargin < 1
  file = fullfile(fileparts(mfilename('fullpath')), 'ploven_demo_data.csv');
end
M = 300;
starts = [1 76 151 226];            % first observation of each segment
beta = [ 1.0  2.0 -1.0
         3.0  2.0 -1.0
         3.0  0.5  1.0
         0.5  0.5  1.0 ];
randn('state', 20240611);
y = randn(M, 2);
noise = 0.5 * randn(M, 1);
segment = sum(bsxfun(@ge, (1:M)', starts), 2);
x = sum([ones(M, 1), y] .* beta(segment, :), 2) + noise;
fid = fopen(file, 'w');
fprintf(fid, 'x,y1,y2,segment\n');
fprintf(fid, '%.17g,%.17g,%.17g,%d\n', [x, y, segment]');
fclose(fid);
end
