# Random small matrices with repeated, fractional and invalid cells, against
# the plain-R reference: whole results or whole errors must agree.
random_index <- function(n, k) {
  kind <- sample(c("integral", "repeats", "fractional", "invalid"), 1,
                 prob = c(0.3, 0.3, 0.25, 0.15))
  size <- n * k
  cells <- switch(kind,
    integral = sample.int(n, size, replace = TRUE),
    repeats = sample(sample.int(n, min(n, 3)), size, replace = TRUE),
    fractional = sample(c(seq_len(n), seq_len(n) + 0.5, 0.25), size,
                        replace = TRUE),
    invalid = ifelse(runif(size) < 0.1,
                     sample(c(0, -1, n + 1, NA, NaN, Inf, 1e-300), size,
                            replace = TRUE),
                     sample.int(n, size, replace = TRUE))
  )
  matrix(as.numeric(cells), n, k)
}

test_that("random matrices match the reference exactly", {
  set.seed(20261220)
  for (trial in seq_len(300)) {
    idx <- random_index(sample(0:9, 1), sample(0:6, 1))
    expect_matches_reference(idx)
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
