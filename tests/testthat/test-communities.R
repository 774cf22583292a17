# jaccard_communities(): the labels of the hand-written pipeline, numbered
# by community size.

# The hand-written pipeline: neighbours, weights, graph, Leiden.
handwritten_membership <- function(idx, resolution, min_weight,
                                   top_edges = NULL) {
  w <- jaccard_coeff(idx)
  g <- if (min_weight == 0) {
    jaccard_graph(w, n = nrow(idx), top_edges = top_edges)
  } else {
    bremolt:::jaccard_graph_kept(w, nrow(idx), min_weight, NULL, top_edges)
  }
  found <- igraph::cluster_leiden(
    g, objective_function = "modularity", resolution_parameter = resolution,
    n_iterations = 1, weights = igraph::E(g)$weight
  )
  as.integer(igraph::membership(found))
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
    # The whole graph, each cut alone, and both together.
    prunings <- list(list(0, NULL), list(1 / case$k, NULL), list(0, 10),
                     list(1 / case$k, 3))
    for (pruning in prunings) {
      min_weight <- pruning[[1]]
      top_edges <- pruning[[2]]
      label <- sprintf("%s, min_weight %g, top_edges %s", name, min_weight,
                       format(top_edges))
      set.seed(42)
      expected <- by_size(handwritten_membership(idx, case$resolution,
                                                 min_weight, top_edges))
      got <- jaccard_communities(case$x, case$k, case$resolution,
                                 min_weight = min_weight, min_size = 1, seed = 42,
                                 method = "exact", verbose = FALSE,
                                 top_edges = top_edges)
      expect_identical(as.vector(got), expected, label = label)
      from_index <- jaccard_communities(neighbours = idx, seed = 42,
                                        resolution = case$resolution,
                                        min_weight = min_weight, min_size = 1,
                                        verbose = FALSE, top_edges = top_edges)
      expect_identical(c(from_index), c(got), label = label)
    }
    # The defaults: no cut by weight, every pair kept (far fewer points than
    # the default prunes at), communities of fewer than 10 points merged.
    set.seed(42)
    expect_identical(
      without_times(jaccard_communities(case$x, case$k, case$resolution,
                                        verbose = FALSE)),
      {
        set.seed(42)
        without_times(jaccard_communities(case$x, case$k, case$resolution,
                                          min_weight = 0, min_size = 10,
                                          verbose = FALSE, top_edges = NULL))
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
  expect_null(dim(labels))
  expect_identical(names(labels), rownames(x))
  sizes <- tabulate(labels)
  expect_identical(sort(unique(unname(labels))), seq_along(sizes))
  expect_false(is.unsorted(rev(sizes)))
  set.seed(1)
  expect_identical(without_times(jaccard_communities(x, k = 20,
                                                     resolution = 0.3,
                                                     verbose = FALSE)),
                   without_times(labels))
  # Iris at k = 20 has no community below the default min_size.
  set.seed(1)
  expect_identical(c(jaccard_communities(x, k = 20, resolution = 0.3,
                                         min_size = 1, verbose = FALSE)),
                   c(labels))
  # A data frame: its own row names name the labels, automatic ones do not.
  set.seed(1)
  from_frame <- jaccard_communities(as.data.frame(x), k = 20,
                                    resolution = 0.3, verbose = FALSE)
  expect_identical(without_times(from_frame), without_times(labels))
  set.seed(1)
  expect_named(jaccard_communities(iris[, 1:4], k = 20, verbose = FALSE),
               NULL)
})

test_that("verbose reports each stage with its time; else silent", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  x <- community_cases$iris$x
  expect_silent(jaccard_communities(x, k = 10, verbose = FALSE))
  old <- options(bremolt.progress_quiet = 0)
  on.exit(options(old), add = TRUE)
  expect_silent(jaccard_communities(x, k = 10, verbose = FALSE))
  messages_of <- function(...) {
    lines <- character(0)
    withCallingHandlers(
      jaccard_communities(...),
      message = function(m) {
        lines <<- c(lines, conditionMessage(m))
        invokeRestart("muffleMessage")
      }
    )
    # One prefix, the function called, for every line, the search's too.
    expect_true(all(startsWith(lines, "jaccard_communities(): ")))
    sub("\n$", "", sub("^jaccard_communities\\(\\): ", "", lines))
  }
  # Tests run non-interactively, as a batch job, where the report is
  # messages of whole lines, one when each stage ends.
  lines <- messages_of(x, k = 10, resolution = c(1, 2), method = "exact",
                       threads = 1, verbose = TRUE)
  stages <- sub(" done in [0-9.]+ s: ", ": ", lines[-c(6, 9)])
  edges <- sub(".*, ([0-9,]+) edges$", "\\1", stages[4])
  expect_identical(stages, c(
    sprintf("neighbour index: 150 points, k = 10, exact (%s), 1 thread",
            bremolt:::search_plan(x, "exact")$engine),
    "weights: jaccard_coeff() of 150 x 10",
    "graph: min_weight = 0, top_edges = NULL (auto)",
    paste0("communities: Leiden, resolution = 1, ", edges, " edges"),
    "merging: communities of fewer than 10 points into their most strongly joined neighbour",
    paste0("communities: Leiden, resolution = 2, ", edges, " edges"),
    "merging: communities of fewer than 10 points into their most strongly joined neighbour"
  ))
  expect_match(lines[c(6, 9)], "^resolution [12]: [0-9]+ communities, modularity 0[.][0-9]{4}$")
  # From a neighbour index: no search, and min_size = 1 merges nothing.
  idx <- neighbour_index(x, 10, method = "exact")
  lines <- messages_of(neighbours = idx, min_size = 1, algorithm = "louvain",
                       verbose = TRUE)
  expect_identical(sub(" done.*", "", lines[grep(" done in ", lines)]),
                   c("weights", "graph", "communities"))
  expect_match(lines[3], "^communities done in [0-9.]+ s: Louvain, resolution = 0.5, ")
})

