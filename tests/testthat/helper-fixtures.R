# The package's fixtures, in one place: the tests, the gctorture run and the
# leak run all draw their inputs from here. Each one is small enough to check
# by hand unless its comment says why it is large.

# Exact messages of the two errors whose text carries values.
oob <- function(index, extent) {
  # %.0f, not %d: -2^31 is NA as an R integer.
  sprintf("Row index is out of bounds: [index=%.0f; row extent=%.0f].",
          index, extent)
}
incompatible <- function(type) {
  sprintf("Not compatible with requested type: [type=%s; target=double].",
          type)
}

# Inputs with the weight matrix they give. The expected matrices are written
# out in full because the zero tail is part of the result.
weight_cases <- list(
  "no points" = list(
    idx = matrix(numeric(0), 0, 4),
    expected = matrix(numeric(0), 0, 3)
  ),
  "no neighbours" = list(
    idx = matrix(numeric(0), 5, 0),
    expected = matrix(numeric(0), 0, 3)
  ),
  "a single self-neighbour gives the full half weight" = list(
    idx = matrix(1, 1, 1),
    expected = matrix(c(1, 1, 0.5), 1, 3)
  ),
  # Pairs 3 -> 4 and 4 -> 3 share nothing: no row, and the zero tail shows.
  "disjoint pairs write nothing" = list(
    idx = matrix(c(1, 1, 4, 3), 4, 1),
    expected = rbind(c(1, 1, 0.5), c(2, 1, 0.5), 0, 0)
  ),
  # Row (3, 3) has one distinct value; the divisor still uses k = 2.
  "a repeated value counts once" = list(
    idx = rbind(c(1, 2), c(2, 3), c(3, 3)),
    expected = rbind(
      c(1, 1, 0.5), c(1, 2, 1 / 6), c(2, 2, 0.5),
      c(2, 3, 1 / 6), c(3, 3, 1 / 6), c(3, 3, 1 / 6)
    )
  ),
  # Point row (2, 2, 3) against neighbour row (2, 3, 4): u = 2.
  "repeats in the point row" = list(
    idx = rbind(c(2, 2, 3), c(2, 3, 4), c(3, 3, 3), c(4, 4, 4)),
    expected = rbind(
      c(1, 2, 0.25), c(1, 2, 0.25), c(1, 3, 1 / 10),
      c(2, 2, 0.5), c(2, 3, 1 / 10), c(2, 4, 1 / 10),
      c(3, 3, 1 / 10), c(3, 3, 1 / 10), c(3, 3, 1 / 10),
      c(4, 4, 1 / 10), c(4, 4, 1 / 10), c(4, 4, 1 / 10)
    )
  ),
  # 2.5 designates row 2 but is not equal to 2.0: u = 0 for the first cell.
  "values are compared as doubles" = list(
    idx = matrix(c(2.5, 2.0), 2, 1),
    expected = rbind(c(2, 2, 0.5), 0)
  ),
  # The neighbour number is the truncated designation, never the raw value.
  "fractional cells name the truncated row" = list(
    idx = rbind(c(1.5, 0.5), c(2.9, 1)),
    expected = rbind(c(1, 1, 0.5), c(1, 1, 0.5), c(2, 2, 0.5), 0)
  ),
  "tiny positive values designate row 1" = list(
    idx = matrix(c(1e-15, 1e-15), 2, 1),
    expected = rbind(c(1, 1, 0.5), c(2, 1, 0.5))
  ),
  "n + 0.5 designates the last row" = list(
    idx = matrix(c(2.5, 2.5), 2, 1),
    expected = rbind(c(1, 2, 0.5), c(2, 2, 0.5))
  )
)

# Matrices of the other numeric types, each holding the values of the double
# matrix `same_as`: converted by R (integer: read in place), they must give
# the same weights.
coerced_cases <- list(
  "logical" = list(idx = matrix(TRUE, 2, 2), same_as = matrix(1, 2, 2)),
  "integer" = list(idx = rbind(c(1L, 2L), c(2L, 1L)),
                   same_as = rbind(c(1, 2), c(2, 1))),
  "complex" = list(idx = matrix(as.complex(c(1, 2, 2, 1)), 2),
                   same_as = matrix(c(1, 2, 2, 1), 2)),
  "raw" = list(idx = matrix(as.raw(c(1, 2, 2, 1)), 2),
               same_as = matrix(c(1, 2, 2, 1), 2))
)

