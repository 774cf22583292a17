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
