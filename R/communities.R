# The whole way from a data matrix (or a neighbour index matrix) to community
# labels: neighbour_index(), jaccard_coeff(), the graph, Leiden or Louvain,
# and the merging of small communities (R/merge_small.R).

#' Communities of a data matrix
#'
#' From a numeric data matrix to one community label per point, in five
#' stages: the neighbour index matrix ([neighbour_index()]), its
#' neighbour-overlap weights ([jaccard_coeff()]), their graph
#' ([jaccard_graph()]; from 5e5 points up, each pair kept only if it is
#' among the `top_edges` heaviest of one of its points, and pairs whose
#' summed weight is below `min_weight` left out, except that every point
#' keeps its heaviest edges), communities of
#' that graph by the Leiden algorithm of igraph (or Louvain), maximising
#' modularity (one iteration, see `algorithm`), and last the communities
#' of fewer than `min_size` points
#' merged into their neighbours. The guide
#' `vignette("neighbours-to-clusters", package = "bremolt")` walks the
#' stages one by one.
#'
#' With `min_size = 1` the result is the labels of this hand-written
#' pipeline, with the same settings, renumbered by size:
#' ```
#' idx <- neighbour_index(x, k, method, threads)
#' w <- jaccard_coeff(idx)
#' g <- jaccard_graph(w, n = nrow(x), top_edges = top_edges)  # NULL for "auto"
#'                                                      # below 5e5 points
#' igraph::membership(igraph::cluster_leiden(
#'   g, objective_function = "modularity", resolution_parameter = resolution,
#'   n_iterations = 1, weights = igraph::E(g)$weight))
#' ```
#' (with `min_weight` above 0, up to the points whose every edge the
#' pruning would remove, which keep their heaviest ones here), with
#' `set.seed(seed)` just before Leiden. Leiden and Louvain visit the points
#' in random order; `seed` fixes that order, so the labels repeat from call
#' to call and across sessions without [set.seed()], and the caller's
#' random state is left as it was.
#'
#' @section Merging small communities:
#' A community of fewer than `min_size` points is merged into the community
#' with which it shares the largest summed edge weight; this repeats until
#' none is left. The smallest goes first (among equal sizes the one with the
#' smaller label, labels numbered by size as in the result), and a tie
#' between targets goes to the smaller label. A community with no edge to
#' any other (with `min_weight` above 0, a group that the pruning cut off)
#' cannot be merged and stays, however small. Merging uses the summed
#' weights of the edges of the small communities' points only, a sparse
#' community-by-community matrix: it takes well under a second at 1e6
#' points.
#'
#' @section Choosing k, the resolution and min_size:
#' * `k` sets how local the graph is: each point is joined to its `k - 1`
#'   nearest others. 30 suits 1e4 to 1e7 points; a larger `k` smooths the
#'   graph (fewer, larger communities at one resolution) and costs
#'   proportionally more time and memory in every stage; a community much
#'   smaller than `k` points is hard to find at all. On few points the
#'   default stays 30, here and in [seurat_communities()] and
#'   [sce_communities()], and a message says when it is over a third of the
#'   points (80 cells, say): on 80 to 900 points in 3 to 8 populations of
#'   unequal sizes, 30 found as many communities as populations on 92% of
#'   the data sets, where `k` scaled down to `ceiling(n / 30)` with
#'   `min_size` to `n %/% 100` (the rule of [BremoltParam()], measured for
#'   the few hundred centres of `bluster::TwoStepParam()`) did on 64% and
#'   split iris into 9 (bench/results/communities.md in the package's
#'   repository). Give a smaller `k` to find groups of fewer than about `k`
#'   points.
#' * `resolution` sets the size of the communities sought: larger values
#'   give more and smaller ones, smaller values fewer and larger ones. The
#'   default, 0.5, was chosen by measurement: modularity at resolution 1
#'   split a population that held 45% of the points into two halves
#'   (adjusted Rand index 0.68 at 2e5 points, 0.70 at 1e6), where 0.5 found
#'   the 30 populations (0.9998 and 0.9994) and on 25 separated clusters
#'   gave 25 communities at 2e5 (as 1 did) and 26 at 1e6 (1 gave 27;
#'   adjusted Rand index 0.9991 against 0.9967). Give several resolutions,
#'   as in `resolution = c(0.5, 1, 2)`, to compare their labellings from one
#'   search and one graph, each costing one Leiden run.
#' * `min_size` removes the crumbs that modularity leaves, mostly pairs of
#'   duplicate rows, whose internal weight outweighs their edges outside.
#'   Set it below the smallest population you care for; 1 turns merging
#'   off.
#'
#' @section Time and memory:
#' Each stage on 25 well-separated clusters in 30 dimensions with 1%
#' duplicate rows, k = 30, with the defaults and 8 threads, the data held
#' by the caller, on a machine shared with other work
#' (bench/results/scale-stages.md in the package's repository). Memory is
#' the process's peak resident memory during the stage, the data (0.24 GB
#' at 1e6 points) and R's own 0.4 GB included; the search's index
#' builders, forked workers, add their own (in brackets).
#'
#' | stage | 1e6 points | 4e6 points |
#' |---|---|---|
#' | search, `neighbour_index()` | 3.8 min, 1.15 GB (5.14 GB) | 35 min, 3.44 GB (7.16 GB) |
#' | weights, [jaccard_coeff()] | 1.2 s, 1.51 GB | 5.7 s, 4.75 GB |
#' | graph, `top_edges = "auto"` (10) | 15 s, 2.55 GB | 69 s, 7.92 GB |
#' | Leiden | 19 s, 2.28 GB | 106 s, 7.71 GB |
#' | merging | 0.0 s, 2.05 GB | 0.0 s, 5.73 GB |
#' | the peak after the search | 2.55 GB (2,550 bytes a point) | 7.92 GB (1,980 bytes a point) |
#'
#' The search ran in a process of its own, at 1e6 with the default:
#' approximate, 8 HNSW indices of one thread each, `M = 24`,
#' `ef_construction = 100`, and `ef = 72` as measured for the target
#' `recall = 0.995` (estimated recall 0.9976, 95% interval 0.9966 to
#' 0.9983); at 4e6 with the former fixed `ef = 80`, which took 6.0 min at
#' 1e6 with a peak of 1.21 GB (2.09 GB with workers). The later stages
#' ran in the whole call with the `ef = 80` search's result read in its
#' place. Results: 25 communities (the 25 clusters). Each stage's peak
#' grows linearly with the points: from 1e6 to 4e6 the peak after the
#' search by about 1,790 bytes a point, set by the graph
#' (which holds the weights, 720 bytes a point, while it reads their pairs
#' out) and by Leiden (igraph's own, about 1,000 bytes a point, beside the
#' graph's 364), and that of the `ef = 80` search with its workers by
#' about 1,690. A straight line through 1e6, 2e6 and 4e6 points gives the
#' stages after the search about 18.6 GB at 1e7 points, the data included,
#' and that search with its workers 17.3 GB.
#' Each further resolution adds one Leiden run and little memory. The
#' weights (24 bytes per point and neighbour: 7.2 GB at 1e7 points) are
#' let go while the graph is summed, before igraph builds it, and the
#' graph's pruning (`top_edges`) is what lets 1e7 points fit in 24 GB: with
#' every pair kept (`top_edges = NULL`, about 24 edges per point) igraph's
#' build alone, at about 100 bytes per edge (igraph 1.3.5), would need some
#' 24 GB at 1e7 points.
#'
#' @param x Numeric data matrix, points in rows, or a data frame of numbers;
#'   see [neighbour_index()]. Give either `x` or `neighbours`.
#' @param k Number of columns of the neighbour index matrix: each point and
#'   its `k - 1` nearest others. Ignored when `neighbours` is given (its
#'   number of columns is `k` then).
#' @param resolution Resolution of the modularity: positive finite numbers,
#'   no value twice. Larger values give more, smaller communities. Several
#'   values give one labelling each, from one search and one graph, each
#'   Leiden or Louvain run starting from the same random state (so each
#'   labelling equals that of a call with its resolution alone).
#' @param min_weight Pairs of points whose summed weight is below it get no
#'   edge, but every point keeps its heaviest edges. A single finite number
#'   of at least 0. The default, 0, cuts no pair by its weight (`top_edges`
#'   is the default's pruning, by rank). It was chosen by
#'   measurement (bench/results/communities.md in the package's repository):
#'   on 30 overlapping clusters of power-law sizes in 30 dimensions with 1%
#'   duplicate rows, k = 30, at 1e6 points, `1 / k` made 835 communities
#'   for the 30 populations, 805 of them under 50 points, and after merging
#'   still 46, 16 of them crumbs cut off from every other community; 0 made
#'   38, 31 after merging, none under 50, and Leiden took 155 s (one
#'   iteration) where the pruned graph took 81 s (two).
#' @param min_size Communities of fewer points are merged into their most
#'   strongly joined neighbour; see "Merging small communities". A single
#'   whole number of at least 1; 1 merges nothing. The default, 10, was
#'   chosen by measurement: on the data above, every `min_size` from 5 to
#'   50 removed all the communities under 50 points (7 at 1e6) and changed
#'   nothing else; 10 stays far below the populations one may look for.
#' @param algorithm `"leiden"` (the default) or `"louvain"`: igraph's
#'   [igraph::cluster_leiden()] maximising modularity, or its multilevel
#'   [igraph::cluster_louvain()]. Leiden runs one iteration
#'   (`n_iterations = 1`), chosen by measurement: iterated until the
#'   partition no longer changed (`n_iterations = -1`), it took 236 s at
#'   resolution 1 and 566 s at resolution 2 at 2e5 points of the data
#'   above, where 2 iterations took 17 s and 19 s and one 13 s, each
#'   iteration costing about as much as the first even when it changed
#'   little; modularity was 0.8464, 0.8459 and 0.8456, with the same
#'   communities against the populations (adjusted Rand index within
#'   0.0002).
#' @param top_edges Each pair of points keeps its edge only if it is among
#'   the `top_edges` heaviest pairs of at least one of its two points (see
#'   [jaccard_adjacency()]): a single whole number of at least 1, `NULL` to
#'   keep every pair, or `"auto"`, the default: every pair below 500,000
#'   points, and from there `max(10, ceiling(k / 3))` (10 at k = 30). Every
#'   point keeps its strongest pairs, however light, so no point or small
#'   group is cut off, and the graph holds at most about `top_edges` edges
#'   per point. The rule was chosen by measurement
#'   (bench/results/communities.md in the package's repository): on small
#'   data, where a point's neighbours are a large share of its community,
#'   pruning changes the communities of the whole graph (iris at k = 20 and
#'   resolution 0.3: 10 splits setosa, which every pair keeps whole); on 30
#'   overlapping clusters of power-law sizes and on 25 separated clusters,
#'   in 30 dimensions with 1% duplicate rows, at 2e5 points and k = 15, 30
#'   and 50, the rule's value found the whole graph's communities (30 and
#'   25, the same adjusted Rand index), and at 1e6 points and k = 30, 10
#'   found the whole graph's 30 populations in a third of Leiden's time. At
#'   1e7 points it is what lets the graph fit in 24 GB (see "Time and
#'   memory").
#' @param method,threads The search of [neighbour_index()]; ignored when
#'   `neighbours` is given.
#' @param verbose `TRUE` (the default, as Seurat's functions do) to report
#'   each stage as it runs and when it ends, with its time, then the number
#'   of communities and modularity of each labelling; `FALSE` for silence.
#'   In an interactive session where package cli is installed, a status
#'   line shows the running stage (a bar with the share done and the time
#'   left in the search), replaced by one line with its time when it ends.
#'   Elsewhere (Rscript, a scheduler's log, a knitted document), one message
#'   per stage when it ends, as in
#'   `jaccard_communities(): graph done in 14.8 s: min_weight = 0, top_edges = NULL (auto)`,
#'   and in a search of more than a minute a line a minute with the share
#'   done and the time left. A call that ends within a second (the option
#'   `bremolt.progress_quiet`, in seconds) shows nothing, and the lines of
#'   the stages that end within it appear once it has passed. Every line
#'   starts with the name of the function called. `suppressMessages()`
#'   silences them all.
#' @param seed The random seed of Leiden or Louvain, set with [set.seed()]
#'   (Mersenne-Twister) before each resolution's run, and the caller's random
#'   state restored after: a single whole number, so that the labels repeat
#'   without `set.seed()` (the default, 1, as Seurat's `FindClusters()`
#'   fixes its `random.seed`), or `NULL` to draw from the caller's random
#'   state, the same for each resolution, as [set.seed()] set it.
#' @param stability `FALSE` (the default) for the labels alone; `TRUE`, or
#'   a list of any of `replicates`, `fraction` and `seed` (as for
#'   [community_stability()], its defaults for the rest), for their
#'   stability too, from the same search: it lists the longer lists that
#'   the replicates read (57 columns for k = 30), its recall measured on the
#'   first `k`, on which the labels are found (with an exact search the
#'   same labels as without `stability`). The result of
#'   [community_stability()] is then the attribute `"stability"` of the
#'   labels. Needs `x`.
#' @param neighbours A neighbour index matrix, such as the result of
#'   [neighbour_index()], to use instead of `x`: a numeric matrix of whole
#'   numbers from 1 to `nrow(neighbours)`, the point itself in column 1;
#'   or the list that `neighbour_index(distances = TRUE)` returns.
#' @param ... Parameters of the approximate search, passed to
#'   [neighbour_index()] (`M`, `ef_construction`, `ef`, and `recall`, the
#'   target by which `ef` is chosen); an error when `neighbours` is given.
#'
#' @return With one resolution, an integer vector with one label per row of
#'   `x` (or of `neighbours`), in row order, named by the row names when
#'   there are some (not by a data frame's automatic row names). With
#'   several, an integer matrix with one such column per resolution, the
#'   column names the resolutions as text (`"0.5"`, `"1"`, `"2"`), the row
#'   names those of the data. Label 1 is the largest community, 2 the next,
#'   and so on; among communities of equal size the one holding the smaller
#'   row number comes first. The labels are of class `"bremolt_communities"`:
#'   they print as one line per resolution and the first labels, `summary()` shows
#'   what was done, and subsets, data frame columns and `c(labels)` are the
#'   plain labels (see [community_labels]). Attributes say what was
#'   found and how:
#'   * `modularity`: the modularity of each labelling (after merging) on
#'     the graph, at its resolution, one number per resolution;
#'   * `settings`: a list of `k`, `min_weight`, `top_edges` as applied (a
#'     whole number, or `NULL` when every pair was kept, which is what
#'     `"auto"` does below 5e5 points), `min_size`,
#'     `algorithm`, `resolution`, `seed`, `method` (the search as run, `"exact"` or
#'     `"approximate"`, or `"given"` when `neighbours` was given) and `n`
#'     (the number of points); for a search also `engine` (its engine, as
#'     in the messages), `threads`, `threads_source` (where the number of
#'     threads came from: `"the threads argument"`, or as
#'     [default_threads()] found it) and `search_parameters` (the HNSW
#'     parameters `M`, `ef_construction` and `ef` of an approximate or fast
#'     search, an empty list for an exact one), `reproducible` (`FALSE`
#'     for `method = "fast"`, whose result can change from run to run) and,
#'     for an approximate or fast search, `build` (`"plain"`, or
#'     `"vectorized"` for the faster build of RcppHNSW that
#'     `tools/install-fast-search.sh` installs; see [neighbour_index()]);
#'     then `algorithm_parameters` (those
#'     given to igraph's Leiden: `objective_function`, `n_iterations`),
#'     `versions` (the versions of bremolt, of the search's packages and
#'     of igraph, as text named by package) and `seconds` (the time of each
#'     stage, named as in the messages, each resolution's runs added up).
#'   * `stability`, with `stability = TRUE` only: the result of
#'     [community_stability()] for these labels.
#'
#' @section Warnings:
#' A warning says when merging did not do what `min_size` is for: when it
#' merged every community into one (a `min_size` above the size of every
#' group but one, or at least the number of points), and when communities
#' of fewer than `min_size` points stay because no edge joins them to any
#' other community (the message gives how many, and their sizes).
#'
#' @section Errors:
#' Every argument is checked before any stage runs. Those of
#' [neighbour_index()] for `x`, `k`, `method`, `threads` and `...`, and
#' errors naming the argument when neither or both of `x` and `neighbours`
#' are given, `neighbours` is not a numeric matrix of whole numbers from 1
#' to its number of rows (the message gives the row and column of the
#' first bad cell) or a row of it does not start with its own number (the
#' message gives the first such row), `resolution` is not positive finite
#' numbers or repeats one, `min_weight` is not a single finite number of at
#' least 0, `top_edges` is not `"auto"`, `NULL` or a single whole number
#' of at least 1, `min_size` is not a single whole number of at least 1,
#' `algorithm` is not `"leiden"` or `"louvain"`, `seed` is not a single
#' whole number or `NULL`, `verbose` is not `TRUE` or
#' `FALSE`, or `...` is given with `neighbours`. It needs igraph, and says
#' how to install it when it is missing.
#'
#' @seealso [neighbour_index()], [jaccard_coeff()], [jaccard_graph()] for
#'   the stages one by one; the guide
#'   `vignette("neighbours-to-clusters", package = "bremolt")`.
#'
#' @examplesIf requireNamespace("igraph", quietly = TRUE)
#' x <- scale(as.matrix(iris[, 1:4]))
#' labels <- jaccard_communities(x, k = 20, resolution = 0.3)
#' # Setosa whole; versicolor with 20 of the virginica:
#' table(labels, iris$Species)
#' #>
#' #> labels setosa versicolor virginica
#' #>      1      0         50        20
#' #>      2     50          0         0
#' #>      3      0          0        30
#' attr(labels, "modularity")
#' #> [1] 0.853534
#'
#' # The same from a neighbour index matrix.
#' idx <- neighbour_index(x, k = 20)
#' identical(c(jaccard_communities(neighbours = idx, resolution = 0.3)),
#'           c(labels))
#'
#' # Three resolutions from one search and one graph.
#' several <- jaccard_communities(x, k = 20, resolution = c(0.1, 0.3, 1))
#' apply(several, 2, max)
#' #> 0.1 0.3   1
#' #>   2   3   6
#' @inheritSection neighbour_index Where the jobs run
#' @export
jaccard_communities <- function(x = NULL, k = 30, resolution = 0.5,
                                min_weight = 0, min_size = 10,
                                algorithm = c("leiden", "louvain"),
                                method = "auto", threads = default_threads(),
                                verbose = TRUE, neighbours = NULL,
                                top_edges = "auto", seed = 1,
                                stability = FALSE, ...) {
  community_pipeline(
    x = x, neighbours = neighbours, k = k, resolution = resolution,
    min_weight = min_weight, min_size = min_size, algorithm = algorithm,
    method = method, threads = threads, verbose = verbose,
    top_edges = top_edges, seed = seed, stability = stability,
    search = list(...),
    defaulted = c(k = missing(k), threads = missing(threads)),
    caller = "jaccard_communities()", call = sys.call()
  )$labels
}

