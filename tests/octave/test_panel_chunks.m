% The example that fits a panel in chunks on two local workers (Octave's
% parcellfun) and joins the parts gives the one call's fits to the last bit.

% SPDX-License-Identifier: BSD-3-Clause
[fits, Y, X] = plovenfit_panel_chunks(2);
whole = plovenfit(Y, X, 'Threads', 1);
[same, where] = same_fit(fits, whole);
if ~same
  error('test:panel_chunks', 'the chunked fits differ from the one call at %s', where);
end
if ~isequal(size(fits), [size(Y, 2) 1]) || ~all(arrayfun(@(f) isempty(f.error), fits))
  error('test:panel_chunks', 'the chunked fits are not one fit per series');
end
disp('panel in chunks: same as the one call');
