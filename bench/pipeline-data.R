# Data of the pipeline benchmark: 25 Gaussian clusters in d dimensions, the
# points in random order, with 1% of the rows copies of other rows (clamped
# or rounded measurements give users such duplicates). Cached in
# bench/cache as .rds files.

pipeline_points <- function(n, d, seed = 1) {
  path <- sprintf("bench/cache/points-n%d-d%d-s%d.rds", as.integer(n),
                  as.integer(d), as.integer(seed))
  if (file.exists(path)) return(readRDS(path))
  set.seed(seed + d)
  centres <- matrix(rnorm(25 * d, sd = 6), 25)
  labels <- sample.int(25, n, replace = TRUE)
  points <- centres[labels, , drop = FALSE] + matrix(rnorm(n * d), n)
  copies <- sample.int(n, ceiling(n / 100))
  originals <- sample.int(n, length(copies))
  points[copies, ] <- points[originals, ]
  labels[copies] <- labels[originals]
  data <- list(points = points, labels = labels)
  dir.create("bench/cache", showWarnings = FALSE)
  saveRDS(data, path, compress = FALSE)
  data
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