# The stages of jaccard_communities(), for it and for the entry points of
# single-cell objects: every argument checked first, then the search (or
# the given neighbours), the weights, the graph, the communities of each
# resolution and the merging. `search`: the HNSW parameters for
# neighbour_index(); `defaulted`: whether `k` and `threads` took their
# defaults; `caller`: the function the user called, which the progress
# lines and messages name. Returns list(labels, graph, neighbours), `graph`
# the igraph graph the communities were found on when `keep_graph`, and
# `neighbours` the search's index with its distances, as
# neighbour_index(distances = TRUE) gives them, when `keep_neighbours`;
# else NULL.
community_pipeline <- function(x, neighbours, k, resolution, min_weight,
                               min_size, algorithm, method, threads, verbose,
                               top_edges, seed, search, defaulted, caller,
                               call, keep_graph = FALSE,
                               keep_neighbours = FALSE, stability = FALSE) {
  fail <- function(...) stop(simpleError(paste0(...), call))
  if (is.null(x) && is.null(neighbours)) {
    fail("give `x` (a data matrix) or `neighbours` (a neighbour index ",
         "matrix): none was given")
  }
  if (!is.null(x) && !is.null(neighbours)) {
    fail("give `x` (a data matrix) or `neighbours` (a neighbour index ",
         "matrix), not both: both were given")
  }
  if (is.null(x)) {
    neighbours <- checked_neighbours(neighbours, call)
    k <- ncol(neighbours)
    row_names <- rownames(neighbours)
    if (length(search) > 0) {
      fail("`...` goes to the search of neighbour_index(), which does not ",
           "run when `neighbours` is given: leave it out")
    }
  } else {
    # A data frame's automatic row names (1, 2, ...) name nothing.
    row_names <- if (is.data.frame(x) && .row_names_info(x) < 0) NULL else rownames(x)
    x <- checked_points(x, call)
    check_neighbour_count(k, nrow(x), call, defaulted = defaulted[["k"]])
    if (defaulted[["k"]]) note_large_k(k, nrow(x), caller)
    method <- checked_method(method, call)
    hnsw_parameters(search, call)
  }
  check_threads(threads, call)
  check_resolution(resolution, fail)
  check_min_weight(min_weight, fail)
  check_top_edges_choice(top_edges, fail)
  check_min_size(min_size, fail)
  algorithm <- checked_algorithm(algorithm, fail)
  if (!is.logical(verbose) || length(verbose) != 1 || is.na(verbose)) {
    fail("`verbose` must be TRUE or FALSE; it is ", describe_object(verbose))
  }
  check_seed(seed, fail)
  stability <- stability_options(stability, x, k, threads, verbose, fail)
  need_package("igraph", caller, call)

  report <- call_reporter(caller, verbose)
  search_done <- list(method = "given")
  if (is.null(neighbours)) {
    plan <- do.call(search_plan, c(list(x, method), search))
    # Through `...`, so that an error's call shows names, not the data.
    search_with <- function(...) {
      neighbour_index(x, k, method, threads, ..., progress = report)
    }
    neighbours <- if (is.null(stability)) {
      report$stage("neighbour index", search_description(x, k, plan, threads),
                   do.call(search_with, search))
    } else {
      # The replicates' longer lists from the same search, its recall that
      # of the first k columns, which the labels use.
      report$stage("neighbour index",
                   search_description(x, stability$listed, plan, threads),
                   searched_index(x, stability$listed, plan,
                                  longer_search(plan$parameters, k), threads,
                                  call, report))
    }
    if (!is.null(stability)) {
      long <- neighbours
      neighbours <- long[, seq_len(k), drop = FALSE]
      attr(neighbours, "search") <- attr(long, "search")
      attr(long, "search") <- NULL
    }
    # With the ef the search measured, and its recall.
    search_done <- search_settings(x, plan, threads, neighbours)
    search_done$threads_source <- threads_source(defaulted[["threads"]])
    attr(neighbours, "search") <- NULL
    searched <- plan$method
    kept_neighbours <- if (keep_neighbours) {
      list(idx = neighbours, dist = index_distances(x, neighbours))
    }
  } else {
    searched <- "given"
    kept_neighbours <- NULL
  }
  n <- nrow(neighbours)
  pruning_by_size <- identical(top_edges, "auto")
  if (pruning_by_size) top_edges <- auto_top_edges(n, k)
  replicates <- NULL
  if (!is.null(stability)) {
    # The replicates' workers are stopped on an error or an interrupt from
    # before the first is forked.
    forked <- new.env(parent = emptyenv())
    on.exit(stop_workers(forked$running), add = TRUE)
    replicates <- started_replicates(x, long, list(
      k = as.integer(k), resolution = resolution, min_weight = min_weight,
      min_size = as.integer(min_size), algorithm = algorithm,
      top_edges = if (is.null(top_edges)) NULL else as.integer(top_edges)
    ), stability, call, forked)
  }
  # The weights are held in an environment that the graph stage empties,
  # so that they are freed before igraph's build. Rcpp's entry seeds R's
  # generator when the caller has not; a seed left by us is taken back.
  held <- new.env(parent = emptyenv())
  held$w <- report$stage("weights", sprintf("jaccard_coeff() of %s x %d",
                                            format(n, big.mark = ","),
                                            ncol(neighbours)),
                         keeping_random_stream(jaccard_coeff(neighbours)))
  rm(neighbours)
  # The index goes before the graph's build; the weights, 6 times its size,
  # go in it.
  release_memory(4 * n * k)
  top_text <- paste0(if (is.null(top_edges)) "NULL" else format(top_edges),
                     if (pruning_by_size) " (auto)")
  graph <- report$stage("graph", sprintf("min_weight = %.4g, top_edges = %s",
                                         min_weight, top_text),
                        adjacency_graph(held, n, min_weight, keep_heaviest = TRUE,
                                        top_edges, call))
  # A seed leaves the caller's random state as it was; without one, the
  # caller's stream goes on from Leiden's draws, as after igraph's own call.
  found <- if (is.null(seed)) {
    community_labels_of(graph, resolution, algorithm, min_size, seed, report, call)
  } else {
    keeping_random_stream(community_labels_of(graph, resolution, algorithm,
                                              min_size, seed, report, call))
  }
  labels <- found$labels
  if (length(resolution) == 1) {
    labels <- labels[, 1]
    names(labels) <- row_names
  } else {
    dimnames(labels) <- list(row_names, resolution_name(resolution))
  }
  settings <- c(
    list(k = as.integer(k), min_weight = min_weight,
         top_edges = if (is.null(top_edges)) NULL else as.integer(top_edges),
         min_size = as.integer(min_size),
         algorithm = algorithm, resolution = resolution, seed = seed,
         method = searched, n = n),
    search_done[setdiff(names(search_done), c("method", "packages"))],
    list(algorithm_parameters = algorithm_parameters(algorithm),
         versions = package_versions(c("bremolt", search_done$packages,
                                       "igraph")),
         seconds = report$seconds())
  )
  labels <- new_communities(labels, found$modularity, settings)
  if (!is.null(stability)) {
    attr(labels, "stability") <- labels_stability(labels, x, long, plan$method,
                                                  stability, report, call,
                                                  replicates)
  }
  list(labels = labels, graph = if (keep_graph) graph else NULL,
       neighbours = kept_neighbours)
}

