# Bioconductor's ways in: a SingleCellExperiment's reduced dimensions,
# and a parameter class of package bluster, so that bluster::clusterRows()
# and scran::clusterCells() run jaccard_communities().
#
# bluster is only suggested, and its class BlusterParam is S4 and virtual:
# a subclass cannot be defined when bremolt is built without it. So
# BremoltParam and its clusterRows() method are defined in an environment
# of the namespace, not in the namespace itself, when bluster is loaded:
# as bremolt loads if bluster is loaded already, or else on the first call
# of BremoltParam().

#' Communities of the cells of a SingleCellExperiment
#'
#' [jaccard_communities()] on a reduced dimension of a SingleCellExperiment
#' (its `"PCA"` by default), the labels returned as a factor, as
#' `scran::clusterCells()` returns them, for `colLabels(sce) <- ...`.
#' The object is not changed. For bluster's and scran's own functions use
#' [BremoltParam()].
#'
#' @param x A SingleCellExperiment (package SingleCellExperiment), cells in
#'   columns.
#' @param use.dimred The name of the reduced dimension to use, one of
#'   `SingleCellExperiment::reducedDimNames(x)`; `"PCA"` by default.
#' @param ncomponents The number of its components to use, the first ones:
#'   a whole number from 1 to its number of columns, or `NULL` (the
#'   default) for all of them.
#' @param k,resolution As for [jaccard_communities()].
#' @param ... Other arguments of [jaccard_communities()], by name
#'   (`min_size`, `min_weight`, `top_edges`, `algorithm`, `method`,
#'   `threads`, `seed`, `stability`, the HNSW parameters `M`,
#'   `ef_construction` and `ef`, and the search's `recall` target). An
#'   argument of bluster's in their place (`cluster.fun`, `type`, ...)
#'   fails with the name of the one to use.
#' @param BNPARAM `NULL` (the default) for the search `method` chooses, or
#'   one of BiocNeighbors' exact Euclidean searches (`KmknnParam()`,
#'   `VptreeParam()`, `ExhaustiveParam()`), for which the exact search here
#'   runs: the same neighbours, ties ordered as in [neighbour_index()]. Its
#'   approximate ones are refused; `method = "approximate"` or `"fast"` is
#'   the HNSW search here.
#' @param BPPARAM `NULL` (the default), or a BiocParallel parameter on
#'   which the jobs of the search run (see Where the jobs run); its number
#'   of workers (`BiocParallel::bpnworkers()`) is the `threads` of the
#'   search.
#' @param verbose `FALSE` (the default), as Bioconductor's functions say
#'   nothing; `TRUE` to report each stage as [jaccard_communities()] does.
#' @param full `FALSE` for the labels alone; `TRUE` for a list, as
#'   bluster's `clusterRows(full = TRUE)` gives: `clusters`, the labels,
#'   and `objects`, a list of `graph` (the igraph graph the communities were
#'   found on, from the same search), `communities` (the labels as
#'   [jaccard_communities()] returns them, whose `summary()` shows what was
#'   done) and `settings` (their settings), and with `stability = TRUE`
#'   `stability`, the result of [community_stability()] for the labels.
#' @return A factor with one label per cell, in column order, of levels
#'   `"1"`, `"2"`, ..., 1 the largest community, named by the cells when
#'   they have names; with several resolutions, a data frame of one such
#'   factor per resolution. Each factor is of class `"bremolt_factor"`: it
#'   carries its labelling's `settings` (those of [jaccard_communities()],
#'   with `use.dimred` and `ncomponents` added) and `modularity` as
#'   attributes, which it does not print, so that
#'   `community_stability(x, colLabels(x))` repeats the labelling; with
#'   `stability = TRUE` the result of [community_stability()] is its
#'   attribute `"stability"`. With `full = TRUE`, the list above.
#'
#' @section Errors:
#' Before any search: `x` not a SingleCellExperiment (a Seurat object is
#' pointed to [seurat_communities()], a matrix to [jaccard_communities()]),
#' `use.dimred` not one of its reduced dimensions (none: the message says
#' how to add a PCA), `ncomponents` not a whole number within its columns,
#' `BNPARAM` not an exact Euclidean search of BiocNeighbors, `BPPARAM` not a
#' BiocParallel parameter, `BNPARAM` given with `method` or `BPPARAM` with
#' `threads`; then those of [jaccard_communities()]. It needs package
#' SingleCellExperiment and says how to install it when it is missing.
#'
#' @seealso [BremoltParam()] for `bluster::clusterRows()` and
#'   `scran::clusterCells()`; [seurat_communities()] for a Seurat object.
#' @examplesIf all(sapply(c("SingleCellExperiment", "igraph"), requireNamespace, quietly = TRUE))
#' pca <- prcomp(iris[, 1:4], rank. = 3)$x
#' sce <- SingleCellExperiment::SingleCellExperiment(
#'   assays = list(logcounts = t(as.matrix(iris[, 1:4]))),
#'   reducedDims = list(PCA = pca))
#' set.seed(1)
#' SingleCellExperiment::colLabels(sce) <- sce_communities(sce, k = 20,
#'                                                         verbose = FALSE)
#' table(SingleCellExperiment::colLabels(sce), iris$Species)
#' @inheritSection neighbour_index Where the jobs run
#' @export
sce_communities <- function(x, use.dimred = "PCA", ncomponents = NULL, # nolint: object_name_linter.
                            k = 30, resolution = 0.5, ..., full = FALSE,
                            BNPARAM = NULL, BPPARAM = NULL, # nolint: object_name_linter.
                            verbose = FALSE) {
  call <- sys.call()
  fail <- function(...) stop(simpleError(paste0(...), call))
  need_package("SingleCellExperiment", "sce_communities()", call)
  if (!methods::is(x, "SingleCellExperiment")) {
    fail("`x` must be a SingleCellExperiment; it is ",
         describe_cells(x, "sce_communities()"))
  }
  available <- SingleCellExperiment::reducedDimNames(x)
  if (length(available) == 0) {
    fail("`use.dimred` must name a reduced dimension of `x`, which has ",
         "none: add its PCA first, e.g. x <- scran::fixedPCA(x) on its ",
         "logcounts (or scater::runPCA(x))")
  }
  if (!is_name(use.dimred) || !use.dimred %in% available) {
    fail("`use.dimred` must name a reduced dimension of `x`, one of ",
         paste0("\"", available, "\"", collapse = ", "), "; it is ",
         describe_object(use.dimred))
  }
  embedding <- SingleCellExperiment::reducedDim(x, use.dimred)
  what <- paste0("reduced dimension \"", use.dimred, "\"")
  if (!is.null(ncomponents)) {
    if (!is.numeric(ncomponents) || length(ncomponents) != 1 ||
        is.na(ncomponents) || ncomponents != trunc(ncomponents) ||
        ncomponents < 1) {
      fail("`ncomponents` must be NULL or a single whole number from 1 to ",
           ncol(embedding), " (the columns of ", what, "); it is ",
           describe_object(ncomponents))
    }
    if (ncomponents > ncol(embedding)) {
      fail("`ncomponents` is ", ncomponents, ", beyond the ", ncol(embedding),
           " columns of ", what, ": use ncomponents = ",
           min(ncol(embedding), 30), " or fewer, or NULL for all")
    }
    embedding <- embedding[, seq_len(ncomponents), drop = FALSE]
  }
  if (!isTRUE(full) && !isFALSE(full)) {
    fail("`full` must be TRUE or FALSE; it is ", describe_object(full))
  }
  dots <- list(...)
  check_sibling_arguments(dots, bluster_counterparts, "bluster's", call)
  arguments <- c(list(k = k, resolution = resolution, verbose = verbose),
                 bioconductor_search(community_arguments(dots, call),
                                     BNPARAM, BPPARAM, call))
  # A k not given is jaccard_communities()' default, and says so.
  if (missing(k)) arguments$k <- NULL
  found <- with_task_engine(BPPARAM, embedding_communities(
    embedding, arguments, graph = full, caller = "sce_communities()", call = call
  ))
  # What community_stability(x, labels) must search again.
  attr(found$labels, "settings") <- c(
    attr(found$labels, "settings"),
    list(use.dimred = use.dimred, ncomponents = ncol(embedding))
  )
  bluster_result(found, colnames(x), full, carry = TRUE)
}

