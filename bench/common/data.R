# Data of the benchmarks and studies, cached in bench/cache as .rds files.
# pipeline_points(): 25 well-separated Gaussian clusters in d dimensions.
# hard_points(): 30 overlapping, anisotropic clusters of power-law sizes.
# Both put the points in random order and make 1% of the rows copies of
# other rows (clamped or rounded measurements give users such duplicates).

# 1% of the rows made copies of others (with their labels), drawn from the
# current random stream; the data saved at `path` and returned.
with_copies_cached <- function(points, labels, path) {
  n <- nrow(points)
  copies <- sample.int(n, ceiling(n / 100))
  originals <- sample.int(n, length(copies))
  points[copies, ] <- points[originals, ]
  labels[copies] <- labels[originals]
  data <- list(points = points, labels = labels)
  dir.create("bench/cache", showWarnings = FALSE)
  saveRDS(data, path, compress = FALSE)
  data
}

pipeline_points <- function(n, d, seed = 1) {
  path <- sprintf("bench/cache/points-n%d-d%d-s%d.rds", as.integer(n),
                  as.integer(d), as.integer(seed))
  if (file.exists(path)) return(readRDS(path))
  set.seed(seed + d)
  centres <- matrix(rnorm(25 * d, sd = 6), 25)
  labels <- sample.int(25, n, replace = TRUE)
  points <- centres[labels, , drop = FALSE] + matrix(rnorm(n * d), n)
  with_copies_cached(points, labels, path)
}

# 30 clusters in d dimensions as cytometry and single-cell data have them:
# sizes falling off as a power law (the smallest about 0.3% of the points),
# each cluster stretched along its own random axes (spreads 0.5 to 2), and
# centres close enough that the tails of neighbouring clusters overlap.
hard_points <- function(n, d = 30, seed = 1, clusters = 30) {
  path <- sprintf("bench/cache/hard-n%d-d%d-s%d.rds", as.integer(n),
                  as.integer(d), as.integer(seed))
  if (file.exists(path)) return(readRDS(path))
  set.seed(1000 + seed + d)
  share <- seq_len(clusters)^-1.5
  share <- share / sum(share)
  labels <- sample.int(clusters, n, replace = TRUE, prob = share)
  centres <- matrix(rnorm(clusters * d, sd = 1.3), clusters)
  points <- matrix(0, n, d)
  for (cluster in seq_len(clusters)) {
    rows <- which(labels == cluster)
    axes <- qr.Q(qr(matrix(rnorm(d * d), d)))
    spread <- exp(runif(d, log(0.5), log(2)))
    noise <- matrix(rnorm(length(rows) * d), length(rows)) %*%
      (spread * t(axes))
    points[rows, ] <- sweep(noise, 2, centres[cluster, ], "+")
  }
  with_copies_cached(points, labels, path)
}

# The k - 1 nearest other points of a sample of query rows, by brute force
# in blocks of the data: their distances, for recall.
brute_force_distances <- function(points, rows, k) {
  query <- points[rows, , drop = FALSE]
  query_norms <- rowSums(query^2)
  best <- matrix(Inf, length(rows), k)
  block <- 20000
  for (start in seq(1, nrow(points), by = block)) {
    span <- start:min(nrow(points), start + block - 1)
    part <- points[span, , drop = FALSE]
    squared <- outer(query_norms, rowSums(part^2), "+") -
      2 * tcrossprod(query, part)
    # The query row itself is no neighbour of its own.
    own <- which(rows >= start & rows <= max(span))
    squared[cbind(own, rows[own] - start + 1)] <- Inf
    best <- t(apply(cbind(best, pmax(squared, 0)), 1,
                    function(s) sort(s, partial = seq_len(k))[seq_len(k)]))
  }
  sqrt(best[, seq_len(k - 1), drop = FALSE])
}

# Recall of neighbour lists `found` (rows = the sampled query rows, self
# excluded, k - 1 columns): the share of found points no farther than the
# true (k - 1)-th nearest other point (ties at the boundary count as found).
neighbour_recall <- function(points, rows, found, truth) {
  limit <- truth[, ncol(truth)] * (1 + 1e-9) + 1e-6
  hits <- 0
  for (j in seq_len(ncol(found))) {
    d <- sqrt(rowSums((points[rows, , drop = FALSE] -
                         points[found[, j], , drop = FALSE])^2))
    hits <- hits + sum(d <= limit & found[, j] != rows)
  }
  hits / length(found)
}