test_that("each resolution's line gives its own communities and modularity", {
  skip_if_not_installed("igraph")
  old <- options(bremolt.progress_quiet = 0)
  on.exit(options(old), add = TRUE)
  lines <- character(0)
  labels <- withCallingHandlers(
    jaccard_communities(community_cases$iris$x, k = 20,
                        resolution = c(0.1, 0.3, 1), verbose = TRUE),
    message = function(m) {
      lines <<- c(lines, sub("\n$", "", conditionMessage(m)))
      invokeRestart("muffleMessage")
    }
  )
  counts <- unname(apply(labels, 2, max))
  expect_identical(counts, c(2L, 3L, 6L))
  expect_identical(
    grep("^jaccard_communities\\(\\): resolution ", lines, value = TRUE),
    sprintf("jaccard_communities(): resolution %s: %d communities, modularity %.4f",
            c("0.1", "0.3", "1"), counts, attr(labels, "modularity"))
  )
})

test_that("labels repeat without set.seed() and leave the random state as it was", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  x <- community_cases$iris$x
  set.seed(7)
  before <- .Random.seed
  first <- jaccard_communities(x, k = 10, resolution = c(1, 3), verbose = FALSE)
  expect_identical(.Random.seed, before)
  stats::runif(3)
  expect_identical(c(jaccard_communities(x, k = 10, resolution = c(1, 3),
                                         verbose = FALSE)), c(first))
  # With no random state yet, none is left behind.
  rm(".Random.seed", envir = globalenv())
  again <- jaccard_communities(x, k = 10, resolution = c(1, 3), verbose = FALSE)
  expect_false(exists(".Random.seed", envir = globalenv()))
  expect_identical(c(again), c(first))
  expect_identical(attr(first, "settings")$seed, 1)
  # The seed is that of set.seed() before Leiden: the hand-written way.
  idx <- neighbour_index(x, 10)
  g <- jaccard_graph(jaccard_coeff(idx), n = 150)
  set.seed(5)
  by_hand <- igraph::membership(igraph::cluster_leiden(
    g, objective_function = "modularity", resolution_parameter = 3,
    n_iterations = 1, weights = igraph::E(g)$weight))
  expect_identical(c(jaccard_communities(neighbours = idx, resolution = 3,
                                         min_size = 1, seed = 5, verbose = FALSE)),
                   bremolt:::labels_by_size(as.integer(by_hand)))
  # seed = NULL: the caller's stream, which goes on past the call.
  set.seed(5)
  from_stream <- jaccard_communities(neighbours = idx, resolution = 3,
                                     min_size = 1, seed = NULL, verbose = FALSE)
  expect_false(identical(.Random.seed, {
    set.seed(5)
    .Random.seed
  }))
  expect_identical(c(from_stream), bremolt:::labels_by_size(as.integer(by_hand)))
  expect_null(attr(from_stream, "settings")$seed)
})

