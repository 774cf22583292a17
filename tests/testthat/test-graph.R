# jaccard_adjacency() and jaccard_graph(): the weight matrix summed into one
# undirected edge per pair of points.

# Plain-R oracle: a dense n x n matrix filled row by row, in the order of w.
reference_adjacency <- function(w, n) {
  adjacency <- matrix(0, n, n)
  for (r in seq_len(nrow(w))) {
    i <- w[r, 1]
    j <- w[r, 2]
    if (w[r, 3] > 0 && i != j) {
      adjacency[min(i, j), max(i, j)] <- adjacency[min(i, j), max(i, j)] +
        w[r, 3]
    }
  }
  adjacency + t(adjacency)
}

# The graph's edges as (smaller point, larger point, weight), sorted.
edge_table <- function(graph, points = seq_len(igraph::vcount(graph))) {
  ends <- igraph::ends(graph, igraph::E(graph), names = FALSE)
  ends <- matrix(points[ends], ncol = 2)
  low <- pmin(ends[, 1], ends[, 2])
  high <- pmax(ends[, 1], ends[, 2])
  ordered <- order(low, high)
  data.frame(low = low[ordered], high = high[ordered],
             weight = igraph::E(graph)$weight[ordered])
}

# The weighted adjacency of a graph, built by igraph itself.
igraph_adjacency <- function(graph) {
  if (igraph::ecount(graph) == 0) {
    return(matrix(0, igraph::vcount(graph), igraph::vcount(graph)))
  }
  igraph::as_adjacency_matrix(graph, attr = "weight", sparse = FALSE)
}

# The route through a data frame that the helpers replace, its vertex names
# (in order of first appearance) read back as point numbers.
classic_edges <- function(w) {
  filled <- w[w[, 3] > 0, , drop = FALSE]
  graph <- igraph::simplify(
    igraph::graph_from_data_frame(
      data.frame(from = as.integer(filled[, 1]), to = as.integer(filled[, 2]),
                 weight = filled[, 3]),
      directed = FALSE
    ),
    edge.attr.comb = list(weight = "sum")
  )
  edge_table(graph, points = as.integer(igraph::V(graph)$name))
}

# Each fixture: the weight matrix, the n passed (NULL for the default) and
# the expected adjacency, written out in full.
graph_cases <- list(
  # Both rows of a mutual pair count: 0.25 + 0.125.
  "a mutual pair adds its two rows" = list(
    w = rbind(c(1, 2, 0.25), c(2, 1, 0.125)),
    n = NULL,
    expected = rbind(c(0, 0.375), c(0.375, 0))
  ),
  # Point 2 lists 1 but not the other way: one row, still a symmetric entry.
  "a one-way pair gives a symmetric entry" = list(
    w = rbind(c(2, 1, 0.25)),
    n = NULL,
    expected = rbind(c(0, 0.25), c(0.25, 0))
  ),
  # Cells 2 and 2.5 of point 1 both name row 2, so jaccard_coeff() writes
  # the pair (1, 2) twice; with (2, 1) three rows of 0.25 add up.
  "repeated and fractional cells add up" = list(
    w = jaccard_coeff(rbind(c(1, 2, 2.5), c(2, 1, 3), c(3, 2, 1))),
    n = NULL,
    expected = rbind(c(0, 0.75, 0.25), c(0.75, 0, 1), c(0.25, 1, 0))
  ),
  # Rows of a point with itself are dropped, but they still count for n.
  "self-only rows leave isolated vertices" = list(
    w = rbind(c(1, 1, 0.5), c(2, 2, 0.5), c(3, 1, 0.25)),
    n = NULL,
    expected = rbind(c(0, 0, 0.25), c(0, 0, 0), c(0.25, 0, 0))
  ),
  # Points 3 and 4 share nothing: only the zero tail is left of them, so
  # the default n stops at 2 ...
  "the zero tail is ignored and n defaults to the largest number" = list(
    w = jaccard_coeff(matrix(c(1, 1, 4, 3), 4, 1)),
    n = NULL,
    expected = rbind(c(0, 0.5), c(0.5, 0))
  ),
  # ... and n = 4 keeps them as isolated last points.
  "n given keeps isolated last points" = list(
    w = jaccard_coeff(matrix(c(1, 1, 4, 3), 4, 1)),
    n = 4,
    expected = rbind(c(0, 0.5, 0, 0), c(0.5, 0, 0, 0), 0, 0)
  ),
  # A row of weight 0 is unfilled whatever its numbers: not checked (0.5,
  # NA, 9) and not counted for n.
  "rows of weight 0 contribute nothing" = list(
    w = rbind(c(1, 2, 0.25), c(9, 3, 0), c(0.5, NA, 0)),
    n = NULL,
    expected = rbind(c(0, 0.25), c(0.25, 0))
  ),
  "an integer matrix is read like a double one" = list(
    w = rbind(c(1L, 3L, 1L), c(3L, 1L, 2L)),
    n = NULL,
    expected = rbind(c(0, 0, 3), 0, c(3, 0, 0))
  ),
  "no rows" = list(
    w = matrix(numeric(0), 0, 3),
    n = NULL,
    expected = matrix(numeric(0), 0, 0)
  ),
  "no rows and n given" = list(
    w = matrix(numeric(0), 0, 3),
    n = 2,
    expected = matrix(0, 2, 2)
  )
)

