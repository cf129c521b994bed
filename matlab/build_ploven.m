function module = build_ploven(out_dir)
%BUILD_PLOVEN  Builds the ploven MEX module from its C++ sources.
%   BUILD_PLOVEN builds the module into the folder of this file, beside
%   ploven.m, so that the folder on the path gives both the function and its
%   help text. It works from inside GNU Octave (ploven.mex, built with
%   mkoctfile --mex) and MATLAB (ploven.<mexext>, built with
%   mex -compatibleArrayDims).
%
%   BUILD_PLOVEN(OUT_DIR) writes the module to the folder OUT_DIR instead
%   (created if missing). MODULE = BUILD_PLOVEN(...) returns the full name of
%   the module file.
%
%   The sources are gateway/ploven_mex.cpp, kernels/*.cpp and solver/*.cpp
%   of the repository this file sits in (one level up), compiled with the
%   repository root on the include path. A C++ compiler must be set up for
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
root = fileparts(here);

sources = [{fullfile(root, 'gateway', 'ploven_mex.cpp')}, ...
           source_files(fullfile(root, 'kernels')), ...
           source_files(fullfile(root, 'solver'))];
if ~exist(out_dir, 'dir')
  [ok, msg] = mkdir(out_dir);
  if ~ok
    error('build_ploven:outDir', 'cannot create %s: %s', out_dir, msg);
  end
end
out_dir = absolute_folder(out_dir);

if exist('OCTAVE_VERSION', 'builtin')
  module = fullfile(out_dir, 'ploven.mex');
  build_octave(module, root, sources);
else
  module = fullfile(out_dir, ['ploven.' mexext()]);
  build_matlab(out_dir, root, sources);
end
fprintf('built %s\n', module);
% A module of the same name loaded earlier would otherwise stay in use.
clear('ploven');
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
[output, status] = mkoctfile('--mex', '-o', module, ['-I' root], sources{:});
if status ~= 0
  error('build_ploven:compile', 'mkoctfile failed:\n%s', output);
end
end

function build_matlab(out_dir, root, sources)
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
mex('-compatibleArrayDims', '-outdir', out_dir, '-output', 'ploven', ...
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
