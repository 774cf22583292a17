# Plain-R oracle of neighbour_index(): every distance by dist(), then each
# row ordered by distance and, among equal distances, by row number, the
# point itself taken out and put first.
reference_neighbours <- function(x, k) {
  x <- as.matrix(x)
  distances <- as.matrix(dist(x))
  n <- nrow(x)
  index <- matrix(0L, n, k)
  for (i in seq_len(n)) {
    others <- order(distances[i, ], seq_len(n))
    others <- others[others != i]
    index[i, ] <- c(i, others[seq_len(k - 1)])
  }
  index
}

# Gaussian clusters of unit spread around `clusters` random centres (sizes
# in proportion to `prob`), the first `copies` rows copies of the next
# `copies`: the duplicate rows that engines list unreliably. Call set.seed()
# first.
clustered_points <- function(n, d, clusters, spread = 1, copies = 0,
                             prob = NULL) {
  centres <- matrix(rnorm(clusters * d, sd = spread), clusters)
  x <- centres[sample.int(clusters, n, replace = TRUE, prob = prob), ] +
    matrix(rnorm(n * d), n)
  x[seq_len(copies), ] <- x[copies + seq_len(copies), ]
  x
}

# The value of `expression` with R CMD check's core limit set (`limited`)
# or unset, the variable restored after it.
with_check_limit <- function(limited, expression) {
  saved <- Sys.getenv("_R_CHECK_LIMIT_CORES_", unset = NA)
  on.exit({
    if (is.na(saved)) {
      Sys.unsetenv("_R_CHECK_LIMIT_CORES_")
    } else {
      Sys.setenv("_R_CHECK_LIMIT_CORES_" = saved)
    }
  })
  if (limited) {
    Sys.setenv("_R_CHECK_LIMIT_CORES_" = "TRUE")
  } else {
    Sys.unsetenv("_R_CHECK_LIMIT_CORES_")
  }
  expression
}

# The oracle's rows `rows` only, for data too large for dist(): each row's
# squared distances to every point, ordered as reference_neighbours() does.
reference_rows <- function(x, rows, k) {
  t(vapply(as.integer(rows), function(i) {
    distances <- colSums((t(x) - x[i, ])^2)
    others <- order(distances, seq_len(nrow(x)))
    c(i, others[others != i][seq_len(k - 1)])
  }, integer(k)))
}

# The value of `code` with the package's function `name` replaced by
# `value`, restored afterwards.
with_replaced <- function(name, value, code) {
  original <- get(name, envir = asNamespace("bremolt"))
  utils::assignInNamespace(name, value, "bremolt")
  on.exit(utils::assignInNamespace(name, original, "bremolt"), add = TRUE)
  code
}

# `code` run as if RcppHNSW were the plain build (R/hnsw_build.R), for
# tests of the messages whose text names a vectorized build; the build
# found is forgotten before and after.
as_plain_build <- function(code) {
  seen <- bremolt:::hnsw_build_seen
  rm(list = ls(seen), envir = seen)
  on.exit(rm(list = ls(seen), envir = seen), add = TRUE)
  with_replaced("probed_hnsw_build", function() "plain", code)
}

# Points for the jobs of the approximate search on other engines: three
# parts, and several jobs of each stage.
engine_points <- function() {
  set.seed(11)
  clustered_points(12288, 10, 4, spread = 3, copies = 40)
}