test_that("adjacency matrices match the hand-written fixtures exactly", {
  for (name in names(graph_cases)) {
    case <- graph_cases[[name]]
    adjacency <- jaccard_adjacency(case$w, case$n)
    expect_s4_class(adjacency, "dsCMatrix")
    expect_identical(dim(adjacency), dim(case$expected), label = name)
    expect_null(unlist(dimnames(adjacency)), label = name)
    expect_identical(as.matrix(adjacency), case$expected, label = name)
    expect_identical(as.matrix(adjacency),
                     reference_adjacency(case$w, nrow(case$expected)),
                     label = name)
  }
})

test_that("graphs have the fixtures' edges, weights and vertices", {
  skip_if_not_installed("igraph")
  for (name in names(graph_cases)) {
    case <- graph_cases[[name]]
    graph <- jaccard_graph(case$w, case$n)
    expect_false(igraph::is_directed(graph), label = name)
    expect_true(igraph::is_simple(graph), label = name)
    expect_identical(igraph::vcount(graph), nrow(case$expected), label = name)
    # igraph keeps no edge attribute on a graph without edges.
    expect_identical(igraph::edge_attr_names(graph),
                     if (any(case$expected > 0)) "weight" else character(0),
                     label = name)
    expect_identical(igraph::vertex_attr_names(graph), character(0),
                     label = name)
    expect_identical(unname(as.matrix(igraph_adjacency(graph))),
                     case$expected, label = name)
  }
})

# Random kNN graphs, the point itself first. Each ordered pair occurs at most
# once, so a pair sums at most two rows and every order gives the same sum.
random_knn <- function(n, k) {
  x <- matrix(stats::rnorm(n * 3), n)
  t(apply(as.matrix(stats::dist(x)), 1, order))[, seq_len(k)]
}

# The same with a quarter of the cells made fractional copies of a
# neighbour (v + 0.5 names row v): pairs then have three or more rows, whose
# sums depend on the order of addition.
random_knn_with_copies <- function(n, k, seed) {
  set.seed(seed)
  idx <- random_knn(n, k)
  copied <- sample(length(idx), length(idx) / 4)
  idx[copied] <- idx[copied] + 0.5
  idx
}

test_that("random kNN graphs equal the oracle and the data-frame route", {
  skip_if_not_installed("igraph")
  set.seed(20261221)
  for (size in list(c(60, 5), c(300, 12))) {
    w <- jaccard_coeff(random_knn(size[1], size[2]))
    expect_identical(as.matrix(jaccard_adjacency(w)),
                     reference_adjacency(w, size[1]))
    expect_identical(edge_table(jaccard_graph(w)), classic_edges(w))
  }
})

