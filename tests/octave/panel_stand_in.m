function panel_stand_in()
%PANEL_STAND_IN  Puts the loop stand-in of the panel core beside plovenfit_core when the build lacks the module.
%   Tests only: the compiled plovenfit_panel_core replaces it; once the
%   build has the module, a stand-in left from before is removed.

% SPDX-License-Identifier: BSD-3-Clause

private_dir = fullfile(getenv('PLOVEN_MODULE_DIR'), 'private');
stand_in = fullfile(private_dir, 'plovenfit_panel_core.m');
if exist(fullfile(private_dir, 'plovenfit_panel_core.mex'), 'file')
  if exist(stand_in, 'file')
    delete(stand_in);
  end
else
  here = fileparts(mfilename('fullpath'));
  copyfile(fullfile(here, 'stand_in', 'plovenfit_panel_core.m'), stand_in);
  fprintf('panel_stand_in: no compiled panel core in %s; the loop stand-in runs\n', private_dir);
end
rehash();
end
