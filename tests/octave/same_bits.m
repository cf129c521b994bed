function same = same_bits(a, b)
%SAME_BITS  True when a and b have the same size and identical IEEE bits.
%   Unlike isequal, it tells -0 from +0 and compares NaNs by payload.

% SPDX-License-Identifier: BSD-3-Clause
same = isequal(size(a), size(b)) && isa(a, 'double') && isa(b, 'double') ...
       && isequal(typecast(a(:), 'uint64'), typecast(b(:), 'uint64'));
end