test_that("repeated cells match the data-frame route to 1e-12", {
  skip_if_not_installed("igraph")
  # Fractional copies of neighbours make pairs of three or more rows, whose
  # weights the two routes add in different orders.
  idx <- random_knn_with_copies(200, 8, seed = 7)
  w <- jaccard_coeff(idx)
  expect_gt(max(table(paste(pmin(w[, 1], w[, 2]), pmax(w[, 1], w[, 2])))), 2)
  expect_equal(edge_table(jaccard_graph(w)), classic_edges(w),
               tolerance = 1e-12)
  expect_equal(as.matrix(jaccard_adjacency(w)), reference_adjacency(w, 200),
               tolerance = 1e-12)
})

test_that("both helpers build the same graph", {
  skip_if_not_installed("igraph")
  set.seed(3)
  w <- jaccard_coeff(random_knn(100, 6))
  adjacency <- jaccard_adjacency(w, n = 110)
  graph <- jaccard_graph(w, n = 110)
  expect_identical(unname(igraph_adjacency(graph)), as.matrix(adjacency))
})

# Bad input: the offending w or n, and a part of the message that says what
# is wrong with which argument.
bad_inputs <- list(
  "data frame" = list(data.frame(a = 1, b = 2, c = 0.5), NULL,
                      "`w` must be a numeric matrix with 3 columns"),
  "data frame hint" = list(data.frame(a = 1, b = 2, c = 0.5), NULL,
                           "a data frame: use as.matrix()"),
  "Matrix object" = list(Matrix::Matrix(c(1, 2, 0.5), 1), NULL,
                         "dgeMatrix object (S4): use as.matrix()"),
  "list" = list(list(1, 2, 0.5), NULL, "it is a list of length 3"),
  "vector" = list(c(1, 2, 0.5), NULL,
                  "it is a vector of type double and length 3"),
  "two columns" = list(matrix(1, 2, 2), NULL,
                       "it is a 2 x 2 matrix of type double"),
  "character matrix" = list(matrix("1", 1, 3), NULL,
                            "it is a 1 x 3 matrix of type character"),
  "three-way array" = list(array(1, c(1, 3, 1)), NULL,
                           "it is an array with 3 dimensions"),
  "negative weight" = list(
    rbind(c(1, 2, 0.5), c(2, 1, -0.1)), NULL,
    "`w` must have finite weights of at least 0 in column 3; row 2 has weight -0.1"
  ),
  "NA weight" = list(rbind(c(1, 2, NA)), NULL, "row 1 has weight NA"),
  "NaN weight" = list(rbind(c(1, 2, NaN)), NULL, "row 1 has weight NaN"),
  "infinite weight" = list(rbind(c(1, 2, Inf)), NULL, "row 1 has weight Inf"),
  "fractional point" = list(rbind(c(1, 2, 0.5), c(1.5, 2, 0.5)), NULL,
                            "row 2 has point number 1.5"),
  "zero neighbour" = list(
    rbind(c(1, 0, 0.5)), NULL,
    "`w` must have whole point and neighbour numbers of at least 1 in its filled rows"
  ),
  "negative neighbour" = list(rbind(c(1, -2, 0.5)), NULL,
                              "row 1 has neighbour number -2"),
  "NA point" = list(rbind(c(NA, 2, 0.5)), NULL, "row 1 has point number NA"),
  "infinite neighbour" = list(rbind(c(1, Inf, 0.5)), NULL,
                              "row 1 has neighbour number Inf"),
  "beyond 32 bits" = list(rbind(c(1, 2^31, 0.5)), NULL,
                          "row 1 has neighbour number 2147483648"),
  "n smaller than a number" = list(
    rbind(c(1, 2, 0.5), c(4, 3, 0.5)), 3,
    "`n` (3) is smaller than the largest point or neighbour number in `w` (4, in row 2)"
  ),
  # The larger number is the neighbour: the check must read both columns.
  "n smaller than a neighbour number" = list(
    rbind(c(1, 4, 0.5)), 3,
    "`n` (3) is smaller than the largest point or neighbour number in `w` (4, in row 1)"
  ),
  "n fractional" = list(
    rbind(c(1, 2, 0.5)), 2.5,
    "`n` must be NULL or a single whole number from 0 to 2147483647; it is 2.5"
  ),
  "n negative" = list(rbind(c(1, 2, 0.5)), -1, "it is -1 (of type double)"),
  "n NA" = list(rbind(c(1, 2, 0.5)), NA_integer_, "it is NA (of type integer)"),
  "n of length 2" = list(rbind(c(1, 2, 0.5)), c(2, 3),
                         "it is a vector of type double and length 2"),
  "n character" = list(rbind(c(1, 2, 0.5)), "3",
                       "it is 3 (of type character)"),
  "n too large for a matrix" = list(rbind(c(1, 2, 0.5)), 2^31,
                                    "a single whole number from 0 to 2147483647")
)

