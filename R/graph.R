# From the weight matrix of jaccard_coeff() to the shared-neighbour graph.
# Both helpers validate all of `w` and `n` before they build anything, and
# neither makes a dense n x n object.

#' Shared-neighbour graph as a sparse adjacency matrix
#'
#' Sums the filled rows of a weight matrix, such as the result of
#' [jaccard_coeff()], into the weighted adjacency matrix of an undirected
#' graph whose vertex `i` is point `i`.
#'
#' Entry `(i, j)`, `i != j`, is the sum of the weights of all filled rows of
#' `w` that join points `i` and `j`, in either direction: a mutual pair (`j`
#' among the neighbours of `i` and `i` among those of `j`) contributes both
#' of its rows, and repeated rows add up. Rows that join a point with itself
#' are dropped, so the diagonal is zero.
#'
#' A row is filled when its weight is positive. Rows with weight 0 are
#' unfilled and contribute nothing, whatever their point and neighbour
#' numbers: they are neither checked nor counted, so the all-zero rows at
#' the end of a [jaccard_coeff()] result can stay in `w`.
#'
#' @param w Weight matrix: a numeric matrix with 3 columns (point number,
#'   neighbour number, weight), one row per (point, neighbour) pair, as
#'   returned by [jaccard_coeff()]. In every filled row the point and
#'   neighbour numbers must be whole numbers from 1 to `n`; all weights must
#'   be finite and not negative.
#' @param n Number of points, hence of vertices: a single whole number, at
#'   least the largest point or neighbour number of a filled row. The
#'   default, `NULL`, takes that largest number; give `n` (the number of
#'   rows of the neighbour index matrix) to keep trailing points without an
#'   edge as isolated vertices.
#' @param min_weight Smallest summed weight that makes an edge: a single
#'   finite number, at least 0. Pairs whose summed weight is below it get no
#'   edge (a structural zero); the default, 0, keeps every pair that a filled
#'   row joins. See "Pruning light pairs".
#'
#' @return A symmetric sparse matrix of class `dsCMatrix` (package Matrix),
#'   `n` by `n`, holding the upper triangle only, with no dimnames. Pairs
#'   that no filled row joins are structural zeros.
#'
#' @section Pruning light pairs:
#' With the weights of [jaccard_coeff()] on a neighbour index of `k` columns,
#' a mutual pair (each point among the other's neighbours) sums its two rows
#' into `u / (2k - u)`, the Jaccard index of the two neighbour lists, where
#' `u` is the number of values they share; a one-way pair has one row, half
#' of that. Dropping the pairs whose Jaccard index is below 1/15, a common
#' practice, is therefore `min_weight = 1/15` for mutual pairs; one-way
#' pairs then need an index of at least 2/15. Points whose every pair is
#' lighter than `min_weight` are left without an edge.
#'
#' @section Errors:
#' Invalid input fails with an R error whose message names the argument and
#' what is wrong, before anything is built: `w` is not a numeric matrix with
#' 3 columns; `n` is not a single whole number from 0 to 2147483647;
#' `min_weight` is not a single finite number of at least 0; a weight is
#' negative, `NA`, `NaN` or infinite; a point or neighbour number of a
#' filled row is not a whole number from 1 to `n`; `n` is smaller than a
#' point or neighbour number.
#'
#' @seealso [jaccard_graph()] for the same graph as an igraph graph;
#'   [jaccard_coeff()] for the weights.
#'
#' @examples
#' # Points 1 and 2 list each other: a mutual pair, whose two rows add up.
#' # Points 3 and 4 list only themselves: vertices without an edge. n = 5
#' # adds a fifth point that no row names.
#' idx <- rbind(c(1, 2), c(2, 1), c(3, 3), c(4, 4))
#' w <- jaccard_coeff(idx)
#' w
#' jaccard_adjacency(w)
#' jaccard_adjacency(w, n = 5)
#' # The lists of the mutual pair (1, 2) are equal, a Jaccard index of 1;
#' # point 3 lists 1 one-way, sharing 1 value of 3: half of 1/3. With
#' # min_weight = 1/15 only the mutual pair is left.
#' w <- jaccard_coeff(rbind(c(1, 2), c(2, 1), c(3, 1)))
#' jaccard_adjacency(w)
#' jaccard_adjacency(w, min_weight = 1/15)
#' @export
jaccard_adjacency <- function(w, n = NULL, min_weight = 0) {
  pruned_adjacency(w, n, min_weight, keep_heaviest = FALSE, sys.call())
}

