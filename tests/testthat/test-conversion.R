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
  for (name in names(coerced_cases)) {
    case <- coerced_cases[[name]]
    expect_identical(jaccard_coeff(case$idx), jaccard_coeff(case$same_as),
                     label = name)
    expect_identical(jaccard_coeff(case$idx), reference_jaccard(case$same_as),
                     label = name)
  }
})