test_that("bad input fails with a message naming the argument", {
  for (name in names(bad_inputs)) {
    case <- bad_inputs[[name]]
    expect_error(jaccard_adjacency(case[[1]], case[[2]]), case[[3]],
                 fixed = TRUE, label = name)
    if (requireNamespace("igraph", quietly = TRUE)) {
      expect_error(jaccard_graph(case[[1]], case[[2]]), case[[3]],
                   fixed = TRUE, label = name)
    }
  }
})

test_that("jaccard_graph() without igraph says how to install it", {
  skip_on_cran()
  # An unloadable igraph first on the library path hides the real one.
  fake_library <- tempfile("library")
  dir.create(file.path(fake_library, "igraph"), recursive = TRUE)
  on.exit(unlink(fake_library, recursive = TRUE), add = TRUE)
  writeLines(c("Package: igraph", "Version: 0.0.0"),
             file.path(fake_library, "igraph", "DESCRIPTION"))
  code <- sprintf(
    paste(".libPaths(c(%s, .libPaths()));",
          "cat(tryCatch(bremolt::jaccard_graph(matrix(c(1, 2, 0.5), 1)),",
          "error = conditionMessage))"),
    paste(deparse(fake_library), collapse = "")
  )
  output <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                    stdout = TRUE, stderr = TRUE)
  expect_match(paste(output, collapse = " "),
               paste("needs the igraph package, which is not installed:",
                     "install it with install.packages(\"igraph\")"),
               fixed = TRUE)
})

# Plain-R pruning of a dense adjacency: entries below min_weight become 0,
# except, with keep_heaviest, those equal to the largest entry of their row
# or of their column.
reference_pruned <- function(adjacency, min_weight, keep_heaviest = FALSE) {
  keep <- adjacency >= min_weight
  if (keep_heaviest && length(adjacency) > 0) {
    heaviest <- apply(adjacency, 1, max)
    keep <- keep | (adjacency > 0 & (adjacency == heaviest |
                                       adjacency == rep(heaviest, each = nrow(adjacency))))
  }
  adjacency[!keep] <- 0
  adjacency
}

test_that("min_weight drops the pairs below it, as the oracle does", {
  skip_if_not_installed("igraph")
  set.seed(11)
  w <- jaccard_coeff(random_knn(150, 10))
  full <- reference_adjacency(w, 150)
  # 0 keeps all; a weight that occurs is kept (only lighter pairs go); 1/15
  # is the usual Jaccard cut; 2 drops every pair.
  weights <- sort(unique(full[full > 0]))
  for (min_weight in c(0, weights[length(weights) %/% 2], 1 / 15, 0.2, 2)) {
    expected <- reference_pruned(full, min_weight)
    adjacency <- jaccard_adjacency(w, min_weight = min_weight)
    expect_s4_class(adjacency, "dsCMatrix")
    expect_identical(as.matrix(adjacency), expected, label = min_weight)
    graph <- jaccard_graph(w, min_weight = min_weight)
    expect_identical(igraph::vcount(graph), 150L)
    expect_identical(unname(igraph_adjacency(graph)), expected,
                     label = min_weight)
  }
  expect_identical(jaccard_adjacency(w, min_weight = 0), jaccard_adjacency(w))
})

