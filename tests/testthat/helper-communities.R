# Plain-R oracles of jaccard_communities()'s last steps, shared by its tests
# and the pipeline fuzz.

# Labels renumbered by size, largest first, ties by first row: plain R.
by_size <- function(membership) {
  sizes <- table(membership)
  first_row <- tapply(seq_along(membership), membership, min)
  ranked <- names(sizes)[order(-as.vector(sizes), first_row[names(sizes)])]
  match(as.character(membership), ranked)
}

# Plain-R merging: the whole community-by-community weight matrix, dense,
# rebuilt after every merge.
reference_merge <- function(from, to, weight, labels, min_size) {
  repeat {
    m <- max(labels)
    sizes <- tabulate(labels, m)
    between <- matrix(0, m, m)
    for (e in seq_along(from)) {
      a <- labels[from[e]]
      b <- labels[to[e]]
      if (a != b) {
        between[a, b] <- between[a, b] + weight[e]
        between[b, a] <- between[b, a] + weight[e]
      }
    }
    small <- which(sizes > 0 & sizes < min_size & rowSums(between) > 0)
    if (length(small) == 0) break
    source <- small[order(sizes[small], small)][1]
    labels[labels == source] <- which.max(between[source, ])
  }
  by_size(labels)
}
