# SPDX-License-Identifier: BSD-3-Clause
# Writes tests/fixtures/strucchange_confint.csv: the change-date intervals of
# R's strucchange (Debian r-cran-strucchange, with r-cran-sandwich), which
# plovenfit with 'VarianceDivisor', 'ml' must reproduce. Run once by hand
# from the source tree; the tests read the committed file and need no R.
#   Rscript tools/strucchange_confint.R
# Rows: series, the strucchange call (het.reg, het.err, vcov.), the
# plovenfit options that ask for the same law, the change's number, and
# strucchange's lower, breakpoint, upper at the 95 % level. Its dates are
# the last observation of the old segment: plovenfit's change is
# breakpoint + 1, and so are its interval's ends.
suppressMessages(library(strucchange))
suppressMessages(library(sandwich))

demo <- read.csv("matlab/examples/ploven_demo_data.csv")
nile <- read.csv("matlab/examples/nile_flow.csv", comment.char = "#")
# A mean shift of one innovation sd at observation 61 of 120 in AR(1) errors
# (rho 0.5), drawn once here and kept as a fixture of its own.
set.seed(20261224)
ar1 <- 1 * (seq_len(120) > 60) + as.numeric(arima.sim(list(ar = 0.5), n = 120))
writeLines(c("# y: a mean shift of 1 at observation 61 of 120, AR(1) errors with rho 0.5 (R's",
             "# arima.sim, seed 20261224); written by tools/strucchange_confint.R.", "y",
             sprintf("%.17g", ar1)), "tests/fixtures/ar1_break.csv")
series <- list(
  ar1 = list(y = ar1, X = matrix(1, 120, 1), h = 18, m = 1),
  nile = list(y = nile$flow, X = matrix(1, nrow(nile), 1), h = 15, m = 1),
  demo = list(y = demo$x, X = cbind(1, demo$y1, demo$y2), h = 45, m = 3))

hc0 <- function(x) vcovHC(x, type = "HC0")
hc1 <- function(x) vcovHC(x, type = "HC1")
qs <- function(x) kernHAC(x)                       # QS, Andrews, prewhite 1
qs_plain <- function(x) kernHAC(x, prewhite = FALSE)
bartlett <- function(x) kernHAC(x, kernel = "Bartlett")
cases <- list(
  # name, vcov., het.reg, het.err, plovenfit's Covariance, Kernel, Prewhite
  list("ols",            NULL,      TRUE,  TRUE,  "ols", "", ""),
  list("ols het.err=F",  NULL,      TRUE,  FALSE, "ols", "", ""),
  list("ols het.reg=F",  NULL,      FALSE, TRUE,  "ols", "", ""),
  list("ols both F",     NULL,      FALSE, FALSE, "ols", "", ""),
  list("HC0",            hc0,       TRUE,  TRUE,  "hc",  "", ""),
  list("HC1",            hc1,       TRUE,  TRUE,  "hc1", "", ""),
  list("HC0 het.err=F",  hc0,       TRUE,  FALSE, "hc",  "", ""),
  list("kernHAC",        qs,        TRUE,  TRUE,  "hac", "qs", "true"),
  list("kernHAC het.err=F", qs,     TRUE,  FALSE, "hac", "qs", "true"),
  list("kernHAC prewhite=F", qs_plain, TRUE, TRUE, "hac", "qs", "false"),
  list("kernHAC Bartlett", bartlett, TRUE, TRUE,  "hac", "bartlett", "true"))

rows <- character(0)
for (s in names(series)) {
  d <- series[[s]]
  y <- d$y
  X <- d$X
  bp <- breakpoints(y ~ X - 1, h = d$h)
  for (k in cases) {
    ci <- suppressWarnings(confint(bp, breaks = d$m, het.reg = k[[3]], het.err = k[[4]],
                                   vcov. = k[[2]])$confint)
    for (j in seq_len(nrow(ci)))
      rows <- c(rows, sprintf("%s,%s,%s,%s,%s,%s,%d,%s,%d,%s", s, k[[5]], k[[6]], k[[7]],
                              tolower(k[[4]]), tolower(k[[3]]), j,
                              ifelse(is.na(ci[j, 1]), "NaN", sprintf("%d", ci[j, 1])),
                              ci[j, 2],
                              ifelse(is.na(ci[j, 3]), "NaN", sprintf("%d", ci[j, 3]))))
  }
}
out <- "tests/fixtures/strucchange_confint.csv"
writeLines(c(
  "# confint(breakpoints(y ~ X - 1, h), breaks = m, het.reg, het.err, vcov.) of R's",
  "# strucchange 1.5-3 with sandwich, at the 95 % level; written by",
  "# tools/strucchange_confint.R. Dates are strucchange's: the last observation of the",
  "# old segment (plovenfit's change is breakpoint + 1). nile: Nile flow, X = 1,",
  "# h = 15, m = 1; ar1: tests/fixtures/ar1_break.csv, X = 1, h = 18, m = 1; demo: matlab/examples/ploven_demo_data.csv, X = [1 y1 y2], h = 45,",
  "# m = 3. hc: vcovHC HC0; hc1: HC1; hac: kernHAC (QS or Bartlett, Andrews bandwidth,",
  "# prewhite 1 or FALSE).",
  "series,covariance,kernel,prewhite,het_variance,het_regressors,change,lower,breakpoint,upper",
  rows), out)
cat(readLines(out), sep = "\n")
