# A slow, plain-R recomputation of jaccard_coeff(), written to be obviously
# right rather than fast. The package's tests, its fuzz run and its vignette
# all use this one file as the oracle.

# The error condition jaccard_coeff() raises, with its class and message.
reference_condition <- function(class, message) {
  structure(
    class = c(class, "C++Error", "error", "condition"),
    list(message = message, call = NULL, cppstack = NULL)
  )
}

# 0-based row a cell designates: v - 1 truncated toward zero, or the
# smallest 32-bit integer when that is not a 32-bit integer.
reference_row <- function(v) {
  shifted <- trunc(v - 1)
  if (is.na(shifted) || shifted < -2^31 || shifted > 2^31 - 1) {
    return(-2^31)
  }
  shifted
}

reference_jaccard <- function(idx) {
  if (typeof(idx) %in% c("logical", "integer", "complex", "raw")) {
    storage.mode(idx) <- "double"
  } else if (typeof(idx) != "double") {
    stop(reference_condition(
      "Rcpp::not_compatible",
      sprintf(
        "Not compatible with requested type: [type=%s; target=double].",
        typeof(idx)
      )
    ))
  }
  if (length(dim(idx)) != 2) {
    stop(reference_condition("Rcpp::not_a_matrix", "Not a matrix."))
  }
  n <- nrow(idx)
  k <- ncol(idx)
  weights <- matrix(0, n * k, 3)
  filled <- 0
  for (i in seq_len(n)) {
    for (j in seq_len(k)) {
      m <- reference_row(idx[i, j])
      if (m < 0 || m >= n) {
        stop(reference_condition(
          "Rcpp::index_out_of_bounds",
          sprintf("Row index is out of bounds: [index=%.0f; row extent=%d].",
                  m, n)
        ))
      }
      u <- length(intersect(idx[i, ], idx[m + 1, ]))
      if (u > 0) {
        filled <- filled + 1
        weights[filled, ] <- c(i, m + 1, u / (2 * k - u) / 2)
      }
    }
  }
  weights
}