test_that("the kept graph leaves each point its heaviest edges", {
  skip_if_not_installed("igraph")
  # Point 3's only pair (with 1) and point 4's two pairs (with 1 and 2,
  # equally light) are all below 0.3; 5 has no edge at all and stays so.
  w <- rbind(c(1, 2, 0.25), c(2, 1, 0.25), c(3, 1, 0.125),
             c(4, 1, 0.0625), c(4, 2, 0.0625), c(5, 5, 0.5))
  graph <- bremolt:::jaccard_graph_kept(w, NULL, 0.3, NULL)
  expect_identical(edge_table(graph),
                   data.frame(low = c(1L, 1L, 1L, 2L), high = c(2L, 3L, 4L, 4L),
                              weight = c(0.5, 0.125, 0.0625, 0.0625)))
  expect_identical(igraph::vcount(graph), 5L)
  set.seed(12)
  w <- jaccard_coeff(random_knn(200, 8))
  full <- reference_adjacency(w, 200)
  for (min_weight in c(0, 0.1, 0.25, 10)) {
    graph <- bremolt:::jaccard_graph_kept(w, 210, min_weight, NULL)
    expected <- reference_pruned(rbind(cbind(full, matrix(0, 200, 10)),
                                       matrix(0, 10, 210)),
                                 min_weight, keep_heaviest = TRUE)
    expect_identical(unname(igraph_adjacency(graph)), expected,
                     label = min_weight)
    expect_identical(igraph::degree(graph) > 0,
                     c(rowSums(full) > 0, logical(10)), label = min_weight)
  }
})

# Plain-R oracle of top_edges: a pair stays if it weighs at least the
# top-th heaviest pair of one of its points (every pair of a point with
# fewer than top pairs stays).
reference_top <- function(adjacency, top) {
  least <- apply(adjacency, 1, function(pairs) {
    pairs <- sort(pairs[pairs > 0], decreasing = TRUE)
    if (length(pairs) >= top) pairs[top] else 0
  })
  keep <- adjacency >= least | t(t(adjacency) >= least)
  adjacency[!keep] <- 0
  adjacency
}

test_that("top_edges keeps the pairs among the heaviest of a point, as the oracle does", {
  skip_if_not_installed("igraph")
  # Random lists, and lists drawn from 4 points, whose weights tie often; 1
  # keeps only each point's heaviest pairs, 40 more pairs than any point has.
  set.seed(21)
  inputs <- list(random = random_knn(150, 10),
                 ties = cbind(1:60, matrix(sample.int(4, 60 * 5, TRUE), 60)))
  for (name in names(inputs)) {
    w <- jaccard_coeff(inputs[[name]])
    n <- nrow(inputs[[name]])
    full <- reference_adjacency(w, n)
    for (top in c(1, 3, 8, 40)) {
      expected <- reference_top(full, top)
      label <- paste(name, top)
      expect_identical(as.matrix(jaccard_adjacency(w, top_edges = top)),
                       expected, label = label)
      expect_identical(unname(igraph_adjacency(jaccard_graph(w, top_edges = top))),
                       expected, label = label)
      # With min_weight too, a pair must pass both.
      expect_identical(as.matrix(jaccard_adjacency(w, min_weight = 0.1,
                                                   top_edges = top)),
                       reference_top(full, top) * (full >= 0.1), label = label)
    }
    expect_identical(jaccard_adjacency(w, top_edges = 40), jaccard_adjacency(w))
    # Every point with a pair keeps one.
    kept <- as.matrix(jaccard_adjacency(w, top_edges = 1))
    expect_identical(rowSums(kept) > 0, rowSums(full) > 0, label = name)
  }
  # Without ties, each point brings at most top edges.
  w <- jaccard_coeff(inputs$random)
  w[, 3] <- w[, 3] + seq_len(nrow(w)) * 1e-9
  expect_lte(igraph::ecount(jaccard_graph(w, top_edges = 3)), 3 * 150)
})