# Labels (and with `full` the graph) as bluster gives them: a factor, or a
# data frame of factors for several resolutions; with `carry`, factors that
# carry their settings (sce_communities()), else plain ones, as bluster's
# clusterRows() returns them.
bluster_result <- function(found, cells, full, carry = FALSE) {
  columns <- as.matrix(plain_labels(found$labels))
  settings <- attr(found$labels, "settings")
  modularity <- attr(found$labels, "modularity")
  # Each factor carries its resolution's settings, so that
  # community_stability() can assess it, as colLabels() keeps it.
  labelled <- function(r, names) {
    one <- settings
    one$resolution <- settings$resolution[r]
    if (carry) {
      clusters_factor(columns[, r], names, one, modularity[r])
    } else {
      label_factor(columns[, r], names)
    }
  }
  clusters <- if (ncol(columns) == 1) {
    labelled(1, cells)
  } else {
    frame <- as.data.frame(lapply(seq_len(ncol(columns)), labelled, NULL),
                           col.names = colnames(columns), check.names = FALSE)
    if (!is.null(cells)) rownames(frame) <- cells
    frame
  }
  stability <- attr(found$labels, "stability")
  if (!full) {
    attr(clusters, "stability") <- stability
    return(clusters)
  }
  list(clusters = clusters,
       objects = c(list(graph = found$graph, communities = found$labels,
                        settings = attr(found$labels, "settings")),
                   if (!is.null(stability)) list(stability = stability)))
}