# The labels (a matrix, one column per resolution) and modularity of each
# resolution's communities, merged. With a `seed`, each resolution's run
# starts from set.seed(seed), so that a call repeats without set.seed()
# and each labelling is the one a call with that resolution alone gives;
# with `seed = NULL`, from the caller's random state, the same for every
# resolution.
community_labels_of <- function(graph, resolution, algorithm, min_size, seed,
                                report, call) {
  n <- igraph::vcount(graph)
  if (is.null(seed) && length(resolution) > 1 &&
      !exists(".Random.seed", globalenv())) {
    stats::runif(1)
  }
  start <- get0(".Random.seed", globalenv())
  labels <- matrix(0L, n, length(resolution))
  modularity <- numeric(length(resolution))
  for (r in seq_along(resolution)) {
    if (is.null(seed)) {
      if (r > 1) assign(".Random.seed", start, globalenv())
    } else {
      set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
               sample.kind = "Rejection")
    }
    # What the last run left to R's collector (its copy of the weights, the
    # merging's temporaries) goes before igraph's Leiden allocates its own,
    # outside R's sight.
    if (r > 1) release_memory(24 * igraph::ecount(graph))
    found <- report$stage(
      "communities", sprintf("%s, resolution = %s, %s edges",
                             algorithm_names[[algorithm]],
                             resolution_name(resolution[r]),
                             format(igraph::ecount(graph), big.mark = ",")),
      labels_by_size(communities_of(graph, algorithm, resolution[r]))
    )
    if (min_size > 1) {
      before <- max(found)
      found <- report$stage(
        "merging", sprintf(paste("communities of fewer than %d points into",
                                 "their most strongly joined neighbour"),
                           as.integer(min_size)),
        merge_small(graph, found, min_size)
      )
      warn_unmerged(found, before, min_size, resolution, r, call)
    }
    labels[, r] <- found
    modularity[r] <- igraph::modularity(graph, found,
                                        weights = igraph::edge_attr(graph, "weight"),
                                        resolution = resolution[r])
    report$say(sprintf("resolution %s: %d communities, modularity %.4f",
                       resolution_name(resolution[r]), max(found),
                       modularity[r]))
  }
  list(labels = labels, modularity = modularity)
}

