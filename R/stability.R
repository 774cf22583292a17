# Stability of a labelling: each community's best Jaccard similarity to the
# communities found again on subsamples of the points, and each point's
# share of subsamples in which it stays with most of its community.
#
# The subsamples need no search of their own. One search lists more
# neighbours than k; a point's k - 1 nearest among the kept points are the
# first k - 1 kept ones of its longer list, and the rare rows whose longer
# list holds too few kept points are searched again, exactly, among the kept
# points. Each replicate then runs the labelling's own weights, graph,
# Leiden or Louvain, resolutions and merging, through jaccard_communities().

#' Stability of communities, and a resolution from it
#'
#' How far to trust each community of a labelling, and which of several
#' resolutions to report: the communities are sought again on `replicates`
#' subsamples of `fraction` of the points (drawn without replacement: a
#' bootstrap's repeated rows would be false neighbours), with the
#' labelling's own settings, and each community is scored by how well the
#' communities of the subsamples find it again.
#'
#' @section How the replicates run:
#' The points are searched once, for `m` neighbours, more than the
#' labelling's `k`: `m - 1` is the smallest number of listed others among
#' which, were each kept with probability `fraction`, fewer than `k - 1`
#' would be kept with probability at most 1e-6 (57 columns for k = 30 and
#' `fraction = 0.8`, 86 for k = 50). A point's `k - 1` nearest among the kept points are
#' then the first `k - 1` kept ones of its longer list, the lists of a
#' search of the subsample alone (exactly so when the longer search is
#' exact; approximately, as a search of the subsample would be, when it is
#' approximate). A row whose list holds fewer than `k - 1` kept points is
#' searched again, exactly, among the kept points. An approximate longer
#' search measures its recall, and chooses its `ef`, on its first `k`
#' columns, the ones the labels used, for the labels' target `recall` (an
#' `ef` the labels' search was given is used again). Each replicate then runs
#' [jaccard_communities()] on these lists with the labelling's settings
#' (`attr(labels, "settings")`: its resolutions, `min_weight`, `top_edges`
#' as applied, `algorithm` and `min_size`), so a replicate costs the
#' weights, the graph and Leiden, not a search. The replicates run side by
#' side in up to `threads` forked workers (on Unix; one after the other
#' elsewhere), and in no more than half the memory the system can still give
#' holds: each worker needs about `130 * k` bytes a point of its subsample
#' and 150 MB (some 0.8 GB at 160,000 points and k = 30, 3.3 GB at
#' 800,000), so with 16 GB free a call on 1e6 points runs two at a time
#' whatever `threads` says.
#' The progress line of the replicates gives the number. On a future plan
#' or a `BPPARAM` (see Where the jobs run) they run as its workers allow,
#' after the labels, each worker needing that memory and the lists it reads
#' (4 bytes a point for each listed neighbour, and `x`).
#'
#' With `neighbours` (a neighbour index matrix of more columns than the
#' labelling's `k`, e.g. `neighbour_index(x, k = 2 * k)`) no search runs.
#' Its rows that run short are searched exactly when `x` is given too;
#' without `x` they are filled with the kept points of their kept
#' neighbours' lists, nearest neighbour's first (then of those points'
#' lists, and so on), which a search would not quite give, and a warning
#' says how many there were. With 2k columns and
#' `fraction = 0.8` a row runs short with probability below 1e-9.
#'
#' The longer search costs about what a whole labelling does. To pay for
#' one search only, find the labels and their stability in one call,
#' `jaccard_communities(x, stability = TRUE)` (and likewise
#' [seurat_communities()] and [sce_communities()]): its search lists the
#' longer lists, the labels are found on their first `k` columns and the
#' replicates read the rest. Or search once by hand and find the labels on
#' the first `k` columns:
#' ```
#' idx <- neighbour_index(x, k = 57)
#' labels <- jaccard_communities(neighbours = idx[, 1:30])
#' stability <- community_stability(labels = labels, neighbours = idx)
#' ```
#' At 2e5 points in 30 dimensions on 8 threads, `community_stability(x,
#' labels)` took 1.52 times one `jaccard_communities(x)` call (its search
#' of 57 neighbours alone 0.96), and from the shared lists 0.63 times; in
#' a later run, `jaccard_communities(x, stability = TRUE)` took 1.54 times
#' `jaccard_communities(x)` (median of 3 rounds; the labels identical), the
#' labels then `community_stability(x, labels)` 2.41 times (at 1e6, where
#' memory runs two replicates at a time, 2.35 and 3.30 times): the one call
#' begins the replicates in forked workers, on one thread fewer, while it
#' finds the labels (bench/results/stability.md in the package's
#' repository).
#'
#' @section The figures:
#' * **Per community**, the best Jaccard similarity, in each replicate,
#'   between the community's kept points and any community of the
#'   replicate (the size of their intersection over that of their union),
#'   then its mean over the replicates (`stability`), standard deviation
#'   (`sd`) and 10% and 90% quantiles (`lower`, `upper`). A community of
#'   which a replicate kept no point is left out of that replicate's
#'   figures. The bands are those Hennig (2007) gives for the mean: below
#'   0.6 `"dissolved"`, from 0.6 to 0.75 `"doubtful"` (a pattern, but which
#'   points belong to it is doubtful), from 0.75 to 0.85 `"stable"`, 0.85
#'   and above `"highly stable"`. A community that a too high resolution
#'   cut out of a larger one scores low: the replicates cut it elsewhere or
#'   not at all.
#' * **Per point**, the share of the replicates that kept it in which its
#'   replicate community holds more than half of its community's kept
#'   points (`NA` for a point no replicate kept).
#' * **Per resolution**, the number of communities, the lowest and the
#'   median stability and the share of points in communities of stability
#'   0.75 or more.
#'
#' The **suggested resolution** is the largest at which every community
#' scores 0.75 or more; when there is none, the one at which the share of
#' points in communities scoring 0.75 or more is largest (the largest
#' resolution among equal shares). It suggests: look at the communities it
#' keeps and what is known of the data before reporting it.
#'
#' @section Reproducibility:
#' Replicate `r`'s subsample and the `seed` of its Leiden runs are drawn
#' from a seed that depends on `seed` and `r` alone (R's default generators, whatever
#' [RNGkind()] says), so the figures are the same on every run, in any
#' session and for any `threads`, given the same data and labels (and a
#' search that repeats, which `method = "fast"` does not). The caller's
#' random number stream is left as it was.
#'
#' @param x A numeric data matrix, points in rows (see [neighbour_index()]),
#'   the data the labels were found on; or a Seurat object (package
#'   SeuratObject), whose communities [seurat_communities()] found; or a
#'   SingleCellExperiment. `NULL` with `neighbours`. For `print()` and
#'   `plot()`, a result of `community_stability()`.
#' @param labels The labelling to assess: labels returned by
#'   [jaccard_communities()] (one resolution or several), which carry their
#'   settings; the factor (or data frame of factors) of [sce_communities()]
#'   or of `bluster::clusterRows(x, BremoltParam())`, which carries them too,
#'   also once stored as `colLabels(sce)`; or the list of
#'   `sce_communities(full = TRUE)`. For a Seurat object, the `cluster.name`
#'   that [seurat_communities()] stored them under (`"bremolt_clusters"` by
#'   default, the labels read from the meta data and the settings from
#'   `Misc(object, cluster.name)`). The figures name the communities as the
#'   labels do: a factor's levels (Seurat's `"0"`, `"1"`, ...), else the
#'   label numbers.
#' @param replicates The number of subsamples: a whole number of at least 2.
#' @param fraction The share of the points in each subsample, drawn without
#'   replacement: `round(fraction * n)` points, a number above 0 and below
#'   1.
#' @param threads The most forked workers running replicates (fewer where
#'   memory is short), and the threads of the search; it changes the time,
#'   never the figures.
#' @param seed A whole number from which every replicate's random numbers
#'   are drawn.
#' @param verbose `TRUE` (the default) to report the search and each
#'   replicate as messages; `FALSE` for silence.
#' @param neighbours A neighbour index matrix of more columns than the
#'   labelling's `k`, to read the replicates' lists from instead of a search
#'   (see "How the replicates run").
#' @param ... For a Seurat object: `reduction` and `dims`; for a
#'   SingleCellExperiment: `use.dimred` and `ncomponents`. Each defaults to
#'   the one the labels were found with, as [seurat_communities()] and
#'   [sce_communities()] record it, and another one given is an error
#'   naming both; for labels that recorded none, the defaults are `"pca"`
#'   and `1:10` (as in [seurat_communities()]), `"PCA"` and all of its
#'   components. For both, `name`, the name under which to store the
#'   figures (see Value), and `keep_suggested`: `TRUE` to make the
#'   suggested resolution's labels the object's clusters (a Seurat object's
#'   `Idents()` and its meta data column `cluster.name`; a
#'   SingleCellExperiment's `colLabels()`), `FALSE` (the default) to leave
#'   them. For a SingleCellExperiment also `BPPARAM`, a BiocParallel
#'   parameter on which the jobs run (see Where the jobs run), whose workers
#'   are then the `threads`. For `plot()`, graphical parameters for [plot()]; unused by
#'   `print()`.
#'
#' @return An object of class `"bremolt_stability"`, a list of
#'   * `communities`: a data frame with one row per community and
#'     resolution: `resolution`, `community`, `size`, `stability`, `sd`,
#'     `lower`, `upper`, `band` (a factor of the four bands);
#'   * `resolutions`: a data frame with one row per resolution:
#'     `resolution`, `communities`, `lowest`, `median`, `stable_share` (the
#'     share of points in communities scoring 0.75 or more) and
#'     `all_stable`;
#'   * `suggested`: the suggested resolution;
#'   * `points`: the per-point figure, a vector (named by the labels' names
#'     when there are some), or a matrix of one column per resolution;
#'   * `jaccard`: for each resolution, the matrix of best Jaccard
#'     similarities, communities by replicates (`NA` where a replicate kept
#'     none of a community);
#'   * `settings`: `replicates`, `fraction`, `size` (the points of a
#'     subsample), `seed`, `k`, `listed` (the columns of the longer lists),
#'     `workers` (the replicates run side by side in forked workers),
#'     `jobs` (where they ran: see Where the jobs run),
#'     `search` (the search's method, or `"given"`), `short_rows` and
#'     `filled_rows` (per replicate, the rows searched again and those
#'     filled from their neighbours' lists) and `labelling` (the labels'
#'     settings).
#'
#'   `print()` shows the table of each community (of the suggested
#'   resolution, with several, after one line per resolution); `plot()`
#'   draws each community's stability over the replicates against the bands,
#'   and with several resolutions the number of communities and their
#'   stabilities by resolution (`plot(s, resolution = 1)` draws one).
#'
#'   For a Seurat object, the object, with the per-point figure in the meta
#'   data column `name` (`"<cluster.name>_stability"` by default; with
#'   several resolutions one column for each of the labels' columns, named
#'   as they are with `"_stability"` added) and the whole result in
#'   `Misc(object, name)`; for a SingleCellExperiment, the object, with the
#'   per-point figure in the `colData()` column `name`
#'   (`"bremolt_stability"` by default; `"_res."` and the resolution added
#'   with several) and the result in `metadata(object)[[name]]`.
#'
#' @section Errors:
#' Before any search: `replicates` not a whole number of at least 2,
#' `fraction` not a number above 0 and below 1, or a subsample of fewer
#' points than `k`; `threads`, `seed` or `verbose` not as described;
#' `labels` without the settings of [jaccard_communities()], not of one
#' label per point of the data (or of `neighbours`), or a labelling of one
#' community; `neighbours` of no more columns than `k`, or of other rows than
#' `x`; and those of [neighbour_index()] for `x`.
#'
#' @references Hennig, C. (2007). Cluster-wise assessment of cluster
#'   stability. *Computational Statistics & Data Analysis* 52, 258-271.
#'
#' @seealso [jaccard_communities()], whose labels it assesses; the guide
#'   `vignette("neighbours-to-clusters", package = "bremolt")`.
#'
#' @examplesIf requireNamespace("igraph", quietly = TRUE)
#' x <- scale(as.matrix(iris[, 1:4]))
#' set.seed(1)
#' labels <- jaccard_communities(x, k = 20, resolution = 0.3, verbose = FALSE)
#' stability <- community_stability(x, labels, replicates = 10,
#'                                  verbose = FALSE)
#' stability
#' #> Stability of 3 communities at resolution 0.3 over 10 subsamples of 80%:
#' #>  community size stability          band
#' #>          1   70     0.747      doubtful
#' #>          2   50     1.000 highly stable
#' #>          3   30     0.440     dissolved
#' # Setosa is found whole every time; the 30 virginica cut off from the
#' # other 20 are not.
#' table(labels, iris$Species)
#' #>
#' #> labels setosa versicolor virginica
#' #>      1      0         50        20
#' #>      2     50          0         0
#' #>      3      0          0        30
#' plot(stability)
#'
#' # Three resolutions from one search, and the one suggested.
#' set.seed(1)
#' several <- jaccard_communities(x, k = 20, resolution = c(0.1, 0.3, 1),
#'                                verbose = FALSE)
#' community_stability(x, several, replicates = 10, verbose = FALSE)
#' #> Stability over 10 subsamples of 80%, by resolution:
#' #>  resolution communities lowest median stable_share
#' #>         0.1           2  1.000  1.000        1.000
#' #>         0.3           3  0.440  0.747        0.333
#' #>           1           6  0.332  0.821        0.773
#' #> Suggested resolution: 0.1 (the largest with every community at 0.75 or more)
#' #> Its 2 communities at resolution 0.1:
#' #>  community size stability          band
#' #>          1  100     1.000 highly stable
#' #>          2   50     1.000 highly stable
#' @inheritSection neighbour_index Where the jobs run
#' @export
community_stability <- function(x = NULL, labels = NULL, replicates = 20,
                                fraction = 0.8, threads = default_threads(),
                                seed = 1, verbose = TRUE, neighbours = NULL,
                                ...) {
  call <- sys.call()
  fail <- function(...) stop(simpleError(paste0(...), call))
  check_replicates(replicates, fail)
  check_fraction(fraction, fail)
  given <- list(...)
  # A BPPARAM of a SingleCellExperiment's call runs the jobs, on its workers.
  engine <- if (methods::is(x, "SingleCellExperiment")) given$BPPARAM
  given$BPPARAM <- NULL
  if (!is.null(engine)) {
    check_bpparam(engine, !missing(threads), fail)
    threads <- as.integer(BiocParallel::bpnworkers(engine))
  }
  check_threads(threads, call)
  check_stability_seed(seed, fail)
  if (!isTRUE(verbose) && !isFALSE(verbose)) {
    fail("`verbose` must be TRUE or FALSE; it is ", describe_object(verbose))
  }
  options <- list(replicates = as.integer(replicates), fraction = fraction,
                  threads = as.integer(threads), seed = as.integer(seed),
                  verbose = verbose)
  if (methods::is(x, "Seurat")) {
    return(seurat_stability(x, labels, neighbours, list(...), options, call))
  }
  if (methods::is(x, "SingleCellExperiment")) {
    return(with_task_engine(engine, sce_stability(x, labels, neighbours, given,
                                                  options, call)))
  }
  if (length(list(...)) > 0) {
    fail("`...` takes the arguments of a Seurat object or a ",
         "SingleCellExperiment (reduction, dims, use.dimred, ncomponents, ",
         "name); `x` is neither: leave them out")
  }
  labelling <- checked_labelling(labels, fail)
  data <- stability_data(x, neighbours, labelling, options, call)
  stability_of(data, labelling, options, call)
}

