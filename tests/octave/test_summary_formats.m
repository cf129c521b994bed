% plovensummary's formats: each one's output for a fit written by hand
% (names and times that need escaping, tests present) against a stored
% expected file; the LaTeX compiled where pdflatex is installed; the CSV
% read back, numbers and quoted names; the text of a fit saved before names
% and AIC unchanged; names from plovenfit reaching the tables of every
% format; the identifiers of bad options and bad names.

% SPDX-License-Identifier: BSD-3-Clause
1;

function check(ok, varargin)
  if ~ok
    error('test:summary', varargin{:});
  end
end

function id = failure(f, args)
  id = '';
  try
    f(args{:});
  catch err
    id = err.identifier;
  end
end

function t = file_text(path)
  fid = fopen(path, 'r');
  t = fread(fid, Inf, '*char')';
  fclose(fid);
end

% Where two texts first differ, as a line of each.
function where = first_difference(got, want)
  a = strsplit(got, "\n");
  b = strsplit(want, "\n");
  k = find(~cellfun(@strcmp, a(1:min(end, numel(b))), b(1:min(end, numel(a)))), 1);
  if isempty(k)
    k = min(numel(a), numel(b)) + 1;
    a{end+1} = '(end)'; b{end+1} = '(end)';
  end
  where = sprintf('line %d:\n  got  %s\n  want %s', k, a{k}, b{k});
end

% The fields of one CSV record (RFC 4180: quoted fields, doubled quotes).
function fields = csv_fields(line)
  fields = {};
  k = 1;
  while k <= numel(line) + 1
    if k <= numel(line) && line(k) == '"'
      value = '';
      k = k + 1;
      while ~(line(k) == '"' && (k == numel(line) || line(k + 1) ~= '"'))
        value(end+1) = line(k);
        k = k + 1 + (line(k) == '"');
      end
      k = k + 1;
    else
      stop = find(line(k:end) == ',', 1);
      if isempty(stop)
        stop = numel(line) - k + 2;
      end
      value = line(k:k + stop - 2);
      k = k + stop - 1;
    end
    fields{end+1} = value;
    k = k + 1;  % past the comma
  end
end

here = getenv('PLOVEN_SOURCE_DIR');
expected = fullfile(here, 'tests', 'fixtures', 'summary');
fit = summary_fixture_fit();

%% Each format against its stored file; printed and returned alike.
formats = {'text', 'txt'; 'latex', 'tex'; 'markdown', 'md'; 'csv', 'csv'};
out = struct();
for k = 1:rows(formats)
  got = plovensummary(fit, 'Format', formats{k, 1}, 'Stars', true);
  want = file_text(fullfile(expected, ['stars.' formats{k, 2}]));
  check(strcmp(got, want), '%s format differs from stars.%s at %s', formats{k, 1}, ...
        formats{k, 2}, first_difference(got, want));
  check(strcmp(evalc('plovensummary(fit, ''Format'', formats{k, 1}, ''Stars'', true)'), got), ...
        '%s format: printed and returned text differ', formats{k, 1});
  out.(formats{k, 1}) = got;
end
check(strcmp(plovensummary(fit), plovensummary(fit, 'format', 'TEXT', 'Stars', false)), ...
      'the default is not the text format without stars');

%% The LaTeX compiles, every table in a table environment of its own.
[status, ~] = system('command -v pdflatex');
if status ~= 0
  printf('pdflatex not installed: the LaTeX is not compiled\n');
else
  folder = tempname();
  mkdir(folder);
  body = regexprep(out.latex, '(\\begin\{tabular\}.*?\\end\{tabular\})', ...
                   "\\\\begin{table}\\\\centering\n$1\n\\\\end{table}");
  fid = fopen(fullfile(folder, 'summary.tex'), 'w');
  fprintf(fid, '%s', ["\\documentclass{article}\n\\usepackage{booktabs}\n" ...
                      "\\usepackage[landscape,margin=1cm]{geometry}\n\\begin{document}\n" ...
                      body "\\end{document}\n"]);
  fclose(fid);
  [status, log] = system(sprintf(['cd %s && pdflatex -interaction=nonstopmode ' ...
                                  '-halt-on-error summary.tex'], folder));
  check(status == 0 && exist(fullfile(folder, 'summary.pdf'), 'file'), ...
        'pdflatex failed on the summary:\n%s', log);
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end

%% The CSV reads back: its blocks, numbers to the last bit with Digits 17,
%% the names exactly as given.
csv = plovensummary(fit, 'Format', 'csv', 'Digits', 17);
blocks = strsplit(regexprep(csv, '\n$', ''), "\n\n");
check(numel(blocks) == 4, 'the CSV has %d blocks, not 4', numel(blocks));
criterion = textscan(blocks{1}, '%f %f %f %f %f %f', 'Delimiter', ',', 'HeaderLines', 1);
c = fit.criterion;
check(isequaln([criterion{:}], [c.m, c.rss, c.bic, c.lwz, c.aic, c.m == c.chosen]), ...
      'the criterion block reads back as %s', mat2str([criterion{:}]));
records = strsplit(blocks{4}, "\n");
heads = csv_fields(records{1});
names = fit.names.regressors;
check(isequal(heads(6:2:end), names) && ...
      isequal(heads(7:2:end), cellfun(@(n) ['se(' n ')'], names, 'UniformOutput', false)), ...
      'the segments block heads read back as %s', strjoin(heads, ' | '));
values = cellfun(@str2double, cellfun(@csv_fields, records(2:end), 'UniformOutput', false), ...
                 'UniformOutput', false);