test_that("seed = NULL: every resolution starts from the caller's same state", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  idx <- neighbour_index(community_cases$simulated$x, 15, method = "exact")
  resolutions <- c(1, 2.5)
  set.seed(8)
  together <- jaccard_communities(neighbours = idx, resolution = resolutions,
                                  min_size = 1, seed = NULL, verbose = FALSE)
  after <- .Random.seed
  for (r in seq_along(resolutions)) {
    set.seed(8)
    alone <- jaccard_communities(neighbours = idx, resolution = resolutions[r],
                                 min_size = 1, seed = NULL, verbose = FALSE)
    expect_identical(unname(together[, r]), c(alone),
                     label = paste("resolution", resolutions[r]))
  }
  # The caller's stream goes on from the last resolution's run alone.
  expect_identical(after, .Random.seed)
})

test_that("the settings say where the threads came from", {
  skip_if_not_installed("igraph")
  x <- community_cases$iris$x
  source_of <- function(...) {
    attr(jaccard_communities(x, k = 10, verbose = FALSE, ...),
         "settings")[c("threads", "threads_source")]
  }
  expect_identical(source_of(threads = 1),
                   list(threads = 1L, threads_source = "the threads argument"))
  # The tests' option bremolt.threads = 2 sets the default.
  expect_identical(source_of(),
                   list(threads = 2L, threads_source = "option bremolt.threads"))
  old <- options(bremolt.threads = NULL)
  on.exit(options(old), add = TRUE)
  expect_identical(source_of(threads = 2)$threads_source, "the threads argument")
  unset <- source_of()
  expect_identical(unset$threads, default_threads())
  expect_match(unset$threads_source, "^parallelly::availableCores\\(\\): ")
})

test_that("invalid input fails with an error naming the argument", {
  skip_if_not_installed("igraph")
  x <- community_cases$iris$x
  idx <- matrix(c(1:3, 2, 3, 1), 3)
  bad_idx <- idx
  bad_idx[2, 2] <- 4
  cases <- list(
    list(list(), "give `x` \\(a data matrix\\) or `neighbours` .*: none was given"),
    list(list(x, neighbours = idx), "give `x` .* not both: both were given"),
    list(list(neighbours = idx[c(2, 1, 3), ]),
         "`neighbours` must list each point first.*row 1 starts with 2"),
    list(list(neighbours = cbind(c(1, 2, 2, 4), 4:1)),
         "`neighbours` must list each point first.*row 3 starts with 2"),
    list(list(neighbours = bad_idx),
         "`neighbours` must hold whole row numbers from 1 to 3; row 2, column 2 is 4"),
    # Row 2 is bad in columns 2 and 3: the first is named.
    list(list(neighbours = cbind(1:3, c(2, 0, 1), c(3, 5, 2))),
         "`neighbours` must hold whole row numbers from 1 to 3; row 2, column 2 is 0"),
    list(list(neighbours = idx + 0.5), "`neighbours` must hold whole"),
    list(list(neighbours = as.data.frame(idx)),
         "`neighbours` must be a numeric matrix"),
    list(list(neighbours = idx[, 1, drop = FALSE]),
         "`neighbours` must be a numeric matrix"),
    list(list(x, k = 1), "`k` must be"),
    list(list(x[, 0]), "`x` must have at least 1 column"),
    list(list(x, resolution = 0), "`resolution` must be"),
    list(list(x, resolution = NA), "`resolution` must be"),
    list(list(x, resolution = c(1, -1)), "`resolution` must be positive"),
    list(list(x, resolution = c(1, Inf)), "`resolution` must be positive"),
    list(list(x, resolution = numeric(0)), "`resolution` must be positive"),
    list(list(x, resolution = "1"), "`resolution` must be positive"),
    list(list(x, resolution = c(0.5, 1, 0.5)),
         "`resolution` must not repeat a value; 0.5 is given twice"),
    list(list(x, min_size = 0), "`min_size` must be a single whole number"),
    list(list(x, min_size = 2.5), "`min_size` must be a single whole number"),
    list(list(x, min_size = c(5, 10)), "`min_size` must be"),
    list(list(x, min_size = NA), "`min_size` must be"),
    list(list(x, algorithm = "walktrap"),
         "`algorithm` must be \"leiden\" or \"louvain\""),
    list(list(x, algorithm = c("louvain", "leiden")), "`algorithm` must be"),
    list(list(x, seed = 1.5), "`seed` must be a single whole number .* or NULL"),
    list(list(x, seed = "1"), "`seed` must be"),
    list(list(x, seed = c(1, 2)), "`seed` must be"),
    list(list(x, seed = NA), "`seed` must be"),
    list(list(x, seed = 2^31), "`seed` must be"),
    list(list(x, min_weight = -1), "`min_weight` must be"),
    list(list(x, min_weight = Inf), "`min_weight` must be"),
    list(list(x, top_edges = 0),
         "`top_edges` must be \"auto\" \\(the default\\), NULL \\(keep every pair\\)"),
    list(list(x, top_edges = 2.5), "`top_edges` must be \"auto\""),
    list(list(x, top_edges = "10"), "`top_edges` must be \"auto\""),
    list(list(x, verbose = NA), "`verbose` must be TRUE or FALSE"),
    list(list(x, threads = 1.5), "`threads` must be"),
    list(list(x, method = "kd"), "`method` must be one of")
  )
  for (case in cases) {
    # Every check runs before any stage: with verbose on, nothing is said.
    arguments <- case[[1]]
    if (is.null(arguments$verbose)) arguments$verbose <- TRUE
    expect_message(
      expect_error(do.call(jaccard_communities, arguments), case[[2]]),
      NA
    )
  }
})

