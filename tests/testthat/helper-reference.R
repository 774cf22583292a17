# The plain-R oracle ships with the package, so that the tests, the fuzz run
# and the vignette all compare against the same recomputation.
source(system.file("reference", "reference_jaccard.R", package = "bremolt",
                   mustWork = TRUE), local = TRUE)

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
