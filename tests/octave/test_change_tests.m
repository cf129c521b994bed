% The tests for structural change on the host side: the options Tests, Alpha
% and Criterion 'sequential' accepted and refused; the compiled core's
% outputs and checks, called directly; plovenfit's fit.tests, fit.trimming
% and fit.fstats on real fits, with the statistics against the RSS of the
% criterion table where the core computes them; plovensummary's table and
% plovenplot's panels on forged fits with realistic numbers.

% SPDX-License-Identifier: BSD-3-Clause
1;

function check(ok, varargin)
  if ~ok
    error('test:change_tests', varargin{:});
  end
end

function [id, text] = failure(f, args)
  id = ''; text = '';
  try
    f(args{:});
  catch err
    id = err.identifier; text = err.message;
  end
end

function expect_failures(f, cases, what)
  for k = 1:rows(cases)
    [want, part, args] = cases{k, :};
    [id, text] = failure(f, args);
    text = regexprep(text, '^plovenfit_core_probe: ', '');  % the host names the module it called
    check(strcmp(id, want) && ~isempty(strfind(text, part)) && isempty(strfind(text, 'plovenfit_core')), ...
          '%s case %d: expected [%s] "...%s...", got [%s] "%s"', what, k, want, part, id, text);
  end
end

here = getenv('PLOVEN_SOURCE_DIR');
out = getenv('PLOVEN_TEST_OUTPUT');
modules = getenv('PLOVEN_MODULE_DIR');
d = dlmread(fullfile(here, 'matlab', 'examples', 'ploven_demo_data.csv'), ',', 1, 0);
y = d(:, 1);
M = numel(y);
X = [ones(M, 1), d(:, 2:3)];

%% The options: accepted, recorded, and refused with their identifiers.
fit = plovenfit(y, X);
check(fit.options.Tests == true && islogical(fit.options.Tests) && fit.options.Alpha == 0.05, ...
      'defaults of Tests and Alpha not recorded');
fitf = @(varargin) plovenfit(varargin{:});
cases = {
  'ploven:badValue', 'Criterion must be one of: bic, lwz, none, sequential', {y, X, 'Criterion', 'seq'}
  'ploven:badValue', 'Alpha must be a number between 0 and 1 (exclusive)', {y, X, 'Criterion', 'sequential', 'Alpha', 0}
  'ploven:badValue', 'Alpha must be a number between 0 and 1 (exclusive)', {y, X, 'Criterion', 'sequential', 'Alpha', 1}
  'ploven:badValue', 'Alpha must be a number between 0 and 1 (exclusive)', {y, X, 'Criterion', 'sequential', 'Alpha', NaN}
  'ploven:badValue', 'Alpha must be a number between 0 and 1 (exclusive)', {y, X, 'Criterion', 'sequential', 'Alpha', [0.1 0.2]}
  'ploven:badValue', 'Alpha must be a number between 0 and 1 (exclusive)', {y, X, 'Criterion', 'sequential', 'Alpha', '5%'}
  'ploven:badValue', 'Alpha applies only with ''Criterion'', ''sequential'' (Criterion is ''bic'')', {y, X, 'Alpha', 0.05}
  'ploven:badValue', 'Alpha applies only with ''Criterion'', ''sequential'' (Criterion is ''lwz'')', {y, X, 'Criterion', 'lwz', 'Alpha', 0.1}
  'ploven:badValue', 'Tests must be true or false', {y, X, 'Tests', 2}
  'ploven:badValue', 'Tests must be true or false', {y, X, 'Tests', 'no'}
  'ploven:badValue', 'Tests must be true or false', {y, X, 'Tests', [true true]}
  'ploven:badOption', 'unknown option ''Test''', {y, X, 'Test', false}
};
expect_failures(fitf, cases, 'option');
quiet = plovenfit(y, X, 'Tests', 0);
check(islogical(quiet.options.Tests) && ~quiet.options.Tests, 'Tests 0 not recorded as false');
check(isequal(quiet.changes, fit.changes) && isequal(quiet.criterion, fit.criterion), ...
      'Tests false changed the fit');
seq = [];
id = ''; text = '';
try
  seq = plovenfit(y, X, 'Criterion', 'Sequential', 'Alpha', single(0.01));