# ---- small communities, algorithms, resolutions, attributes ---------------

weighted_graph <- function(from, to, weight, n) {
  g <- igraph::make_empty_graph(n, directed = FALSE)
  igraph::add_edges(g, rbind(from, to), attr = list(weight = weight))
}

test_that("small communities merge as the plain-R reference merges them", {
  skip_if_not_installed("igraph")
  set.seed(11)
  for (trial in 1:30) {
    n <- sample(5:40, 1)
    edges <- unique(t(apply(matrix(sample.int(n, 2 * 3 * n, TRUE), ncol = 2),
                            1, sort)))
    edges <- edges[edges[, 1] != edges[, 2], , drop = FALSE]
    # Quarters add up exactly in any order, so ties stay ties.
    weight <- sample(1:4, nrow(edges), TRUE) / 4
    labels <- by_size(sample.int(sample(2:8, 1), n, TRUE))
    graph <- weighted_graph(edges[, 1], edges[, 2], weight, n)
    for (min_size in c(1, 2, 4, 10, n + 1)) {
      expect_identical(
        bremolt:::merge_small(graph, labels, min_size),
        reference_merge(edges[, 1], edges[, 2], weight, labels, min_size),
        label = sprintf("trial %d, min_size %d", trial, min_size)
      )
    }
  }
})

test_that("merging goes smallest first, ties by label, and leaves lone ones", {
  skip_if_not_installed("igraph")
  # Communities 1 (points 1-4), 2 (5-7), 3 (8-9), 4 (10) and 5 (11), which
  # has no edge to another community. Point 10 is joined equally to 2 and
  # 3: the tie goes to 2, the smaller label. Then 3 (2 points) is merged
  # before 2 (3 points + 1), into 1 (weight 2) rather than 2 (weight 1).
  labels <- as.integer(c(1, 1, 1, 1, 2, 2, 2, 3, 3, 4, 5))
  from <- c(1, 2, 3, 5, 6, 8, 10, 10, 9, 9, 4, 8)
  to <- c(2, 3, 4, 6, 7, 9, 5, 8, 1, 2, 5, 3)
  weight <- c(1, 1, 1, 1, 1, 1, 0.5, 0.5, 1, 1, 0.25, 1)
  graph <- weighted_graph(from, to, weight, 11)
  expect_identical(bremolt:::merge_small(graph, labels, 4),
                   c(1L, 1L, 1L, 1L, 2L, 2L, 2L, 1L, 1L, 2L, 3L))
  # Community 5 stays, the only one left below min_size.
  expect_identical(bremolt:::merge_small(graph, labels, 100),
                   c(rep(1L, 10), 2L))
  expect_identical(bremolt:::merge_small(graph, labels, 1), labels)
  # A graph whose communities are all apart changes nothing.
  apart <- weighted_graph(c(1, 3), c(2, 4), c(1, 1), 4)
  expect_identical(bremolt:::merge_small(apart, c(1L, 1L, 2L, 2L), 10),
                   c(1L, 1L, 2L, 2L))
})

test_that("labels of equal-size communities go by their first row", {
  cases <- list(
    list(c(5, 5, 7, 7, 9), c(1L, 1L, 2L, 2L, 3L)),
    list(c(9, 7, 7, 5, 5), c(3L, 1L, 1L, 2L, 2L)),
    list(c(2, 1, 2, 1, 3, 3, 3), c(2L, 3L, 2L, 3L, 1L, 1L, 1L))
  )
  for (case in cases) {
    expect_identical(bremolt:::labels_by_size(case[[1]]), case[[2]])
    expect_identical(by_size(case[[1]]), case[[2]])
  }
})

