# The plain-R oracle ships with the package, so that the tests, the fuzz run
# and the vignette all compare against the same recomputation.
# Sourced into an environment of its own, then named here, where tools that
# read this file can see the name.
reference_functions <- new.env()
sys.source(system.file("reference", "reference_jaccard.R", package = "bremolt",
                       mustWork = TRUE), envir = reference_functions)
reference_jaccard <- reference_functions$reference_jaccard

# The result, or the error's message and classes, of f(x).
outcome <- function(f, x) {
  tryCatch(
    f(x),
    error = function(e) list(message = conditionMessage(e), class = class(e))
  )
}

expect_matches_reference <- function(x) {
  testthat::expect_identical(outcome(jaccard_coeff, x),
                             outcome(reference_jaccard, x))
}

# The integer path reads the cells itself, so it must give exactly what the
# same values give as double: results, and errors with their messages and
# classes (NA_integer_ included, designated -2147483648 as NA_real_ is).
as_integer_matrix <- function(idx) {
  storage.mode(idx) <- "integer"
  idx
}
same_as_double <- function(idx, label) {
  testthat::expect_identical(typeof(idx), "integer", label = label)
  testthat::expect_identical(outcome(jaccard_coeff, idx),
                             outcome(jaccard_coeff, idx + 0), label = label)
  testthat::expect_identical(outcome(jaccard_coeff, idx),
                             outcome(reference_jaccard, idx), label = label)
}