values = vertcat(values{:});
s = fit.segments;
check(isequaln(values(:, 1:5), [(1:4)', s.start, s.stop, s.used, s.sigma2]) && ...
      isequaln(values(:, 6:2:end), s.coefficients) && ...
      isequaln(values(:, 7:2:end), s.standard_errors), 'the segments block reads back wrong');
changes = cellfun(@csv_fields, strsplit(blocks{3}, "\n"), 'UniformOutput', false);
check(isequal(changes{3}{4}, fit.change_times{2}) && numel(changes{3}) == 7, ...
      'the quoted time reads back as %s', changes{3}{4});
check(~isempty(strfind(plovensummary(fit, 'Format', 'csv', 'Digits', 3), ...
                       sprintf('\n0,512,545,1.5,540,0\n'))), 'Digits 3 in the criterion block');

%% A fit saved before names and AIC: the text of then, named as then,
%% but for the response in the segments' title; without names the
%% defaults x1 .. xN.
old = fit;
old.criterion = rmfield(old.criterion, 'aic');
old = rmfield(old, 'names');
before = file_text(fullfile(expected, 'before_names_and_aic.txt'));
named = old;
named.names = struct('regressors', {{'b1', 'b2', 'b3'}}, 'response', 'y');
got = strrep(plovensummary(named), ', response y,', ',');
check(strcmp(got, before), 'the text of a saved fit changed at %s', first_difference(got, before));
check(~isempty(regexp(plovensummary(old), '\n  segment .* x1 +x2 +x3\n', 'once')), ...
      'a fit without names does not get x1 .. xN');

%% Names through plovenfit reach the coefficient table in every format.
d = dlmread(fullfile(here, 'matlab', 'examples', 'ploven_demo_data.csv'), ',', 1, 0);
M = size(d, 1);
given = plovenfit(d(:, 1), [ones(M, 1), d(:, 2:3)], 'Names', {'const', 'price_1', 'x|y'}, ...
                 'ResponseName', 'sales');
check(isequal(given.names.regressors, {'const', 'price_1', 'x|y'}) && ...
      strcmp(given.names.response, 'sales'), 'fit.names');
% {format, the names as that format writes them}
written = {'text', {'const', 'price_1', 'x|y'}
           'latex', {'const', 'price\_1', 'x\textbar{}y'}
           'markdown', {'const', 'price\_1', 'x\|y'}
           'csv', {'const', 'price_1', 'se(x|y)'}};
for k = 1:rows(written)
  got = plovensummary(given, 'Format', written{k, 1});
  for j = 1:3
    check(~isempty(strfind(got, written{k, 2}{j})), '%s lacks the name %s:\n%s', ...
          written{k, 1}, written{k, 2}{j}, got);
  end
  check(strcmp(written{k, 1}, 'csv') || ~isempty(strfind(got, 'response sales')), ...
        '%s lacks the response', written{k, 1});
end
default = plovenfit(d(:, 1), [ones(M, 1), d(:, 2:3)]);
check(isequal(default.names.regressors, {'x1', 'x2', 'x3'}) && strcmp(default.names.response, 'y'), ...
      'default names');

%% Bad options and bad names, one identifier each.
y = d(:, 1);
X = [ones(M, 1), d(:, 2:3)];
cases = {@plovensummary, {fit, 'Format', 'html'}, 'ploven:badValue'
         @plovensummary, {fit, 'Format', 3}, 'ploven:badValue'
         @plovensummary, {fit, 'Digits', 0}, 'ploven:badValue'
         @plovensummary, {fit, 'Digits', 18}, 'ploven:badValue'
         @plovensummary, {fit, 'Digits', 2.5}, 'ploven:badValue'
         @plovensummary, {fit, 'Digits', '6'}, 'ploven:badValue'
         @plovensummary, {fit, 'Stars', 2}, 'ploven:badValue'
         @plovensummary, {fit, 'Stars', 'yes'}, 'ploven:badValue'
         @plovensummary, {fit, 'Colour', 'red'}, 'ploven:badOption'
         @plovensummary, {fit, 7, 'red'}, 'ploven:badOption'
         @plovensummary, {fit, 'Format'}, 'ploven:nargin'
         @plovenfit, {y, X, 'Names', {'a', 'b'}}, 'ploven:badValue'
         @plovenfit, {y, X, 'Names', {1, 2, 3}}, 'ploven:badValue'
         @plovenfit, {y, X, 'Names', {'a', '', 'c'}}, 'ploven:badValue'
         @plovenfit, {y, X, 'Names', {'a', ['b'; 'c'], 'd'}}, 'ploven:badValue'
         @plovenfit, {y, X, 'Names', 'abc'}, 'ploven:badValue'
         @plovenfit, {y, X, 'ResponseName', 3}, 'ploven:badValue'
         @plovenfit, {y, X, 'ResponseName', ''}, 'ploven:badValue'};
for k = 1:rows(cases)
  got = '';
  text = '';
  try
    cases{k, 1}(cases{k, 2}{:});
  catch err
    got = err.identifier;
    text = err.message;
  end
  option = cases{k, 2}{end - 1};
  named = ~ischar(option) || strcmp(cases{k, 3}, 'ploven:badOption') || ...
          strcmp(cases{k, 3}, 'ploven:nargin') || ~isempty(strfind(text, option));
  check(strcmp(got, cases{k, 3}) && named, 'case %d: [%s] %s (want %s)', k, got, text, cases{k, 3});
end
printf('summary formats: %d formats against their files, %d bad inputs refused\n', ...
       rows(formats), rows(cases));