# Four groups of 100 points in 30 dimensions and copies of five of their
# points. With k = 10 and pruning at 1/k, a copied pair keeps only the edge
# between its two rows (the heaviest of each), which makes a community of 2
# with no edge out: a crumb of duplicate rows. At resolution 2 Leiden cuts
# the groups into pieces of 13 to 60 points, small ones for merging.
crumbs <- local({
  set.seed(2)
  x <- matrix(rnorm(400 * 30), 400) + rep(c(0, 3, 6, 9), each = 100)
  rbind(x, x[c(5, 150, 250, 320, 390), ])
})

test_that("crumbs of duplicate rows; small communities merged", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  idx <- neighbour_index(crumbs, 10, method = "exact")
  communities <- function(...) {
    set.seed(1)
    jaccard_communities(neighbours = idx, verbose = FALSE, ...)
  }
  pruned <- communities(min_weight = 1 / 10, min_size = 1)
  expect_true(any(tabulate(pruned) == 2))
  # The crumb has no edge to another community: merging leaves it, and
  # says so.
  expect_warning(left <- communities(min_weight = 1 / 10, min_size = 10),
                 "has no edge to any other community", fixed = TRUE)
  expect_identical(c(left), c(pruned))
  # Unpruned, the copied pairs keep their edges into their groups.
  expect_identical(tabulate(communities()), c(102L, 101L, 101L, 101L))
  pieces <- communities(resolution = 2, min_size = 1)
  expect_true(any(tabulate(pieces) < 30))
  merged <- communities(resolution = 2, min_size = 30)
  expect_gte(min(tabulate(merged)), 30)
  # Communities large enough stay whole; the small ones join them whole.
  crossed <- table(pieces, merged)
  expect_true(all(rowSums(crossed > 0) == 1))
  expect_true(all(colSums(crossed[tabulate(pieces) >= 30, ] > 0) <= 1))
})

test_that("several resolutions give the labellings of separate calls", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  x <- community_cases$simulated$x
  rownames(x) <- paste0("p", seq_len(nrow(x)))
  idx <- neighbour_index(x, 15, method = "exact")
  rownames(idx) <- rownames(x)
  resolutions <- c(0.5, 1, 2.5)
  for (algorithm in c("leiden", "louvain")) {
    set.seed(3)
    together <- jaccard_communities(neighbours = idx, resolution = resolutions,
                                    algorithm = algorithm, verbose = FALSE)
    expect_type(together, "integer")
    expect_identical(dimnames(together),
                     list(rownames(x), c("0.5", "1", "2.5")))
    for (r in seq_along(resolutions)) {
      set.seed(3)
      alone <- jaccard_communities(neighbours = idx,
                                   resolution = resolutions[r],
                                   algorithm = algorithm, verbose = FALSE)
      expect_identical(together[, r], stats::setNames(as.vector(alone),
                                                      names(alone)))
      expect_identical(attr(together, "modularity")[r],
                       attr(alone, "modularity"))
    }
    # From the data, the search runs once and gives the same labellings.
    set.seed(3)
    expect_identical(
      unclass(jaccard_communities(x, 15, resolution = resolutions,
                                  method = "exact", algorithm = algorithm,
                                  verbose = FALSE))[, ],
      unclass(together)[, ]
    )
  }
})

test_that("the labels carry their modularity and settings", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  x <- community_cases$iris$x
  set.seed(1)
  labels <- jaccard_communities(x, k = 20, resolution = c(0.3, 1),
                                min_weight = 0.02, min_size = 3,
                                method = "exact", verbose = FALSE,
                                top_edges = 10)
  idx <- neighbour_index(x, 20, method = "exact")
  g <- bremolt:::jaccard_graph_kept(jaccard_coeff(idx), 150, 0.02, NULL, 10)
  expect_equal(attr(labels, "modularity"),
               c(igraph::modularity(g, labels[, 1], igraph::E(g)$weight,
                                    resolution = 0.3),
                 igraph::modularity(g, labels[, 2], igraph::E(g)$weight,
                                    resolution = 1)))
  settings <- attr(labels, "settings")
  expect_identical(settings[c("k", "min_weight", "top_edges", "min_size",
                              "algorithm", "resolution", "method")], list(
    k = 20L, min_weight = 0.02, top_edges = 10L, min_size = 3L,
    algorithm = "leiden",
    resolution = c(0.3, 1), method = "exact"
  ))
  set.seed(1)
  given <- jaccard_communities(neighbours = idx, verbose = FALSE)
  expect_identical(attr(given, "settings")[c("k", "method")],
                   list(k = 20L, method = "given"))
  expect_length(attr(given, "modularity"), 1)
})