#' Shared-neighbour graph as an igraph graph
#'
#' The graph of [jaccard_adjacency()] as an undirected, weighted igraph
#' graph, ready for igraph's community detection such as
#' [igraph::cluster_leiden()].
#'
#' Vertex `i` is point `i` (the graph has no vertex names). There is one
#' edge for each pair of different points that a filled row of `w` joins,
#' carrying in its attribute `weight` the sum of the weights of all filled
#' rows that join the pair, in either direction. The graph has no loops and
#' no multiple edges. Edge for edge and weight for weight it is the graph
#' that the longer route through a data frame gives:
#' `igraph::simplify(igraph::graph_from_data_frame(edges, directed = FALSE),
#' edge.attr.comb = list(weight = "sum"))` on the filled rows, with that
#' graph's vertex names (in order of first appearance) read as point
#' numbers; weights may differ in the last bits where more than two rows
#' join a pair, because they are added in another order.
#'
#' Filled rows, `n`, `min_weight` and the checks are those of
#' [jaccard_adjacency()].
#'
#' @inheritParams jaccard_adjacency
#'
#' @return An undirected igraph graph with `n` vertices and the edge
#'   attribute `weight` (which igraph drops when there is no edge). Edges
#'   are ordered by their larger point number and then by their smaller one.
#'
#' @section Errors:
#' Those of [jaccard_adjacency()], and an error saying how to install igraph
#' (`install.packages("igraph")`) when it is not installed.
#'
#' @seealso [jaccard_adjacency()] for the adjacency matrix;
#'   `vignette("neighbours-to-clusters", package = "bremolt")` for the whole
#'   pipeline from points to clusters.
#'
#' @examplesIf requireNamespace("igraph", quietly = TRUE)
#' # A mutual pair (1, 2), a one-way pair (3 lists 1), point 4 listing
#' # only itself, and a point 5 that n = 5 adds without an edge.
#' idx <- rbind(c(1, 2), c(2, 1), c(3, 1), c(4, 4))
#' g <- jaccard_graph(jaccard_coeff(idx), n = 5)
#' g
#' igraph::E(g)$weight
#'
#' # Communities of the iris flowers.
#' x <- scale(as.matrix(iris[, 1:4]))
#' idx <- t(apply(as.matrix(dist(x)), 1, order))[, 1:20]
#' g <- jaccard_graph(jaccard_coeff(idx))
#' set.seed(1)
#' communities <- igraph::cluster_leiden(
#'   g, objective_function = "modularity", resolution_parameter = 0.3
#' )
#' table(igraph::membership(communities), iris$Species)
#' @export
jaccard_graph <- function(w, n = NULL, min_weight = 0) {
  adjacency_graph(w, n, min_weight, keep_heaviest = FALSE, sys.call())
}

# jaccard_graph() for jaccard_communities(): a point that has an edge before
# pruning keeps its heaviest edges (all those of its largest weight), so that
# min_weight leaves no such point without an edge.
jaccard_graph_kept <- function(w, n, min_weight, call) {
  adjacency_graph(w, n, min_weight, keep_heaviest = TRUE, call)
}

adjacency_graph <- function(w, n, min_weight, keep_heaviest, call) {
  if (!requireNamespace("igraph", quietly = TRUE)) {
    stop(simpleError(
      paste0("jaccard_graph() needs the igraph package, which is not ",
             "installed: install it with install.packages(\"igraph\"), ",
             "or use jaccard_adjacency() for a sparse matrix"),
      call
    ))
  }
  adjacency <- pruned_adjacency(w, n, min_weight, keep_heaviest, call)
  # Column-compressed upper triangle: each pair is stored once, its smaller
  # point as a 0-based row index and its larger one as the column.
  larger <- rep.int(seq_len(ncol(adjacency)), diff(adjacency@p))
  ends <- rbind(adjacency@i + 1L, larger)
  graph <- igraph::make_graph(ends, n = ncol(adjacency), directed = FALSE)
  igraph::set_edge_attr(graph, "weight", value = adjacency@x)
}

# The upper adjacency without the pairs lighter than min_weight, except, with
# keep_heaviest, the heaviest pairs of each point.
pruned_adjacency <- function(w, n, min_weight, keep_heaviest, call) {
  adjacency <- upper_adjacency(graph_edges(w, n, min_weight, call))
  if (min_weight == 0) {
    return(adjacency)
  }
  x <- adjacency@x
  larger <- rep.int(seq_len(ncol(adjacency)), diff(adjacency@p))
  keep <- x >= min_weight
  if (keep_heaviest && length(x) > 0) {
    heaviest <- heaviest_at(adjacency@i + 1L, larger, x, ncol(adjacency))
    keep <- keep | x == heaviest[adjacency@i + 1L] | x == heaviest[larger]
  }
  if (all(keep)) {
    return(adjacency)
  }
  adjacency@i <- adjacency@i[keep]
  adjacency@x <- x[keep]
  adjacency@p <- c(0L, cumsum(tabulate(larger[keep], ncol(adjacency))))
  adjacency
}