# Labels as a factor of levels "1", "2", ..., of class "bremolt_factor":
# with the settings and the modularity of the labelling as attributes,
# which print() leaves out.
clusters_factor <- function(labels, cells, settings, modularity) {
  f <- label_factor(labels, cells)
  attr(f, "settings") <- settings
  attr(f, "modularity") <- modularity
  class(f) <- c("bremolt_factor", "factor")
  f
}

#' @exportS3Method print bremolt_factor
print.bremolt_factor <- function(x, ...) {
  attr(x, "settings") <- NULL
  attr(x, "modularity") <- NULL
  attr(x, "stability") <- NULL
  class(x) <- "factor"
  print(x, ...)
}

#' A bluster parameter for jaccard_communities()
#'
#' A parameter object of class `"BremoltParam"`, a `BlusterParam` of
#' package bluster, with which bluster's and scran's clustering functions
#' run [jaccard_communities()]: `bluster::clusterRows(x, BremoltParam())`
#' on a matrix of cells (or points) in rows, and
#' `scran::clusterCells(sce, use.dimred = "PCA", BLUSPARAM = BremoltParam())`
#' on a SingleCellExperiment. They return the labels as a factor of levels
#' `"1"`, `"2"`, ..., 1 the largest community; with `full = TRUE` a list of
#' `clusters` and `objects`: `graph` (the igraph graph the communities were
#' found on, from the same search), `communities` (the labels as
#' [jaccard_communities()] returns them, whose `summary()` shows what was
#' done) and `settings` (their settings), as bluster's own graph parameters
#' give the graph.
#'
#' The class is defined when bluster is loaded; `BremoltParam()` loads it,
#' and fails, saying how to install it, when it is not installed.
#'
#' @param k,resolution As for [jaccard_communities()]; a single resolution.
#'   When `k` is not given it is 30 from 900 points (cells) up, and
#'   `ceiling(n / 30)`, at least 5, on fewer `n`; likewise `min_size`, when
#'   not given, is 10 from 1000 points and `n %/% 100`, at least 1, below.
#'   Those are the few hundred k-means centres that
#'   `bluster::TwoStepParam(second = BremoltParam())` clusters, where 30
#'   neighbours join distinct populations: on eight populations (the
#'   smallest 3% of the cells) of 20,000 cells, 141 centres, the fixed 30
#'   and 10 found 4 of them, these found 7 to 8 (bench/single-cell/two-step.R
#'   in the package's repository).
#' @param ... Other arguments of [jaccard_communities()], by name
#'   (`min_size`, `min_weight`, `top_edges`, `algorithm`, `method`,
#'   `threads`, `seed`, `verbose`, the HNSW parameters `M`,
#'   `ef_construction` and `ef`, and the search's `recall` target).
#'   `verbose` is `FALSE` unless given, as bluster's functions
#'   say nothing. An argument of bluster's in their place (`cluster.fun`,
#'   `type`, ...) fails with the name of the one to use.
#' @param BNPARAM,BPPARAM As for [sce_communities()]: an exact search of
#'   BiocNeighbors, the workers of a BiocParallel parameter as `threads`.
#' @return A `BremoltParam` object; `p[["k"]]`, `p[["resolution"]]` and
#'   `p[["arguments"]]` read its settings, as for bluster's own parameters.
#' @examplesIf all(vapply(c("bluster", "igraph"), requireNamespace, NA, quietly = TRUE))
#' x <- scale(as.matrix(iris[, 1:4]))
#' set.seed(1)
#' labels <- bluster::clusterRows(x, BremoltParam(k = 20, resolution = 0.3))
#' table(labels, iris$Species)
#' @inheritSection neighbour_index Where the jobs run
#' @export
BremoltParam <- function(k = 30, resolution = 0.5, ..., # nolint: object_name_linter.
                         BNPARAM = NULL, BPPARAM = NULL) { # nolint: object_name_linter.
  call <- sys.call()
  need_package("bluster", "BremoltParam()", call)
  define_bluster_classes()
  dots <- list(...)
  check_sibling_arguments(dots, bluster_counterparts, "bluster's", call)
  arguments <- bioconductor_search(community_arguments(dots, call), BNPARAM,
                                   BPPARAM, call)
  if (!is.numeric(resolution) || length(resolution) != 1) {
    stop(simpleError(paste0(
      "`resolution` must be a single positive number for bluster, which ",
      "takes one labelling; it is ", describe_object(resolution)
    ), call))
  }
  scaled <- c(if (missing(k)) "k", if (is.null(arguments$min_size)) "min_size",
              character(0))
  # The BPPARAM goes with the arguments, to run the jobs of clusterRows().
  arguments$BPPARAM <- BPPARAM
  methods::new("BremoltParam", k = k, resolution = resolution,
               arguments = arguments, scaled = scaled)
}