check_replicates <- function(replicates, fail) {
  if (!is.numeric(replicates) || length(replicates) != 1 ||
      is.na(replicates) || replicates != trunc(replicates) ||
      replicates < 2 || replicates > 1e5) {
    fail("`replicates` must be a single whole number of at least 2 ",
         "(20 by default); it is ", describe_object(replicates))
  }
}

check_fraction <- function(fraction, fail) {
  if (!is.numeric(fraction) || length(fraction) != 1 || is.na(fraction) ||
      fraction <= 0 || fraction >= 1) {
    fail("`fraction` must be a single number above 0 and below 1, the ",
         "share of the points in each subsample (0.8 by default); it is ",
         describe_object(fraction))
  }
}

# The labels as an integer matrix (a column per resolution) with the
# settings of the run that found them, or an error naming `labels`.
checked_labelling <- function(labels, fail) {
  # The list of sce_communities(full = TRUE) and BremoltParam(full = TRUE).
  if (is.list(labels) && !is.data.frame(labels) &&
      is.list(labels$objects) &&
      inherits(labels$objects$communities, "bremolt_communities")) {
    labels <- labels$objects$communities
  }
  # The factors of sce_communities() and clusterRows(x, BremoltParam()),
  # one, or a data frame of one per resolution: each carries its
  # resolution's settings, and its levels name the communities.
  level_names <- NULL
  if (is.factor(labels) && is.list(attr(labels, "settings"))) {
    level_names <- list(levels(labels))
    labels <- structure(as.integer(labels), names = names(labels),
                        settings = attr(labels, "settings"))
  } else if (is.data.frame(labels) && ncol(labels) > 0 &&
             all(vapply(labels, is.factor, NA)) &&
             all(vapply(labels, function(f) is.list(attr(f, "settings")), NA))) {
    level_names <- lapply(labels, levels)
    settings <- attr(labels[[1]], "settings")
    settings$resolution <- vapply(labels, function(f) {
      attr(f, "settings")$resolution[1]
    }, numeric(1), USE.NAMES = FALSE)
    labels <- structure(vapply(labels, as.integer, integer(nrow(labels))),
                        dimnames = list(rownames(labels), names(labels)),
                        settings = settings)
  }
  settings <- attr(labels, "settings")
  if (is.null(labels)) {
    fail("`labels` must be given: the labels of jaccard_communities() to ",
         "assess")
  }
  if (!is.list(settings) || is.null(settings$k) ||
      is.null(settings$resolution)) {
    fail("`labels` must be labels returned by jaccard_communities() or ",
         "sce_communities() (or the list of sce_communities(full = TRUE)), ",
         "whose settings the replicates repeat; it is ",
         describe_object(labels), " without them")
  }
  plain <- as.matrix(plain_labels(labels))
  if (!is.numeric(plain) || anyNA(plain) || any(plain < 1) ||
      any(plain != trunc(plain))) {
    fail("`labels` must hold whole numbers of at least 1, one per point")
  }
  if (ncol(plain) != length(settings$resolution)) {
    fail("`labels` has ", ncol(plain), " columns, but its settings hold ",
         length(settings$resolution), " resolutions")
  }
  storage.mode(plain) <- "integer"
  for (r in seq_len(ncol(plain))) {
    if (length(unique(plain[, r])) < 2) {
      fail("`labels` holds one community",
           if (ncol(plain) > 1) {
             paste0(" at resolution ", resolution_name(settings$resolution[r]))
           },
           ": there is no other community to tell it from, so its ",
           "stability says nothing; use a larger resolution")
    }
  }
  list(labels = plain, settings = settings, names = names(labels),
       level_names = level_names)
}