# The largest weight at each of n vertices over the edges (low, high, x),
# 0 where there is none: after sorting by weight, the last of the repeated
# assignments to a vertex is its largest.
heaviest_at <- function(low, high, x, n) {
  ascending <- order(x, method = "radix")
  x <- x[ascending]
  at_low <- numeric(n)
  at_low[low[ascending]] <- x
  at_high <- numeric(n)
  at_high[high[ascending]] <- x
  pmax.int(at_low, at_high)
}

# Symmetric n x n matrix of the edges, upper triangle stored; the weights of
# repeated pairs are summed.
upper_adjacency <- function(edges) {
  Matrix::sparseMatrix(
    i = edges$low, j = edges$high, x = edges$weight,
    dims = c(edges$n, edges$n), symmetric = TRUE
  )
}

# The filled rows of `w` that join two different points, as the smaller and
# the larger point number and the weight, with the number of points. Every
# check runs before any of this is built.
graph_edges <- function(w, n, min_weight, call) {
  fail <- function(...) stop(simpleError(paste0(...), call))
  if (!is.matrix(w) || !is.numeric(w) || ncol(w) != 3) {
    fail("`w` must be a numeric matrix with 3 columns (point, neighbour, ",
         "weight), such as the result of jaccard_coeff(); it is ",
         describe_object(w))
  }
  if (!is.null(n) && !is_count(n)) {
    fail("`n` must be NULL or a single whole number from 0 to ",
         "2147483647; it is ", describe_object(n))
  }
  if (!is.numeric(min_weight) || length(min_weight) != 1 ||
        !is.finite(min_weight) || min_weight < 0) {
    fail("`min_weight` must be a single finite number of at least 0; it is ",
         describe_object(min_weight))
  }
  weight <- w[, 3]
  bad <- which(!is.finite(weight) | weight < 0)
  if (length(bad) > 0) {
    fail("`w` must have finite weights of at least 0 in column 3; row ",
         bad[1], " has weight ", format(weight[bad[1]], digits = 15))
  }
  filled <- which(weight > 0)
  point <- w[filled, 1]
  neighbour <- w[filled, 2]
  weight <- weight[filled]
  check_point_numbers(point, neighbour, filled, fail)
  largest <- if (length(filled) > 0) max(point, neighbour) else 0
  if (is.null(n)) {
    n <- largest
  } else if (largest > n) {
    at <- filled[which.max(pmax(point, neighbour))]
    fail("`n` (", n, ") is smaller than the largest point or neighbour ",
         "number in `w` (", largest, ", in row ", at, ")")
  }
  point <- as.integer(point)
  neighbour <- as.integer(neighbour)
  off_diagonal <- point != neighbour
  point <- point[off_diagonal]
  neighbour <- neighbour[off_diagonal]
  list(
    low = pmin.int(point, neighbour), high = pmax.int(point, neighbour),
    weight = weight[off_diagonal], n = as.integer(n)
  )
}

# Point and neighbour numbers of filled rows must be whole numbers from 1
# to 2147483647; whether they fit n is checked afterwards.
check_point_numbers <- function(point, neighbour, filled, fail) {
  for (column in 1:2) {
    values <- if (column == 1) point else neighbour
    bad <- which(is.na(values) | values < 1 | values > 2147483647 |
                   values != trunc(values))
    if (length(bad) > 0) {
      fail("`w` must have whole point and neighbour numbers of at least 1 ",
           "in its filled rows (weight > 0); row ", filled[bad[1]], " has ",
           c("point", "neighbour")[column], " number ",
           format(values[bad[1]], digits = 15))
    }
  }
}

is_count <- function(x) {
  is.numeric(x) && length(x) == 1 && !is.na(x) && x >= 0 &&
    x <= 2147483647 && x == trunc(x)
}

# What `x` is, for an error message: "a 5 x 2 matrix of type double", ...
describe_object <- function(x) {
  if (is.data.frame(x)) {
    return("a data frame: use as.matrix()")
  }
  if (isS4(x)) {
    return(sprintf("a %s object (S4): use as.matrix()", class(x)[1]))
  }
  if (is.matrix(x)) {
    return(sprintf("a %d x %d matrix of type %s", nrow(x), ncol(x), typeof(x)))
  }
  if (is.null(x)) {
    return("NULL")
  }
  if (is.list(x)) {
    return(sprintf("a list of length %d", length(x)))
  }
  if (!is.null(dim(x))) {
    return(sprintf("an array with %d dimensions", length(dim(x))))
  }
  if (length(x) == 1 && is.atomic(x)) {
    return(sprintf("%s (of type %s)", format(x, digits = 15), typeof(x)))
  }
  sprintf("a vector of type %s and length %d", typeof(x), length(x))
}