# The defaults of k and min_size that BremoltParam() scales to the number
# of points, as they stand for cells by the thousand, not for the few
# hundred k-means centres that TwoStepParam() of bluster passes on: 30 and
# 10 from 900 and 1000 points, and down to 5 and 1 below, as measured with
# the benchmark two-step.R of bench/single-cell.
scaled_k <- function(n) as.integer(pmin(n, 30, pmax(5, ceiling(n / 30))))
scaled_min_size <- function(n) as.integer(pmin(10, pmax(1, n %/% 100)))

# Where BremoltParam and its methods are defined: the namespace is sealed
# once loaded, this environment in it is not.
bluster_classes <- new.env()

define_bluster_classes <- function() {
  if (!is.null(methods::getClassDef("BremoltParam", where = bluster_classes))) {
    return(invisible(FALSE))
  }
  # Found in methods' table of the classes of loaded packages.
  loadNamespace("bluster")
  methods::setClass("BremoltParam", contains = "BlusterParam",
                    slots = c(k = "numeric", resolution = "numeric",
                              arguments = "list", scaled = "character"),
                    where = bluster_classes, package = "bremolt")
  methods::setMethod(
    bluster::clusterRows, c("ANY", "BremoltParam"),
    function(x, BLUSPARAM, full = FALSE) { # nolint: object_name_linter.
      bluster_rows(x, BLUSPARAM, full, sys.call())
    },
    where = bluster_classes
  )
  methods::setMethod("show", "BremoltParam", function(object) {
    cat("class: BremoltParam\n")
    cat(sprintf("k: %s\n", if ("k" %in% object@scaled) {
      "30 (fewer below 900 points)"
    } else {
      format(object@k)
    }))
    cat(sprintf("resolution: %s\n", format(object@resolution)))
    given <- object@arguments
    cat(sprintf("arguments(%d): %s\n", length(given),
                paste(names(given), collapse = " ")))
  }, where = bluster_classes)
  invisible(TRUE)
}