# The points and the longer neighbour lists to read the replicates' lists
# from: list(x, long, listed, search), `long` NULL when the search is to
# run; every check before any search.
stability_data <- function(x, neighbours, labelling, options, call) {
  fail <- function(...) stop(simpleError(paste0(...), call))
  k <- labelling$settings$k
  if (is.null(x) && is.null(neighbours)) {
    fail("give `x` (the data matrix the labels were found on) or ",
         "`neighbours` (a neighbour index matrix of more than k columns): ",
         "none was given")
  }
  if (!is.null(x)) x <- checked_points(x, call)
  if (!is.null(neighbours)) {
    neighbours <- checked_neighbours(neighbours, call)
    if (ncol(neighbours) <= k) {
      fail("`neighbours` must have more columns than the labelling's k (",
           k, "), for the replicates' lists to be read from: it has ",
           ncol(neighbours), "; search with more, e.g. ",
           "neighbour_index(x, k = ", 2 * k, ")")
    }
    if (!is.null(x) && nrow(x) != nrow(neighbours)) {
      fail("`neighbours` must have a row for each row of `x` (", nrow(x),
           "); it has ", nrow(neighbours))
    }
  }
  n <- if (is.null(x)) nrow(neighbours) else nrow(x)
  if (nrow(labelling$labels) != n ||
      (!is.null(labelling$settings$n) && labelling$settings$n != n)) {
    fail("`labels` must have one label for each of the ", n, " points of ",
         if (is.null(x)) "`neighbours`" else "`x`", "; it has ",
         nrow(labelling$labels),
         if (!is.null(labelling$settings$n) && labelling$settings$n != n) {
           paste0(", found on ", labelling$settings$n, " points")
         })
  }
  size <- subsample_size(n, options$fraction)
  if (size < k) {
    fail("`fraction` (", format(options$fraction), ") leaves ", size,
         " of the ", n, " points in a subsample, fewer than the labelling's ",
         "k (", k, "): use a larger fraction")
  }
  need_package("igraph", "community_stability()", call)
  listed <- if (is.null(neighbours)) {
    listed_neighbours(k, options$fraction, n)
  } else {
    ncol(neighbours)
  }
  method <- labelling$settings$method
  if (is.null(method) || identical(method, "given")) method <- "auto"
  list(x = x, long = neighbours, listed = listed, method = method,
       parameters = labels_search_parameters(labelling$settings), n = n,
       size = size)
}