test_that("the pipeline's graph lets go of the weights it was given", {
  skip_if_not_installed("igraph")
  # Emptied before igraph's build, so that jaccard_communities(), which
  # holds no other reference, frees them there.
  held <- new.env(parent = emptyenv())
  held$w <- jaccard_coeff(random_knn(50, 5))
  graph <- bremolt:::adjacency_graph(held, NULL, 0, TRUE, 10, NULL)
  expect_false(exists("w", envir = held, inherits = FALSE))
  expect_s3_class(graph, "igraph")
})

test_that("top_edges in many sort blocks equals one block", {
  # The columns are sorted in blocks of about 2^23 pairs; at 3e5 points of
  # 30 neighbours (about 14 million pairs listed twice) there are several.
  skip_on_cran()
  set.seed(22)
  idx <- cbind(seq_len(3e5), matrix(sample.int(3e5, 3e5 * 29, TRUE), 3e5))
  upper <- jaccard_adjacency(jaccard_coeff(idx))
  least <- bremolt:::least_of_top(upper, 3e5, 5)
  some <- sample.int(3e5, 200)
  pairs <- Matrix::summary(upper)
  pairs <- pairs[pairs$i %in% some | pairs$j %in% some, ]
  expected <- vapply(some, function(v) {
    pairs <- sort(pairs$x[pairs$i == v | pairs$j == v], decreasing = TRUE)
    if (length(pairs) >= 5) pairs[5] else 0
  }, numeric(1))
  expect_identical(least[some], expected)
})

test_that("bad min_weight fails with a message naming it", {
  w <- rbind(c(1, 2, 0.5))
  prefix <- "`min_weight` must be a single finite number of at least 0; it is "
  cases <- list(
    list(-0.1, "-0.1 (of type double)"), list(NA, "NA (of type logical)"),
    list(NA_real_, "NA (of type double)"), list(Inf, "Inf (of type double)"),
    list(c(0.1, 0.2), "a vector of type double and length 2"),
    list("0.1", "0.1 (of type character)"), list(NULL, "NULL"),
    list(TRUE, "TRUE (of type logical)")
  )
  for (case in cases) {
    expect_error(jaccard_adjacency(w, min_weight = case[[1]]),
                 paste0(prefix, case[[2]]), fixed = TRUE)
    if (requireNamespace("igraph", quietly = TRUE)) {
      expect_error(jaccard_graph(w, min_weight = case[[1]]),
                   paste0(prefix, case[[2]]), fixed = TRUE)
      expect_error(bremolt:::jaccard_graph_kept(w, NULL, case[[1]], NULL),
                   paste0(prefix, case[[2]]), fixed = TRUE)
    }
  }
})

test_that("bad top_edges fails with a message naming it", {
  w <- rbind(c(1, 2, 0.5))
  prefix <- paste("`top_edges` must be NULL (keep every pair) or a single",
                  "whole number of at least 1; it is ")
  cases <- list(
    list(0, "0 (of type double)"), list(2.5, "2.5 (of type double)"),
    list(-1L, "-1 (of type integer)"), list(NA, "NA (of type logical)"),
    list(c(5, 10), "a vector of type double and length 2"),
    list("10", "10 (of type character)")
  )
  for (case in cases) {
    expect_error(jaccard_adjacency(w, top_edges = case[[1]]),
                 paste0(prefix, case[[2]]), fixed = TRUE)
    if (requireNamespace("igraph", quietly = TRUE)) {
      expect_error(jaccard_graph(w, top_edges = case[[1]]),
                   paste0(prefix, case[[2]]), fixed = TRUE)
      expect_error(jaccard_communities(neighbours = cbind(1:3, c(2, 1, 1)),
                                       top_edges = case[[1]]),
                   paste0(sub("NULL", "\"auto\" (the default), NULL", prefix),
                          case[[2]]), fixed = TRUE)
    }
  }
})

