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
#' @param k,resolution,verbose As for [jaccard_communities()].
#' @param ... Other arguments of [jaccard_communities()], by name
#'   (`min_size`, `min_weight`, `top_edges`, `algorithm`, `method`,
#'   `threads`, and the HNSW parameters).
#' @param full `FALSE` for the labels alone; `TRUE` for a list, as
#'   bluster's `clusterRows(full = TRUE)` gives: `clusters`, the labels,
#'   and `objects`, a list of `graph` (the igraph graph the communities were
#'   found on, from the same search), `communities` (the labels as
#'   [jaccard_communities()] returns them, whose `summary()` shows what was
#'   done) and `settings` (their settings).
#' @return A factor with one label per cell, in column order, of levels
#'   `"1"`, `"2"`, ..., 1 the largest community, named by the cells when
#'   they have names; with several resolutions, a data frame of one such
#'   factor per resolution. With `full = TRUE`, the list above.
#'
#' @section Errors:
#' Before any search: `x` not a SingleCellExperiment, `use.dimred` not one
#' of its reduced dimensions, `ncomponents` not a whole number within its
#' columns; then those of [jaccard_communities()]. It needs package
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
#' @export
sce_communities <- function(x, use.dimred = "PCA", ncomponents = NULL, # nolint: object_name_linter.
                            k = 30, resolution = 0.5, ..., full = FALSE,
                            verbose = TRUE) {
  call <- sys.call()
  fail <- function(...) stop(simpleError(paste0(...), call))
  need_package("SingleCellExperiment", "sce_communities()", call)
  if (!methods::is(x, "SingleCellExperiment")) {
    fail("`x` must be a SingleCellExperiment; it is ", describe_object(x),
         if (is.matrix(x) || methods::is(x, "Matrix")) {
           ": give a matrix of cells in rows to jaccard_communities()"
         } else {
           ""
         })
  }
  available <- SingleCellExperiment::reducedDimNames(x)
  if (!is_name(use.dimred) || !use.dimred %in% available) {
    fail("`use.dimred` must name a reduced dimension of `x`, one of ",
         if (length(available) > 0) {
           paste0("\"", available, "\"", collapse = ", ")
         } else {
           "none: it has none; add one with scater::runPCA(x)"
         },
         "; it is ", describe_object(use.dimred))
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
  arguments <- c(list(k = k, resolution = resolution, verbose = verbose),
                 community_arguments(list(...), call))
  found <- embedding_communities(embedding, arguments, graph = full,
                                 caller = "sce_communities()", call = call)
  bluster_result(found, colnames(x), full)
}

# Labels (and with `full` the graph) as bluster gives them: a factor, or a
# data frame of factors for several resolutions.
bluster_result <- function(found, cells, full) {
  columns <- as.matrix(plain_labels(found$labels))
  clusters <- if (ncol(columns) == 1) {
    label_factor(columns[, 1], cells)
  } else {
    frame <- as.data.frame(lapply(seq_len(ncol(columns)), function(r) {
      label_factor(columns[, r])
    }), col.names = colnames(columns), check.names = FALSE)
    if (!is.null(cells)) rownames(frame) <- cells
    frame
  }
  if (!full) return(clusters)
  list(clusters = clusters,
       objects = list(graph = found$graph, communities = found$labels,
                      settings = attr(found$labels, "settings")))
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
#' @param ... Other arguments of [jaccard_communities()], by name
#'   (`min_size`, `min_weight`, `top_edges`, `algorithm`, `method`,
#'   `threads`, `verbose`, and the HNSW parameters). `verbose` is `FALSE`
#'   unless given, as bluster's functions say nothing.
#' @return A `BremoltParam` object; `p[["k"]]`, `p[["resolution"]]` and
#'   `p[["arguments"]]` read its settings, as for bluster's own parameters.
#' @examplesIf all(vapply(c("bluster", "igraph"), requireNamespace, NA, quietly = TRUE))
#' x <- scale(as.matrix(iris[, 1:4]))
#' set.seed(1)
#' labels <- bluster::clusterRows(x, BremoltParam(k = 20, resolution = 0.3))
#' table(labels, iris$Species)
#' @export
BremoltParam <- function(k = 30, resolution = 0.5, ...) { # nolint: object_name_linter.
  call <- sys.call()
  need_package("bluster", "BremoltParam()", call)
  define_bluster_classes()
  arguments <- community_arguments(list(...), call)
  if (!is.numeric(resolution) || length(resolution) != 1) {
    stop(simpleError(paste0(
      "`resolution` must be a single positive number for bluster, which ",
      "takes one labelling; it is ", describe_object(resolution)
    ), call))
  }
  methods::new("BremoltParam", k = k, resolution = resolution,
               arguments = arguments)
}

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
                              arguments = "list"),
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
    cat(sprintf("k: %s\n", format(object@k)))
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
  if (is.null(arguments$verbose)) arguments$verbose <- FALSE
  found <- embedding_communities(x, arguments, graph = full,
                                 caller = "clusterRows()", call = call)
  bluster_result(found, NULL, full)
}

.onLoad <- function(libname, pkgname) {
  if ("bluster" %in% loadedNamespaces()) define_bluster_classes()
}