# clusterRows(x, BremoltParam(...), full): rows of `x` are the points.
bluster_rows <- function(x, param, full, call) {
  if (!isTRUE(full) && !isFALSE(full)) {
    stop(simpleError(paste0("`full` must be TRUE or FALSE; it is ",
                            describe_object(full)), call))
  }
  arguments <- c(list(k = param@k, resolution = param@resolution),
                 param@arguments)
  n <- NROW(x)
  if ("k" %in% param@scaled) arguments$k <- scaled_k(n)
  if ("min_size" %in% param@scaled) arguments$min_size <- scaled_min_size(n)
  if (is.null(arguments$verbose)) arguments$verbose <- FALSE
  engine <- arguments$BPPARAM
  arguments$BPPARAM <- NULL
  found <- with_task_engine(engine, embedding_communities(
    x, arguments, graph = full, caller = "clusterRows()", call = call
  ))
  bluster_result(found, NULL, full)
}

# The arguments of bluster's and scran's graph functions that users bring
# along, and what the functions here take in their place.
bluster_counterparts <- c(
  type = "nothing: the weights are the Jaccard-type ones of jaccard_coeff()",
  shared = "nothing: the graph is of shared neighbours",
  cluster.fun = "`algorithm` (\"leiden\" or \"louvain\")",
  cluster.args = "`resolution` and `algorithm`",
  num.threads = "`threads` or `BPPARAM`",
  k.param = "`k`",
  nn.method = "`method` or `BNPARAM`"
)

# BiocNeighbors' exact searches, which the exact search here replaces: the
# same neighbours (up to the order of ties).
exact_bnparams <- c("KmknnParam", "VptreeParam", "ExhaustiveParam")

# `arguments` with `BNPARAM` (a BiocNeighbors parameter) as `method` and
# the workers of `BPPARAM` (a BiocParallel parameter) as `threads`; an
# error naming the argument when one cannot be used or both ways are given.
bioconductor_search <- function(arguments, BNPARAM, BPPARAM, call) { # nolint: object_name_linter.
  fail <- function(...) stop(simpleError(paste0(...), call))
  if (!is.null(BNPARAM)) {
    kind <- class(BNPARAM)[1]
    euclidean <- methods::is(BNPARAM, "BiocNeighborParam") &&
      identical(BNPARAM@distance, "Euclidean")
    if (!kind %in% exact_bnparams || !euclidean) {
      fail("`BNPARAM` must be NULL or an exact Euclidean search of ",
           "BiocNeighbors (", paste0(exact_bnparams, "()", collapse = ", "),
           "), which the exact search here replaces; it is ",
           if (methods::is(BNPARAM, "BiocNeighborParam")) {
             paste0("of class ", kind, ", distance \"", BNPARAM@distance,
                    "\"")
           } else {
             describe_object(BNPARAM)
           },
           ". For an approximate search use method = \"approximate\" or ",
           "\"fast\" (HNSW, with M, ef_construction and ef)")
    }
    if (!is.null(arguments$method)) {
      fail("give `method` or `BNPARAM`, not both")
    }
    arguments$method <- "exact"
  }
  if (!is.null(BPPARAM)) {
    check_bpparam(BPPARAM, !is.null(arguments$threads), fail)
    arguments$threads <- as.integer(BiocParallel::bpnworkers(BPPARAM))
  }
  arguments
}

check_bpparam <- function(BPPARAM, threads_given, fail) { # nolint: object_name_linter.
  if (!methods::is(BPPARAM, "BiocParallelParam")) {
    fail("`BPPARAM` must be NULL or a BiocParallel parameter, such as ",
         "BiocParallel::MulticoreParam(4); it is ", describe_object(BPPARAM))
  }
  if (threads_given) {
    fail("give `threads` or `BPPARAM`, not both")
  }
}

.onLoad <- function(libname, pkgname) {
  if ("bluster" %in% loadedNamespaces()) define_bluster_classes()
}
