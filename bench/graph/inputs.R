# Inputs of the graph benchmark that bench/common/inputs.R does not make, cached in
# bench/cache like those.

# An approximate kNN of real-looking data: 25 Gaussian clusters in 30
# dimensions, points in random order, searched by HNSW (RcppHNSW, default
# parameters) as a user would, so the result is an integer matrix and misses
# some true neighbours. Column 1 is made the point itself in every row,
# which jaccard_coeff() expects and HNSW nearly always gives already.
hnsw_input <- function(n, k, threads = 6) {
  path <- sprintf("bench/cache/hnsw30-n%d-k%d.rds", as.integer(n),
                  as.integer(k))
  if (file.exists(path)) return(path)
  set.seed(n + k + 30)
  centres <- matrix(rnorm(25 * 30, sd = 3), 25)
  points <- centres[sample.int(25, n, replace = TRUE), ] +
    matrix(rnorm(n * 30), n)
  idx <- RcppHNSW::hnsw_knn(points, k = k, n_threads = threads,
                            progress = "none")$idx
  self <- seq_len(n)
  moved <- which(idx[, 1] != self)
  for (r in moved) {
    others <- idx[r, idx[r, ] != r]
    idx[r, ] <- c(r, others)[seq_len(k)]
  }
  stopifnot(is.integer(idx), all(idx[, 1] == self))
  saveRDS(list(idx = idx, moved = length(moved)), path, compress = FALSE)
  path
}
