% build_ploven builds a module from inside Octave whose results are the
% golden ones bit for bit, so its flags keep the project's floating-point
% rules, and whose errors are the gateway's.

% SPDX-License-Identifier: BSD-3-Clause
1;

function remove_folder(folder)
  confirm_recursive_rmdir(false);
  rmdir(folder, 's');
end

out = tempname();
cleanup = onCleanup(@() remove_folder(out));
% From a relative path entry, as after addpath('matlab') in a checkout:
% Octave keeps it relative and warns (dropping it) if the build changes
% folder.
here = cd(getenv('PLOVEN_SOURCE_DIR'));
addpath('matlab');
lastwarn('');
module = build_ploven(out);
which('build_ploven');
if ~isempty(lastwarn()) || ~strcmp(pwd(), getenv('PLOVEN_SOURCE_DIR'))
  error('test:build', 'the build changed the folder or warned: %s', lastwarn());
end
cd(here);
if ~strcmp(module, fullfile(out, 'ploven.mex')) || ~exist(module, 'file')
  error('test:build', 'no module at %s', module);
end
listing = dir(out);
if ~isequal(sort({listing(~[listing.isdir]).name}), {'ploven.mex'})
  error('test:build', 'build left other files in its output folder');
end

rmpath(getenv('PLOVEN_MODULE_DIR'));
addpath(out);
if ~strcmp(which('ploven'), module)
  error('test:build', 'ploven resolves to %s, not the new module', which('ploven'));
end
for c = golden_fixtures()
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
printf('%s reproduces every golden fixture\n', module);