# Inputs that fail, with the exact message.
error_cases <- list(
  "zero" = list(idx = matrix(c(1, 0, 1, 2, 3, 1, 2, 3, 1, 2), 5),
                message = oob(-1, 5)),
  "n + 1" = list(idx = matrix(c(1, 6, 1, 2, 3), 5), message = oob(5, 5)),
  "negative" = list(idx = matrix(c(-3, 1, 1, 1, 1), 5), message = oob(-4, 5)),
  "NA" = list(idx = matrix(c(1, NA), 2), message = oob(-2^31, 2)),
  "NaN" = list(idx = matrix(c(NaN, 1), 2), message = oob(-2^31, 2)),
  "Inf" = list(idx = matrix(c(1, Inf), 2), message = oob(-2^31, 2)),
  "-Inf" = list(idx = matrix(c(-Inf, 1), 2), message = oob(-2^31, 2)),
  "logical NA" = list(idx = matrix(c(TRUE, NA), 2), message = oob(-2^31, 2)),
  "past the 32-bit range" = list(idx = matrix(c(1, 2^31 + 1), 2),
                                 message = oob(-2^31, 2)),
  "at the 32-bit range" = list(idx = matrix(c(1, 2^31), 2),
                               message = oob(2^31 - 1, 2)),
  "negative values truncate toward zero" = list(
    idx = matrix(c(1, -2147483646.5), 2), message = oob(-2147483647, 2)
  ),
  "below the 32-bit range" = list(idx = matrix(c(1, -2^31 - 1), 2),
                                  message = oob(-2^31, 2)),
  "so tiny that v - 1 rounds to -1" = list(idx = matrix(c(1, 1e-300), 2),
                                           message = oob(-1, 2)),
  "minus zero" = list(idx = matrix(c(1, -0), 2), message = oob(-1, 2)),
  # (point 1, column 2) comes before (point 2, column 1) in the scan.
  "first invalid cell in scan order" = list(
    idx = rbind(c(1, 7), c(9, 1), c(1, 1)), message = oob(6, 3)
  ),
  "invalid cell first met inside a copied row" = list(
    idx = rbind(c(2, 1), c(1, 0)), message = oob(-1, 2)
  ),
  "character matrix" = list(idx = matrix("1"),
                            message = incompatible("character")),
  "character vector fails on its type" = list(
    idx = letters, message = incompatible("character")
  ),
  "NULL" = list(idx = NULL, message = incompatible("NULL")),
  "list" = list(idx = list(1, 2), message = incompatible("list")),
  "data frame" = list(idx = data.frame(a = 1:2), message = incompatible("list")),
  "function" = list(idx = identity, message = incompatible("closure")),
  "environment" = list(idx = globalenv(), message = incompatible("environment")),
  "double vector" = list(idx = c(1, 2), message = "Not a matrix."),
  "integer vector" = list(idx = 1:3, message = "Not a matrix."),
  "three-way array" = list(idx = array(1, c(1, 1, 1)), message = "Not a matrix.")
)

# Every valid cell but the last one in scan order (point n, column k), which
# is 0: the whole matrix must be checked before the error is known, and the
# result (3 * n * k doubles) would be the largest allocation of the call.
late_invalid_cell <- function(n, k) {
  idx <- matrix(1, n, k)
  idx[n, k] <- 0
  idx
}

# Uniformly random valid cells: rows share almost nothing, so every cell
# reads a neighbour row far away and the call costs about n * k^2 memory
# reads, long enough to be interrupted halfway at a size that is cheap to
# hold (6000 x 1000 takes about 5 s for 48 MB of input).
long_call_input <- function(n, k, seed = 1) {
  set.seed(seed)
  matrix(as.numeric(sample.int(n, n * k, replace = TRUE)), n, k)
}

# A long call sized on the machine that runs it: rows are added (k = 1000)
# until one call takes at least `min_seconds`, so that an interrupt sent a
# fraction of `seconds` into a call lands inside it on a fast machine as on
# a slow one. `seconds` is the fastest of `times` calls at the final size.
sized_long_call <- function(min_seconds, times = 1) {
  n <- 500
  repeat {
    idx <- long_call_input(n, 1000)
    seconds <- min(vapply(seq_len(times), function(i) {
      system.time(jaccard_coeff(idx))[["elapsed"]]
    }, 0))
    if (seconds >= min_seconds) return(list(idx = idx, seconds = seconds))
    # Cost grows faster than n: aim a quarter past the goal, at most 4x.
    n <- ceiling(n * min(4, 1.25 * min_seconds / max(seconds, 0.01)))
  }
}
