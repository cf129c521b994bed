function [module, modules] = build_ploven(out_dir)
%BUILD_PLOVEN  Builds the ploven MEX modules from their C++ sources.
%   BUILD_PLOVEN builds every module of the toolbox (ploven and plovenpath)
%   into the folder of this file, beside ploven.m and plovenpath.m, so that
%   the folder on the path gives both the functions and their help texts.
%   It works from inside GNU Octave (ploven.mex, built with mkoctfile --mex)
%   and MATLAB (ploven.<mexext>, built with mex -compatibleArrayDims).
%
%   BUILD_PLOVEN(OUT_DIR) writes the modules to the folder OUT_DIR instead
%   (created if missing). MODULE = BUILD_PLOVEN(...) returns the full name of
%   the ploven module file; [MODULE, MODULES] = BUILD_PLOVEN(...) also the
%   names of all the modules built, a cell array.
%
%   It also builds the compiled cores of PLOVENFIT, the private modules
%   private/plovenfit_core.<mexext> (one series) and
%   private/plovenfit_panel_core.<mexext> (many) beside plovenfit.m (from
%   gateway/plovenfit_core_mex.cpp and gateway/plovenfit_panel_mex.cpp with
%   the shared files, gateway/fit_outputs.cpp, gateway/fit_arrays.cpp and
%   the core folders
%   segments, inference, tests_of_change, partial_change and breakfit, and
%   panels for the second; last in MODULES). With
%   OUT_DIR, the MATLAB-side files plovenfit.m, plovenfit_chunks.m,
%   plovenplot.m and plovensummary.m (and their private helpers) are copied
%   there too, so that OUT_DIR alone holds every
%   function.
%
%   Each module is its gateway, gateway/<name>_mex.cpp, with the shared
%   gateway files
%   gateway/mex_checks.cpp and gateway/host_stop.cpp, kernels/*.cpp,
%   solver/*.cpp, certificate/*.cpp and working_set/*.cpp of the repository this file sits in
%   (one level up; for the copy in a CMake build folder, the checkout that
%   build came from), compiled with the repository root on the include path. A C++ compiler must be set up for
%   the host: under Octave the one mkoctfile uses (g++ on Debian: install
%   liboctave-dev); under MATLAB the one chosen with "mex -setup C++".
%
%   Floating point: results are meant to agree to the last bit with every
%   other build, so the compiler must not fuse a multiply and an add or use
%   value-changing optimisations. With GCC, MinGW-w64 and Clang this build
%   adds -ffp-contract=off -fno-fast-math to the host's own CXXFLAGS. With
%   Microsoft Visual C++ it adds /fp:precise to COMPFLAGS; this assumes
%   Visual Studio 2022 or later, which contracts only under /fp:contract or
%   /fp:fast (older versions may contract under /fp:precise: use /fp:strict
%   there).
%
%   Example:
%     build_ploven                     % module beside ploven.m
%     help ploven
%     build_ploven(tempname)           % or into a fresh folder
%
%   See also PLOVEN, MKOCTFILE, MEX.

% SPDX-License-Identifier: BSD-3-Clause
if nargin < 1 || isempty(out_dir)
  out_dir = fileparts(mfilename('fullpath'));
end
% Octave reports this file relative to a relative path entry: absolute
% names keep the include path and the returned name valid from any folder.
here = absolute_folder(fileparts(mfilename('fullpath')));
% The copy that the CMake build puts beside its module records the checkout
% it came from; in the checkout itself the sources are one level up.
root = '@PLOVEN_SOURCE_ROOT@';
if ~exist(fullfile(root, 'gateway', 'ploven_mex.cpp'), 'file')
  root = fileparts(here);
end

% What every gateway shares, and the core.
shared = [{fullfile(root, 'gateway', 'mex_checks.cpp'), ...
           fullfile(root, 'gateway', 'host_stop.cpp')}, ...
          source_files(fullfile(root, 'kernels')), ...
          source_files(fullfile(root, 'solver')), ...
          source_files(fullfile(root, 'certificate')), ...
          source_files(fullfile(root, 'working_set'))];
names = {'ploven', 'plovenpath'};
if ~exist(out_dir, 'dir')
  [ok, msg] = mkdir(out_dir);
  if ~ok
    error('build_ploven:outDir', 'cannot create %s: %s', out_dir, msg);
  end
end
out_dir = absolute_folder(out_dir);

modules = cell(1, numel(names));
for k = 1:numel(names)
  sources = [{fullfile(root, 'gateway', [names{k} '_mex.cpp'])}, shared];
  if exist('OCTAVE_VERSION', 'builtin')
    modules{k} = fullfile(out_dir, [names{k} '.mex']);
    build_octave(modules{k}, root, sources);
  else
    modules{k} = fullfile(out_dir, [names{k} '.' mexext()]);
    build_matlab(out_dir, names{k}, root, sources);
  end
  fprintf('built %s\n', modules{k});
end
module = modules{1};

% plovenfit's cores, one series and many, private to the MATLAB-side
% functions beside them.
fit_shared = [{fullfile(root, 'gateway', 'fit_outputs.cpp'), ...
               fullfile(root, 'gateway', 'fit_arrays.cpp')}, shared, ...
              source_files(fullfile(root, 'segments')), ...
              source_files(fullfile(root, 'inference')), ...
              source_files(fullfile(root, 'tests_of_change')), ...
              source_files(fullfile(root, 'partial_change')), ...
              source_files(fullfile(root, 'breakfit'))];
private_dir = fullfile(out_dir, 'private');
if ~exist(private_dir, 'dir')
  mkdir(private_dir);
end
cores = {'plovenfit_core', 'plovenfit_core_mex.cpp', {}
         'plovenfit_panel_core', 'plovenfit_panel_mex.cpp', source_files(fullfile(root, 'panels'))};
for k = 1:size(cores, 1)
  fit_sources = [{fullfile(root, 'gateway', cores{k, 2})}, fit_shared, cores{k, 3}];
  if exist('OCTAVE_VERSION', 'builtin')
    modules{end + 1} = fullfile(private_dir, [cores{k, 1} '.mex']);
    build_octave(modules{end}, root, fit_sources);
  else
    modules{end + 1} = fullfile(private_dir, [cores{k, 1} '.' mexext()]);
    build_matlab(private_dir, cores{k, 1}, root, fit_sources);
  end
  fprintf('built %s\n', modules{end});
end
if ~strcmp(out_dir, here)
  for name = {'plovenfit.m', 'plovenfit_chunks.m', 'plovenplot.m', 'plovensummary.m', ...
              fullfile('private', 'check_fit.m'), fullfile('private', 'fit_input.m'), ...
              fullfile('private', 'fit_struct.m'), fullfile('private', 'fit_panel.m')}
    copyfile(fullfile(here, name{1}), fullfile(out_dir, name{1}));
  end
end
clear('plovenfit', 'plovenplot', 'plovensummary');
% A module of the same name loaded earlier would otherwise stay in use, and
% until the path is rescanned the help-only .m file beside a new module
% would shadow it for the rest of the calling script.
for k = 1:numel(names)
  clear(names{k});
end
rehash();
if nargout == 0
  clear module
end
end

function build_octave(module, root, sources)
% mkoctfile takes its compiler flags from the environment when set there;
% appending to its configured CXXFLAGS keeps its optimisation and
% hardening flags.
[configured, status] = mkoctfile('-p', 'CXXFLAGS');
if status ~= 0
  error('build_ploven:mkoctfile', 'mkoctfile -p CXXFLAGS failed');
end
old_flags = getenv('CXXFLAGS');
restore_flags = onCleanup(@() setenv('CXXFLAGS', old_flags));
setenv('CXXFLAGS', [strtrim(configured) ' -ffp-contract=off -fno-fast-math']);
% PLOVEN_HOST_OCTAVE: Ctrl-C is the interpreter's pending-interrupt state.
[output, status] = mkoctfile('--mex', '-o', module, ['-I' root], ...
                             '-DPLOVEN_HOST_OCTAVE', sources{:});
if status ~= 0
  error('build_ploven:compile', 'mkoctfile failed:\n%s', output);
end
end

function build_matlab(out_dir, name, root, sources)
% -compatibleArrayDims: the gateway is written against 32-bit sizes (the
% mxGetDimensions_700 family); it refuses any dimension beyond them itself.
compiler = mex.getCompilerConfigurations('C++', 'Selected');
if isempty(compiler)
  error('build_ploven:noCompiler', ...
        'no C++ compiler is selected for mex: run "mex -setup C++" first');
end
if ~isempty(strfind(compiler(1).ShortName, 'MSVC'))
  flags = {'COMPFLAGS=$COMPFLAGS /fp:precise /std:c++17'};
else
  flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math'};
end
mex('-compatibleArrayDims', '-outdir', out_dir, '-output', name, ...
    ['-I' root], flags{:}, sources{:});
end

function files = source_files(folder)
listing = dir(fullfile(folder, '*.cpp'));
names = sort({listing.name});
files = cellfun(@(n) fullfile(folder, n), names, 'UniformOutput', false);
end

function folder = absolute_folder(folder)
if exist('OCTAVE_VERSION', 'builtin')
  % Octave keeps relative path entries: changing folder would drop them.
  folder = make_absolute_filename(folder);
else
  previous = cd(folder);
  folder = pwd();
  cd(previous);
end
end
