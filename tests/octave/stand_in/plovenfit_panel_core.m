function [outputs, errors] = plovenfit_panel_core(ys, Xs, weights, lambdas, options, Zs)
%PLOVENFIT_PANEL_CORE  Test stand-in: the panel core as a loop of single core calls.
%   Same inputs and outputs as the compiled panel module, for a build that
%   does not have it yet; panel_stand_in installs it beside plovenfit_core.

% SPDX-License-Identifier: BSD-3-Clause

K = numel(ys);
outputs = cell(K, 16);
errors = repmat({''}, K, 2);
for k = 1:K
  X = pick(Xs, k);
  Z = pick(Zs, k);
  if isempty(Z)
    Z = zeros(numel(ys{k}), 0);
  end
  try
    [outputs{k, :}] = plovenfit_core(ys{k}, X, pick(weights, k), pick(lambdas, k), options, Z);
  catch err
    if strcmp(err.identifier, 'ploven:interrupted')
      rethrow(err);
    end
    outputs(k, :) = {[]};
    errors(k, :) = {err.identifier, regexprep(err.message, '^plovenfit_core: ', '')};
  end
end
end

function v = pick(v, k)
if iscell(v)
  v = v{k};
end
end
