# Every failure a user can meet, with its exact message and first class; the
# inputs are the error_cases of helper-fixtures.R.
test_that("each failure raises its exact message and condition class", {
  first_class <- function(message) {
    if (startsWith(message, "Row")) return("Rcpp::index_out_of_bounds")
    if (startsWith(message, "Not compatible")) return("Rcpp::not_compatible")
    "Rcpp::not_a_matrix"
  }
  for (name in names(error_cases)) {
    case <- error_cases[[name]]
    err <- expect_error(jaccard_coeff(case$idx), label = name)
    expect_identical(conditionMessage(err), case$message, label = name)
    expect_identical(
      class(err),
      c(first_class(case$message), "C++Error", "error", "condition"),
      label = name
    )
  }
})

test_that("invalid cells are reported before the result is allocated", {
  skip_if_not(capabilities("profmem"), "R built without memory profiling")
  n <- 20000
  k <- 32
  idx <- late_invalid_cell(n, k)
  result_bytes <- 3 * n * k * 8
  expect_error(jaccard_coeff(idx), oob(-1, n), fixed = TRUE)
  expect_identical(allocations_above(result_bytes / 2, jaccard_coeff(idx)),
                   numeric(0))
  # A successful call does log the result, so the check above can fail.
  idx[n, k] <- 1
  expect_gte(max(allocations_above(result_bytes / 2, jaccard_coeff(idx))),
             result_bytes)
})

test_that("failures are ordinary R errors that tryCatch can handle", {
  handled <- tryCatch(jaccard_coeff(matrix(0)), error = function(e) "caught")
  expect_identical(handled, "caught")
  expect_s3_class(
    tryCatch(jaccard_coeff("a"), `Rcpp::not_compatible` = identity),
    "Rcpp::not_compatible"
  )
})
