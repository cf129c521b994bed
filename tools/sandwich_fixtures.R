# SPDX-License-Identifier: BSD-3-Clause
# Writes the reference covariances of tests/covariance_test.cpp: for each
# segment regression of three series, the coefficient covariance of R's
# sandwich package (HC0, HC1, Newey-West with a fixed lag, kernHAC with
# Andrews' bandwidth or a fixed one), at full precision. The tests read the
# committed files and need no R; this is run again only on purpose:
#   Rscript tools/sandwich_fixtures.R   (from the top of the checkout)
# Needs Debian's r-base-core and r-cran-sandwich; tools/deps.sh installs
# neither.
#
# File format, one per series (tests/fixtures/sandwich_NAME.txt):
#   '#' lines are comments;
#   segment NAME ROWS COLUMNS, then ROWS lines "y x_1 ... x_COLUMNS";
#   covariance KIND KERNEL BANDWIDTH PREWHITE ADJUST BANDWIDTH_USED, then
#   COLUMNS lines of COLUMNS values: that segment's coefficient covariance.
#   KIND is hc0, hc1 or hac; KERNEL qs, bartlett, parzen or - (not hac);
#   BANDWIDTH 0 asks for Andrews' plug-in; BANDWIDTH_USED is sandwich's.
# The segments of a file follow each other in the series, in order.

suppressPackageStartupMessages(library(sandwich))

out_dir <- file.path("tests", "fixtures")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

full <- function(v) sprintf("%.17g", v)

kernel_name <- c(qs = "Quadratic Spectral", bartlett = "Bartlett", parzen = "Parzen")

# One estimator: what the C++ side is asked for, and sandwich's answer.
estimators <- list(
  list(kind = "hc0", kernel = "-", bw = 0, pw = 0, adjust = 0,
       f = function(fit) vcovHC(fit, type = "HC0")),
  list(kind = "hc1", kernel = "-", bw = 0, pw = 0, adjust = 0,
       f = function(fit) vcovHC(fit, type = "HC1")),
  # NeweyWest's lag L is the Bartlett kernel with bandwidth L + 1; its
  # adjust defaults to FALSE.
  list(kind = "hac", kernel = "bartlett", bw = 5, pw = 0, adjust = 0,
       f = function(fit) NeweyWest(fit, lag = 4, prewhite = FALSE)),
  list(kind = "hac", kernel = "bartlett", bw = 5, pw = 1, adjust = 0,
       f = function(fit) NeweyWest(fit, lag = 4, prewhite = TRUE)),
  list(kind = "hac", kernel = "qs", bw = 0, pw = 1, adjust = 1,
       f = function(fit) kernHAC(fit)),
  list(kind = "hac", kernel = "qs", bw = 0, pw = 0, adjust = 1,
       f = function(fit) kernHAC(fit, prewhite = FALSE)),
  list(kind = "hac", kernel = "parzen", bw = 3.5, pw = 1, adjust = 1,
       f = function(fit) kernHAC(fit, kernel = "Parzen", bw = 3.5)),
  list(kind = "hac", kernel = "parzen", bw = 0, pw = 0, adjust = 1,
       f = function(fit) kernHAC(fit, kernel = "Parzen", prewhite = FALSE)),
  list(kind = "hac", kernel = "bartlett", bw = 0, pw = 1, adjust = 1,
       f = function(fit) kernHAC(fit, kernel = "Bartlett"))
)

bandwidth_used <- function(fit, e) {
  if (e$kind != "hac") return(0)
  if (e$bw > 0) return(e$bw)
  bwAndrews(fit, kernel = kernel_name[[e$kernel]], prewhite = e$pw)
}

# fit: an lm with its intercept named as lm names it, so that bwAndrews
# gives the intercept's column the weight 0.
write_segment <- function(con, name, fit) {
  X <- model.matrix(fit)
  y <- model.response(model.frame(fit))
  writeLines(sprintf("segment %s %d %d", name, nrow(X), ncol(X)), con)
  for (i in seq_len(nrow(X)))
    writeLines(paste(full(c(y[i], X[i, ])), collapse = " "), con)
  for (e in estimators) {
    V <- e$f(fit)
    writeLines(sprintf("covariance %s %s %s %d %d %s", e$kind, e$kernel, full(e$bw),
                       e$pw, e$adjust, full(bandwidth_used(fit, e))), con)
    for (i in seq_len(nrow(V)))
      writeLines(paste(full(V[i, ]), collapse = " "), con)
  }
}

write_series <- function(file, comment, segments) {
  con <- file(file.path(out_dir, file), "w")
  on.exit(close(con))
  writeLines(paste("#", comment), con)
  writeLines(sprintf("# written by tools/sandwich_fixtures.R with R %s and sandwich %s",
                     getRversion(), packageVersion("sandwich")), con)
  for (s in names(segments)) write_segment(con, s, segments[[s]])
}

# The bundled example: x ~ 1 + y1 + y2, coefficients changing at
# observations 76, 151 and 226.
demo <- read.csv(file.path("matlab", "examples", "ploven_demo_data.csv"))
demo_fits <- list()
for (s in 1:4)
  demo_fits[[sprintf("demo_%d", s)]] <- lm(x ~ y1 + y2, data = demo[demo$segment == s, ])
write_series("sandwich_demo.txt",
             "matlab/examples/ploven_demo_data.csv, its four true segments", demo_fits)

# The Nile's annual flow on an intercept, before and after observation 29.
nile <- read.csv(file.path("matlab", "examples", "nile_flow.csv"), comment.char = "#")
write_series("sandwich_nile.txt",
             "matlab/examples/nile_flow.csv on an intercept, split before observation 29",
             list(nile_1 = lm(flow ~ 1, data = nile[1:28, ]),
                  nile_2 = lm(flow ~ 1, data = nile[29:100, ])))

# AR(1) errors (rho = 0.5) and a break in both coefficients at observation
# 121 of 240.
set.seed(16)
n <- 240
z <- rnorm(n)
e <- as.numeric(stats::filter(rnorm(n), 0.5, method = "recursive"))
y <- ifelse(seq_len(n) <= 120, 1 + 0.5 * z, 2 - 0.5 * z) + e
sim <- data.frame(y = y, z = z)
write_series("sandwich_ar1.txt",
             "simulated (seed 16): y = 1 + 0.5 z, then 2 - 0.5 z from observation 121, AR(1) errors rho = 0.5",
             list(ar1_1 = lm(y ~ z, data = sim[1:120, ]),
                  ar1_2 = lm(y ~ z, data = sim[121:240, ])))
