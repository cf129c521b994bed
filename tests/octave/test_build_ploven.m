% build_ploven builds a module from inside Octave whose results are the
% golden ones bit for bit, so its flags keep the project's floating-point
% rules, and whose errors are the gateway's; the calling script can use it
% at once; the build folder answers help for each function.

% SPDX-License-Identifier: BSD-3-Clause
1;

function remove_folder(folder)
  confirm_recursive_rmdir(false);
  rmdir(folder, 's');
end

out = tempname();
mkdir(out);
cleanup = onCleanup(@() remove_folder(out));
% The folder holds the help-only ploven.m, as matlab/ does, and is on the
% path before the build: until the path is rescanned, `ploven` names that
% script, and a script that builds and then fits at once fails.
copyfile(fullfile(getenv('PLOVEN_SOURCE_DIR'), 'matlab', 'ploven.m'), out);
% From a relative path entry, as after addpath('matlab') in a checkout:
% Octave keeps it relative and warns (dropping it) if the build changes
% folder.
here = cd(getenv('PLOVEN_SOURCE_DIR'));
addpath('matlab');
rmpath(getenv('PLOVEN_MODULE_DIR'));
addpath(out);
if ~strcmp(which('ploven'), fullfile(out, 'ploven.m'))
  error('test:build', 'before the build ploven resolves to %s', which('ploven'));
end
golden = golden_fixtures();
lastwarn('');
[module, modules] = build_ploven(out);
% At once, before anything else rescans the path.
first = fit_golden(golden(1));
which('build_ploven');
if ~isempty(lastwarn()) || ~strcmp(pwd(), getenv('PLOVEN_SOURCE_DIR'))
  error('test:build', 'the build changed the folder or warned: %s', lastwarn());
end
cd(here);
if ~strcmp(module, fullfile(out, 'ploven.mex')) || ~exist(module, 'file')
  error('test:build', 'no module at %s', module);
end
listing = dir(out);
if ~isequal(sort({listing(~[listing.isdir]).name}), ...
            {'ploven.m', 'ploven.mex', 'plovenfit.m', 'plovenfit_chunks.m', 'plovenpath.mex', ...
             'plovenplot.m', 'plovensummary.m'}) ...
   || ~isequal(modules, {module, fullfile(out, 'plovenpath.mex'), ...
                         fullfile(out, 'private', 'plovenfit_core.mex'), ...
                         fullfile(out, 'private', 'plovenfit_panel_core.mex')})
  error('test:build', 'build left other files in its output folder');
end
private_listing = dir(fullfile(out, 'private'));
if ~isequal(sort({private_listing(~[private_listing.isdir]).name}), ...
            {'check_fit.m', 'fit_input.m', 'fit_panel.m', 'fit_struct.m', 'plovenfit_core.mex', ...
             'plovenfit_panel_core.mex'})
  error('test:build', 'no private plovenfit core and fit check in the output folder');
end

if ~strcmp(which('ploven'), module)
  error('test:build', 'ploven resolves to %s, not the new module', which('ploven'));
end
if ~same_bits(first, golden(1).B)
  error('test:build', 'the call right after the build differs from the fixture');
end
for c = golden
  if ~same_bits(fit_golden(c), c.B)
    error('test:build', '%s: the built module differs from the fixture', c.name);
  end
end
try
  ploven(1);
  error('test:build', 'one input raised no error');
catch err
  if ~strcmp(err.identifier, 'ploven:nargin')
    rethrow(err);
  end
end
% The second module is built too, and fits.
[b, info] = plovenpath(golden(1).x, golden(1).Y, 'Lambda', golden(1).lambda);
if ~strcmp(which('plovenpath'), modules{2}) || ~all(info.certified) || ~isequal(size(b), size(golden(1).B))
  error('test:build', 'plovenpath from the build: %s', which('plovenpath'));
end
% plovenfit from the new folder uses the new private core.
if ~strcmp(which('plovenfit'), fullfile(out, 'plovenfit.m'))
  error('test:build', 'plovenfit resolves to %s', which('plovenfit'));
end
fit = plovenfit([zeros(30, 1); 4 * ones(30, 1)] + cos(1:60)');
if ~isequal(fit.changes, 31)
  error('test:build', 'plovenfit of the built core found %s', mat2str(fit.changes));
end
fits = plovenfit(repmat([zeros(30, 1); 4 * ones(30, 1)] + cos(1:60)', 1, 2));
if ~isequal([fits.changes], [31 31])
  error('test:build', 'plovenfit of the built panel core found %s', mat2str([fits.changes]));
end
printf('%s reproduces every golden fixture\n', module);

% The CMake build's folder, the one the README adds to the path, answers
% help for every function the help of ploven names under "See also", on
% its own: a fresh session with nothing else on the path.
names = {'ploven', 'build_ploven', 'ploven_demo'};
child = [sprintf('addpath(''%s''); ', getenv('PLOVEN_MODULE_DIR')), ...
         'for n = {''ploven'', ''build_ploven'', ''ploven_demo''}, ', ...
         't = help(n{1}); ', ...
         'printf(''%s|%s|%s\n'', n{1}, which(n{1}), strtrim(strtok(t, char(10)))); ', ...
         'end'];
octave = fullfile(OCTAVE_HOME, 'bin', 'octave-cli');
[status, text] = system(sprintf('"%s" --norc --no-history --quiet --eval "%s"', ...
                                octave, child));
lines = strsplit(strtrim(text), char(10));
if status ~= 0 || numel(lines) ~= 3
  error('test:build', 'help in a fresh session: status %d, output\n%s', status, text);
end
for k = 1:3
  parts = strsplit(lines{k}, '|');
  [folder, name] = fileparts(parts{2});
  if ~strcmp(folder, getenv('PLOVEN_MODULE_DIR')) || ~strcmp(name, names{k}) ...
     || isempty(strfind(parts{3}, upper(names{k})))
    error('test:build', 'help %s from the build folder: %s', names{k}, lines{k});
  end
  printf('help %-12s %s\n', names{k}, parts{3});
end
