function [fit, varargout] = plovenfit(y, X, varargin)
%PLOVENFIT  Structural breaks of a linear regression, found, chosen and refitted.
%   FIT = PLOVENFIT(y, X) finds the changes in the coefficients of the
%   regression y(m) ~ X(m,:) * beta_m over the order of the M observations,
%   chooses their number by BIC, refits each segment by least squares and
%   gives confidence intervals for the change dates.
%   FIT = PLOVENFIT(y) uses X = ones(M, 1): changes in the mean of y.
%   FIT = PLOVENFIT(y, X, Name, Value, ...) sets the options below.
%   FIT = PLOVENFIT(y, X, 'Fixed', Z) is the partial structural change
%   y(m) ~ X(m,:) * beta_m + Z(m,:) * delta: only X's coefficients change,
%   Z's stay fixed over the whole sample (see 'Fixed').
%
%   Many series at once (a panel):
%   FITS = PLOVENFIT(Y, X, ...) with Y an M x K matrix (M, K > 1) fits each
%   column of Y with the same X (an M x N matrix, or [] for the
%   intercept) and options; FITS = PLOVENFIT({y1, .., yK}, {X1, .., XK},
%   ...) fits series of their own lengths and regressors (X may also be
%   one matrix or [] for all). 'Fixed' is one matrix for all or a cell of
%   one per series; every other option, 'Time' included, applies to each
%   series as given. FITS is a K x 1 struct array: FITS(k) is what
%   PLOVENFIT on series k with the same options returns, to the last bit,
%   with one field more, error: [] for a series that was fitted, so that
%   rmfield(FITS(k), 'error') is that single call's fit (its seconds
%   aside), and struct('identifier', .., 'message', ..) for one that
%   failed, that single call's error, its other fields then []. A failed
%   series never stops the others; the call then warns once,
%   ploven:seriesFailed, with the number failed and the first failure.
%   Where every series fails, the call raises the first one's error. The
%   series are fitted in parallel, 'Threads' of them at a time (default
%   the hardware threads), with the same bits for every thread count;
%   Ctrl-C stops them all (ploven:interrupted). 'Display', 'iter' prints a
%   progress line at most once a second (series done and failed, elapsed
%   time, estimated time left) instead of each fit's lines; 'final' and
%   'iter' end with one line for the panel. Each warning of the single
%   calls (ploven:maxBreaksReduced, ...) is raised once for the panel,
%   naming the first series that has it and how many do.
%   A one-column Y is one series: its fit has no error field; a cell
%   {y} is a panel of one. To spread a panel over workers or machines,
%   PLOVENFIT_CHUNKS splits its columns and the parts join with vertcat.
%
%   The method:
%   1. The columns of X are scaled to unit root mean square inside the fit
%      (a constant column to +-1), so the breaks found do not depend on the
%      units of a regressor, and columns of any magnitude from 1e-300 to
%      1e300 neither overflow nor underflow; results are in the units of X.
%   2. For each number of breaks m = 0 .. MaxBreaks, the partition of least
%      residual sum of squares whose segments all hold at least MinSegment
%      used observations and whose changes are where Weights allow one, by
%      one of two searches (FIT.search says which ran):
%      - 'all', the full search: exact over every position, by dynamic
%        programming over segment fits updated one row at a time. No path
%        is run. Its time grows with (n - MinSegment)^2 (n the used rows).
%      - 'screened': a penalty path of exact group-lasso fits (as
%        PLOVENPATH) from lambda_max, the smallest penalty with no change,
%        down a log-spaced grid, each warm-started from the one before. The
%        change positions active along the path, taken in order and with
%        clusters of adjacent positions kept whole, are the candidates (at
%        most MaxCandidates; the path stops once they are found). The exact
%        partitions over the candidates and a grid of about 1,000 positions
%        are then refined over every position: the changes move jointly
%        within windows around them, then each to its best position between
%        its neighbours, until no move lowers the RSS. Every m that has an
%        admissible partition gets one. The result is a local optimum: it
%        is the full search's in most cases (1192 of 1200 in a seeded test
%        of 500 to 5,000 rows), but not proven to be.
%      The default, 'Candidates' 'auto', runs the full search wherever its
%      predicted time on one core is at most about one second (a rule in
%      n, N, MinSegment and MaxBreaks: at the default trimming, up to about
%      29,000 used rows for N = 1, 27,000 for N = 3, 23,000 for N = 5 and
%      18,000 for N = 8), and the screened search beyond.
%      Wherever the full search ran, the criterion table and the chosen
%      partition are the exact optimum.
%   3. m by the criterion, or the m given as 'Breaks'; each segment
%      refitted by ordinary least squares.
%   4. Change-date intervals from the asymptotic law of the change-date
%      estimator (Bai 1997), with the regressor moments and the error
%      variance (or long-run covariance) allowed to differ between the
%      segments on either side of each change. With delta the shift of the
%      coefficients, Q1, Q2 the regressor moments X'X/n_i and Omega1,
%      Omega2 the covariances of x_t*u_t on the two sides,
%        L = (delta'*Q1*delta)^2 / (delta'*Omega1*delta),
%        xi = delta'*Q2*delta / delta'*Q1*delta,
%        phi = delta'*Omega2*delta / delta'*Omega1*delta,
%      and L*(k - k0) tends to the argmax of W1(-v) - |v|/2 (v <= 0),
%      sqrt(phi)*W2(v) - xi*v/2 (v > 0). With 'Covariance', 'ols',
%      Omega_i = s_i*Q_i (s_i the segment's sigma2), so that L =
%      delta'*Q1*delta / s1 and phi = xi*s2/s1. The interval is
%      [k - q(1-a/2)/L, k - q(a/2)/L], widened outward to whole
%      observations and, where both quantiles have one sign, to reach k.
%   5. Tests for structural change (Bai and Perron 1998, 2003), in the form
%      their critical values are tabulated for. With q = N regressors whose
%      coefficients all change, n used rows, L = MaxBreaks and trimming
%      eps = MinSegmentRows / n (FIT.trimming):
%      - supF(l), l = 1 .. L: at the l-break partition of the criterion
%        table (the least-RSS one; the screened search's best),
%          F(l) = (n - (l+1)*q) / (n*l) * d'*R'*inv(R*V*R')*R*d,
%        d the l + 1 segments' coefficients stacked, R the differences of
%        neighbouring segments' coefficients, V = blkdiag(V_1 .. V_l+1)
%        their covariance by 'Covariance' (V_j = inv(Q_j)*Omega_j*inv(Q_j)/n_j;
%        'ols': s_j*inv(X_j'*X_j)). The factor (n - (l+1)*q)/(n*l) makes it
%        q times the textbook F of the l*q restrictions; with 'ols' and one
%        pooled variance RSS_l/n it is (n - (l+1)*q)/l * (RSS_0 - RSS_l)/RSS_l.
%        'HetVariance', false pools the variance (or Omega) over the
%        segments, 'HetRegressors', false takes Q = X'*X/n of all rows, as
%        for the intervals. The statistic is taken at the least-RSS
%        partition, as the field computes it, also for the robust forms
%        ('hc', 'hc1', 'hac'), where that is not the supremum of F(l) over
%        the partitions.
%      - UDmax = max over l = 1 .. K of supF(l) (argmax: the l attaining
%        it; its l is K), K = L or, where the table does not hold the law
%        of the maximum over L (a default MaxBreaks just past what the
%        neighbouring trimming of the table allows, such as 6 at n = 50),
%        the largest number it holds.
%      - WDmax at 10, 5, 2.5 and 1 %: max over l = 1 .. K of
%        c(1)/c(l)*supF(l), c the critical values of supF at that level
%        (one test per level).
%      - supF(l+1|l), l = 0 .. L-1: in each segment of the l-break partition
%        that holds at least 2*MinSegmentRows used rows, F(1) on that
%        segment's rows alone at its least-RSS admissible break (both new
%        segments at least MinSegmentRows long); the largest over the
%        segments, with that segment and the first observation of the new
%        segment its break opens. Its law is taken as that of the largest
%        of l + 1 independent supF(1) at trimming eps; a segment longer
%        than its minimum allows its break over a smaller share of its
%        rows, so the test is conservative (about 2.5 % rejections at 5 %
%        on series with one break, bench/change_test_size.cpp).
%      Critical values and p-values come from the toolbox's own simulated
%      table of the null distributions (functionals of a q-dimensional
%      Brownian motion, their limits): q = 1 .. 10, eps = 0.05, 0.10,
%      0.15, 0.20, 0.25, quantiles from 0.01 to 0.999 (0.001 apart at the
%      top), linear interpolation in eps between them, an exponential tail
%      beyond 0.999. 100,000 replications (seed 20260417) on a grid of 1000
%      steps and its even points, each quantile extrapolated in
%      1/sqrt(steps) to the continuous limit; remade by the generator
%      tools/critical_values (the README says how). The limit's critical
%      values lie 2 to 3 % above those tabulated on a grid of 1000 steps,
%      such as Bai and Perron's (8.83 against 8.58 for supF(1), q = 1,
%      eps = 0.15), and its p-values above those of R's strucchange
%      (Hansen's approximation), by at most 0.011 at p = 0.05.
%      Where eps lies between two trimmings of the table and the larger
%      cannot hold l breaks, supF(l) runs toward eps = 1/(l+1), where the
%      partition is forced and its law is chi-square(l*q)/l, and
%      supF(l+1|l) takes the law of its l + 1 independent copies from
%      supF(1). Outside the table (q > 10, eps outside [0.05, 0.25]) the
%      critical values and p are NaN, with the warning
%      ploven:noCriticalValues; an undefined statistic needs none.
%      eps a whole row below 0.05 (floor(0.05*n)/n) is read as 0.05.
%      FIT.fstats is F(1) of the whole sample at every admissible break, in
%      the 'ols' form (with HetVariance and HetRegressors): the curve
%      PLOVENPLOT draws against the 5 % critical value of supF(1).
%
%   Inputs:
%     y   response, a real double vector of M elements.
%     X   M x N real double regressors, N >= 1 and N < M (default, also
%         for X = [], ones(M, 1)); include a column of ones for an
%         intercept. A row with NaN in y or X takes no part in the fit: it
%         keeps its index and gets NaN fitted values. Inf is refused.
%
%   Options (name-value pairs; names are case-insensitive):
%     'MinSegment'     shortest segment, in either of two forms:
%                      - a whole number from N + 1 to n: used observations;
%                      - a trimming fraction in (0, 0.5), as the literature
%                        gives it: floor(MinSegment * n) observations (it
%                        must give at least N + 1), e.g. 0.15.
%                      Default max(floor(0.15 * n), N + 1), n the used rows.
%                      FIT.options.MinSegment keeps the value given;
%                      FIT.options.MinSegmentRows is the length used.
%     'MaxBreaks'      largest number of breaks tried, a whole number from 0
%                      to 2147483647; default (and upper limit) the most
%                      breaks of any admissible partition: floor(n /
%                      MinSegmentRows) - 1, fewer where infinite Weights
%                      forbid changes. A larger value is reduced to it with
%                      the warning ploven:maxBreaksReduced.
%     'Breaks'         the fit for exactly this many breaks, a whole number
%                      >= 0: partition, refit and intervals as if the
%                      criterion had chosen it. The criterion table then
%                      covers m = 0 .. max(Breaks, MaxBreaks) when MaxBreaks
%                      is given, 0 .. Breaks otherwise, with RSS, BIC and LWZ
%                      filled in; 'Criterion' only names the table (Breaks
%                      decides). A Breaks that no admissible partition holds
%                      raises ploven:badValue naming the largest possible.
%     'Criterion'      'bic' (default), 'lwz', 'none' or 'sequential'. BIC is
%                      n*(log(2*pi) + log(RSS/n) + 1) + p*log(n) with
%                      p = (m+1)*N + m + 1 parameters (the variance
%                      included); LWZ is log(RSS/(n-q)) + q/n*0.299*log(n)^2.1,
%                      q = (m+1)*N + m. With 'Fixed', both counts add its
%                      columns (so does AIC's). 'none' keeps every m in the
%                      table and refits the largest m that has a partition.
%                      'sequential': from l = 0, one break more while
%                      supF(l+1|l) rejects at 'Alpha' (p < Alpha), up to
%                      MaxBreaks; the partition is then the least-RSS one
%                      for the m so chosen (not the one the tests built up).
%                      It needs the table: outside it (see the method)
%                      ploven:noCriticalValues is an error.
%     'Alpha'          the sequential criterion's level, a number in (0, 1);
%                      default 0.05. Given with another Criterion it is
%                      refused (ploven:badValue): it would change nothing.
%     'Tests'          the tests for structural change (true, default);
%                      false skips them, for speed: FIT.tests is then empty
%                      (with 'sequential' it holds the supF(l+1|l) tests the
%                      criterion ran) and FIT.fstats may be too.
%     'Level'          confidence level of the intervals, default 0.95.
%     'Covariance'     of the segment standard errors and the intervals:
%                      'ols' (default): s_i*inv(X_i'*X_i), s_i the
%                      segment's sigma2; 'hc' (White's HC0, Omega =
%                      sum(u_t^2 x_t x_t')/n_i), 'hc1' (HC0 times
%                      n_i/(n_i - k_i)) or 'hac' (a kernel estimate of the
%                      long-run covariance of x_t*u_t, with the factor
%                      n_i/(n_i - k_i)). With hc, hc1 and hac the standard
%                      errors are sqrt(diag(inv(Q_i)*Omega_i*inv(Q_i)/n_i)).
%     'Kernel'         hac's kernel: 'qs' (quadratic spectral, default),
%                      'bartlett' or 'parzen'.
%     'Bandwidth'      hac's bandwidth: 'andrews' (default: Andrews' 1991
%                      plug-in from AR(1) fits to the columns of x_t*u_t)
%                      or a positive number; FIT.segments.bandwidth holds
%                      the one used in each segment (on the pooled
%                      residuals with HetVariance false, as R's kernHAC
%                      finds it, the intervals use the whole sample's).
%     'Prewhite'       hac only: prewhitening of x_t*u_t by a first-order
%                      vector autoregression, VAR(1), and recolouring
%                      (Andrews and Monahan 1992); default true.
%                      Kernel, Bandwidth and Prewhite given with another
%                      Covariance are refused (ploven:badValue): they would
%                      change nothing.
%     'HetVariance'    the intervals let the error variance (or Omega)
%                      differ between the segments (default true); false:
%                      one from the pooled residuals of the refitted
%                      model, on both sides (with 'ols' the total sigma2 for
%                      s_i; otherwise Omega of the whole sample, its factor
%                      n/(n - N)).
%     'HetRegressors'  the intervals let Q differ between the segments
%                      (default true); false: Q = X'X/n of the full sample
%                      on both sides (xi = 1). With 'Fixed', the same holds
%                      for the moments of all the regressors, X's and Z's:
%                      false takes them over the whole sample, shared by
%                      the segments; true, each segment's own (the
%                      intervals, tests and standard errors alike).
%                      The two switches enter the intervals only; the
%                      standard errors are always the segment's own
%                      (without 'Fixed': with it, see there).
%     'VarianceDivisor'  'unbiased' (default): sigma2 = RSS_i/(n_i - k_i)
%                      (k_i the segment's rank), the total sigma2 =
%                      RSS/(n - sum k_i); 'ml': RSS_i/n_i and RSS/n, the
%                      divisor of R's strucchange, whose intervals it then
%                      reproduces. It sets sigma2, the 'ols' standard
%                      errors and the 'ols' intervals; hc, hc1 and hac keep
%                      their own factors.
%     'Candidates'     which search runs (see the method): 'auto' (default:
%                      the full search where it takes about a second or
%                      less, the screened search beyond), 'all' (the full
%                      search, exact, at any size: its time grows with the
%                      square of n) or 'path' (the screened search at any
%                      size).
%     'Threads'        threads of the full search, a whole number from 1 to
%                      1024; default the machine's hardware threads. The
%                      results are the same to the last bit for every value.
%                      In a panel: the series fitted at a time.
%     'MaxCandidates'  cap on the candidates from the path, a whole number
%                      from 1 to 2147483647; default max(10, 5 * MaxBreaks).
%                      A cap above the M - 1 positions is not binding.
%     'Weights'        M-1 penalty weights of the path, >= 0; default
%                      sqrt(M ./ (j .* (M - j))), j = (1:M-1)'. Weight j
%                      belongs to a change at observation j+1. Inf forbids
%                      a change there; 0 leaves it free: the path fits its
%                      change at every penalty, so it is always a candidate
%                      (with every weight 0 or Inf, every free position is
%                      a candidate of the screened search).
%     'Lambda'         the path's penalties, a vector >= 0 (default 50
%                      values from lambda_max down to lambda_max/1000),
%                      fitted in the given order.
%     'Tol'            relative duality gap of each path fit, a positive
%                      finite number; default 1e-10.
%     'Time'           M labels of the observations: numbers, datetimes (in
%                      MATLAB) or text (a cell array of character vectors or
%                      a string array, such as dates); the result then has
%                      change_times, and plots use numbers and datetimes.
%     'Names'          the N regressors' names, a cellstr or string array
%                      of non-empty rows of text; default x1 .. xN. The
%                      tables and plots use them; FIT.names records them.
%     'ResponseName'   the response's name, a non-empty row of text;
%                      default 'y'.
%     'Fixed'          Z, regressors whose coefficients delta stay fixed over
%                      the sample (a partial structural change), such as
%                      seasonal dummies or controls: an M x p real double
%                      matrix; default [] (none: the fit without it, to the
%                      last bit). Its rows are y's: a NaN in Z leaves its
%                      row out, as in X; Inf is refused. A column of Z that
%                      is a combination of X's columns and of Z's before it,
%                      on the used rows, raises ploven:collinearFixed.
%                      The partition for each m is found by alternation:
%                      given delta, the search of the method on y - Z*delta
%                      with X; given the partition, beta and delta by one
%                      least-squares fit, until the partition repeats (at
%                      most 50 rounds). It starts twice, from the delta of
%                      the no-break fit of y on [X Z] and from the partition
%                      of the fit in which every coefficient of [X Z]
%                      changes, and keeps the end of lower RSS. No round
%                      raises the RSS, but the end is a local optimum of the
%                      joint problem, not a proven global one.
%                      The refit is the joint least-squares fit at the
%                      chosen partition, on W = [blkdiag(X_1 .. X_S) Z]
%                      (X_j, W_j: segment j's rows): FIT.segments holds X's
%                      coefficients, FIT.fixed Z's. Their standard errors
%                      are the joint fit's sandwich,
%                      inv(W'*W)*(sum_j n_j*Omega_j)*inv(W'*W), with
%                      n_j*Omega_j = s_j*W_j'*W_j for 'ols' (s_j segment j's
%                      sigma2) and each segment's long-run covariance of
%                      W_j'*u_j for 'hc', 'hc1' and 'hac'. So with 'Fixed'
%                      'HetVariance' and 'HetRegressors' set the standard
%                      errors too: 'HetVariance', false pools the variance
%                      (for 'ols', sigma2*inv(W'*W)); 'HetRegressors',
%                      false takes the moments of X and Z over the whole
%                      sample, shared by the segments in proportion to
%                      their rows. The intervals and tests read the joint
%                      residuals; the tests' q is N (the columns that
%                      change), their degrees of freedom count p.
%     'FixedNames'     the p names of Fixed's columns, as 'Names'; default
%                      z1 .. zp. FIT.fixed.names records them.
%     'Display'        'off' (default), 'final' (one line at the end) or
%                      'iter' (a line per path step and per stage, with
%                      elapsed time, printed as they come). In a panel,
%                      'iter' prints progress lines and 'final' one line
%                      for the panel.
%
%   Output: FIT, a struct with fields
%     changes      first observation of each new segment (m x 1), the
%                  convention of PLOVEN's B and of MATLAB's change-point
%                  functions; a break date in the "last observation of the
%                  old segment" convention is changes - 1.
%     change_ci    m x 2, the lower and upper observation of each change's
%                  interval at the chosen Level (in the same convention).
%                  Every interval holds its change; NaN where the law is
%                  undefined (no shift of the coefficients, a segment
%                  beside the change fitted exactly or with no residual
%                  degrees of freedom, a covariance that is undefined or a
%                  delta'*Omega*delta that is not positive), with the
%                  warning ploven:intervalUndefined naming the changes.
%                  An interval is clamped to the sample's ends
%                  (observations 2 and M): its level is then not the one
%                  asked for at that end.
%     change_ci_cut  m x 2 logical: true where that end of the interval was
%                  cut at the sample's end (it would reach beyond it).
%     change_ci_clamped  m x 1 logical: true where either end was cut.
%     change_ci_undefined  m x 1 cell: why an interval is undefined ('' for
%                  a defined one).
%     change_times, change_time_ci   Time(changes) and Time(change_ci),
%                  when 'Time' is given: of Time's kind (a cell array of
%                  character vectors for text); NaN, '' or NaT where the
%                  interval is undefined.
%     segments     struct of per-segment arrays (S = m + 1 segments): start,
%                  stop (observations), used (rows used), coefficients and
%                  standard_errors (S x N, by 'Covariance'), rss and
%                  sigma2 (S x 1, the segment's own error variance, by
%                  'VarianceDivisor'), and with 'Covariance', 'hac' only,
%                  bandwidth (S x 1, the bandwidth used). Coefficient
%                  intervals are coefficients +- z * standard_errors.
%     fixed        with 'Fixed' only: struct of Z's coefficients, names
%                  (p x 1 cellstr, 'FixedNames'), coefficients and
%                  standard_errors (p x 1, by 'Covariance', in Z's units).
%     fitted, residuals   M x 1 (NaN at rows not used; with 'Fixed', of the
%                  joint fit, Z*delta included).
%     rss, sigma2  total residual sum of squares, and rss / (n - ranks)
%                  (rss / n with 'VarianceDivisor', 'ml').
%     search       'all' (the full search ran: every row of the criterion
%                  table is the exact optimum) or 'screened' (the screened
%                  search ran: the best partitions it found, not proven
%                  optimal; 'Candidates', 'all' gives the exact optimum).
%     criterion    struct: name, m, rss, bic, lwz, aic (one row per m; NaN
%                  where no partition fits), breaks (cell: the changes for
%                  each m), chosen (the m of the result: Breaks when
%                  given). AIC is n*(log(2*pi) + log(RSS/n) + 1) + 2*p, p
%                  as BIC's; it is reported, never used to choose m. With
%                  'Fixed', rss is the joint fit's, and also iterations
%                  (the alternation's rounds for each m), converged
%                  (logical: the partition repeated before the 50th
%                  round) and start (the start kept: 0 from the no-break
%                  delta, 1 from the pure-change partition).
%     names        struct: regressors (1 x N cellstr, 'Names') and
%                  response (text, 'ResponseName').
%     tests        T x 1 struct array, one element per test (0 x 1 with
%                  'Tests', false), in the order supF(1) .. supF(L), UDmax,
%                  WDmax at 10, 5, 2.5 and 1 % weights, supF(1|0) ..
%                  supF(L|L-1), with fields
%                    name       'supF', 'UDmax', 'WDmax' or 'supF(l+1|l)'
%                    l          supF: the breaks l; UDmax, WDmax: L, the most
%                               breaks of the maximum; supF(l+1|l): l, the
%                               breaks under the null
%                    statistic  the statistic (NaN where it is undefined)
%                    critical   1 x 4, the critical values at 10, 5, 2.5 and
%                               1 % (NaN outside the table)
%                    p          its p-value (NaN outside the table)
%                    level      WDmax: the level of its weights; NaN else
%                    argmax     UDmax, WDmax: the l attaining the maximum
%                    segment, position   supF(l+1|l): the segment of the
%                               l-break partition and the first observation
%                               of the new segment of the extra break
%                  (argmax, segment and position NaN where they do not apply).
%     trimming     eps, the trimming the table was read at: MinSegmentRows/n.
%     fstats       struct: position (admissible breaks, first observation of
%                  the new segment), F (F(1) there), critical (the 5 %
%                  critical value of supF(1); NaN outside the table).
%     path         struct: lambdas, changes (cell per lambda), candidates
%                  (the screened search's; every admissible position for
%                  the full search, which runs no path), uncertified (path
%                  fits whose gap exceeded Tol).
%     options      every option value used, defaults filled in (Alpha
%                  too, whatever the criterion; Fixed and FixedNames only
%                  when Fixed has a column); also
%                  MinSegmentRows, the segment length used (MinSegment
%                  itself as given: a number of rows or a fraction).
%                  Breaks is [] when not given.
%     nobs, nused, nmissing   rows in all, used, and left out for NaN.
%     time         the 'Time' input ([] when not given).
%     seconds      struct: path, search, refit, total.
%   PLOVENSUMMARY(FIT) prints it as tables; PLOVENPLOT(FIT) plots it.
%
%   Errors (identifier: cause):
%     ploven:nargin        no input, or a name without a value
%     ploven:nargout       more than one output
%     ploven:notDouble     y, X or Fixed not a real double array
%     ploven:notVector     y not a vector (nor a matrix or cell of series)
%     ploven:sizeMismatch  y and X of different lengths, X not a matrix or
%                          with no column; Fixed not a matrix of M rows; in
%                          a panel, a cell X or Fixed without one element
%                          per series
%     ploven:tooFewRows    N >= M: no segment could be tested
%     ploven:nonFinite     Inf in y, X or Fixed
%     ploven:badWeights    Weights not M-1 values >= 0 (NaN refused)
%     ploven:badOption     an option name that does not exist
%     ploven:badValue      an option value out of its range (the message
%                          names the option and the range); Kernel,
%                          Bandwidth or Prewhite with a Covariance other
%                          than 'hac'; Alpha with a Criterion other than
%                          'sequential'; a Breaks that
%                          no admissible partition holds (the message names
%                          the largest possible); Names not N non-empty
%                          rows of text (FixedNames not p), a ResponseName
%                          that is not one
%     ploven:badTime       Time not of M elements, or not numbers,
%                          datetimes or text
%     ploven:minSegment    MinSegment below N + 1 or above the used rows, or
%                          a fraction that gives fewer than N + 1 rows (the
%                          message names the fraction and the rows)
%     ploven:noData        y empty, or no row without NaN; an empty cell of
%                          series
%     ploven:collinearFixed  a column of Fixed that is a combination of the
%                          columns of X and of Fixed before it on the used
%                          rows (the message names it): its coefficient is
%                          not identified
%     ploven:badScale      a coefficient beyond the range of double in the
%                          units of its column (the message names it)
%     ploven:nonFiniteResult  a response whose squares overflow (values near
%                          1e154 and beyond): rescale y
%     ploven:singularMatrix   a path fit that no ridge can factor (not
%                          expected after the column scaling)
%     ploven:noCriticalValues  'Criterion', 'sequential' where the table
%                          holds no critical values of supF(l+1|l) (q > 10
%                          or a trimming outside [0.05, 0.25])
%     ploven:interrupted   Ctrl-C; the session goes on
%     ploven:outOfMemory   a workspace that cannot be allocated; the message
%                          names the stage (the copies of the data, the path,
%                          the search, the refit). The search's tables,
%                          (MaxBreaks + 1) x (positions + 2) entries, are
%                          refused beyond 1 GiB
%   Warnings: ploven:maxBreaksReduced, a MaxBreaks above the most breaks of
%   any admissible partition (the message names the number used);
%   ploven:intervalUndefined, one warning naming every change whose
%   interval is undefined (NaN) and why; ploven:noCriticalValues, one
%   warning naming every test the table does not hold, with q, the
%   trimming and what the table covers (e.g. MaxBreaks <= 5 at a trimming
%   whose neighbour in the table holds no more breaks); in a panel,
%   ploven:seriesFailed, one warning when some of its series failed (the
%   number, and the first one's error).
%
%   Example:
%     M = 300;
%     y = [ones(100,1); 3*ones(100,1); ones(100,1)] + randn(M, 1);
%     fit = plovenfit(y);
%     fit.changes                      % close to [101; 201]
%     fit.search                       % 'all': the exact optimum
%     plovensummary(fit)
%     plovenplot(fit, 'breaks.png')
%     fit = plovenfit(y, [], 'MinSegment', 0.15);   % 15 % trimming: 45 rows
%     two = plovenfit(y, [], 'Breaks', 2);          % exactly two breaks
%     hac = plovenfit(y, [], 'Covariance', 'hac');  % serially correlated errors
%     seq = plovenfit(y, [], 'Criterion', 'sequential', 'Alpha', 0.01);
%     [fit.tests.p]                    % p-values of every test
%     plovenplot(fit, 'Panels', {'data', 'F'})      % the F statistics
%
%   Example with fixed coefficients: a quarterly series whose mean shifts
%   once, with seasonal effects that do not.
%     M = 200;
%     q = mod((0:M-1)', 4);
%     Z = double([q == 1, q == 2, q == 3]);      % three seasonal dummies
%     y = 1 + 2 * ((1:M)' > 120) + Z * [0.5; -1; 1.5] + randn(M, 1);
%     fit = plovenfit(y, [], 'Fixed', Z, 'FixedNames', {'Q2', 'Q3', 'Q4'});
%     fit.changes                      % close to 121
%     [fit.fixed.coefficients fit.fixed.standard_errors]
%     plovensummary(fit)               % the segments, then the fixed ones
%
%   Example of a panel: 500 series sharing X, one of them too short.
%     M = 200; t = (1:M)';
%     Y = 1 + 2 * (t > 120) + randn(M, 500);
%     fits = plovenfit(Y, [], 'Display', 'iter');
%     [fits.nused]                     % 200 each
%     c = {Y(:, 1), Y(1, 1)};          % a series of one observation
%     f = plovenfit(c);                % warns ploven:seriesFailed: 1 of 2
%     f(2).error.identifier            % its single call's error
%     same = rmfield(f(1), 'error');   % plovenfit(Y(:, 1)), seconds aside
%
%   See also PLOVENSUMMARY, PLOVENPLOT, PLOVENPATH, PLOVEN, PLOVENFIT_CHUNKS.

% SPDX-License-Identifier: BSD-3-Clause

if nargout > 1
  error('ploven:nargout', 'plovenfit returns one output, the fit (%d were requested)', nargout);
end
if nargin < 1
  error('ploven:nargin', 'plovenfit needs at least the response y');
end
if nargin < 2
  X = [];
  args = {};
elseif ischar(X) || (exist('isstring', 'builtin') && isstring(X))
  args = [{X}, varargin];
  X = [];
else
  args = varargin;
end

if iscell(y) || (ismatrix(y) && size(y, 1) > 1 && size(y, 2) > 1)
  fit = fit_panel(y, X, args);
  return;
end
[y, X, o, weights, settings] = fit_input(y, X, args);
try
  parts = cell(1, 15);
  [parts{:}, raised] = plovenfit_core(y, X, weights, o.Lambda(:), settings, o.Fixed);
catch err
  % The core's errors are plovenfit's own: the private module's name, which
  % the host puts before them, is nothing the user called.
  err = struct('message', regexprep(err.message, '^plovenfit_core: ', ''), ...
               'identifier', err.identifier, 'stack', err.stack);
  rethrow(err);
end
fit = fit_struct(o, parts, numel(y), size(X, 2), raised, false);
end
