# Seeded fuzz run: random inputs of every R type and shape against the
# plain-R reference in tests/testthat/helper-reference.R. Each input must give
# the identical result, or the identical error message and classes.
#   Rscript .ci/fuzz.R [count] [seed]
suppressPackageStartupMessages(library(bremolt))
source("tests/testthat/helper-reference.R")
args <- commandArgs(trailingOnly = TRUE)
count <- if (length(args) >= 1) as.integer(args[1]) else 10000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 20261220L
set.seed(seed)
cat(sprintf("fuzz: %d inputs, seed %d\n", count, seed))

setClass("IndexMatrix", contains = "matrix")

odd_values <- c(NA, NaN, Inf, -Inf, -0, 0, 1e-300, 1e-15, 2^31, 2^31 + 1,
                -2^31, -2^31 - 1, 2^53, -1, 0.5)

random_cells <- function(n, k) {
  size <- n * k
  if (size == 0) return(numeric(0))
  kind <- sample(c("valid", "fractional", "repeats", "odd", "few_odd"), 1)
  switch(kind,
    valid = as.numeric(sample.int(n, size, replace = TRUE)),
    fractional = sample.int(n, size, replace = TRUE) -
      sample(c(0, 0.5, 0.25, 0.999), size, replace = TRUE),
    repeats = as.numeric(rep_len(sample.int(n, min(n, sample.int(3, 1))), size)),
    odd = sample(c(odd_values, seq_len(n)), size, replace = TRUE),
    few_odd = {
      cells <- as.numeric(sample.int(n, size, replace = TRUE))
      cells[sample.int(size, 1)] <- sample(odd_values, 1)
      cells
    }
  )
}

random_shape <- function() {
  switch(sample(c("small", "empty", "single", "tall", "wide"), 1,
                prob = c(0.6, 0.1, 0.1, 0.1, 0.1)),
    small = c(sample(1:8, 1), sample(1:6, 1)),
    empty = sample(list(c(0L, sample(0:5, 1)), c(sample(0:5, 1), 0L)), 1)[[1]],
    single = c(1L, 1L),
    tall = c(sample(20:60, 1), sample(1:3, 1)),
    wide = c(sample(1:4, 1), sample(c(16L, 32L, 64L), 1))
  )
}

random_input <- function() {
  shape <- random_shape()
  n <- shape[1]
  k <- shape[2]
  cells <- random_cells(n, k)
  as_matrix <- function(values) {
    dim(values) <- c(n, k)
    values
  }
  switch(sample(c("double", "integer", "logical", "complex", "raw",
                  "altrep", "s4_matrix", "vector", "other"), 1,
                prob = c(0.35, 0.15, 0.05, 0.05, 0.05, 0.1, 0.05, 0.05, 0.15)),
    double = as_matrix(cells),
    integer = as_matrix(suppressWarnings(as.integer(cells))),
    logical = as_matrix(sample(c(TRUE, FALSE, NA), n * k, replace = TRUE)),
    complex = as_matrix(as.complex(cells)),
    raw = as_matrix(as.raw(sample(0:3, n * k, replace = TRUE))),
    # Compact sequences keep their ALTREP form with a dim attribute.
    altrep = structure(seq_len(n * k), dim = c(n, k)) %% max(n, 1L) +
      sample(0:1, 1),
    s4_matrix = new("IndexMatrix", as_matrix(cells)),
    vector = sample(list(cells, suppressWarnings(as.integer(cells)),
                         array(cells, c(n, k, 1))), 1)[[1]],
    other = sample(list(
      as_matrix(as.character(cells)), as.character(seq_len(3)), NULL,
      list(1, 2), data.frame(a = seq_len(2)), identity, sum, globalenv(),
      quote(x), quote(f(x)), expression(1), Matrix::Matrix(0, 2, 2, sparse = TRUE),
      structure(list(), dim = c(0L, 0L)), as.character(seq_len(4))
    ), 1)[[1]]
  )
}

show_case <- function(x) paste(deparse(x, control = "all"), collapse = "\n")

failures <- 0L
kinds <- character(count)
for (trial in seq_len(count)) {
  x <- random_input()
  got <- outcome(jaccard_coeff, x)
  expected <- outcome(reference_jaccard, x)
  kinds[trial] <- if (is.matrix(expected)) "result" else expected$class[1]
  if (!identical(got, expected)) {
    failures <- failures + 1L
    if (failures <= 5) {
      cat(sprintf("MISMATCH at input %d:\nidx <- %s\n", trial, show_case(x)))
      cat("got:\n")
      str(got)
      cat("expected:\n")
      str(expected)
    }
  }
}
print(table(outcome = kinds))
cat(sprintf("fuzz: %d inputs, seed %d, %d mismatches\n", count, seed,
            failures))
quit(status = if (failures > 0) 1 else 0)
