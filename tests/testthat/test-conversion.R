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

test_that("an integer matrix is read in place: no n * k doubles but the result", {
  skip_if_not(capabilities("profmem"), "R built without memory profiling")
  n <- 20000
  k <- 32
  idx <- matrix(rep_len(seq_len(n), n * k), n, k)
  before <- idx + 0L
  copy_bytes <- n * k * 8
  result_bytes <- 3 * copy_bytes
  allocated <- allocations_above(copy_bytes / 2, weights <- jaccard_coeff(idx))
  expect_length(allocated, 1)
  expect_gte(allocated, result_bytes)
  expect_identical(idx, before)
  expect_identical(weights, jaccard_coeff(before + 0))
  # A logical matrix is still converted: there the copy shows, so the check
  # above can fail.
  logical_idx <- matrix(TRUE, n, k)
  expect_length(allocations_above(copy_bytes / 2, jaccard_coeff(logical_idx)),
                2)
})

test_that("logical, integer, complex and raw matrices give the double's weights", {
  for (name in names(coerced_cases)) {
    case <- coerced_cases[[name]]
    expect_identical(jaccard_coeff(case$idx), jaccard_coeff(case$same_as),
                     label = name)
    expect_identical(jaccard_coeff(case$idx), reference_jaccard(case$same_as),
                     label = name)
  }
})

test_that("integer fixtures give what the same values give as double", {
  # Every numeric matrix fixture whose cells are NA or 32-bit integers.
  fixtures <- c(weight_cases, error_cases)
  for (name in names(fixtures)) {
    idx <- fixtures[[name]]$idx
    if (!is.double(idx) || !is.matrix(idx)) next
    if (!all(is.na(idx) | (idx == trunc(idx) & abs(idx) < 2^31))) next
    same_as_double(as_integer_matrix(idx), name)
  }
  # The ends of R's integer range: the largest names row 2147483646, and
  # the smallest, -2147483647, designates -2147483648 like NA.
  ends <- list(
    "NA" = list(matrix(c(1L, NA), 2), oob(-2^31, 2)),
    "largest integer" = list(matrix(c(1L, .Machine$integer.max), 2),
                             oob(2^31 - 2, 2)),
    "smallest integer" = list(matrix(c(-.Machine$integer.max, 1L), 2),
                              oob(-2^31, 2)),
    "NA after an invalid cell" = list(rbind(c(1L, 0L), c(NA, 1L)), oob(-1, 2))
  )
  for (name in names(ends)) {
    same_as_double(ends[[name]][[1]], name)
    expect_error(jaccard_coeff(ends[[name]][[1]]), ends[[name]][[2]],
                 fixed = TRUE, label = name)
  }
})

test_that("random integer matrices give what the same values give as double", {
  set.seed(20261222)
  for (trial in seq_len(300)) {
    # NA where a double cell has no integer value.
    idx <- suppressWarnings(
      as_integer_matrix(random_index(sample(0:9, 1), sample(0:6, 1)))
    )
    same_as_double(idx, paste("trial", trial))
  }
  # Large enough for the blocked passes and the prefetches to wrap round.
  n <- 5000
  idx <- matrix(sample.int(n, n * 30, replace = TRUE), n)
  idx[sample.int(length(idx), 2000)] <- idx[1, 1]  # repeats within rows
  expect_identical(jaccard_coeff(idx), jaccard_coeff(idx + 0))
})
