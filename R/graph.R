# From the weight matrix of jaccard_coeff() to the shared-neighbour graph.
# Both helpers validate all of `w` and `n` before they build anything, and
# neither makes a dense n x n object. A valid `w` is checked a block of rows
# at a time with min/max, which allocates nothing of its length; only a `w`
# found at fault is checked again as a whole, to report the first fault.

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
#' @param top_edges `NULL`, the default, to keep every pair; or a single
#'   whole number `m` of at least 1, to keep only the pairs that are among
#'   the `m` heaviest pairs of at least one of their two points (pairs that
#'   tie with a point's `m`-th heaviest count as among them, and a point
#'   with at most `m` pairs keeps them all). Every point that has a pair
#'   keeps at least one, and the graph holds at most about `m` edges per
#'   point, where the whole graph has about 24 at `k = 30`. Applied after
#'   `min_weight`'s cut, whose pairs it never brings back; see "Pruning
#'   light pairs".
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
#' `top_edges` prunes by rank instead of by weight: each point's own
#' strongest pairs stay, however light, so that a point or a small group
#' whose pairs are all light (duplicate rows, for one) is not cut off, while
#' the graph shrinks to a fixed number of edges per point. The weights of
#' the pairs that stay are unchanged.
#'
#' @section Errors:
#' Invalid input fails with an R error whose message names the argument and
#' what is wrong, before anything is built: `w` is not a numeric matrix with
#' 3 columns; `n` is not a single whole number from 0 to 2147483647;
#' `min_weight` is not a single finite number of at least 0; a weight is
#' negative, `NA`, `NaN` or infinite; a point or neighbour number of a
#' filled row is not a whole number from 1 to `n`; `n` is smaller than a
#' point or neighbour number. Last, a number of vertices (`n`, or by default
#' the largest point or neighbour number) whose graph would need more memory
#' than the system has available fails with an error naming it, the row
#' that holds it and the memory it needs, where otherwise Matrix or igraph
#' would try to allocate that memory and fail after a while: the rule is 32
#' bytes per vertex against the available memory that the system reports
#' (`MemAvailable` in `/proc/meminfo` on Linux; where that cannot be read,
#' no such check is made). A sentinel such as 2147483647 in one row needs
#' 68.7 GB.
#'
#' @section Memory:
#' Besides `w`, the helper holds 8 bytes per row of `w` (its two point
#' numbers as integers) and the result, 12 bytes per pair. Large inputs are
#' summed in bands of consecutive columns, each band's rows on their own, so
#' that Matrix's working copies exist for one band at a time; the bands
#' change no sum. With `k = 30` (about 16 pairs per point), 1e7 points
#' reached about 1.5 times the size of `w` above it (see
#' bench/results/graph.md in the package's repository; the source package
#' leaves the benchmark out).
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
#' # point 3 lists 1 one-way, sharing 1 value of 3: half of 1/3, so 1/6.
#' # A min_weight above 1/6, here 1/5, leaves only the mutual pair (1/15,
#' # the common practice, keeps both: the one-way pair's index, 1/3, is
#' # above 2/15).
#' w <- jaccard_coeff(rbind(c(1, 2), c(2, 1), c(3, 1)))
#' jaccard_adjacency(w)
#' jaccard_adjacency(w, min_weight = 1/5)
#' @export
jaccard_adjacency <- function(w, n = NULL, min_weight = 0, top_edges = NULL) {
  upper <- upper_triangle(w, n, min_weight, sys.call(), top_edges)
  prune(upper, ncol(upper), min_weight, keep_heaviest = FALSE, top_edges)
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
#' @section Memory:
#' Those of [jaccard_adjacency()], then igraph's build of the graph: about
#' 100 bytes per edge (with igraph 1.3.5, for the edge vector and weights
#' handed to it and igraph's own copies), of which the graph keeps 41. With
#' `k = 30` every pair makes about 24 edges per point, so at 1e7 points
#' igraph's build alone needs some 24 GB besides `w`. With
#' `top_edges = 10`, as [jaccard_communities()] prunes at that size
#' (its `top_edges = "auto"` at k = 30), 8 to 10 edges per point are
#' left: in jaccard_communities() at 1e7 points, which lets `w`
#' go while the pairs are summed, the graph stage took 7 min with a peak of
#' 21.2 GB for the whole process, the data included (9.6 edges per point).
#' Holding `w` throughout, as jaccard_graph() does, the same stage was
#' killed for want of memory at 24.3 GB, with the data (2.4 GB) and the
#' index (1.2 GB) also held (see bench/results/scale.md in the package's
#' repository). Where even that is too much, use [jaccard_adjacency()],
#' which needs no igraph, or a smaller `top_edges`.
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
#' distances <- as.matrix(dist(x))
#' diag(distances) <- -1  # each point first, before its duplicates
#' idx <- t(apply(distances, 1, order))[, 1:20]
#' g <- jaccard_graph(jaccard_coeff(idx))
#' set.seed(1)
#' communities <- igraph::cluster_leiden(
#'   g, objective_function = "modularity", resolution_parameter = 0.3
#' )
#' table(igraph::membership(communities), iris$Species)
#' @export
jaccard_graph <- function(w, n = NULL, min_weight = 0, top_edges = NULL) {
  held <- new.env(parent = emptyenv())
  held$w <- w
  adjacency_graph(held, n, min_weight, keep_heaviest = FALSE, top_edges,
                  sys.call(), let_go = FALSE)
}

# jaccard_graph() for jaccard_communities(): a point that has an edge before
# pruning keeps its heaviest edges (all those of its largest weight), so that
# min_weight leaves no such point without an edge.
jaccard_graph_kept <- function(w, n, min_weight, call, top_edges = NULL) {
  held <- new.env(parent = emptyenv())
  held$w <- w
  adjacency_graph(held, n, min_weight, keep_heaviest = TRUE, top_edges, call)
}

# The weights come in an environment, `held$w`, which with `let_go` is
# emptied as soon as the point numbers are read: when the caller holds no
# other reference (as jaccard_communities() does), `w` is freed while the
# pairs are summed, before the pruning and igraph's build.
adjacency_graph <- function(held, n, min_weight, keep_heaviest, top_edges,
                            call, let_go = TRUE) {
  if (!requireNamespace("igraph", quietly = TRUE)) {
    stop(simpleError(
      paste0("jaccard_graph() needs the igraph package, which is not ",
             "installed: install it with install.packages(\"igraph\"), ",
             "or use jaccard_adjacency() for a sparse matrix"),
      call
    ))
  }
  # `w` is read from `held` inside, not passed: an argument's value stays
  # referenced by the call until it returns. A caller that keeps its `w`
  # (jaccard_graph()) gains nothing by it and would pay for a copy of the
  # weights.
  upper <- if (let_go) {
    upper_triangle(NULL, n, min_weight, call, top_edges, held)
  } else {
    upper_triangle(held$w, n, min_weight, call, top_edges)
  }
  if (exists("w", envir = held, inherits = FALSE)) rm("w", envir = held)
  n <- ncol(upper)
  if (min_weight > 0 || !is.null(top_edges)) {
    release_memory(12 * length(upper@x))
    upper <- prune(upper, n, min_weight, keep_heaviest, top_edges)
  }
  weight <- upper@x
  graph <- igraph::make_empty_graph(n, directed = FALSE)
  if (length(weight) == 0) {
    return(graph)
  }
  # Each pair once: the smaller point (a 0-based row index) and the larger
  # (the column), interleaved as igraph reads an edge vector. Integers, half
  # the size of doubles, since igraph makes its own copy in doubles anyway;
  # the adjacency goes before igraph, which needs about 80 bytes per edge.
  ends <- rbind(upper@i + 1L, rep.int(seq_len(n), diff(upper@p)))
  rm(upper)
  # What was let go is returned to the system before igraph allocates.
  release_memory(12 * length(weight))
  # The edges and their weights in one step, which is faster than adding
  # the attribute to a made graph.
  graph <- igraph::add_edges(graph, ends, weight = weight)
  # igraph's build leaves its copies of the edges (doubles, some 40 bytes an
  # edge) to R's collector, which a large session runs seldom: collected
  # here, before the communities' search needs that memory.
  release_memory(40 * length(weight))
  graph
}

# The upper triangle as a symmetric sparse matrix of class dsCMatrix.
# Rows of `w` are checked and read in blocks of this many, so that a valid
# `w` costs no full-length temporaries beyond the triplets themselves.
block_rows <- 65536

# The pairs of different points that filled rows of `w` join, summed, as the
# upper triangle of a symmetric sparse matrix (dsCMatrix), not yet pruned
# (prune() does that, so that a caller can let `w` go first). Every check,
# min_weight's and top_edges' too, runs before anything is built.
# With `held`, an environment holding `w` as `held$w`, `w` is let go as soon
# as its point numbers are read, only its weights being kept: at 1e7 points
# of k = 30 that frees 4.8 GB of the 7.2 that `w` takes while the pairs are
# summed, when the caller holds no other reference.
upper_triangle <- function(w, n, min_weight, call, top_edges = NULL,
                           held = NULL) {
  if (!is.null(held)) w <- held$w
  fail <- function(...) stop(simpleError(paste0(...), call))
  check_arguments(w, n, min_weight, fail)
  check_top_edges(top_edges, fail)
  rows <- nrow(w)
  # The 0-based smaller and larger point of each row; a row that makes no
  # edge (unfilled, or a point with itself) goes to entry (0, 0), which no
  # pair can reach and which is dropped after the sums.
  low <- integer(rows)
  high <- integer(rows)
  largest <- 0L
  for (first in block_starts(rows)) {
    last <- min(rows, first + block_rows - 1)
    weight <- w[(first + 2 * rows):(last + 2 * rows)]
    if (anyNA(weight) || min(weight) < 0 || max(weight) == Inf) {
      check_fully(w, n, fail)
    }
    filled <- if (min(weight) > 0) NULL else which(weight > 0)
    if (length(filled) == 0 && !is.null(filled)) next
    point <- whole_numbers(w[first:last], filled)
    neighbour <- whole_numbers(w[(first + rows):(last + rows)], filled)
    if (is.null(point) || is.null(neighbour)) {
      check_fully(w, n, fail)
    }
    larger <- pmax.int(point, neighbour)
    largest <- max(largest, larger)
    itself <- point == neighbour
    larger[itself] <- 1L
    smaller <- pmin.int(point, neighbour)
    smaller[itself] <- 1L
    at <- if (is.null(filled)) first:last else filled + (first - 1)
    high[at] <- larger - 1L
    low[at] <- smaller - 1L
    # Each block leaves some 30 bytes per row of temporaries, which R, in a
    # session that has held large objects, may not collect for many blocks.
    if (first > 1 && first %% collect_rows < block_rows) {
      invisible(gc(verbose = FALSE))
    }
  }
  if (rows > collect_rows) invisible(gc(verbose = FALSE))
  if (is.null(n)) {
    n <- largest
  } else if (largest > n) {
    check_fully(w, n, fail)
  }
  check_vertex_memory(w, n, largest, fail)
  n <- as.integer(n)
  if (n == 0 || largest == 0) {
    return(Matrix::sparseMatrix(i = integer(0), j = integer(0),
                                x = numeric(0), dims = c(n, n),
                                symmetric = TRUE))
  }
  if (!is.null(held)) {
    w <- as.double(w[, 3])
    rm("w", envir = held)
    release_memory(16 * rows)
  }
  starts <- band_starts(high, n, rows)
  pieces <- band_pieces(w, low, high, n, starts)
  # The triplets go before the pieces are copied into one matrix.
  rm(low, high, w)
  release_memory(if (is.null(held)) 8 * rows else 16 * rows)
  assembled(pieces, starts, n)
}

# The upper triangle is summed in bands of consecutive columns, each band's
# rows converted by Matrix on their own, so that the triplets and Matrix's
# working copies of them (about band_bytes per row) exist for one band at a
# time. A band holds at most 2^25 rows, and one band's working copies at
# most a quarter of the memory available; smaller inputs are one band, which
# costs no selection. The bands change no sum, only the memory and time.
band_bytes <- 128

band_rows <- function() {
  rows <- getOption("bremolt.band_rows")
  if (!is.null(rows)) {
    return(rows)
  }
  available <- available_memory()
  if (is.na(available)) 2^25 else min(2^25, available / 4 / band_bytes)
}

# The first 0-based column of each band, balanced by the number of rows
# whose larger point falls in it.
band_starts <- function(high, n, rows) {
  bands <- ceiling(rows / band_rows())
  if (bands <= 1 || n < 2) {
    return(0L)
  }
  # Rows of column 0 make no edge and are not counted.
  counts <- cumsum(as.numeric(tabulate(high, n - 1L)))
  targets <- seq_len(bands - 1) * (counts[n - 1L] / bands)
  unique(c(0L, pmin.int(findInterval(targets, counts) + 1L, n - 1L)))
}

# Each band of columns summed from the 0-based (low, high) of each row and
# the weights in column 3 of `w` (or `w` itself, that column alone): an
# environment holding one piece (slots
# i, p, x of an n x width column-compressed matrix) per band, so that the
# assembly can free each piece once it is copied. Matrix sums a column's
# repeated entries in the order of its rows, and a band keeps the rows in
# the order of `w`, so the sums do not depend on the bands.
band_pieces <- function(w, low, high, n, starts) {
  ends <- c(starts[-1], n)
  pieces <- new.env(parent = emptyenv())
  for (band in seq_along(starts)) {
    if (length(starts) == 1) {
      piece <- band_piece(low, high, weights_at(w, NULL), n, n)
    } else {
      at <- rows_in_band(high, starts[band], ends[band])
      piece <- band_piece(low[at], high[at] - starts[band],
                          weights_at(w, at), n, ends[band] - starts[band])
      # A large band's temporaries are collected before the next band
      # makes its own, so that they do not add up.
      large <- length(at) > 2^22
      rm(at)
    }
    assign(as.character(band),
           list(i = piece@i, p = piece@p, x = piece@x), envir = pieces)
    rm(piece)
    if (length(starts) > 1 && large) invisible(gc(verbose = FALSE))
  }
  pieces
}

# The pieces as one dsCMatrix, each copied into vectors of the full size and
# then freed. Column 0 holds only the rows that make no edge: dropped.
assembled <- function(pieces, starts, n) {
  first <- pieces[["1"]]
  if (first$p[2] > 0L) {
    drop <- seq_len(first$p[2])
    first <- list(i = first$i[-drop], p = c(0L, first$p[-1] - first$p[2]),
                  x = first$x[-drop])
    assign("1", first, envir = pieces)
  }
  rm(first)
  if (length(starts) == 1) {
    return(symmetric_upper(n, pieces[["1"]]$i, pieces[["1"]]$p,
                           pieces[["1"]]$x))
  }
  bands <- as.character(seq_along(starts))
  total <- sum(vapply(bands, function(band) length(pieces[[band]]$i),
                      numeric(1)))
  ends <- c(starts[-1], n)
  i <- integer(total)
  x <- numeric(total)
  p <- integer(n + 1)
  filled <- 0
  for (band in seq_along(starts)) {
    piece <- pieces[[bands[band]]]
    rm(list = bands[band], envir = pieces)
    entries <- length(piece$i)
    if (entries > 0) {
      into <- filled + seq_len(entries)
      i[into] <- piece$i
      x[into] <- piece$x
      rm(into)
    }
    p[starts[band] + seq_len(ends[band] - starts[band]) + 1L] <-
      piece$p[-1] + as.integer(filled)
    filled <- filled + entries
    rm(piece)
  }
  symmetric_upper(n, i, p, x)
}

# One band's triplets (0-based rows, 0-based columns within the band) summed
# by Matrix's C conversion into a column-compressed n x width piece.
band_piece <- function(i, j, x, n, width) {
  triplets <- methods::new(
    methods::getClassDef("dgTMatrix", where = asNamespace("Matrix")),
    Dim = c(as.integer(n), as.integer(width)), i = i, j = j, x = x
  )
  rm(i, j, x)
  methods::as(triplets, "CsparseMatrix")
}

# The rows whose 0-based larger point is in from, ..., to - 1, in the order
# of `w`, found a block at a time so that no full-length temporary is made.
rows_in_band <- function(high, from, to) {
  rows <- length(high)
  step <- 4 * block_rows * 16
  found <- list()
  for (first in seq.int(1, rows, by = step)) {
    last <- min(rows, first + step - 1)
    larger <- high[first:last]
    found[[length(found) + 1]] <- which(larger >= from & larger < to) +
      (first - 1L)
  }
  unlist(found, use.names = FALSE)
}

# Column 3 of `w` at the rows `at` (all rows when NULL), as doubles, read a
# block at a time so that no index of doubles as long as `at` is made. `w`
# may also be that column alone, as a vector.
weights_at <- function(w, at) {
  column <- is.null(dim(w))
  if (is.null(at)) {
    return(if (column) w else as.double(w[, 3]))
  }
  offset <- if (column) 0 else 2 * nrow(w)
  x <- numeric(length(at))
  step <- 4 * block_rows * 16
  for (first in seq.int(1, length(at), by = step)) {
    into <- first:min(length(at), first + step - 1)
    x[into] <- w[at[into] + offset]
  }
  x
}

symmetric_upper <- function(n, i, p, x) {
  methods::new(
    methods::getClassDef("dsCMatrix", where = asNamespace("Matrix")),
    Dim = c(n, n), uplo = "U", i = i, p = p, x = x
  )
}


# The temporaries of this many rows' blocks are collected at once.
collect_rows <- 2^23

block_starts <- function(rows) {
  if (rows == 0) integer(0) else seq.int(1, rows, by = block_rows)
}

# Whole numbers of 1 to 2147483647 as integers, the filled rows only (all
# rows when `filled` is NULL), or NULL if any is not one.
whole_numbers <- function(values, filled) {
  if (!is.null(filled)) {
    values <- values[filled]
  }
  if (anyNA(values) || min(values) < 1 || max(values) > 2147483647) {
    return(NULL)
  }
  if (is.integer(values)) {
    return(values)
  }
  whole <- as.integer(values)
  if (any(whole != values)) NULL else whole
}

# Leaves out of the upper triangle the pairs lighter than min_weight, except,
# with keep_heaviest, the heaviest pairs of each point; then, with
# top_edges, the pairs that are not among the top_edges heaviest of either
# of their points.
prune <- function(upper, n, min_weight, keep_heaviest, top_edges = NULL) {
  if (min_weight == 0 && is.null(top_edges)) {
    return(upper)
  }
  x <- upper@x
  keep <- x >= min_weight
  larger <- rep.int(seq_len(n), diff(upper@p))
  if (min_weight > 0 && keep_heaviest && length(keep) > 0) {
    heaviest <- heaviest_at(upper@i + 1L, larger, x, n)
    keep <- keep | x == heaviest[upper@i + 1L] | x == heaviest[larger]
    rm(heaviest)
  }
  if (!is.null(top_edges) && length(keep) > 0) {
    least <- least_of_top(upper, n, top_edges)
    # In blocks, so that no index or weight vector of full length is made.
    blocks <- seq.int(1, length(x), by = 2^22)
    for (first in blocks) {
      at <- first:min(length(x), first + 2^22 - 1)
      keep[at] <- keep[at] &
        (x[at] >= least[upper@i[at] + 1L] | x[at] >= least[larger[at]])
      # Each block leaves some 50 bytes a pair to R's collector.
      if (length(blocks) > 1) {
        rm(at)
        invisible(gc(verbose = FALSE, full = FALSE))
      }
    }
    rm(least)
  }
  if (!all(keep)) {
    upper@p <- c(0L, cumsum(tabulate(larger[keep], n)))
    upper@i <- upper@i[keep]
    upper@x <- x[keep]
  }
  upper
}

# For each of the n points, the weight of its top-th heaviest pair, or 0
# where it has fewer than top pairs: a pair stays if it weighs at least this
# at one of its points, so ties with the top-th all stay. A point's pairs
# are its column of the upper triangle and its column of the transpose; the
# columns are sorted a block at a time, to keep the sort's memory small.
least_of_top <- function(upper, n, top) {
  lower <- Matrix::t(upper)
  up_p <- upper@p
  low_p <- lower@p
  pairs <- diff(up_p) + diff(low_p)
  least <- numeric(n)
  ends <- unique(c(findInterval(seq(0, sum(as.numeric(pairs)), by = 2^23),
                                cumsum(as.numeric(pairs))), n))
  first <- 1L
  for (last in ends[ends >= 1]) {
    if (last < first) next
    columns <- first:last
    from_upper <- seq_len(up_p[last + 1] - up_p[first]) + up_p[first]
    from_lower <- seq_len(low_p[last + 1] - low_p[first]) + low_p[first]
    weight <- c(upper@x[from_upper], lower@x[from_lower])
    column <- c(rep.int(columns, diff(up_p[first:(last + 1)])),
                rep.int(columns, diff(low_p[first:(last + 1)])))
    weight <- weight[order(column, -weight, method = "radix")]
    counts <- pairs[columns]
    enough <- counts >= top
    starts <- cumsum(counts) - counts
    least[columns[enough]] <- weight[starts[enough] + top]
    first <- last + 1L
    # A block's temporaries (some 50 bytes a pair) collected before the
    # next block makes its own, so that they do not add up; a collection of
    # the young objects alone takes milliseconds where a full one takes a
    # fifth of a second.
    if (length(ends) > 1) {
      rm(weight, column, counts, enough, starts)
      invisible(gc(verbose = FALSE, full = FALSE))
    }
  }
  least
}

check_top_edges <- function(top_edges, fail) {
  if (!is.null(top_edges) && (!is_count(top_edges) || top_edges < 1)) {
    fail("`top_edges` must be NULL (keep every pair) or a single whole ",
         "number of at least 1; it is ", describe_object(top_edges))
  }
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

check_arguments <- function(w, n, min_weight, fail) {
  if (!is.matrix(w) || !is.numeric(w) || ncol(w) != 3) {
    fail("`w` must be a numeric matrix with 3 columns (point, neighbour, ",
         "weight), such as the result of jaccard_coeff(); it is ",
         describe_object(w))
  }
  if (!is.null(n) && !is_count(n)) {
    fail("`n` must be NULL or a single whole number from 0 to ",
         "2147483647; it is ", describe_object(n))
  }
  check_min_weight(min_weight, fail)
}

# Shared with jaccard_communities(), which checks it before its search.
check_min_weight <- function(min_weight, fail) {
  if (!is.numeric(min_weight) || length(min_weight) != 1 ||
        !is.finite(min_weight) || min_weight < 0) {
    fail("`min_weight` must be a single finite number of at least 0; it is ",
         describe_object(min_weight))
  }
}

# The checks of the weights, numbers and `n` over the whole of `w` at once,
# for a `w` that the block checks found fault with: the first fault in
# this order (weights, then point numbers, then neighbour numbers, then
# `n`) is the one reported.
check_fully <- function(w, n, fail) {
  weight <- w[, 3]
  bad <- which(!is.finite(weight) | weight < 0)
  if (length(bad) > 0) {
    fail("`w` must have finite weights of at least 0 in column 3; row ",
         bad[1], " has weight ", format(weight[bad[1]], digits = 15))
  }
  filled <- which(weight > 0)
  point <- w[filled, 1]
  neighbour <- w[filled, 2]
  check_point_numbers(point, neighbour, filled, fail)
  largest <- if (length(filled) > 0) max(point, neighbour) else 0
  if (!is.null(n) && largest > n) {
    at <- filled[which.max(pmax(point, neighbour))]
    fail("`n` (", n, ") is smaller than the largest point or neighbour ",
         "number in `w` (", largest, ", in row ", at, ")")
  }
  stop("internal error: the block checks of `w` disagree with the full ones")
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

# Bytes per vertex that the helpers and igraph need beyond the edges: the
# adjacency's column pointers and counts, igraph's two vertex indices, and
# the per-point weights of the kept graph.
vertex_bytes <- 32

# A graph of n vertices needs n * vertex_bytes bytes whatever its edges; a
# stray huge number (a typo, or a sentinel such as 2147483647) would have
# Matrix or igraph try to allocate that much and fail after a long while.
# Refuse it when it exceeds the memory available, where that can be read.
check_vertex_memory <- function(w, n, largest, fail) {
  needed <- n * vertex_bytes
  available <- available_memory()
  if (is.na(available) || needed <= available) {
    return(invisible())
  }
  sizes <- sprintf("about %s, more than the %s of memory available",
                   format_bytes(needed), format_bytes(available))
  if (n > largest) {
    fail("`n` (", n, ") is too large: a graph of that many vertices needs ",
         sizes)
  }
  filled <- which(w[, 3] > 0)
  at <- filled[which.max(pmax(w[filled, 1], w[filled, 2]))]
  column <- if (w[at, 1] == largest) "point" else "neighbour"
  fail("`w` has ", column, " number ", largest, " in row ", at, ": a ",
       "graph of that many vertices needs ", sizes, "; point and neighbour ",
       "numbers must be row numbers of the neighbour index matrix")
}

# The memory the system can still give, in bytes, or NA where that cannot
# be read. The option bremolt.available_memory, when set (bytes, or NA),
# stands in for the system's figure, so that the rules built on it can be
# tried on any machine.
available_memory <- function() {
  override <- getOption("bremolt.available_memory")
  if (!is.null(override)) {
    return(as.numeric(override))
  }
  read_available_memory("/proc/meminfo")
}

# MemAvailable of a meminfo file, in bytes, or NA where it cannot be read.
read_available_memory <- function(meminfo_file) {
  meminfo <- tryCatch(
    suppressWarnings(readLines(meminfo_file, n = 5)),
    error = function(e) character(0)
  )
  line <- grep("^MemAvailable:", meminfo, value = TRUE)
  if (length(line) != 1) {
    return(NA_real_)
  }
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

format_bytes <- function(bytes) {
  sprintf("%.1f GB", bytes / 1e9)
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
  if (is.factor(x)) {
    return(sprintf("a factor of %d levels and length %d", nlevels(x), length(x)))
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
