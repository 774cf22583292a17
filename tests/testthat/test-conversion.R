test_that("a double matrix is read in place, not copied or changed", {
  skip_if_not(capabilities("profmem"), "R built without memory profiling")
  idx <- rbind(c(1, 2), c(2, 1), c(3, 1))
  before <- idx + 0
  tracemem(idx)
  on.exit(untracemem(idx))
  expect_silent(weights <- jaccard_coeff(idx))
  expect_identical(idx, before)
  expect_identical(weights, reference_jaccard(before))
})

test_that("logical, integer, complex and raw matrices are coerced", {
  idx <- rbind(c(1, 2), c(2, 1))
  expected <- jaccard_coeff(idx)
  expect_identical(jaccard_coeff(idx == idx), jaccard_coeff(matrix(1, 2, 2)))
  expect_identical(jaccard_coeff(matrix(as.integer(idx), 2)), expected)
  expect_identical(jaccard_coeff(matrix(as.complex(idx), 2)), expected)
  expect_identical(jaccard_coeff(matrix(as.raw(idx), 2)), expected)
  expect_identical(jaccard_coeff(matrix(1:12, 3) %% 3L + 1L),
                   reference_jaccard(matrix(1:12, 3) %% 3L + 1L))
})
