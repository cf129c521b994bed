function [same, where] = same_fit(a, b, where)
%SAME_FIT  True when two plovenfit results agree to the last bit, timings aside.
%   [SAME, WHERE] = SAME_FIT(A, B) compares field by field, doubles by
%   their IEEE bits (SAME_BITS), the rest by isequal, and skips the
%   measured seconds; WHERE names the first field that differs.

% SPDX-License-Identifier: BSD-3-Clause
if nargin < 3
  where = 'fit';
end
same = true;
if isstruct(a)
  if ~isstruct(b) || ~isequal(size(a), size(b)) || ~isequal(fieldnames(a), fieldnames(b))
    same = false;
    return;
  end
  names = fieldnames(a);
  for e = 1:numel(a)
    for k = 1:numel(names)
      if strcmp(names{k}, 'seconds')
        continue;
      end
      [same, at] = same_fit(a(e).(names{k}), b(e).(names{k}), ...
                            sprintf('%s(%d).%s', where, e, names{k}));
      if ~same
        where = at;
        return;
      end
    end
  end
elseif iscell(a)
  if ~iscell(b) || ~isequal(size(a), size(b))
    same = false;
    return;
  end
  for e = 1:numel(a)
    [same, at] = same_fit(a{e}, b{e}, sprintf('%s{%d}', where, e));
    if ~same
      where = at;
      return;
    end
  end
elseif isa(a, 'double')
  same = same_bits(a, b);
else
  same = isequal(class(a), class(b)) && isequal(a, b);
end
end