test_that("faults beyond the first block of rows are found in the same order", {
  # w is read in blocks of 65536 rows: each fixture puts its faults in
  # different blocks, the one reported later in w than the other.
  base <- cbind(rep(1:2, 50000), rep(2:1, 50000), 0.25)
  put <- function(w, row, values) {
    w[row, ] <- values
    w
  }
  cases <- list(
    "weights come before point numbers" = list(
      put(put(base, 10, c(1.5, 2, 0.25)), 90000, c(1, 2, -1)),
      "row 90000 has weight -1"),
    "point numbers come before neighbour numbers" = list(
      put(put(base, 10, c(1, 0, 0.25)), 90000, c(NA, 2, 0.25)),
      "row 90000 has point number NA"),
    "a fault in a later block" = list(
      put(base, 70000, c(1, 2.5, 0.25)), "row 70000 has neighbour number 2.5"),
    "an unfilled row is not checked" = list(
      put(put(base, 70000, c(NA, -3, 0)), 80000, c(2, 7, 0.25)),
      "`n` (2) is smaller than the largest point or neighbour number in `w` (7, in row 80000)")
  )
  for (name in names(cases)) {
    n <- if (grepl("unfilled", name)) 2 else NULL
    expect_error(jaccard_adjacency(cases[[name]][[1]], n), cases[[name]][[2]],
                 fixed = TRUE, label = name)
  }
})

test_that("a number of vertices beyond the available memory is refused", {
  # The rule is 32 bytes per vertex against the available memory, set here
  # through the option that stands in for MemAvailable so that it is tried
  # on any machine. Each case: w, n, the memory available, and the error,
  # or NULL where the graph is built. A sentinel among small numbers is the
  # fault the rule is for; the byte-exact cases show where it starts.
  sentinel <- rbind(c(1, 2, 0.5), c(2, 2147483647, 0.5), c(3, 1, 0.5))
  one_edge <- rbind(c(1, 2, 0.5))
  advice <- paste("; point and neighbour numbers must be row numbers of the",
                  "neighbour index matrix")
  cases <- list(
    "a sentinel neighbour" = list(sentinel, NULL, 68e9, paste0(
      "`w` has neighbour number 2147483647 in row 2: a graph of that many ",
      "vertices needs about 68.7 GB, more than the 68.0 GB of memory ",
      "available", advice)),
    "a large point, in an unfilled row's company" = list(
      rbind(c(1, 1, 0.5), c(7, 9, 0), c(1e8, 1, 0.5)), NULL, 2e9, paste0(
        "`w` has point number 100000000 in row 3: a graph of that many vertices ",
        "needs about 3.2 GB, more than the 2.0 GB of memory available",
        advice)),
    "an n too large" = list(one_edge, 2147483647, 68e9, paste(
      "`n` (2147483647) is too large: a graph of that many vertices needs",
      "about 68.7 GB, more than the 68.0 GB of memory available")),
    "one byte short" = list(one_edge, 1000, 31999, paste(
      "`n` (1000) is too large: a graph of that many vertices needs about",
      "0.0 GB, more than the 0.0 GB of memory available")),
    "exactly the memory needed" = list(one_edge, 1000, 32000, NULL),
    # Where the memory cannot be read no check is made.
    "memory unknown" = list(one_edge, 1e6, NA, NULL)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    old <- options(bremolt.available_memory = case[[3]])
    adjacency <- tryCatch(jaccard_adjacency(case[[1]], n = case[[2]]),
                          error = identity)
    graph <- if (requireNamespace("igraph", quietly = TRUE)) {
      tryCatch(jaccard_graph(case[[1]], n = case[[2]]), error = identity)
    }
    options(old)
    if (is.null(case[[4]])) {
      expect_s4_class(adjacency, "dsCMatrix")
      expect_identical(dim(adjacency), rep(as.integer(case[[2]]), 2),
                       label = name)
      if (!is.null(graph)) {
        expect_identical(igraph::vcount(graph), as.integer(case[[2]]),
                         label = name)
      }
    } else {
      expect_identical(conditionMessage(adjacency), case[[4]], label = name)
      if (!is.null(graph)) {
        expect_identical(conditionMessage(graph), case[[4]], label = name)
      }
    }
  }
})

