# The ways of computing what the benchmark races, each a function of the
# matrix an input file holds: a kNN index matrix, or weights for the graph.

# The allocation floor: a zeroed matrix of the result's shape.
allocation_floor <- function(idx) matrix(0, length(idx), 3)

# dbscan counts each point as part of its own neighbourhood, so its kNN is
# given without the self column. Its default sorts each row by the counts
# afterwards; unsorted, its columns stay those of the input, and it is
# spared work we do not do either.
dbscan_counts <- function(idx, dist) {
  knn <- structure(
    list(dist = dist[, -1, drop = FALSE], id = idx[, -1, drop = FALSE],
         k = ncol(idx) - 1L, sort = TRUE),
    class = c("kNN", "NN")
  )
  dbscan::sNN(knn, k = ncol(idx) - 1L, sort = FALSE)$shared
}

# Indicator matrix of the rows' values, tcrossprod for all shared counts,
# then the listed cells read out. Matrix's own `[` with a two-column index
# took over 20 s per 1e5 cells at n = 2e5, so the cells are read by matching
# their column-major keys against the stored entries: the fastest reading we
# found, which keeps the comparison fair to the idiom.
matrix_idiom <- function(idx) {
  n <- nrow(idx)
  k <- ncol(idx)
  indicator <- Matrix::sparseMatrix(i = rep(seq_len(n), k), j = as.vector(idx),
                                    x = 1, dims = c(n, n))
  shared <- methods::as(Matrix::tcrossprod(indicator), "generalMatrix")
  stored_column <- rep.int(seq_len(n), diff(shared@p))
  stored_key <- shared@i + 1 + (stored_column - 1) * n
  point <- rep(seq_len(n), each = k)
  neighbour <- as.vector(t(idx))
  u <- shared@x[match(point + (neighbour - 1) * n, stored_key)]
  cbind(point, neighbour, u / (2 * k - u) / 2, deparse.level = 0)
}

# The graph as users built it before the package had graph helpers: the
# filled rows into a data frame, then multiple edges merged, weights summed.
classic_graph <- function(w) {
  edges <- w[w[, 3] > 0, , drop = FALSE]
  igraph::simplify(
    igraph::graph_from_data_frame(
      data.frame(from = edges[, 1], to = edges[, 2], weight = edges[, 3]),
      directed = FALSE
    ),
    edge.attr.comb = list(weight = "sum")
  )
}

# The edges of a graph, or of a symmetric matrix's upper triangle, as their
# two ends (smaller first) and weight, in a canonical order. The classic
# recipe names its vertices by the point numbers, as text.
edge_list <- function(ends, weight) {
  e <- cbind(pmin(ends[, 1], ends[, 2]), pmax(ends[, 1], ends[, 2]), weight)
  e[order(e[, 1], e[, 2]), , drop = FALSE]
}
graph_edges <- function(g) {
  ends <- igraph::as_edgelist(g, names = !is.null(igraph::V(g)$name))
  edge_list(matrix(as.numeric(ends), ncol = 2), igraph::E(g)$weight)
}
adjacency_edges <- function(a) {
  upper <- Matrix::summary(Matrix::triu(a))
  edge_list(cbind(upper$i, upper$j), upper$x)
}
# Whether two edge lists hold the same edges, with weights equal to 1e-12.
same_edges <- function(a, b) {
  identical(dim(a), dim(b)) && identical(a[, 1:2], b[, 1:2]) && max(abs(a[, 3] - b[, 3])) <= 1e-12
}

# What bench/common/peak.R can run in a fresh process, by name, each with a tiny
# input of its kind for the call that loads the code.
on_index <- function(f) list(run = f, tiny = matrix(1, 1, 1))
on_weights <- function(f) list(run = f, tiny = cbind(1, 2, 0.25))
fresh_tasks <- list(
  floor = on_index(allocation_floor),
  jaccard_coeff = on_index(function(idx) bremolt::jaccard_coeff(idx)),
  jaccard_adjacency = on_weights(function(w) bremolt::jaccard_adjacency(w)),
  jaccard_graph = on_weights(function(w) bremolt::jaccard_graph(w)),
  classic_graph = on_weights(classic_graph)
)
