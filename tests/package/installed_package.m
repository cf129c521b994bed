% Run in a session where `pkg load ploven` is the only source of the
% toolbox: its functions come from the installed package, it reproduces the
% golden fixture PLOVEN_FIXTURE bit for bit, it tells one version in all
% three places a user can look, and its demo finds the demo's breaks.

% SPDX-License-Identifier: BSD-3-Clause
prefix = getenv('PLOVEN_PKG_PREFIX');
archprefix = getenv('PLOVEN_PKG_ARCHPREFIX');
for f = {'ploven', 'plovenpath', 'ploven_version', 'ploven_demo'}
  where = which(f{1});
  if isempty(where) || (~strncmp(where, prefix, numel(prefix)) ...
                        && ~strncmp(where, archprefix, numel(archprefix)))
    error('package:where', '%s comes from "%s", not the package', f{1}, where);
  end
end
for f = {'ploven', 'plovenpath'}
  [~, ~, ext] = fileparts(which(f{1}));
  if ~strcmp(ext, '.mex')
    error('package:module', '%s is %s, not the module', f{1}, which(f{1}));
  end
end
text = help('ploven');
if isempty(strfind(text, 'Structural breaks in a linear regression'))
  error('package:help', 'help ploven lacks its H1 line:\n%s', text);
end

% Every function a help text of the package names under "See also" is
% there for the user to look up.
files = dir(fullfile(fileparts(which('ploven_version')), '*.m'));
for k = 1:numel(files)
  text = fileread(fullfile(files(k).folder, files(k).name));
  line = regexp(text, '^%\s*See also ([^\n]*)', 'tokens', 'once', 'lineanchors');
  if isempty(line)
    continue;
  end
  for name = regexp(lower(line{1}), '[a-z_0-9]+', 'match')
    if ~exist(name{1})
      error('package:seeAlso', '%s names %s, which is not there', files(k).name, name{1});
    end
  end
end
printf('every "See also" of the package names a function that is there\n');

% One version: pkg's (from DESCRIPTION), ploven_version() and Contents.m.
listed = pkg('list');
contents = fileread(fullfile(fileparts(which('ploven_version')), 'Contents.m'));
line = regexp(contents, '^% Version (\S+) ', 'tokens', 'once', 'lineanchors');
if isempty(line) || ~strcmp(line{1}, listed{1}.version) ...
   || ~strcmp(ploven_version(), listed{1}.version)
  error('package:version', 'pkg says %s, ploven_version %s, Contents.m "%s"', ...
        listed{1}.version, ploven_version(), strjoin([line, {''}], ''));
end
printf('version %s in pkg list, ploven_version and Contents.m\n', ploven_version());

% The fixture: little-endian float64 M, N, lambda, tol, max_sweeps, x (M),
% Y (M*N), weights (M-1), then the expected B (M*N), column-major.
fixture = getenv('PLOVEN_FIXTURE');
fid = fopen(fixture, 'r');
v = fread(fid, Inf, 'double', 0, 'ieee-le');
fclose(fid);
M = v(1);
N = v(2);
at = 5;
x = v(at + (1:M));
at = at + M;
Y = reshape(v(at + (1:M * N)), M, N);
at = at + M * N;
w = v(at + (1:M - 1));
at = at + M - 1;
expected = reshape(v(at + (1:M * N)), M, N);
B = ploven(x, Y, v(3), w, v(4), v(5));
if ~isequal(size(B), size(expected)) ...
   || ~isequal(typecast(B(:), 'uint64'), typecast(expected(:), 'uint64'))
  error('package:golden', '%s: B differs from the fixture', fixture);
end
printf('%s: B identical to the last bit (%d x %d)\n', fixture, M, N);

% The second module, with the shared gateway files the package builds into
% both: a certified fit whose objective is no higher than the sweep fit's.
[Bp, info] = plovenpath(x, Y, 'Lambda', v(3), 'Weights', w);
objective = @(B) 0.5 * sum((x - sum(Y .* cumsum(B), 2)).^2) ...
                 + v(3) * sum(w .* sqrt(sum(B(2:end, :).^2, 2)));
if ~info.certified || objective(Bp) > objective(B) * (1 + 1e-9)
  error('package:plovenpath', 'plovenpath: certified %d, objective %.17g against %.17g', ...
        info.certified, objective(Bp), objective(B));
end
printf('plovenpath: certified fit, objective %.12g\n', objective(Bp));

r = ploven_demo('');
if ~isequal(r.changes, [76; 151; 226])
  error('package:demo', 'the demo found changes at %s', mat2str(r.changes'));
end
printf('demo: changes at 76 151 226\n');