test_that("names come from the rows of `neighbours`, k from its columns", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  idx <- neighbour_index(community_cases$iris$x, 12, method = "exact")
  rownames(idx) <- paste0("flower", seq_len(nrow(idx)))
  set.seed(1)
  labels <- jaccard_communities(neighbours = idx, verbose = FALSE)
  expect_identical(names(labels), rownames(idx))
  expect_identical(attr(labels, "settings")$k, 12L)
})

test_that("`...` goes to the search", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RcppHNSW")
  x <- community_cases$simulated$x
  set.seed(1)
  labels <- jaccard_communities(x, 15, method = "approximate", threads = 1,
                                ef = 200, M = 8, verbose = FALSE)
  expect_length(labels, nrow(x))
  expect_identical(attr(labels, "settings")$method, "approximate")
  expect_error(jaccard_communities(x, 15, method = "approximate", eff = 2),
               "`...` takes only the HNSW parameters.*eff")
  expect_error(jaccard_communities(neighbours = neighbour_index(x, 5),
                                   ef = 200),
               "`...` goes to the search")
})

test_that("top_edges = \"auto\" keeps every pair below 5e5 points, max(10, k / 3) from there", {
  rule <- list(
    list(n = 150, k = 20, top = NULL), list(n = 499999, k = 30, top = NULL),
    list(n = 5e5, k = 30, top = 10L), list(n = 1e7, k = 30, top = 10L),
    list(n = 5e5, k = 15, top = 10L), list(n = 5e5, k = 50, top = 17L),
    list(n = 2e6, k = 60, top = 20L)
  )
  for (case in rule) {
    expect_identical(bremolt:::auto_top_edges(case$n, case$k), case$top,
                     label = sprintf("n = %g, k = %d", case$n, case$k))
  }
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  # Iris at k = 20: the pruning of large data (10 heaviest) splits setosa,
  # which the whole graph, and so the default, keeps whole.
  x <- community_cases$iris$x
  set.seed(1)
  labels <- jaccard_communities(x, k = 20, resolution = 0.3, verbose = FALSE)
  expect_identical(as.vector(table(labels[iris$Species == "setosa"])), 50L)
  expect_null(attr(labels, "settings")$top_edges)
  set.seed(1)
  expect_identical(without_times(labels),
                   without_times(jaccard_communities(x, k = 20,
                                                     resolution = 0.3,
                                                     verbose = FALSE,
                                                     top_edges = NULL)))
})

test_that("min_size warns when it merges everything or leaves a community under it", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  x <- community_cases$iris$x
  warnings_of <- function(expression) {
    said <- character(0)
    value <- withCallingHandlers(expression, warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    list(value = value, said = said)
  }
  set.seed(1)
  all_in_one <- warnings_of(jaccard_communities(x, k = 20, min_size = 150,
                                                verbose = FALSE))
  expect_identical(max(all_in_one$value), 1L)
  expect_match(all_in_one$said, paste(
    "^`min_size` \\(150\\) merged all [0-9]+ communities into one, of 150",
    "points: give a smaller min_size"))
  # A ring of 30 points beside a triangle of 3 that shares no neighbour
  # with it: the triangle cannot be merged away, at either resolution.
  ring <- t(sapply(1:30, function(i) c(i, i %% 30 + 1, (i + 1) %% 30 + 1)))
  triangle <- rbind(c(31, 32, 33), c(32, 33, 31), c(33, 31, 32))
  set.seed(1)
  apart <- warnings_of(jaccard_communities(
    neighbours = rbind(ring, triangle), resolution = c(0.5, 1), min_size = 5,
    verbose = FALSE))
  expect_identical(apart$said, sprintf(paste(
    "1 community at resolution %s of fewer than `min_size` (5) points has",
    "no edge to any other community and stayed as it is (sizes 3)"),
    c("0.5", "1")))
  expect_identical(unname(apart$value[31:33, 1]),
                   rep(max(apart$value[, 1]), 3))
  # Nothing to say when merging did what it is for, when the graph held one
  # community to begin with, or when one left has exactly min_size points.
  set.seed(1)
  expect_no_warning(jaccard_communities(x, k = 20, resolution = 0.3,
                                        verbose = FALSE))
  clique <- t(sapply(1:12, function(i) c(i, setdiff(1:12, i))))
  whole <- warnings_of(jaccard_communities(neighbours = clique, min_size = 20,
                                           verbose = FALSE))
  expect_identical(c(whole$value), rep(1L, 12))
  expect_identical(whole$said, character(0))
  exactly <- warnings_of(jaccard_communities(
    neighbours = rbind(ring, triangle), min_size = 3, verbose = FALSE))
  expect_identical(exactly$said, character(0))
})

