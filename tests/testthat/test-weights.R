# The hand-checked fixtures are in helper-fixtures.R.
test_that("weight matrices match the hand-checked fixtures exactly", {
  for (name in names(weight_cases)) {
    case <- weight_cases[[name]]
    expect_identical(jaccard_coeff(case$idx), case$expected, label = name)
  }
})

test_that("the result is a bare double matrix of n * k rows", {
  idx <- matrix(c(1, 2, 3, 2, 3, 1), 3, 2,
                dimnames = list(letters[1:3], c("a", "b")))
  weights <- jaccard_coeff(idx)
  expect_identical(attributes(weights), list(dim = c(6L, 3L)))
  expect_type(weights, "double")
})

test_that("integer and double matrices with the same values agree", {
  idx <- rbind(c(1L, 2L, 3L), c(2L, 1L, 3L), c(3L, 1L, 1L))
  expect_identical(jaccard_coeff(idx), jaccard_coeff(idx + 0))
})

test_that("a result past 32 MB, whose pages are mapped ahead, is exact", {
  # Points in shuffled groups of 30, each listing its whole group in a
  # rotated order: every overlap is the full row, so every weight is
  # 30 / (60 - 30) / 2. 1667 groups give 50010 * 30 cells and a 36 MB result.
  set.seed(7)
  k <- 30
  n <- 1667 * k
  label <- sample.int(n)
  idx <- matrix(0, n, k)
  for (c in seq_len(k)) {
    member <- (seq_len(n) - 1) %/% k * k + (seq_len(n) - 1 + c) %% k + 1
    idx[label, c] <- label[member]
  }
  expected <- cbind(rep(seq_len(n), each = k), as.vector(t(idx)), 0.5)
  expect_identical(jaccard_coeff(idx), expected)
})
