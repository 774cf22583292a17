# Communities smaller than min_size merged into their most strongly joined
# neighbouring community, one at a time, smallest first.
#
# Only the communities that start small can ever be merged away, and only
# their points' edges decide where they go, so the community-by-community
# sums are taken over those edges alone: a sparse matrix whose columns are
# the small communities. At 1e6 points that is a few thousand edges where
# the graph has tens of millions.

# `labels` numbered by size (1 the largest, as labels_by_size() gives) on
# the vertices of `graph`; the result is numbered by size again. A
# community with no edge to another stays as it is.
merge_small <- function(graph, labels, min_size) {
  sizes <- tabulate(labels)
  small <- which(sizes < min_size)
  if (length(small) == 0 || length(sizes) == 1) {
    return(labels)
  }
  weights <- small_community_weights(graph, labels, length(sizes), small)
  current <- seq_along(sizes)  # the community each original one is now in
  members <- vector("list", length(sizes))  # tracked for small ones only
  members[small] <- as.list(small)
  active <- small
  while (length(active) > 0) {
    # The smallest, ties by label: size and label as one number.
    from <- active[which.min(sizes[active] * (length(sizes) + 1) + active)]
    originals <- members[[from]]
    at <- unlist(lapply(originals, function(o) {
      if (weights@p[o + 1] > weights@p[o]) (weights@p[o] + 1):weights@p[o + 1]
    }), use.names = FALSE)
    to <- current[weights@i[at] + 1L]
    others <- to != from
    active <- active[active != from]
    if (!any(others)) {
      next  # no edge to another community: it stays
    }
    summed <- rowsum(weights@x[at][others], to[others], reorder = TRUE)
    # rowsum() orders the groups by label: which.max() takes the first.
    into <- as.integer(rownames(summed)[which.max(summed[, 1])])
    current[originals] <- into
    sizes[into] <- sizes[into] + sizes[from]
    sizes[from] <- 0L
    if (sizes[into] < min_size) {
      members[[into]] <- c(members[[into]], originals)
    } else {
      active <- active[active != into]
    }
    members[from] <- list(NULL)
  }
  labels_by_size(current[labels])
}

# The summed edge weights between each small community (a column) and every
# community (a row), from the edges that touch a point of a small community.
# An edge inside one community adds to the diagonal, which is never read.
small_community_weights <- function(graph, labels, count, small) {
  points <- which(labels %in% small)
  # Edge ids; an edge between two such points is listed twice.
  edges <- unique(unlist(igraph::incident_edges(graph, points),
                         use.names = FALSE))
  ends <- igraph::ends(graph, edges, names = FALSE)
  weight <- igraph::edge_attr(graph, "weight", edges)
  if (is.null(weight)) weight <- rep(1, length(edges))
  a <- labels[ends[, 1]]
  b <- labels[ends[, 2]]
  Matrix::sparseMatrix(i = c(a, b), j = c(b, a), x = c(weight, weight),
                       dims = c(count, count))
}

# A warning when merging leaves what min_size was meant to prevent, or more
# than it was meant to do: everything merged into one community, or
# communities still under min_size because no edge joins them to another.
# `before` is the number of communities before merging; the resolution is
# named when there are several.
warn_unmerged <- function(labels, before, min_size, resolution, r, call) {
  at <- if (length(resolution) > 1) {
    paste0(" at resolution ", format(resolution[r], digits = 15))
  } else {
    ""
  }
  sizes <- tabulate(labels)
  if (length(sizes) == 1 && before > 1) {
    warning(simpleWarning(paste0(
      "`min_size` (", format(min_size), ") merged all ", before,
      " communities into one", at, ", of ", sizes, " points: give a smaller ",
      "min_size, below the smallest group you look for (1 merges nothing)"
    ), call))
  } else if (length(sizes) > 1 && any(sizes < min_size)) {
    small <- sum(sizes < min_size)
    warning(simpleWarning(paste0(
      small, if (small == 1) " community" else " communities", at, " of ",
      "fewer than `min_size` (", format(min_size), ") points ",
      if (small == 1) "has" else "have", " no edge to any other community ",
      "and stayed as ", if (small == 1) "it is" else "they are", " (sizes ",
      paste(sort(sizes[sizes < min_size])[seq_len(min(small, 10))], collapse = ", "),
      if (small > 10) ", ..." else "", ")"
    ), call))
  }
}