test_that("the settings name the algorithm's own parameters and every search package", {
  skip_if_not_installed("igraph")
  x <- community_cases$iris$x
  louvain <- jaccard_communities(x, k = 10, algorithm = "louvain", verbose = FALSE)
  expect_identical(attr(louvain, "settings")$algorithm_parameters, list())
  skip_if_not_installed("BiocNeighbors")
  wide <- cbind(x, x + 1, x * 2)
  kmknn <- jaccard_communities(wide, k = 10, method = "exact", verbose = FALSE)
  expect_identical(attr(kmknn, "settings")$engine, "BiocNeighbors KMKNN")
  expect_identical(names(attr(kmknn, "settings")$versions),
                   c("bremolt", "BiocNeighbors", "igraph"))
})

test_that("the automatic pruning is that of the k given", {
  skip_if_not_installed("igraph")
  # The rule's cut, moved down to iris's size for the test.
  namespace <- asNamespace("bremolt")
  cut <- get("auto_pruning_points", namespace)
  unlockBinding("auto_pruning_points", namespace)
  assign("auto_pruning_points", 100, namespace)
  on.exit({
    assign("auto_pruning_points", cut, namespace)
    lockBinding("auto_pruning_points", namespace)
  }, add = TRUE)
  idx <- neighbour_index(community_cases$iris$x, 60)
  for (given in list(idx, idx[, 1:15])) {
    labels <- jaccard_communities(neighbours = given, verbose = FALSE)
    expect_identical(attr(labels, "settings")$top_edges,
                     as.integer(max(10, ceiling(ncol(given) / 3))))
  }
})

test_that("Louvain honours the resolution, on the graph the pipeline builds", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  # Iris at k = 20: Louvain finds 5, 8 and 9 communities at resolutions 0.5,
  # 1 and 2, and the graph pruned to 10 edges per point gives other labels
  # than the whole graph, so both the resolution and the graph show. The
  # simulated clusters, with every pair, for the other exact engine.
  cases <- list(list(x = community_cases$iris$x, k = 20, top_edges = 10),
                list(x = community_cases$simulated$x, k = 15, top_edges = NULL))
  for (case in cases) {
    idx <- neighbour_index(case$x, case$k, method = "exact")
    g <- jaccard_graph(jaccard_coeff(idx), n = nrow(idx),
                       top_edges = case$top_edges)
    counts <- integer(0)
    for (resolution in c(0.5, 1, 2)) {
      set.seed(7)
      expected <- by_size(as.integer(igraph::membership(
        igraph::cluster_louvain(g, weights = igraph::E(g)$weight,
                                resolution = resolution))))
      got <- jaccard_communities(neighbours = idx, resolution = resolution,
                                 seed = 7, min_size = 1, top_edges = case$top_edges,
                                 algorithm = "louvain", verbose = FALSE)
      expect_identical(as.vector(got), expected, label = resolution)
      expect_identical(attr(got, "settings")$algorithm, "louvain")
      counts <- c(counts, max(got))
    }
    if (!is.null(case$top_edges)) expect_identical(anyDuplicated(counts), 0L)
  }
})

test_that("Leiden runs one iteration", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  # Iris at k = 10: from the same random state, one and two iterations give
  # different labels at each of these resolutions.
  idx <- neighbour_index(community_cases$iris$x, 10, method = "exact")
  g <- jaccard_graph(jaccard_coeff(idx), n = nrow(idx), top_edges = 10)
  for (resolution in c(0.5, 1, 2)) {
    leiden <- function(iterations) {
      set.seed(7)
      by_size(as.integer(igraph::membership(igraph::cluster_leiden(
        g, objective_function = "modularity",
        resolution_parameter = resolution, n_iterations = iterations,
        weights = igraph::E(g)$weight
      ))))
    }
    once <- leiden(1)
    expect_false(identical(once, leiden(2)), label = resolution)
    got <- jaccard_communities(neighbours = idx, resolution = resolution,
                               seed = 7, min_size = 1, top_edges = 10,
                               verbose = FALSE)
    expect_identical(as.vector(got), once, label = resolution)
  }
})

