# A matrix past the limit would need more than 16 GB, so the size check of
# the shipped core header is compiled and called directly.
test_that("n * k past the 32-bit limit is refused, naming n and k", {
  skip_on_cran()
  skip_if_not_installed("Rcpp")
  result_rows <- Rcpp::cppFunction(
    "double result_rows(int n, int k) {
       return static_cast<double>(bremolt::core::result_rows(n, k));
     }",
    depends = "bremolt", includes = "#include <bremolt/jaccard_core.h>"
  )
  expect_identical(result_rows(2147483647L, 1L), 2147483647)
  expect_identical(result_rows(46341L, 46340L), 2147441940)
  expect_identical(result_rows(0L, 2147483647L), 0)
  err <- expect_error(result_rows(65536L, 32768L))
  expect_identical(
    conditionMessage(err),
    paste("Neighbour index matrix too large: n * k = 2147483648 exceeds",
          "2147483647 (n = 65536, k = 32768).")
  )
  expect_identical(class(err)[1], "std::length_error")
  expect_error(result_rows(2147483647L, 2L), "(n = 2147483647, k = 2)",
               fixed = TRUE)
})
