# A design measured and dropped (bench/results/search.md), kept to repeat
# the measurement: sourced into an environment whose parent is bremolt's
# namespace by bench/search/designs.R.
# Spatial parts of the approximate search: the rows split by the nearest
# of a few centres (a k-means on an evenly spaced sample of the rows), so
# that a point's neighbours lie mostly in its own part. All of it is plain
# arithmetic in a fixed order (no random numbers, no BLAS, whose sums may
# depend on its threads), so the parts depend on the data alone.

# Parts of the approximate search for n rows: one for each 12500 rows,
# at least 2 (1 below 5000 rows) and at most 64, so that the
# single-threaded builds are many enough to keep 8 workers busy and each
# part's index stays small.
spatial_part_count <- function(n) {
  if (n < 5000) return(1L)
  as.integer(min(64, max(2, round(n / 12500))))
}

# Squared distances of rows `rows` of `x` to each centre (a row of
# `centres`): a length(rows) x nrow(centres) matrix, the columns added in
# order.
centre_distances <- function(x, rows, centres) {
  r <- length(rows)
  count <- nrow(centres)
  total <- numeric(r * count)
  for (column in seq_len(ncol(x))) {
    total <- total + (x[rows, column] - rep(centres[, column], each = r))^2
  }
  matrix(total, r, count)
}

# The nearest centre of each of `rows`, the smaller number among equals.
nearest_centre <- function(distances) {
  max.col(-distances, ties.method = "first")
}

# `count` centres from a k-means (Lloyd's iterations) on an evenly spaced
# sample of at most 20000 rows, started from evenly spaced rows of the
# sample; an empty cluster restarts at the sample point farthest from its
# centre.
part_centres <- function(x, count, iterations = 20L) {
  n <- nrow(x)
  sample_rows <- unique(round(seq(1, n, length.out = min(n, 20000))))
  points <- x[sample_rows, , drop = FALSE]
  s <- nrow(points)
  centres <- points[unique(round(seq(1, s, length.out = count))), , drop = FALSE]
  count <- nrow(centres)
  assigned <- integer(s)
  for (iteration in seq_len(iterations)) {
    distances <- centre_distances(points, seq_len(s), centres)
    nearest <- nearest_centre(distances)
    if (identical(nearest, assigned)) break
    assigned <- nearest
    sizes <- tabulate(assigned, count)
    sums <- rowsum(points, factor(assigned, levels = seq_len(count)), reorder = TRUE)
    filled <- sizes > 0
    centres[filled, ] <- sums[filled, , drop = FALSE] / sizes[filled]
    if (!all(filled)) {
      own <- distances[cbind(seq_len(s), assigned)]
      far <- order(-own, seq_len(s))[seq_len(sum(!filled))]
      centres[!filled, ] <- points[far, , drop = FALSE]
    }
  }
  dimnames(centres) <- NULL
  centres
}

# The part of every row (its nearest centre), in chunks.
row_parts <- function(x, centres) {
  part <- integer(nrow(x))
  for (chunk in row_chunks(nrow(x), 65536L)) {
    part[chunk] <- nearest_centre(centre_distances(x, chunk, centres))
  }
  part
}

# For rows `rows` in parts `own`, the distance from each row to the
# boundary of each other part: no point of part j is nearer to the row than
# the hyperplane halfway between its centre and part j's (the parts are the
# cells of the nearest centre), which is (d_j^2 - d_own^2) / (2 |c_j -
# c_own|) away. Inf for the row's own part.
boundary_distances <- function(distances, own, centres) {
  count <- nrow(centres)
  apart <- sqrt(centre_distances(centres, seq_len(count), centres))
  r <- length(own)
  to_own <- distances[cbind(seq_len(r), own)]
  gap <- (distances - to_own) / (2 * apart[own, , drop = FALSE])
  gap[cbind(seq_len(r), own)] <- Inf
  # Two equal centres: the other's part is empty or as near as the own.
  gap[is.nan(gap)] <- 0
  gap
}

# How many parts besides its own a point is searched in, at most.
extra_part_limit <- 3L

