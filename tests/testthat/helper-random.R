# Random inputs for comparisons against reference_jaccard(): the random
# tests draw a few hundred, the fuzz run (.ci/fuzz.R) thousands. The caller
# sets the seed.

# Values at the edges of the designation rule: missing and infinite values,
# both zeros, values so small that v - 1 rounds to -1, the ends of the 32-bit
# range and a double past integer precision.
odd_values <- c(NA, NaN, Inf, -Inf, -0, 0, 1e-300, 1e-15, 2^31, 2^31 + 1,
                -2^31, -2^31 - 1, 2^53, -1, 0.5)

# n * k cells of one randomly chosen kind: all valid rows; few distinct
# values, so that rows repeat values; fractional values from 0.001 to
# n + 0.5, which designate rows but differ from the whole numbers; mostly
# valid with some invalid values; a single invalid value somewhere.
random_cells <- function(n, k) {
  size <- n * k
  if (size == 0) return(numeric(0))
  rows <- function() as.numeric(sample.int(n, size, replace = TRUE))
  kind <- sample(c("valid", "repeats", "fractional", "some_odd", "one_odd"), 1,
                 prob = c(0.3, 0.2, 0.2, 0.15, 0.15))
  switch(kind,
    valid = rows(),
    repeats = as.numeric(sample(sample.int(n, min(n, sample.int(3, 1))),
                                size, replace = TRUE)),
    fractional = rows() + sample(c(0, 0.5, -0.5, -0.75, -0.999), size,
                                 replace = TRUE),
    some_odd = ifelse(runif(size) < 0.1,
                      sample(c(odd_values, n + 1), size, replace = TRUE),
                      rows()),
    one_odd = replace(rows(), sample.int(size, 1), sample(odd_values, 1))
  )
}

# A double n x k matrix of random cells.
random_index <- function(n, k) {
  matrix(random_cells(n, k), n, k)
}

# Mostly small shapes, where the cases are dense; some empty ones, 1 x 1,
# tall and narrow, and short and wide.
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

# S4 objects: one whose data part is a matrix, which R code treats as the
# matrix, and one with no data part at all (type "S4").
random_classes <- new.env()
index_matrix <- methods::setClass("IndexMatrix", contains = "matrix",
                                  where = random_classes)
opaque_object <- methods::setClass("OpaqueObject",
                                   representation(x = "numeric"),
                                   where = random_classes)

# An R object of any type and shape, most often a numeric matrix of random
# cells, sometimes of a type that cannot be coerced or without two
# dimensions.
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
                  "sequence", "s4_matrix", "vector", "other"), 1,
                prob = c(0.35, 0.15, 0.05, 0.05, 0.05, 0.1, 0.05, 0.05, 0.15)),
    double = as_matrix(cells),
    integer = as_matrix(suppressWarnings(as.integer(cells))),
    logical = as_matrix(sample(c(TRUE, FALSE, NA), n * k, replace = TRUE)),
    complex = as_matrix(as.complex(cells)),
    raw = as_matrix(as.raw(sample(0:3, n * k, replace = TRUE))),
    # Integer arithmetic on a sequence: rows 1 ... n, or 0 ... n - 1.
    sequence = structure(seq_len(n * k), dim = c(n, k)) %% max(n, 1L) +
      sample(0:1, 1),
    s4_matrix = index_matrix(as_matrix(cells)),
    vector = sample(list(cells, suppressWarnings(as.integer(cells)),
                         array(cells, c(n, k, 1))), 1)[[1]],
    other = sample(list(
      as_matrix(as.character(cells)), as.character(seq_len(3)), NULL,
      list(1, 2), data.frame(a = seq_len(2)), identity, sum, globalenv(),
      quote(x), quote(f(x)), expression(1), opaque_object(x = 1),
      structure(list(), dim = c(0L, 0L)), as.character(seq_len(4))
    ), 1)[[1]]
  )
}