test_that("the available memory is MemAvailable in bytes, or NA", {
  meminfo <- tempfile()
  on.exit(unlink(meminfo))
  cases <- list(
    list(c("MemTotal:       24000000 kB", "MemFree:         1000000 kB",
           "MemAvailable:    2000000 kB"), 2000000 * 1024),
    # Kernels before 3.14 have no MemAvailable line.
    list(c("MemTotal:       24000000 kB", "MemFree:         1000000 kB"),
         NA_real_),
    list(character(0), NA_real_)
  )
  for (case in cases) {
    writeLines(case[[1]], meminfo)
    expect_identical(bremolt:::read_available_memory(meminfo), case[[2]])
  }
  expect_identical(bremolt:::read_available_memory(tempfile()), NA_real_)
  old <- options(bremolt.available_memory = 123)
  on.exit(options(old), add = TRUE)
  expect_identical(bremolt:::available_memory(), 123)
})

test_that("sums in column bands equal one band and the oracle exactly", {
  skip_if_not_installed("igraph")
  # Fractional copies make pairs of three or more rows, whose sums depend on
  # the order of addition: the bands must keep the order of w. Self-only and
  # unfilled rows go to column 0, which only the first band holds; n = 310
  # leaves empty columns for the last band.
  idx <- random_knn_with_copies(300, 10, seed = 21)
  idx[1:5, ] <- 1:5
  w <- jaccard_coeff(idx)
  one <- jaccard_adjacency(w, n = 310)
  graph_one <- jaccard_graph(w, n = 310)
  oracle <- reference_adjacency(w, 310)
  for (band_rows in c(1, 97, 1000, nrow(w) - 1)) {
    old <- options(bremolt.band_rows = band_rows)
    banded <- jaccard_adjacency(w, n = 310)
    graph <- jaccard_graph(w, n = 310)
    pruned <- jaccard_adjacency(w, n = 310, min_weight = 0.1)
    # The pipeline's graph, which reads the weights from their column alone.
    kept <- bremolt:::jaccard_graph_kept(w, 310, 0, NULL)
    options(old)
    expect_identical(igraph::as_edgelist(kept), igraph::as_edgelist(graph_one))
    expect_identical(igraph::E(kept)$weight, igraph::E(graph_one)$weight)
    expect_identical(banded, one, label = band_rows)
    expect_identical(as.matrix(banded), oracle, label = band_rows)
    expect_identical(igraph::as_edgelist(graph), igraph::as_edgelist(graph_one))
    expect_identical(igraph::E(graph)$weight, igraph::E(graph_one)$weight)
    expect_identical(as.matrix(pruned), reference_pruned(oracle, 0.1))
  }
})

test_that("the pipeline's peak memory leaves out the weights while the graph is built", {
  skip_on_cran()
  skip_if_not_installed("igraph")
  skip_if_not(can_measure_peaks(), "needs Linux's /proc/self/clear_refs")
  # A 1e5 x 30 index of points on a ring, each listing the 29 nearest
  # around it: quick to make, and its weights (3e6 rows, 72 MB) are the
  # largest object of the call. Measured from it, jaccard_communities()
  # peaked at 295 MB above what the process held, and at 383 MB when the
  # call kept its own reference to the weights until the end (the graph
  # stage alone: 220 MB, and 268 MB holding them); the bound lies between,
  # some 15% above the first.
  ring <- c("n <- 1e5", "offsets <- c(0, rbind(1:14, -(1:14)), 15)",
            "idx <- (outer(seq_len(n) - 1L, offsets, `+`) %% n) + 1L",
            "storage.mode(idx) <- 'integer'")
  peak <- fresh_peak(ring, paste("labels <- jaccard_communities(neighbours =",
                                 "idx, min_size = 1, top_edges = 10,",
                                 "verbose = FALSE)"))
  skip_if(is.na(peak), "the peak could not be reset")
  expect_lt(peak, 340e6)
})
