# Every failure a user can meet, with its exact message and first class.
oob <- function(index, extent) {
  # %.0f, not %d: -2^31 is NA as an R integer.
  sprintf("Row index is out of bounds: [index=%.0f; row extent=%.0f].",
          index, extent)
}
incompatible <- function(type) {
  sprintf("Not compatible with requested type: [type=%s; target=double].",
          type)
}

error_cases <- list(
  "zero" = list(matrix(c(1, 0, 1, 2, 3, 1, 2, 3, 1, 2), 5), oob(-1, 5)),
  "n + 1" = list(matrix(c(1, 6, 1, 2, 3), 5), oob(5, 5)),
  "negative" = list(matrix(c(-3, 1, 1, 1, 1), 5), oob(-4, 5)),
  "NA" = list(matrix(c(1, NA), 2), oob(-2^31, 2)),
  "NaN" = list(matrix(c(NaN, 1), 2), oob(-2^31, 2)),
  "Inf" = list(matrix(c(1, Inf), 2), oob(-2^31, 2)),
  "-Inf" = list(matrix(c(-Inf, 1), 2), oob(-2^31, 2)),
  "logical NA" = list(matrix(c(TRUE, NA), 2), oob(-2^31, 2)),
  "past the 32-bit range" = list(matrix(c(1, 2^31 + 1), 2), oob(-2^31, 2)),
  "at the 32-bit range" = list(matrix(c(1, 2^31), 2), oob(2^31 - 1, 2)),
  "negative values truncate toward zero" =
    list(matrix(c(1, -2147483646.5), 2), oob(-2147483647, 2)),
  "below the 32-bit range" = list(matrix(c(1, -2^31 - 1), 2), oob(-2^31, 2)),
  "so tiny that v - 1 rounds to -1" = list(matrix(c(1, 1e-300), 2), oob(-1, 2)),
  "minus zero" = list(matrix(c(1, -0), 2), oob(-1, 2)),
  # (point 1, column 2) comes before (point 2, column 1) in the scan.
  "first invalid cell in scan order" = list(
    rbind(c(1, 7), c(9, 1), c(1, 1)), oob(6, 3)
  ),
  "invalid cell first met inside a copied row" = list(
    rbind(c(2, 1), c(1, 0)), oob(-1, 2)
  ),
  "character matrix" = list(matrix("1"), incompatible("character")),
  "character vector fails on its type" = list(letters, incompatible("character")),
  "NULL" = list(NULL, incompatible("NULL")),
  "list" = list(list(1, 2), incompatible("list")),
  "data frame" = list(data.frame(a = 1:2), incompatible("list")),
  "function" = list(identity, incompatible("closure")),
  "environment" = list(globalenv(), incompatible("environment")),
  "double vector" = list(c(1, 2), "Not a matrix."),
  "integer vector" = list(1:3, "Not a matrix."),
  "three-way array" = list(array(1, c(1, 1, 1)), "Not a matrix.")
)

test_that("each failure raises its exact message and condition class", {
  first_class <- function(message) {
    if (startsWith(message, "Row")) return("Rcpp::index_out_of_bounds")
    if (startsWith(message, "Not compatible")) return("Rcpp::not_compatible")
    "Rcpp::not_a_matrix"
  }
  for (name in names(error_cases)) {
    case <- error_cases[[name]]
    err <- expect_error(jaccard_coeff(case[[1]]), label = name)
    expect_identical(conditionMessage(err), case[[2]], label = name)
    expect_identical(
      class(err),
      c(first_class(case[[2]]), "C++Error", "error", "condition"),
      label = name
    )
  }
})

test_that("invalid cells are reported before the result is allocated", {
  # 4e4 x 64 would need a 61 MB result; the bad cell must win first.
  idx <- matrix(1, 40000, 64)
  idx[40000, 64] <- 0
  expect_error(jaccard_coeff(idx), oob(-1, 40000), fixed = TRUE)
})

test_that("failures are ordinary R errors that tryCatch can handle", {
  handled <- tryCatch(jaccard_coeff(matrix(0)), error = function(e) "caught")
  expect_identical(handled, "caught")
  expect_s3_class(
    tryCatch(jaccard_coeff("a"), `Rcpp::not_compatible` = identity),
    "Rcpp::not_compatible"
  )
})