# The default k on few points: each point's k - 1 neighbours are then a
# large share of all, and groups of fewer than about k points are rarely
# told apart. Scaling k down with n instead split populations of 120 to
# 300 points (bench/communities/small-n.R), so k stays, with a word.
note_large_k <- function(k, n, caller) {
  if (k > n / 3) {
    message(caller, ": k = ", k, " (the default) is over a third of the ",
            n, " points: groups of fewer than about ", k, " points may not ",
            "be told apart; give a smaller k to find smaller ones")
  }
}

check_seed <- function(seed, fail) {
  if (!is.null(seed) &&
      (!is.numeric(seed) || length(seed) != 1 || is.na(seed) ||
       seed != trunc(seed) || abs(seed) > .Machine$integer.max)) {
    fail("`seed` must be a single whole number (the labels then repeat ",
         "from call to call) or NULL (the caller's random state, as set by ",
         "set.seed()); it is ", describe_object(seed))
  }
}

algorithm_names <- list(leiden = "Leiden", louvain = "Louvain")

# Membership of one run of Leiden (modularity, iterated as measured in
# bench/results/communities.md) or Louvain; both weigh the edges by the
# graph's `weight` attribute.
communities_of <- function(graph, algorithm, resolution) {
  found <- if (algorithm == "leiden") {
    igraph::cluster_leiden(
      graph, objective_function = "modularity",
      resolution_parameter = resolution, n_iterations = leiden_iterations,
      weights = igraph::edge_attr(graph, "weight")
    )
  } else {
    igraph::cluster_louvain(graph, weights = igraph::edge_attr(graph, "weight"),
                            resolution = resolution)
  }
  as.integer(igraph::membership(found))
}

