# Inputs of the benchmark, made once and cached in bench/cache as .rds files
# whose first element is the matrix a call takes.

cache_path <- function(kind, n, k) {
  dir.create("bench/cache", showWarnings = FALSE)
  sprintf("bench/cache/%s-n%d-k%d.rds", kind, as.integer(n), as.integer(k))
}

# Exact kNN (the point itself first) of 25 Gaussian clusters in 5
# dimensions, points in random order as they come off an instrument.
knn_input <- function(n, k) {
  path <- cache_path("knn", n, k)
  if (file.exists(path)) return(path)
  set.seed(n + k)
  centres <- matrix(rnorm(25 * 5, sd = 6), 25)
  points <- centres[sample.int(25, n, replace = TRUE), ] + matrix(rnorm(n * 5), n)
  nn <- RANN::nn2(points, k = k)
  idx <- nn$nn.idx
  storage.mode(idx) <- "double"
  saveRDS(list(idx = idx, dist = nn$nn.dists), path, compress = FALSE)
  path
}

# The same neighbours with a fifth of the cells fractional (v + 0.25 names
# the same row) and a tenth repeating the cell before: the exact path.
exact_input <- function(n, k) {
  path <- cache_path("exact", n, k)
  if (file.exists(path)) return(path)
  input <- readRDS(knn_input(n, k))
  idx <- input$idx
  set.seed(3)
  fractional <- runif(length(idx)) < 0.2
  idx[fractional] <- idx[fractional] + 0.25
  repeats <- which(runif(length(idx)) < 0.1 & col(idx) > 1)
  idx[repeats] <- idx[repeats - n]
  saveRDS(list(idx = idx, dist = input$dist), path, compress = FALSE)
  path
}

# A kNN of a 3-D torus lattice that costs seconds, not hours, at any size:
# point p's neighbours are p + s for the k offsets s nearest the origin (the
# origin first, ties in a fixed order), and point labels are shuffled, so the
# rows reach all over memory as a real kNN in random order does. The sides
# are near-equal divisors of n and far longer than the stencil is wide.
lattice_stencil <- function(k) {
  r <- ceiling(k^(1 / 3))
  s <- as.matrix(expand.grid(x = -r:r, y = -r:r, z = -r:r))
  s[order(rowSums(s^2), s[, 1], s[, 2], s[, 3])[seq_len(k)], , drop = FALSE]
}

lattice_sides <- function(n) {
  side <- floor(n^(1 / 3) + 1e-9)
  while (n %% (side * side) != 0) side <- side - 1
  as.integer(c(side, side, n / side^2))
}

lattice_input <- function(n, k) {
  path <- cache_path("lattice", n, k)
  if (file.exists(path)) return(path)
  stencil <- lattice_stencil(k)
  sides <- lattice_sides(n)
  stopifnot(min(sides) > 3 * max(abs(stencil)))  # no overlap by wrapping round
  set.seed(n + k)
  label <- array(sample.int(n), sides)  # the row of each lattice point
  point <- order(label)                 # the lattice point of each row
  idx <- matrix(0, n, k)
  for (c in seq_len(k)) {
    shifted <- lapply(1:3, function(a) (seq_len(sides[a]) + stencil[c, a] - 1L) %% sides[a] + 1L)
    idx[, c] <- label[shifted[[1]], shifted[[2]], shifted[[3]]][point]
  }
  saveRDS(list(idx = idx), path, compress = FALSE)
  path
}

# On the lattice the cell of stencil offset d shares u = |S and (S + d)|
# values with its point, whoever the point is: every cell is filled, row
# (i - 1) * k + c of the result belongs to cell (i, c), and the weights
# repeat with period k.
lattice_weights <- function(k) {
  stencil <- lattice_stencil(k)
  key <- function(s) (s[, 1] * 64 + s[, 2]) * 64 + s[, 3]
  u <- vapply(seq_len(k), function(c) {
    sum(key(stencil + rep(stencil[c, ], each = k)) %in% key(stencil))
  }, numeric(1))
  u / (2 * k - u) / 2
}

# Whether the whole result equals the closed form, exactly, compared a block
# of points at a time so that the expected columns stay small.
lattice_result_exact <- function(w, idx, block = 1e6) {
  n <- nrow(idx)
  k <- ncol(idx)
  expected_weight <- lattice_weights(k)
  for (first in seq(1, n, by = block)) {
    points <- first:min(n, first + block - 1)
    rows <- (first - 1) * k + seq_len(length(points) * k)
    if (!identical(w[rows, 1], as.numeric(rep(points, each = k))) ||
        !identical(w[rows, 2], as.vector(t(idx[points, , drop = FALSE]))) ||
        !identical(w[rows, 3], rep(expected_weight, length(points)))) {
      return(FALSE)
    }
  }
  TRUE
}

# The same input as an integer matrix, as kNN searches return it, cached
# beside the double one; NULL when a cell is not a whole number (the exact
# input), since no integer matrix holds the same values.
integer_input <- function(path) {
  integer_path <- sub("[.]rds$", "-integer.rds", path)
  if (file.exists(integer_path)) return(integer_path)
  input <- readRDS(path)
  if (!all(input$idx == trunc(input$idx))) return(NULL)
  storage.mode(input$idx) <- "integer"
  saveRDS(input, integer_path, compress = FALSE)
  integer_path
}