# The HNSW parameters of the labels' search, for the longer one: their M
# and ef_construction, and their ef where it was given; an ef the labels'
# search measured is measured again, for the same target, on the longer
# lists.
labels_search_parameters <- function(settings) {
  parameters <- as.list(settings$search_parameters)
  if (identical(settings$recall$ef, "measured")) {
    parameters$ef <- NULL
    parameters$recall <- settings$recall$target
  }
  parameters
}

# The HNSW parameters of a search that lists more neighbours than the
# labels' k, whose recall (and ef) is that of the first k columns, the ones
# the labels used: the rest only fill in the subsamples' lists. NULL for an
# exact search.
longer_search <- function(hnsw, k) {
  if (!is.null(hnsw)) hnsw$recall_k <- as.integer(k)
  hnsw
}

subsample_size <- function(n, fraction) {
  as.integer(max(2, round(fraction * n)))
}

# Columns of the longer lists: the point and m others, m the fewest among
# which fewer than k - 1 are kept with probability at most 1e-6, each kept
# with probability `fraction` (a subsample without replacement keeps them
# less unevenly still).
listed_neighbours <- function(k, fraction, n) {
  others <- k - 1
  while (stats::pbinom(k - 2, others, fraction) > 1e-6 && others < n - 1) {
    others <- others + 1
  }
  as.integer(min(n, others + 1))
}

