% Ctrl-C typed into an interactive octave-cli during a panel of long fits
% (interrupt_test.py plovenfit_panel): ploven:interrupted within a few
% seconds, the session alive and its next panel right.

% SPDX-License-Identifier: BSD-3-Clause
here = fileparts(mfilename('fullpath'));
octave_cli = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
command = sprintf('python3 "%s" "%s" "%s" "%s" plovenfit_panel', ...
                  fullfile(here, 'interrupt_test.py'), octave_cli, ...
                  getenv('PLOVEN_MODULE_DIR'), here);
[status, output] = system(command);
printf('%s', output);
if status ~= 0
  error('test:panel_interrupt', 'the panel interrupt test failed (status %d)', status);
end
