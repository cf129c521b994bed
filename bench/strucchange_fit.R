# SPDX-License-Identifier: BSD-3-Clause
# The established dynamic-programming method on one data set, for the
# plovenfit benchmark only (Debian package r-cran-strucchange; never needed by
# the tests). Reads a CSV of y, x1 .. xN (the regressors, intercept
# included), fits breakpoints(y ~ X - 1, h = h) with its BIC choice, and
# prints one line: seconds, then the break dates (last observation of each
# old segment).
#   Rscript strucchange_fit.R DATA.csv H
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(strucchange))
d <- as.matrix(read.csv(args[1], header = FALSE))
y <- d[, 1]
X <- d[, -1, drop = FALSE]
h <- as.integer(args[2])
t <- system.time({
  full <- breakpoints(y ~ X - 1, h = h)
  chosen <- breakpoints(full)$breakpoints
})
if (all(is.na(chosen))) chosen <- integer(0)
cat(t[["elapsed"]], chosen, "\n")