# Iterations of Leiden: -1 repeats until the partition no longer changes.
leiden_iterations <- 1

# A resolution as a column name: 0.5, 1, 2, 1e-04, ...
resolution_name <- function(resolution) {
  vapply(resolution, function(r) format(r, digits = 15), character(1))
}

check_resolution <- function(resolution, fail) {
  if (!is.numeric(resolution) || length(resolution) == 0 ||
      anyNA(resolution) || any(!is.finite(resolution)) ||
      any(resolution <= 0)) {
    fail("`resolution` must be positive finite numbers (one, or several ",
         "for one labelling each); it is ", describe_object(resolution))
  }
  if (anyDuplicated(resolution)) {
    fail("`resolution` must not repeat a value; ",
         format(resolution[anyDuplicated(resolution)], digits = 15),
         " is given twice")
  }
}

check_min_size <- function(min_size, fail) {
  if (!is.numeric(min_size) || length(min_size) != 1 || is.na(min_size) ||
      min_size != trunc(min_size) || min_size < 1 ||
      min_size > 2147483647) {
    fail("`min_size` must be a single whole number of at least 1 (1 merges ",
         "nothing); it is ", describe_object(min_size))
  }
}

checked_algorithm <- function(algorithm, fail) {
  choices <- c("leiden", "louvain")
  if (identical(algorithm, choices)) return("leiden")
  if (!is.character(algorithm) || length(algorithm) != 1 ||
      !(algorithm %in% choices)) {
    fail("`algorithm` must be \"leiden\" or \"louvain\"; it is ",
         describe_object(algorithm))
  }
  algorithm
}