# A branching trajectory, as single-cell data of a differentiation have it:
# a tree of 9 bent branches in 5 dimensions (each branch starts at a point
# of an earlier one), points spread along the branches in unequal numbers,
# lifted into d dimensions by a random linear map plus a smooth nonlinear
# one, with Gaussian noise of sd 0.1 in every dimension.
manifold_points <- function(n, d = 50, seed = 1, latent = 5, branches = 9) {
  path <- sprintf("bench/cache/manifold-n%d-d%d-s%d.rds", as.integer(n),
                  as.integer(d), as.integer(seed))
  if (file.exists(path)) return(readRDS(path))
  set.seed(3000 + seed + d)
  start <- matrix(0, branches, latent)
  direction <- matrix(rnorm(branches * latent), branches)
  direction <- direction / sqrt(rowSums(direction^2))
  bend <- matrix(rnorm(branches * latent, sd = 0.6), branches)
  along <- function(b, t) {
    outer(t, 4 * direction[b, ]) + outer(sin(pi * t), bend[b, ]) +
      matrix(start[b, ], length(t), latent, byrow = TRUE)
  }
  for (b in seq_len(branches)[-1]) {
    parent <- sample.int(b - 1, 1)
    start[b, ] <- along(parent, runif(1, 0.4, 1))
  }
  labels <- sample.int(branches, n, replace = TRUE, prob = runif(branches, 0.3, 2))
  t <- stats::rbeta(n, 0.9, 0.9)
  z <- matrix(0, n, latent)
  for (b in seq_len(branches)) {
    rows <- which(labels == b)
    z[rows, ] <- along(b, t[rows])
  }
  lift <- matrix(rnorm(latent * d), latent) / sqrt(latent)
  bent <- matrix(rnorm(latent * d), latent) / sqrt(latent)
  points <- z %*% lift + 0.5 * sin(z %*% bent) + matrix(rnorm(n * d, sd = 0.1), n)
  with_copies_cached(points, labels, path)
}

# Counts in d columns: 20 groups of unequal sizes, each with its own Poisson
# rates (most of them small, so many values are 0 or 1 and many rows
# coincide), and 10% of the rows made copies of others on top of the 1%
# that every generator makes: data of whole numbers with many ties.
count_points <- function(n, d = 30, seed = 1, groups = 20) {
  path <- sprintf("bench/cache/counts-n%d-d%d-s%d.rds", as.integer(n),
                  as.integer(d), as.integer(seed))
  if (file.exists(path)) return(readRDS(path))
  set.seed(4000 + seed + d)
  labels <- sample.int(groups, n, replace = TRUE, prob = seq_len(groups)^-1)
  rates <- matrix(exp(rnorm(groups * d, mean = -0.5, sd = 1.2)), groups)
  points <- matrix(as.double(stats::rpois(n * d, rates[labels, ])), n)
  copies <- sample.int(n, ceiling(n / 10))
  originals <- sample.int(n, length(copies))
  points[copies, ] <- points[originals, ]
  labels[copies] <- labels[originals]
  with_copies_cached(points, labels, path)
}

# The share of the true k - 1 nearest others that a neighbour index matrix
# finds for 2000 rows of `points` drawn with set.seed(7), ties at the
# k-th distance counting as found: a function of the matrix, with the rows
# in attr(, "rows").
sampled_recall <- function(points, k) {
  set.seed(7)
  rows <- sort(sample.int(nrow(points), 2000))
  truth <- brute_force_distances(points, rows, k)
  limit <- truth[, k - 1]^2 * (1 + 1e-9) + 1e-12
  structure(function(found) {
    hits <- 0
    for (j in 2:k) {
      hits <- hits + (rowSums((points[rows, , drop = FALSE] -
                                 points[found[rows, j], , drop = FALSE])^2) <= limit)
    }
    sum(hits) / (length(rows) * (k - 1))
  }, rows = rows)
}

# The adjusted Rand index of two labellings of the same points.
adjusted_rand <- function(a, b) {
  pairs <- function(x) sum(choose(as.numeric(x), 2))
  together <- pairs(table(a, b))
  expected <- pairs(table(a)) * pairs(table(b)) / pairs(length(a))
  top <- (pairs(table(a)) + pairs(table(b))) / 2
  (together - expected) / (top - expected)
}
