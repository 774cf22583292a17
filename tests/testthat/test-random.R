# Random inputs from helper-random.R against the plain-R reference: whole
# results or whole errors must agree.
test_that("random matrices match the reference exactly", {
  set.seed(20261220)
  for (trial in seq_len(300)) {
    idx <- random_index(sample(0:9, 1), sample(0:6, 1))
    expect_matches_reference(idx)
  }
})

test_that("random inputs of every type and shape match the reference", {
  set.seed(20261221)
  for (trial in seq_len(200)) {
    expect_matches_reference(random_input())
  }
})

test_that("a larger kNN-like matrix matches the reference exactly", {
  set.seed(7)
  n <- 300
  k <- 12
  points <- matrix(rnorm(n * 2), n)
  distances <- as.matrix(dist(points))
  idx <- t(apply(distances, 1, function(d) order(d)[seq_len(k)]))
  expect_identical(jaccard_coeff(idx), reference_jaccard(idx))
  idx[idx > 150] <- idx[idx > 150] - 0.5
  expect_identical(jaccard_coeff(idx), reference_jaccard(idx))
})
