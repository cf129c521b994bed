% plovensummary and plovenplot on structs that are not fits: every field of
% a real fit, in turn removed, of a wrong type, or of a wrong size. Each
% function either does not read that field and works, or raises
% ploven:notAFit naming it (for a size, naming it or the field whose size
% depends on it); no other error, no indexing error of the host.

% SPDX-License-Identifier: BSD-3-Clause
1;

function check(ok, varargin)
  if ~ok
    error('test:forged', varargin{:});
  end
end

% The field paths of s, parents before their fields, one level deep.
function paths = field_paths(s)
  paths = {};
  names = fieldnames(s);
  for k = 1:numel(names)
    paths{end+1} = names{k};
    v = s.(names{k});
    if isstruct(v) && isscalar(v)
      inner = fieldnames(v);
      for j = 1:numel(inner)
        paths{end+1} = [names{k} '.' inner{j}];
      end
    end
  end
end

function s = without(s, path)
  parts = strsplit(path, '.');
  if numel(parts) == 1
    s = rmfield(s, path);
  else
    s.(parts{1}) = rmfield(s.(parts{1}), parts{2});
  end
end

function s = with(s, path, v)
  parts = strsplit(path, '.');
  if numel(parts) == 1
    s.(path) = v;
  else
    s.(parts{1}).(parts{2}) = v;
  end
end

function v = value_at(s, path)
  parts = strsplit(path, '.');
  v = s.(parts{1});
  if numel(parts) == 2
    v = v.(parts{2});
  end
end

% '' when f(forged) works, else the identifier and message of its error.
function [id, text] = outcome(f, forged)
  id = ''; text = '';
  try
    returned = f(forged); %#ok<NASGU> (the summary's text is not printed)
  catch err
    id = err.identifier; text = err.message;
    if isempty(id)
      id = '(none)';
    end
  end
end

here = getenv('PLOVEN_TEST_OUTPUT');
png = fullfile(here, 'forged.png');
randn('state', 4);
M = 90;
y = [zeros(30, 1); 2 * ones(30, 1); -ones(30, 1)] + 0.5 * randn(M, 1);
fit = plovenfit(y, [ones(M, 1), randn(M, 1)], 'Time', 2000 + (1:M)');
check(numel(fit.changes) >= 1, 'the fixture has no change');
% The tests and F statistics as a merged core gives them (realistic
% numbers), so that their fields are walked with values in them.
fit.tests = struct('name', {'supF'; 'UDmax'; 'WDmax'; 'supF(l+1|l)'}, 'l', {1; 5; 5; 1}, ...
                   'statistic', {48.2; 61.7; 70.3; 21.4}, ...
                   'critical', {[9.1 10.6 12.0 13.9]; [9.4 10.9 12.3 14.3]; [10.2 11.8 13.1 15.2]; ...
                                [10.6 12.4 13.9 15.8]}, 'p', {1e-6; 1e-6; 1e-6; 0.0021}, ...
                   'level', {NaN; NaN; 0.05; NaN}, 'argmax', {NaN; 2; 2; NaN}, ...
                   'segment', {NaN; NaN; NaN; 2}, 'position', {NaN; NaN; NaN; 61});
fit.trimming = 13 / 90;
fit.fstats = struct('position', (14:78)', 'F', 40 * exp(-((14:78)' - 31) .^ 2 / 60), ...
                    'critical', 10.6);
% {name, call, the fields it is walked on (all where empty)}: the F panel
% only on what it reads beyond the other panels.
functions = {'plovensummary', @(s) plovensummary(s), ''
             'plovenplot', @(s) plovenplot(s, png), ''
             'plovenplot', @(s) plovenplot(s, png, 'Panels', {'F', 'criterion'}), '^(fstats|tests|criterion.name|options.Alpha)'};
for k = 1:rows(functions)
  check(isempty(outcome(functions{k, 2}, fit)), '%s fails on a real fit', functions{k, 1});
end

paths = field_paths(fit);
counts = zeros(1, 2);  % refused, accepted
for p = 1:numel(paths)
  path = paths{p};
  original = value_at(fit, path);
  if isstruct(original)
    wrong_type = 1;
  else
    wrong_type = struct('forged', 1);
  end
  % {kind, forged struct, whether another field may be named}
  forgeries = {'removed', without(fit, path), false
               'of a wrong type', with(fit, path, wrong_type), false};
  if isnumeric(original) && ~isempty(original)
    if isscalar(original)
      longer = [original original];
    else
      longer = [original; original(end, :)];
    end
    forgeries(end+1, :) = {'of a wrong size', with(fit, path, longer), true};
  end
  for k = 1:rows(functions)
    if ~isempty(functions{k, 3}) && isempty(regexp(path, functions{k, 3}, 'once'))
      continue;
    end
    for j = 1:rows(forgeries)
      [id, text] = outcome(functions{k, 2}, forgeries{j, 2});
      if isempty(id)
        counts(2) += 1;
        continue;
      end
      counts(1) += 1;
      named = ~isempty(regexp(text, ['(no field |: )' regexptranslate('escape', path) ...
                                     '( must|$)'], 'once'));
      check(strcmp(id, 'ploven:notAFit') && (named || forgeries{j, 3}) && ...
            strncmp(text, [functions{k, 1} ':'], numel(functions{k, 1}) + 1), ...
            '%s with %s %s: [%s] %s', functions{k, 1}, path, forgeries{j, 1}, id, text);
    end
  end
end

% The tests' elements: a wrong name, critical values of a wrong size, a
% field missing, a statistic that is not a number.
bad_tests = {setfield(fit.tests, {2}, 'name', 'supF(2)'), setfield(fit.tests, {1}, 'critical', [1 2 3]), ...
             rmfield(fit.tests, 'position'), setfield(fit.tests, {4}, 'statistic', 'big')};
for k = 1:numel(bad_tests)
  [id, text] = outcome(functions{1, 2}, setfield(fit, 'tests', bad_tests{k}));
  check(strcmp(id, 'ploven:notAFit') && ~isempty(strfind(text, 'tests must be a struct array of tests')), ...
        'forged tests %d: [%s] %s', k, id, text);
end

% Not a struct, or not one fit.
for k = 1:rows(functions)
  for bad = {1, 'fit', {fit}, [fit fit]}
    [id, text] = outcome(functions{k, 2}, bad{1});
    check(strcmp(id, 'ploven:notAFit'), '%s of a %s: [%s] %s', functions{k, 1}, ...
          class(bad{1}), id, text);
  end
end
printf('forged fits: %d fields, %d refused with ploven:notAFit, %d accepted\n', ...
       numel(paths), counts(1), counts(2));