# The approximate search. One HNSW index built on several threads depends
# on the order in which the threads happen to insert the points, so it
# differs from run to run. Here the rows are split into spatial parts (the
# cells of a k-means's centres, computed from the data alone), each part
# gets its own index built on one thread, inserting its rows in row order
# (in forked workers, side by side), and each point is searched in its own
# part, then in the other parts whose cell comes nearer to it than the
# farthest of the neighbours found so far, the nearest cells first, at
# most `extra` of them: the same index and the same result whatever
# `threads`.
spatial_index <- function(x, k, threads, hnsw, call, progress = FALSE,
                              count = spatial_part_count(nrow(x)),
                              extra = extra_part_limit, extra_ef = NULL,
                          extra_size = NULL) {
  need_package("RcppHNSW", "the approximate search of neighbour_index()", call)
  n <- nrow(x)
  m <- min(n, k + 1L)
  centres <- if (count > 1) part_centres(x, count) else x[1, , drop = FALSE]
  own <- if (count > 1) row_parts(x, centres) else rep(1L, n)
  count <- nrow(centres)
  members <- split(seq_len(n), factor(own, levels = seq_len(count)))
  names(members) <- NULL
  indices <- part_indices(x, members, hnsw, threads, progress)
  result <- matrix(0L, n, k)
  again <- logical(n)
  ticker <- search_ticker("searching", n, progress)
  for (chunk in row_chunks(n, 16384L)) {
    found <- part_candidates(x, chunk, own[chunk], centres, indices, members,
                             m, hnsw$ef, threads, extra, extra_ef, extra_size)
    result[chunk, ] <- settle_rows(x, chunk, found$listed, k, complete = TRUE)$index
    again[chunk] <- found$failed
    ticker$add(length(chunk))
  }
  ticker$done()
  rm(indices)
  exactly_where_short(x, k, threads, call, result, again)
}


# For rows `rows` (in parts `own`): the points found for each, the own
# part's m nearest first (the point itself among them), then the k nearest
# of each other part searched, NA where there are none; and which rows an
# index could not fill.
part_candidates <- function(x, rows, own, centres, indices, members, m, ef,
                            threads, extra, extra_ef = NULL, extra_size = NULL) {
  if (is.null(extra_ef)) extra_ef <- ef
  r <- length(rows)
  count <- length(indices)
  sizes <- lengths(members)
  extra <- min(extra, count - 1L)
  k <- if (is.null(extra_size)) m - 1L else extra_size
  listed <- matrix(NA_integer_, r, m + extra * k)
  failed <- logical(r)
  reach <- rep(Inf, r)
  for (part in unique(own)) {
    at <- which(own == part)
    size <- min(m, sizes[part])
    found <- index_search(indices[[part]], x[rows[at], , drop = FALSE], size, ef,
                          threads)
    listed[at, seq_len(size)] <- members[[part]][found$item]
    failed[at] <- found$failed
    # The farthest of the m found, as a distance: a part whose cell lies
    # beyond it holds no nearer point.
    if (size == m) reach[at] <- sqrt(found$distance[, m])
  }
  if (extra == 0) return(list(listed = listed, failed = failed))
  gap <- boundary_distances(centre_distances(x, rows, centres), own, centres)
  # The other parts to search, nearest cell first, the part number breaking
  # ties: those within reach, at most `extra`.
  order_of <- matrix(0L, r, extra)
  near <- matrix(0, r, extra)
  for (slot in seq_len(extra)) {
    order_of[, slot] <- nearest_centre(gap)
    picked <- cbind(seq_len(r), order_of[, slot])
    near[, slot] <- gap[picked]
    gap[picked] <- Inf
  }
  within <- near < reach & is.finite(near)
  for (slot in seq_len(extra)) {
    columns <- m + (slot - 1L) * k + seq_len(k)
    for (part in unique(order_of[within[, slot], slot])) {
      at <- which(within[, slot] & order_of[, slot] == part)
      size <- min(k, sizes[part])
      if (size == 0) next
      found <- index_search(indices[[part]], x[rows[at], , drop = FALSE], size,
                            extra_ef, threads)
      listed[at, columns[seq_len(size)]] <- members[[part]][found$item]
      failed[at] <- failed[at] | found$failed
    }
  }
  list(listed = listed, failed = failed)
}
