# jaccard_communities(): the labels of the hand-written pipeline, numbered
# by community size.

# The hand-written pipeline: neighbours, weights, graph, Leiden.
handwritten_membership <- function(idx, resolution, min_weight) {
  w <- jaccard_coeff(idx)
  g <- if (min_weight == 0) {
    jaccard_graph(w, n = nrow(idx))
  } else {
    bremolt:::jaccard_graph_kept(w, nrow(idx), min_weight, NULL)
  }
  found <- igraph::cluster_leiden(
    g, objective_function = "modularity", resolution_parameter = resolution,
    n_iterations = -1, weights = igraph::E(g)$weight
  )
  as.integer(igraph::membership(found))
}

# Labels renumbered by size, largest first, ties by first row: plain R.
by_size <- function(membership) {
  sizes <- table(membership)
  first_row <- tapply(seq_along(membership), membership, min)
  ranked <- names(sizes)[order(-as.vector(sizes), first_row[names(sizes)])]
  match(as.character(membership), ranked)
}

# Iris, and a small simulated set of 6 clusters in 12 dimensions with
# duplicate rows (more than 8 columns: the other exact engine).
set.seed(5)
simulated <- matrix(rnorm(6 * 12, sd = 5), 6)[sample.int(6, 600, TRUE), ] +
  matrix(rnorm(600 * 12), 600)
simulated[1:20, ] <- simulated[21:40, ]
community_cases <- list(
  iris = list(x = scale(as.matrix(iris[, 1:4])), k = 20, resolution = 0.3),
  simulated = list(x = simulated, k = 15, resolution = 1)
)

test_that("labels equal the hand-written pipeline's, numbered by size", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  for (name in names(community_cases)) {
    case <- community_cases[[name]]
    idx <- neighbour_index(case$x, case$k, method = "exact")
    for (min_weight in c(0, 1 / case$k)) {
      set.seed(42)
      expected <- by_size(handwritten_membership(idx, case$resolution,
                                                 min_weight))
      set.seed(42)
      got <- jaccard_communities(case$x, case$k, case$resolution,
                                 min_weight = min_weight, method = "exact",
                                 verbose = FALSE)
      expect_identical(got, expected,
                       label = sprintf("%s, min_weight %g", name, min_weight))
      set.seed(42)
      from_index <- jaccard_communities(neighbours = idx,
                                        resolution = case$resolution,
                                        min_weight = min_weight,
                                        verbose = FALSE)
      expect_identical(from_index, expected)
    }
    # The default min_weight is 1 / k.
    set.seed(42)
    expect_identical(
      jaccard_communities(case$x, case$k, case$resolution, verbose = FALSE),
      {
        set.seed(42)
        jaccard_communities(case$x, case$k, case$resolution,
                            min_weight = 1 / case$k, verbose = FALSE)
      }
    )
  }
})

test_that("labels are numbered by size, named by row, and reproducible", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  x <- community_cases$iris$x
  rownames(x) <- paste0("flower", seq_len(nrow(x)))
  set.seed(1)
  labels <- jaccard_communities(x, k = 20, resolution = 0.3, verbose = FALSE)
  expect_type(labels, "integer")
  expect_identical(names(labels), rownames(x))
  sizes <- tabulate(labels)
  expect_identical(sort(unique(unname(labels))), seq_along(sizes))
  expect_false(is.unsorted(rev(sizes)))
  set.seed(1)
  expect_identical(jaccard_communities(x, k = 20, resolution = 0.3,
                                       verbose = FALSE), labels)
  # A data frame: its own row names name the labels, automatic ones do not.
  set.seed(1)
  from_frame <- jaccard_communities(as.data.frame(x), k = 20,
                                    resolution = 0.3, verbose = FALSE)
  expect_identical(from_frame, labels)
  set.seed(1)
  expect_named(jaccard_communities(iris[, 1:4], k = 20, verbose = FALSE),
               NULL)
})

test_that("verbose reports one line per stage; otherwise silent", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  x <- community_cases$iris$x
  expect_silent(jaccard_communities(x, k = 10, verbose = FALSE))
  lines <- character(0)
  withCallingHandlers(
    jaccard_communities(x, k = 10, verbose = TRUE),
    message = function(m) {
      lines <<- c(lines, conditionMessage(m))
      invokeRestart("muffleMessage")
    }
  )
  expect_length(lines, 4)
  expect_match(lines, "^jaccard_communities\\(\\): .*: [0-9.]+ s\n$")
  expect_match(lines[1], "neighbour index, k = 10")
  expect_match(lines[4], "Leiden")
})

test_that("invalid input fails with an error naming the argument", {
  skip_if_not_installed("igraph")
  x <- community_cases$iris$x
  idx <- matrix(c(1:3, 2, 3, 1), 3)
  bad_idx <- idx
  bad_idx[2, 2] <- 4
  cases <- list(
    list(list(), "give either `x`.*not neither"),
    list(list(x, neighbours = idx), "give either `x`.*not both"),
    list(list(neighbours = bad_idx),
         "`neighbours` must hold whole row numbers from 1 to 3; row 2, column 2 is 4"),
    list(list(neighbours = idx + 0.5), "`neighbours` must hold whole"),
    list(list(neighbours = as.data.frame(idx)),
         "`neighbours` must be a numeric matrix"),
    list(list(neighbours = idx[, 1, drop = FALSE]),
         "`neighbours` must be a numeric matrix"),
    list(list(x, k = 1), "`k` must be"),
    list(list(x[, 0]), "`x` must have at least 1 column"),
    list(list(x, resolution = 0), "`resolution` must be"),
    list(list(x, resolution = NA), "`resolution` must be"),
    list(list(x, min_weight = -1), "`min_weight` must be"),
    list(list(x, min_weight = Inf), "`min_weight` must be"),
    list(list(x, verbose = NA), "`verbose` must be TRUE or FALSE"),
    list(list(x, threads = 1.5), "`threads` must be"),
    list(list(x, method = "kd"), "`method` must be one of")
  )
  for (case in cases) {
    expect_error(do.call(jaccard_communities, case[[1]]), case[[2]])
  }
})