catch err
  id = err.identifier; text = err.message;
end
if isempty(seq)
  % Only where the table holds no critical value at all may it refuse.
  check(strcmp(id, 'ploven:noCriticalValues') && ~any(isfinite([fit.tests.p])), ...
        'sequential failed: [%s] %s', id, text);
else
  check(strcmp(seq.criterion.name, 'sequential') && seq.options.Alpha == double(single(0.01)) && ...
        strcmp(class(seq.options.Alpha), 'double'), 'sequential not recorded');
end

%% The compiled core, called directly (a copy under another name): its
%% outputs' shapes and its own checks, which plovenfit's never let through.
%% (The order of the tests and the texts of the warnings from forged fits
%% are the C++ tests' fit_report cases.)
probe_dir = fullfile(out, 'core_probe');
[~] = mkdir(probe_dir);
copyfile(fullfile(modules, 'private', 'plovenfit_core.mex'), ...
         fullfile(probe_dir, 'plovenfit_core_probe.mex'));
addpath(probe_dir);
options = [0 -1 0 0 0 NaN 1e-10 0 0 -1 0 0 0 1 1 1 0 1 0];
outs = cell(1, 16);
[outs{:}] = plovenfit_core_probe(y, X, zeros(0, 1), zeros(0, 1), options);
[settings, counts, trows, raised] = deal(outs{1}, outs{2}, outs{14}, outs{16});
check(isequal(size(settings), [1 19]) && isequal(size(counts), [1 13]) && iscell(raised) && ...
      size(raised, 2) == 2 && isequal(size(trows), [2 * 5 + 5, 12]) && counts(12) == 15, ...
      'core outputs: settings %s, tests %s', mat2str(size(settings)), mat2str(size(trows)));
% [kind l statistic c10 c5 c2.5 c1 p level argmax segment position]
check(isequal(trows(:, 1)', [zeros(1, 5), 1, 2 2 2 2, 3 3 3 3 3]) && ...
      isequal(trows(:, 2)', [1:5, 5, 5 5 5 5, 0:4]) && ...
      isequaln(trows(:, 9)', [NaN(1, 6), 0.10 0.05 0.025 0.01, NaN(1, 5)]), ...
      'the core''s tests order or WDmax levels');
next = trows(:, 1) == 3;
check(all(isnan(trows(trows(:, 1) == 0, 10))) && all(all(isnan(trows(~next, 11:12)))), ...
      'segment, position or argmax where they do not apply');
ok = next & isfinite(trows(:, 12));
check(all(trows(ok, 11) >= 1 & trows(ok, 11) <= trows(ok, 2) + 1 & trows(ok, 12) >= 2 & ...
          trows(ok, 12) <= M), 'supF(l+1|l) segments or positions out of range');
check(abs(settings(18) - 0.15) < 1e-12, 'trimming %g', settings(18));
fc = outs{10};
check(isempty(fc) || (all(diff(fc(:, 1)) > 0) && fc(1, 1) >= 46 && fc(end, 1) <= M - 44), ...
      'fcurve positions out of the admissible range');
one = cell(1, 12);
[one{:}] = plovenfit_core_probe(y, X, zeros(0, 1), zeros(0, 1), options);
one{1}(11:14) = outs{1}(11:14);  % the stages' seconds
check(isequaln(one, outs(1:12)), 'twelve outputs differ from the first twelve of sixteen');
core = @(v) plovenfit_core_probe(y, X, zeros(0, 1), zeros(0, 1), v);
with = @(k, v) [options(1:k - 1), v, options(k + 1:end)];
cases = {
  'ploven:badValue', 'Criterion must be one of: bic, lwz, none, sequential', {with(5, 4)}
  'ploven:badValue', 'Tests must be true or false', {with(18, 0.5)}
  'ploven:badValue', 'Alpha must be a number between 0 and 1 (exclusive)', {with(19, 1)}
  'ploven:badValue', 'Alpha must be a number between 0 and 1 (exclusive)', {with(19, -0.1)}
  'ploven:badValue', 'Alpha must be a number between 0 and 1 (exclusive)', {with(19, NaN)}
  'ploven:shortInput', 'options must have 19 elements (got 17)', {options(1:17)}
};
expect_failures(core, cases, 'core');
id = ''; text = '';
try
  many = cell(1, 17);
  [many{:}] = plovenfit_core_probe(y, X, zeros(0, 1), zeros(0, 1), options);
catch err
  id = err.identifier; text = err.message;
end
check(strcmp(id, 'ploven:nargout') && ~isempty(strfind(text, 'at most 16 outputs')), ...
      'seventeen outputs: [%s] %s', id, text);
rmpath(probe_dir);

%% Real fits: fit.tests' shape and order, 'Tests', false, and where the
%% core computes them, the statistics against the criterion table.
t = fit.tests;
L = fit.options.MaxBreaks;
check(size(t, 2) == 1 && isequal(fieldnames(t)', {'name', 'l', 'statistic', 'critical', 'p', ...
      'level', 'argmax', 'segment', 'position'}) && isstruct(fit.fstats) && ...
      numel(fit.fstats.position) == numel(fit.fstats.F) && isscalar(fit.trimming), 'fit.tests shape');
check(isempty(quiet.tests) && isequal(size(quiet.tests), [0 1]) && ...
      isequal(fieldnames(quiet.tests), fieldnames(t)), '''Tests'', false: %s', mat2str(size(quiet.tests)));
if isempty(t)
  printf('change tests: the core gives no tests yet (placeholders): shapes only\n');
else
  check(numel(t) == 2 * L + 5 && isequal([t.l], [1:L, L, L L L L, 0:L-1]) && ...
        isequal({t.name}, [repmat({'supF'}, 1, L), {'UDmax'}, repmat({'WDmax'}, 1, 4), ...
                           repmat({'supF(l+1|l)'}, 1, L)]), 'real fit: order of the tests');
  supf = [t(1:L).statistic];
  check(t(L + 1).statistic == max(supf) && supf(t(L + 1).argmax) == max(supf), 'UDmax');
  % With one pooled variance RSS_l/n the ols statistic is
  % (n - (l+1) q) / l * (RSS_0 - RSS_l) / RSS_l.
  pooled = plovenfit(y, X, 'HetVariance', false, 'VarianceDivisor', 'ml');
  rss = pooled.criterion.rss;
  l = 1:L;
  want = (M - (l + 1) * 3) ./ l .* (rss(1) - rss(l + 1)') ./ rss(l + 1)';
  got = [pooled.tests(1:L).statistic];
  check(max(abs(got - want) ./ want) < 1e-8, 'supF against the RSS: %s, want %s', mat2str(got, 8), ...
        mat2str(want, 8));
  next = t(L + 6:end);
  for k = 1:numel(next)
    check(isnan(next(k).position) || (next(k).segment >= 1 && next(k).segment <= next(k).l + 1), ...
          'supF(%d|%d): segment %g', next(k).l + 1, next(k).l, next(k).segment);
  end
  if any(isfinite([t.p]))
    % The p-values and the critical values come from one table: a test
    % rejects at a level exactly when its statistic is beyond that critical
    % value; and WDmax weighs supF(1) by 1.
    levels = [0.10 0.05 0.025 0.01];
    for k = 1:numel(t)
      for j = 1:4
        c = t(k).critical(j);
        check(isnan(t(k).p) || abs(t(k).statistic - c) < 1e-9 * c || ...
              (t(k).p < levels(j)) == (t(k).statistic > c), '%s l = %d: p %g, statistic %g, critical %g', ...
              t(k).name, t(k).l, t(k).p, t(k).statistic, c);
      end
    end
    check(all([t(L + 2:L + 5).statistic] >= t(1).statistic) && t(1).p < 0.01, 'WDmax or supF(1)');
    check(isfinite(fit.fstats.critical) && abs(fit.fstats.critical - t(1).critical(2)) < 1e-12 * ...
          t(1).critical(2) && max(fit.fstats.F) > fit.fstats.critical, 'fstats critical');
    % The demo's three clear breaks, chosen sequentially, the exact
    % partition for three; 'Tests', false keeps the criterion's own tests.
    check(seq.criterion.chosen == 3 && isequal(seq.changes, fit.criterion.breaks{4}) && ...
          all([seq.tests(L + 6:L + 8).p] < 0.01), 'sequential on the demo: m = %d', seq.criterion.chosen);
    lean = plovenfit(y, X, 'Criterion', 'sequential', 'Tests', false);
    check(~isempty(lean.tests) && all(strcmp({lean.tests.name}, 'supF(l+1|l)')) && ...
          lean.criterion.chosen == 3, 'sequential with Tests false');
    [id, text] = failure(fitf, {[y; y], [ones(2 * M, 1), randn(2 * M, 10)], 'Criterion', 'sequential'});
    check(strcmp(id, 'ploven:noCriticalValues'), 'sequential with q = 11: [%s] %s', id, text);
  else
    printf('change tests: no finite p-value (placeholder table): p and sequential checks skipped\n');
  end
end
% q = 11: every test the core gives lacks critical values, in one warning.
lastwarn('');
randn('state', 8);
wide = plovenfit(randn(400, 1), [ones(400, 1), randn(400, 10)], 'Tests', true);
[wtext, wid] = lastwarn();
if isempty(wide.tests)
  check(isempty(wid), 'a fit without tests warned [%s] %s', wid, wtext);
else
  check(strcmp(wid, 'ploven:noCriticalValues') && ~isempty(strfind(wtext, 'q = 11')) && ...
        all(isnan([wide.tests.p])), 'q = 11: [%s] %s', wid, wtext);
end

%% plovensummary: the tests' table after the criterion table, the rest of
%% the text unchanged; nothing for a fit without tests.
forged = fit;
forged.trimming = 0.15;
forged.tests = struct('name', {'supF'; 'supF'; 'UDmax'; 'WDmax'; 'WDmax'; 'supF(l+1|l)'; 'supF(l+1|l)'}, ...
                      'l', {1; 2; 5; 5; 5; 0; 3}, 'statistic', {362.31; 336.9; 444.02; 520.1; 530; 362.31; 4.12}, ...
                      'critical', {[11.47 13.43 15.37 17.37]; [9.75 11.14 12.33 14.01]; ...
                                   NaN(1, 4); [15.1 16.8 18.2 20.1]; [15.9 17.6 19.3 21.4]; ...
                                   [11.47 13.43 15.37 17.37]; [15.68 17.68 19.18 21.18]}, ...
                      'p', {1e-7; 0.0123; NaN; 1e-7; 1e-7; 1e-7; 0.8314}, 'level', {NaN; NaN; NaN; 0.1; 0.05; NaN; NaN}, ...
                      'argmax', {NaN; NaN; 3; 3; 3; NaN; NaN}, 'segment', {NaN; NaN; NaN; NaN; NaN; 1; 2}, ...
                      'position', {NaN; NaN; NaN; NaN; NaN; 76; 190});
forged.fstats = struct('position', (46:256)', 'F', 300 * exp(-((46:256)' - 151) .^ 2 / 800), ...
                       'critical', 13.43);
text = plovensummary(forged);
want = {
  'Tests for structural change (q = 3 regressor(s), trimming 0.15):'
  '  test           l    statistic       10%        5%      2.5%        1%        p   at'
  '  supF           1     362.3100    11.470    13.430    15.370    17.370   <0.001'
  '  supF           2     336.9000     9.750    11.140    12.330    14.010   0.0123'
  '  UDmax          5     444.0200       n/a       n/a       n/a       n/a      n/a   max at l = 3'
  '  WDmax 10%      5     520.1000    15.100    16.800    18.200    20.100   <0.001   max at l = 3'
  '  supF(l+1|l)    3       4.1200    15.680    17.680    19.180    21.180   0.8314   break at 190 (segment 2)'
  '  n/a: no critical values in the table for that test (it holds q = 1 to 10, trimmings 0.05 to 0.25 and the breaks they allow)'};
for k = 1:numel(want)
  check(~isempty(strfind(text, [want{k} sprintf('\n')])), 'summary lacks the line\n%s\nin\n%s', want{k}, text);
end
check(~isempty(strfind(text, '  WDmax 5%       5     530.0000')) && ...
      ~isempty(strfind(text, 'break at 76 (segment 1)')), 'summary: WDmax 5%% or supF(1|0)');
% Without the table's lines it is the summary of the fit without tests.
block = regexp(text, 'Tests for structural change.*?\n\n', 'match', 'once');
untested = fit;
untested.tests = fit.tests([]);
check(~isempty(block) && strcmp(strrep(text, block, ''), plovensummary(untested)), ...
      'the tests changed the rest of the summary');
emptied = fit;
emptied.tests = quiet.tests;
old = rmfield(rmfield(rmfield(fit, 'tests'), 'fstats'), 'trimming');
check(strcmp(plovensummary(old), plovensummary(emptied)) && ...
      isempty(strfind(plovensummary(emptied), 'Tests for structural change')), ...
      'empty tests print something, or a fit saved before the tests differs');
forged_seq = forged;
forged_seq.criterion.name = 'sequential';
forged_seq.options.Alpha = 0.01;
check(~isempty(strfind(plovensummary(forged_seq), ...
      'Breaks by criterion (sequential: one more while supF(l+1|l) rejects at Alpha 0.01):')), ...
      'summary of the sequential criterion');

%% plovenplot: the panels chosen, 300 pixels each (400 for one); the
%% default the figure of the three panels it always drew.
png = @(name) fullfile(out, [name '.png']);
calls = {
  'default',      {},                                           900
  'explicit',     {'Panels', {'data', 'criterion', 'coefficients'}}, 900
  'f_only',       {'Panels', 'F'},                              400
  'data_f',       {'Panels', {'DATA', 'f'}},                    600
  'all_four',     {'Panels', {'F', 'coefficients', 'criterion', 'data'}}, 1200
};
for k = 1:rows(calls)
  [name, args, height] = calls{k, :};
  file = png(name);
  if exist(file, 'file')
    delete(file);
  end
  returned = plovenplot(forged, file, args{:});
  img = imread(file);
  check(strcmp(returned, file) && isequal(size(img)(1:2), [height, 900]) && ...
        size(unique(reshape(img, [], size(img, 3)), 'rows'), 1) >= 6, ...
        'plovenplot %s: %s', name, mat2str(size(img)));
end
check(isequal(imread(png('default')), imread(png('explicit'))), ...
      'the default panels differ from the three named');
% The F panel of a fit without F statistics, the criterion panel of the
% sequential criterion with and without its p-values: drawn, no error.
plovenplot(quiet, png('f_none'), 'Panels', {'F'});
plovenplot(old, png('f_old'), 'Panels', {'criterion', 'F'});
plovenplot(forged_seq, png('seq'), 'Panels', {'criterion'});
no_p = forged_seq;
no_p.tests = no_p.tests(1:3);
plovenplot(no_p, png('seq_bic'), 'Panels', {'criterion'});
check(~isequal(imread(png('seq')), imread(png('seq_bic'))), ...
      'the sequential panel drew BIC although the fit has p-values');
plotf = @(varargin) plovenplot(varargin{:});
cases = {
  'ploven:nargin', 'Panels needs a value', {forged, 'Panels'}
  'ploven:badValue', 'Panels must be a cell array of distinct names from: data, criterion, coefficients, F', {forged, 'Panels', {'data', 'fit'}}
  'ploven:badValue', 'Panels must be a cell array of distinct names', {forged, png('x'), 'Panels', {'F', 'f'}}
  'ploven:badValue', 'Panels must be a cell array of distinct names', {forged, 'Panels', {}}
  'ploven:badValue', 'Panels must be a cell array of distinct names', {forged, 'Panels', 3}
  'ploven:badOption', 'unknown option ''Panel'' (options: Panels, Title, Size)', {forged, png('x'), 'Panel', {'F'}}
  'ploven:badOption', 'unknown option (not text) (options: Panels, Title, Size)', {forged, 'Panels', {'F'}, 4, 5}
  'ploven:badValue', 'PNG_FILE must be a file name', {forged, 5}
  'ploven:notAFit', 'plovenplot: the input is not a result of plovenfit: fstats.F must be', ...
    {setfield(forged, 'fstats', setfield(forged.fstats, 'F', 1)), png('x'), 'Panels', {'F'}}
};
expect_failures(plotf, cases, 'plovenplot');
printf('change tests: %d tests in the fit, %d plots\n', numel(fit.tests), rows(calls) + 4);
