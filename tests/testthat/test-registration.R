test_that("exactly one .Call routine is registered, taking one argument", {
  routines <- getDLLRegisteredRoutines("bremolt")
  expect_identical(names(routines$.Call), "_bremolt_jaccard_coeff")
  expect_identical(routines$.Call[[1]]$numParameters, 1L)
  for (interface in c(".C", ".Fortran", ".External")) {
    expect_length(routines[[interface]], 0)
  }
})

test_that("R checks the argument count before entering the library", {
  expect_error(.Call("_bremolt_jaccard_coeff", PACKAGE = "bremolt"),
               "Incorrect number of arguments \\(0\\), expecting 1")
  expect_error(
    .Call("_bremolt_jaccard_coeff", matrix(1), matrix(1), PACKAGE = "bremolt"),
    "Incorrect number of arguments \\(2\\), expecting 1"
  )
  expect_identical(
    .Call("_bremolt_jaccard_coeff", matrix(1), PACKAGE = "bremolt"),
    matrix(c(1, 1, 0.5), 1)
  )
})

test_that("no other symbol of the library is reachable through .Call", {
  for (symbol in c("jaccard_coeff", "R_init_bremolt")) {
    expect_error(.Call(symbol, matrix(1), PACKAGE = "bremolt"),
                 "not available for .Call() for package \"bremolt\"",
                 fixed = TRUE, label = symbol)
  }
})
