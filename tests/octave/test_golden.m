% Every golden fixture is reproduced bit for bit by the module: the gateway
% must hand the solver exactly the data it was given, and the module must be
% built with the same floating-point rules as the core.

% SPDX-License-Identifier: BSD-3-Clause
cases = golden_fixtures();
for c = cases
  B = fit_golden(c);
  if ~same_bits(B, c.B)
    error('test:golden', '%s: B differs from the fixture (max |diff| %g)', ...
          c.name, max(abs(B(:) - c.B(:))));
  end
  printf('%-22s %3d x %d  bit-identical\n', c.name, rows(c.Y), columns(c.Y));
end