# The `stability` of jaccard_communities() and the entry points: NULL for
# FALSE, else the options of the replicates (those of community_stability()
# that are given in the list, its defaults for the rest) and the columns of
# the longer search; an error naming `stability` before any work.
stability_options <- function(stability, x, k, threads, verbose, fail) {
  if (isFALSE(stability)) return(NULL)
  known <- c("replicates", "fraction", "seed")
  if (!isTRUE(stability) &&
      (!is.list(stability) || (length(stability) > 0 &&
                               (is.null(names(stability)) ||
                                !all(names(stability) %in% known))))) {
    fail("`stability` must be FALSE, TRUE or a list of ",
         paste(known, collapse = ", "), " (as for community_stability()); ",
         "it is ", describe_object(stability))
  }
  if (is.null(x)) {
    fail("`stability` needs the data `x`, for the replicates' longer lists: ",
         "with `neighbours`, call community_stability(labels = , ",
         "neighbours = ) with more columns")
  }
  given <- if (isTRUE(stability)) list() else stability
  replicates <- if (is.null(given$replicates)) 20 else given$replicates
  fraction <- if (is.null(given$fraction)) 0.8 else given$fraction
  seed <- if (is.null(given$seed)) 1 else given$seed
  check_replicates(replicates, fail)
  check_fraction(fraction, fail)
  check_stability_seed(seed, fail)
  n <- nrow(x)
  size <- subsample_size(n, fraction)
  if (size < k) {
    fail("`stability`: a fraction of ", format(fraction), " leaves ", size,
         " of the ", n, " points in a subsample, fewer than k (", k, ")")
  }
  list(replicates = as.integer(replicates), fraction = fraction,
       threads = as.integer(threads), seed = as.integer(seed),
       verbose = verbose, listed = listed_neighbours(k, fraction, n),
       size = size)
}

