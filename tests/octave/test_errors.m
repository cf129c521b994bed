% Bad input raises a MATLAB error with its identifier and a message naming
% the input; a fatal condition inside the solver raises its error after the
% three-line report on stderr, and the session goes on unharmed.

% SPDX-License-Identifier: BSD-3-Clause
1;

function [id, message] = failure(nout, args)
  id = '';
  message = '';
  try
    if nout == 3
      [B, info, extra] = ploven(args{:}); %#ok<ASGLU>
    elseif nout == 2
      [B, info] = ploven(args{:}); %#ok<ASGLU>
    else
      B = ploven(args{:}); %#ok<NASGU>
    end
  catch err
    id = err.identifier;
    message = err.message;
  end
end

function kib = resident_kib()
  status = fileread('/proc/self/status');
  kib = sscanf(regexp(status, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1}, '%d');
end

function expect_golden(c)
  if ~same_bits(fit_golden(c), c.B)
    error('test:golden', '%s: wrong result after failed calls', c.name);
  end
end

x = (1:6)';
Y = [ones(6, 1), ((1:6)') .^ 2];
w = ones(5, 1);
good = {x, Y, 1, w, 1e-8, 10};
with = @(k, v) [good(1:k - 1), {v}, good(k + 1:end)];
x_nan = x; x_nan(3) = NaN;
Y_inf = Y; Y_inf(2, 2) = Inf;
w_nan = w; w_nan(5) = NaN;
Y_zero = Y; Y_zero(:, 2) = 0;

% {identifier, message after the "ploven: " prefix, outputs, inputs}
cases = {
  'ploven:nargin', ...
    'expected 6 inputs (x, Y, lambda, weights, tol, max_sweeps), got 5', ...
    1, good(1:5)
  'ploven:nargin', ...
    'expected 6 inputs (x, Y, lambda, weights, tol, max_sweeps), got 7', ...
    1, [good, {1}]
  'ploven:nargout', ...
    'returns at most two outputs (B, info), 3 were requested', 3, good
  'ploven:notDouble', ...
    'x must be a real, full double array (got one that is not of class double)', ...
    1, with(1, single(x))
  'ploven:notDouble', ...
    'Y must be a real, full double array (got one that is complex)', ...
    1, with(2, complex(Y))
  'ploven:notDouble', ...
    'lambda must be a real, full double array (got one that is not of class double)', ...
    1, with(3, struct('lambda', 1))
  'ploven:notDouble', ...
    'weights must be a real, full double array (got one that is sparse)', ...
    1, with(4, sparse(w))
  'ploven:notDouble', ...
    'max_sweeps must be a real, full double array (got one that is not of class double)', ...
    1, with(6, int32(10))
  'ploven:shortInput', 'x must have at least M = 6 elements (got 5)', ...
    1, with(1, x(1:5))
  'ploven:shortInput', 'weights must have at least M-1 = 5 elements (got 4)', ...
    1, with(4, w(1:4))
  'ploven:shortInput', 'tol must have at least 1 element (got 0)', ...
    1, with(5, [])
  % M = 6 and N = 2 from the first two dimensions, but no element at all.
  'ploven:shortInput', 'Y must have at least M*N = 12 elements (got 0)', ...
    1, with(2, zeros(6, 2, 0))
  'ploven:nonFinite', 'x must be finite (x(3) is NaN)', 1, with(1, x_nan)
  'ploven:nonFinite', 'Y must be finite (Y(2,2) is Inf)', 1, with(2, Y_inf)
  'ploven:nonFinite', 'weights must not be NaN (weights(5) is NaN)', ...
    1, with(4, w_nan)
  'ploven:nonFinite', 'lambda must not be NaN (lambda(1) is NaN)', ...
    1, with(3, NaN)
  % Empty arrays with a dimension beyond 32 bits cost no memory.
  'ploven:tooLarge', ...
    'Y must have at most 2147483647 rows and 2147483647 columns (got 2147483648 x 0)', ...
    1, with(2, zeros(2^31, 0))
  'ploven:tooLarge', ...
    'Y must have at most 2147483647 rows and 2147483647 columns (got 0 x 2147483648)', ...
    1, {[], zeros(0, 2^31), 1, [], 1e-8, 10}
  'ploven:singularMatrix', 'gaussj: Singular Matrix', 1, with(2, Y_zero)
  % tol < 0 can never be met by the line search of the one penalised row.
  'ploven:lineSearch', 'Too many iterations in brent', ...
    1, {[0; 2], [1; 1], 0.5, 1, -1, 10}
  % Finite inputs whose products overflow (1e160^2), or underflow to
  % subnormals whose inverse overflows (1e-155^2), inside the fit.
  'ploven:nonFiniteResult', ['the fit overflowed or underflowed: B(1,1) ' ...
                             'is NaN; rescale x and Y (for example to ' ...
                             'values near 1)'], ...
    1, {(1:4)', 1e160 * ones(4, 1), 1, ones(3, 1), 1e-8, 10}
  'ploven:nonFiniteResult', ['the fit overflowed or underflowed: B(1,1) ' ...
                             'is NaN; rescale x and Y (for example to ' ...
                             'values near 1)'], ...
    2, {(1:4)', 1e-155 * [1 1; 1 2; 1 3; 1 5], 1, ones(3, 1), 1e-8, 10}
};

golden = golden_fixtures();
for k = 1:rows(cases)
  [want_id, want_text, nout, args] = cases{k, :};
  [id, message] = failure(nout, args);
  if ~strcmp(id, want_id) || ~strcmp(message, ['ploven: ' want_text])
    error('test:errors', 'case %d: want [%s] "%s", got [%s] "%s"', k, ...
          want_id, want_text, id, message);
  end
  % Whatever failed before, the next valid call gives the right answer.
  expect_golden(golden(1 + mod(k, numel(golden))));
end
printf('%d bad calls raised the expected errors\n', rows(cases));

% A failed call keeps nothing: repeated fatal conditions on a problem whose
% workspace is a few hundred KiB would leak tens of MiB.
M = 2000;
t = (1:M)';
Y_big = [ones(M, 1), sin(t), cos(t / 7)];
x_big = Y_big * [1; 2; -1] + (t > M / 2);
Y_big_zero = Y_big;
Y_big_zero(:, 3) = 0;
w_big = ones(M - 1, 1);
fatal_calls = {{x_big, Y_big_zero, 1, w_big, 1e-8, 10}, ...
               {x_big, Y_big, 1e-3, w_big, -1, 10}};
for warm = 1:5
  for f = fatal_calls
    failure(1, f{1});
  end
end
before = resident_kib();
for repeat = 1:100
  for f = fatal_calls
    [id] = failure(1, f{1});
    if isempty(id)
      error('test:errors', 'a fatal call succeeded');
    end
  end
end
grown = resident_kib() - before;
printf('resident memory after 200 fatal calls: %+d KiB\n', grown);
if grown > 16 * 1024
  error('test:errors', '200 fatal calls grew the process by %d KiB', grown);
end
for c = golden
  expect_golden(c);
end

% The report reaches stderr as three lines, once per fatal call, and nothing
% else does: the error itself is the caller's to print or catch.
err_file = [tempname() '.txt'];
child = sprintf(['addpath(''%s''); ' ...
                 'try, ploven([0; 2], [1; 1], 0.5, 1, -1, 10); ' ...
                 'catch e, disp(e.identifier); end; ' ...
                 'disp(ploven([0; 2], [1; 1], 0.5, 1, 1e-8, 10)'');'], ...
                getenv('PLOVEN_MODULE_DIR'));
octave = fullfile(OCTAVE_HOME, 'bin', 'octave-cli');
[status, out] = system(sprintf('"%s" --norc --no-history --quiet --eval "%s" 2>"%s"', ...
                               octave, child, err_file));
err_text = fileread(err_file);
delete(err_file);
want_err = sprintf(['Quandrel run-time error...\nToo many iterations in brent\n' ...
                    '...now exiting to system...\n']);
if status ~= 0 || ~strcmp(err_text, want_err) ...
   || isempty(strfind(out, 'ploven:lineSearch'))
  error('test:errors', 'child: status %d, stdout "%s", stderr "%s"', ...
        status, out, err_text);
end
printf('fatal report on stderr:\n%s', err_text);
