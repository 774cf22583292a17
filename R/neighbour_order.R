# The fix-up shared by both searches: each row is its point first, then the
# other listed points by distance recomputed here and by row number.

# Rows are searched and settled this many at a time, so that the engines'
# results and the distances of the fix-up are held for one chunk only.
chunk_rows <- 16384L

# Row numbers 1 to n in chunks of at most `size`.
row_chunks <- function(n, size = chunk_rows) {
  starts <- seq.int(1L, n, by = size)
  lapply(starts, function(start) start:min(n, start + size - 1L))
}

# Rows `rows` of the result from the points an engine listed for them: the
# point first, then the other listed points by distance and row number,
# distances recomputed here so that equal distances are equal whatever the
# engine's arithmetic. A row is done when the last point it keeps is nearer
# than the farthest one listed (by a margin above rounding) or the list
# holds every point: no point left out can then come before it.
settle_rows <- function(x, rows, listed, k, complete) {
  r <- length(rows)
  m <- ncol(listed)
  point <- rep.int(rows, m)
  other <- as.vector(listed)
  distance <- squared_distances(x, point, other)
  distance[other == point] <- NA
  o <- order(rep.int(seq_len(r), m), distance, other, na.last = TRUE)
  sorted_other <- matrix(other[o], r, byrow = TRUE)
  sorted_distance <- matrix(distance[o], r, byrow = TRUE)
  index <- cbind(rows, sorted_other[, seq_len(k - 1), drop = FALSE],
                 deparse.level = 0)
  storage.mode(index) <- "integer"
  if (complete) return(list(index = index, done = rep(TRUE, r)))
  kept <- sorted_distance[, k - 1]
  farthest <- numeric(r)
  for (column in seq_len(m)) {
    farthest <- pmax(farthest, sorted_distance[, column], na.rm = TRUE)
  }
  done <- !is.na(kept) & kept < farthest * (1 - 1e-6)
  list(index = index, done = done)
}

# Squared Euclidean distances between rows `a` and `b` of `x`, pair by pair,
# the columns added in order.
squared_distances <- function(x, a, b) {
  total <- numeric(length(a))
  for (column in seq_len(ncol(x))) {
    total <- total + (x[a, column] - x[b, column])^2
  }
  total
}