check_stability_seed <- function(seed, fail) {
  if (!is.numeric(seed) || length(seed) != 1 || is.na(seed) ||
      seed != trunc(seed) || abs(seed) > 2147483647) {
    fail("`seed` must be a single whole number; it is ", describe_object(seed))
  }
}

# The stability of labels just found from the longer lists `long` of the
# same search, its lines on the call's reporter; NULL, with a warning, when
# a resolution found one community, which has no stability to measure.
labels_stability <- function(labels, x, long, method, options, report, call,
                             started = NULL) {
  labelling <- tryCatch(checked_labelling(labels, function(...) {
    stop(simpleError(paste0(...), call))
  }), error = function(e) e)
  if (inherits(labelling, "error")) {
    warning(simpleWarning(paste0("no stability: ", conditionMessage(labelling)),
                          call))
    return(NULL)
  }
  data <- list(x = x, long = long, listed = ncol(long), n = nrow(long),
               size = options$size, searched = method)
  stability_of(data, labelling, options, call, report, started)
}

# The seeds, the subsamples' lists (`index_of`) and the run of each
# replicate, and how many run side by side: `options$threads`, fewer where
# half the memory the system can give, less `parent_need` bytes for what
# this process does meanwhile, would not hold them.
replicate_plan <- function(data, settings, options, call, parent_need = 0) {
  seeds <- replicate_seeds(options$seed, options$replicates)
  index_of <- function(kept) {
    subsample_index(data$long, kept, settings$k, data$x, call)
  }
  workers <- replicate_workers(options$threads, options$replicates, data$size,
                               settings$k,
                               available = available_memory() - parent_need)
  list(seeds = seeds, index_of = index_of, workers = workers,
       run = replicate_run(data$n, data$size, seeds, index_of, settings),
       description = replicates_description(options$replicates, data$size,
                                            workers))
}