# Plain-R modularity of `labels` on a dense weighted adjacency matrix, at
# `resolution`: the weight inside communities less the resolution times
# what the degrees would put there at random, over the total weight.
reference_modularity <- function(adjacency, labels, resolution) {
  degree <- rowSums(adjacency)
  total <- sum(degree)
  expected <- resolution * outer(degree, degree) / total
  sum((adjacency - expected)[outer(labels, labels, "==")]) / total
}

test_that("the modularity attribute is that of the labels returned, merged", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  # The crumbs at resolution 2: Leiden cuts the groups into pieces of 13 to
  # 60 points, so that min_size = 30 merges several and the modularity
  # changes.
  idx <- neighbour_index(crumbs, 10, method = "exact")
  adjacency <- as.matrix(jaccard_adjacency(jaccard_coeff(idx),
                                           n = nrow(idx), top_edges = 10))
  set.seed(1)
  merged <- jaccard_communities(neighbours = idx, resolution = 2,
                                min_size = 30, top_edges = 10,
                                verbose = FALSE)
  set.seed(1)
  pieces <- jaccard_communities(neighbours = idx, resolution = 2,
                                min_size = 1, top_edges = 10,
                                verbose = FALSE)
  expect_lt(max(merged), max(pieces))
  expect_equal(attr(merged, "modularity"),
               reference_modularity(adjacency, merged, 2), tolerance = 1e-12)
  expect_equal(attr(pieces, "modularity"),
               reference_modularity(adjacency, pieces, 2), tolerance = 1e-12)
  expect_gt(abs(attr(merged, "modularity") - attr(pieces, "modularity")),
            1e-6)
})

test_that("with min_weight, a point whose pairs are all lighter keeps one", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  # The crumbs' four groups and one far point: its 9 neighbours do not list
  # it and share few of its neighbours, so all its pairs weigh under 1/10
  # (at most 0.088) and the cut at 1/10 alone would leave it alone.
  lonely <- rbind(crumbs[1:400, ], rep(30, 30))
  idx <- neighbour_index(lonely, 10, method = "exact")
  cut <- jaccard_graph(jaccard_coeff(idx), n = nrow(idx), min_weight = 0.1)
  expect_identical(igraph::degree(cut)[401], 0)
  for (min_size in c(1, 10)) {
    set.seed(1)
    # The cut leaves a crumb of copied rows with no edge out, which
    # merging reports; the far point is what this test is about.
    labels <- suppressWarnings(jaccard_communities(
      neighbours = idx, min_weight = 0.1, min_size = min_size,
      top_edges = 10, verbose = FALSE))
    expect_gt(sum(labels == labels[401]), 1, label = min_size)
  }
})

test_that("the HNSW parameters in `...` reach the search", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RcppHNSW")
  # Weak parameters on the simulated data find other neighbours than the
  # defaults, which give other labels at resolution 1.
  x <- community_cases$simulated$x
  weak <- neighbour_index(x, 15, "approximate", threads = 1, M = 4,
                          ef_construction = 8, ef = 8)
  default <- neighbour_index(x, 15, "approximate", threads = 1)
  labels_of <- function(idx) {
    set.seed(1)
    c(jaccard_communities(neighbours = idx, resolution = 1, min_size = 1,
                          verbose = FALSE))
  }
  expect_false(identical(labels_of(weak), labels_of(default)))
  set.seed(1)
  got <- jaccard_communities(x, 15, resolution = 1, min_size = 1,
                             method = "approximate", threads = 1, M = 4,
                             ef_construction = 8, ef = 8, verbose = FALSE)
  expect_identical(c(got), labels_of(weak))
})

test_that("the default k on few points keeps 30 and says it is large", {
  skip_if_not_installed("igraph")
  set.seed(3)
  x <- matrix(stats::rnorm(89 * 4), 89)
  said <- "jaccard_communities\\(\\): k = 30 \\(the default\\) is over a third of the 89 points"
  expect_message(labels <- jaccard_communities(x, verbose = FALSE), said)
  expect_identical(attr(labels, "settings")$k, 30L)
  # A k given, or a third of the points or fewer, says nothing.
  expect_silent(jaccard_communities(x, k = 30, verbose = FALSE))
  expect_silent(jaccard_communities(rbind(x, x[1, ]), verbose = FALSE))
  cells <- pbmc_small_cells()
  expect_message(seurat_communities(cells, verbose = FALSE),
                 "seurat_communities\\(\\): k = 30 \\(the default\\) is over a third of the 80")
  expect_silent(seurat_communities(cells, k = 10, verbose = FALSE))
  skip_if_not_installed("SingleCellExperiment")
  expect_message(sce_communities(pbmc_sce()), "sce_communities\\(\\): k = 30")
})
