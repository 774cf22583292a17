# Each fixture is small enough to check by hand; the expected matrices are
# written out in full because the zero tail is part of the result.
weight_cases <- list(
  "no points" = list(
    idx = matrix(numeric(0), 0, 4),
    expected = matrix(numeric(0), 0, 3)
  ),
  "no neighbours" = list(
    idx = matrix(numeric(0), 5, 0),
    expected = matrix(numeric(0), 0, 3)
  ),
  "a single self-neighbour gives the full half weight" = list(
    idx = matrix(1, 1, 1),
    expected = matrix(c(1, 1, 0.5), 1, 3)
  ),
  # Pairs 3 -> 4 and 4 -> 3 share nothing: no row, and the zero tail shows.
  "disjoint pairs write nothing" = list(
    idx = matrix(c(1, 1, 4, 3), 4, 1),
    expected = rbind(c(1, 1, 0.5), c(2, 1, 0.5), 0, 0)
  ),
  # Row (3, 3) has one distinct value; the divisor still uses k = 2.
  "a repeated value counts once" = list(
    idx = rbind(c(1, 2), c(2, 3), c(3, 3)),
    expected = rbind(
      c(1, 1, 0.5), c(1, 2, 1 / 6), c(2, 2, 0.5),
      c(2, 3, 1 / 6), c(3, 3, 1 / 6), c(3, 3, 1 / 6)
    )
  ),
  # Point row (2, 2, 3) against neighbour row (2, 3, 4): u = 2.
  "repeats in the point row" = list(
    idx = rbind(c(2, 2, 3), c(2, 3, 4), c(3, 3, 3), c(4, 4, 4)),
    expected = rbind(
      c(1, 2, 0.25), c(1, 2, 0.25), c(1, 3, 1 / 10),
      c(2, 2, 0.5), c(2, 3, 1 / 10), c(2, 4, 1 / 10),
      c(3, 3, 1 / 10), c(3, 3, 1 / 10), c(3, 3, 1 / 10),
      c(4, 4, 1 / 10), c(4, 4, 1 / 10), c(4, 4, 1 / 10)
    )
  ),
  # 2.5 designates row 2 but is not equal to 2.0: u = 0 for the first cell.
  "values are compared as doubles" = list(
    idx = matrix(c(2.5, 2.0), 2, 1),
    expected = rbind(c(2, 2, 0.5), 0)
  ),
  # The neighbour number is the truncated designation, never the raw value.
  "fractional cells name the truncated row" = list(
    idx = rbind(c(1.5, 0.5), c(2.9, 1)),
    expected = rbind(c(1, 1, 0.5), c(1, 1, 0.5), c(2, 2, 0.5), 0)
  ),
  "tiny positive values designate row 1" = list(
    idx = matrix(c(1e-15, 1e-15), 2, 1),
    expected = rbind(c(1, 1, 0.5), c(2, 1, 0.5))
  ),
  "n + 0.5 designates the last row" = list(
    idx = matrix(c(2.5, 2.5), 2, 1),
    expected = rbind(c(1, 2, 0.5), c(2, 2, 0.5))
  )
)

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