replicates_description <- function(replicates, size, workers,
                                   engine = task_engine()) {
  sprintf("%d subsamples of %s points, %s", replicates,
          format(size, big.mark = ","),
          if (engine$kind == "forked") sprintf("%d at a time", workers) else
            paste("on", engine_description(engine)))
}

# The replicates of labels about to be found from the same search, begun
# in forked workers before the labels' weights, graph and communities, which
# this process finds meanwhile: one thread fewer for the replicates, and the
# labels' own memory (about 2600 bytes a point) kept from theirs. NULL where
# fewer than two would run side by side: the replicates then run after the
# labels, on all the threads. `settings` holds what the replicates repeat:
# k, resolution, min_weight, min_size, algorithm and top_edges as applied;
# `state` the environment of their workers (workers_started()).
started_replicates <- function(x, long, settings, options, call,
                               state = new.env(parent = emptyenv())) {
  # Futures and BiocParallel run the replicates after the labels.
  if (options$threads < 3 || task_engine()$kind != "forked") return(NULL)
  data <- list(x = x, long = long, n = nrow(long), size = options$size)
  fewer <- options
  fewer$threads <- options$threads - 1L
  plan <- replicate_plan(data, settings, fewer, call,
                         parent_need = 2600 * nrow(long))
  if (plan$workers < 2) return(NULL)
  state <- keeping_random_stream(workers_started(options$replicates, plan$run,
                                                 plan$workers, state = state))
  list(plan = plan, state = state)
}