# Labels renumbered so that 1 is the largest community; equal sizes go by
# the first row of each community.
labels_by_size <- function(communities) {
  ids <- unique(communities)
  sizes <- tabulate(match(communities, ids))
  rank <- order(-sizes, seq_along(ids))
  match(match(communities, ids), rank)
}

# A neighbour index matrix given by the user, as an integer matrix, or an
# error that names `neighbours`.
checked_neighbours <- function(neighbours, call) {
  fail <- function(...) stop(simpleError(paste0(...), call))
  # The result of neighbour_index(distances = TRUE): its index matrix.
  if (is.list(neighbours) && !is.data.frame(neighbours) &&
      is.matrix(neighbours$idx)) {
    neighbours <- neighbours$idx
  }
  if (!is.matrix(neighbours) || !is.numeric(neighbours) ||
      nrow(neighbours) < 2 || ncol(neighbours) < 2) {
    fail("`neighbours` must be a numeric matrix with at least 2 rows and 2 ",
         "columns (each point, then its neighbours), such as the result of ",
         "neighbour_index(); it is ", describe_object(neighbours))
  }
  n <- nrow(neighbours)
  bad <- is.na(neighbours) | neighbours < 1 | neighbours > n |
    neighbours != trunc(neighbours)
  if (any(bad)) {
    where <- which(bad, arr.ind = TRUE)
    first <- where[order(where[, 1], where[, 2])[1], ]
    fail("`neighbours` must hold whole row numbers from 1 to ", n, "; row ",
         first[1], ", column ", first[2], " is ",
         format(neighbours[first[1], first[2]], digits = 15))
  }
  not_first <- which(neighbours[, 1] != seq_len(n))
  if (length(not_first) > 0) {
    fail("`neighbours` must list each point first, in column 1, as ",
         "neighbour_index() does; row ", not_first[1], " starts with ",
         format(neighbours[not_first[1], 1], digits = 15))
  }
  storage.mode(neighbours) <- "integer"
  neighbours
}
