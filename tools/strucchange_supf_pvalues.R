# SPDX-License-Identifier: BSD-3-Clause
# Writes tests/fixtures/strucchange_supf_pvalues.txt: p-values of the
# single-change sup-F test from R's strucchange (Debian r-cran-strucchange),
# the ones sctest(Fstats(...), type = "supF") reports (Hansen's
# approximation, through strucchange:::pvalue.Fstats), which our own table
# must match within 0.01. Run once by hand from the source tree; the tests
# read the committed file and need no R.
#   Rscript tools/strucchange_supf_pvalues.R
# For q = 1 .. 10 regressors and trimmings 0.05 .. 0.25, at the statistics
# where strucchange's p-value is 0.5, 0.2, 0.1, 0.05, 0.025, 0.01, 0.005 and
# 0.001. Its supF statistic is the pooled-variance F not divided by the
# number of regressors: the form of our sup-F(1).
suppressMessages(library(strucchange))

# Fstats' lambda for a trimming eps of n rows: ((n - from) to) / (from (n - to)).
lambda_of <- function(eps) ((1 - eps) / eps)^2
p_of <- function(x, q, eps)
  strucchange:::pvalue.Fstats(x, type = "supF", k = q, lambda = lambda_of(eps))

rows <- c("# q trimming statistic p: strucchange:::pvalue.Fstats(statistic, \"supF\", q, ((1 - trimming) / trimming)^2)",
          "# written by tools/strucchange_supf_pvalues.R")
for (q in 1:10) for (eps in c(0.05, 0.10, 0.15, 0.20, 0.25)) {
  for (target in c(0.5, 0.2, 0.1, 0.05, 0.025, 0.01, 0.005, 0.001)) {
    x <- uniroot(function(v) p_of(v, q, eps) - target, c(0.01, 200), tol = 1e-10)$root
    x <- signif(x, 6)
    rows <- c(rows, sprintf("%d %.2f %.6g %.10g", q, eps, x, p_of(x, q, eps)))
  }
}
writeLines(rows, "tests/fixtures/strucchange_supf_pvalues.txt")