# The search (when one is needed), the replicates and their figures; the
# lines go to `report`, the reporter of the call, or of a call of
# community_stability() when NULL. `started`: the replicates already begun
# (started_replicates()), to be collected.
stability_of <- function(data, labelling, options, call, report = NULL,
                         started = NULL) {
  if (is.null(report)) report <- call_reporter("community_stability()", options$verbose)
  settings <- labelling$settings
  if (is.null(data$long)) {
    plan <- do.call(search_plan, c(list(data$x, data$method),
                                   as.list(data$parameters)))
    data$long <- report$stage(
      "neighbour index",
      search_description(data$x, data$listed, plan, options$threads),
      searched_index(data$x, data$listed, plan,
                     longer_search(plan$parameters, settings$k),
                     options$threads, call, report)
    )
    searched <- plan$method
  } else {
    searched <- if (is.null(data$searched)) "given" else data$searched
  }
  if (is.null(started)) {
    plan <- replicate_plan(data, settings, options, call)
    runs <- report$stage(
      "replicates", plan$description,
      stability_replicates(data$n, data$size, plan$seeds, plan$index_of,
                           settings, plan$workers,
                           search_ticker("", options$replicates, report),
                           data, call)
    )
  } else {
    plan <- started$plan
    runs <- report$stage(
      "replicates", plan$description,
      keeping_random_stream(workers_finished(
        started$state, search_ticker("", options$replicates, report),
        replicates_what
      ))
    )
  }
  seeds <- plan$seeds
  workers <- plan$workers
  filled <- vapply(runs, `[[`, integer(1), "filled")
  if (sum(filled) > 0) {
    warning(simpleWarning(paste0(
      sum(filled), " rows of the replicates' lists ran short of kept ",
      "points in `neighbours` and were filled from their neighbours' lists: ",
      "give `x` too for them to be searched, or more columns"), call))
  }
  result <- stability_figures(labelling, runs, seeds)
  result$settings <- list(
    replicates = options$replicates, fraction = options$fraction,
    size = data$size, seed = options$seed, k = settings$k,
    listed = ncol(data$long), search = searched,
    workers = workers, jobs = engine_description(),
    short_rows = vapply(runs, `[[`, integer(1), "short"),
    filled_rows = filled, labelling = settings
  )
  report$say(sprintf("suggested resolution %s", resolution_name(result$suggested)))
  result
}

# The object-specific arguments of `...`, by name, or an error naming the
# first unknown one.
object_arguments <- function(given, known, what, call) {
  unknown <- setdiff(names(given), known)
  if (length(given) > 0 && (is.null(names(given)) || any(!nzchar(names(given))) ||
                            length(unknown) > 0)) {
    stop(simpleError(paste0(
      "`...` takes ", paste(known, collapse = ", "), " for ", what, "; ",
      if (length(unknown) > 0 && !is.na(unknown[1]) && nzchar(unknown[1])) {
        paste0("`", unknown[1], "` is not one")
      } else {
        "give them by name"
      }), call))
  }
  given
}
