# A Seurat object in, the same object back with the communities stored
# as Seurat stores its clusters.

#' Communities of the cells of a Seurat object
#'
#' [jaccard_communities()] on a dimensional reduction of a Seurat object
#' (its PCA by default), the communities stored as Seurat's
#' `FindClusters()` stores clusters: a factor column of the meta data of
#' the cells, and the active identities. The reduction and its components
#' are chosen as in `Seurat::FindNeighbors()`.
#'
#' The object is returned with only these added (a column or an entry of the
#' same name is replaced):
#' * the column `cluster.name` of `object[[]]` (the meta data): the labels as
#'   a factor of levels `"1"`, `"2"`, ..., 1 the largest community; with
#'   several resolutions one column each, named `cluster.name`, `"_res."`
#'   and the resolution (as Seurat names them);
#' * the active identities, `Idents(object)`: those labels (of the last
#'   resolution);
#' * `Misc(object, cluster.name)`: a list of the `modularity` and the
#'   `settings` of the labels (see [jaccard_communities()]), what was done;
#' * with `graph.name`, the graph the communities were found on, as a
#'   `Graph` of the object's graphs, `object[[graph.name]]`: a symmetric
#'   sparse matrix of the edge weights, cells by cells, which the Seurat
#'   functions that take a graph accept, e.g.
#'   `Seurat::FindClusters(object, graph.name = graph.name)` or
#'   `Seurat::RunUMAP(object, graph = graph.name)`.
#'
#' @param object A Seurat object (package SeuratObject).
#' @param reduction The name of the dimensional reduction to use, one of
#'   `SeuratObject::Reductions(object)`; `"pca"` by default.
#' @param dims The components of the reduction to use, as in
#'   `Seurat::FindNeighbors()`: whole numbers from 1 to its number of
#'   components, none twice; `1:10` by default, as there.
#' @param k,resolution,verbose As for [jaccard_communities()].
#' @param ... Other arguments of [jaccard_communities()], by name
#'   (`min_size`, `min_weight`, `top_edges`, `algorithm`, `method`,
#'   `threads`, and the HNSW parameters).
#' @param cluster.name The name of the meta data column (see above).
#' @param graph.name `NULL` (the default) to store no graph, or the name
#'   under which to store it in the object's graphs. The graph then comes
#'   from the same search as the communities.
#' @return `object`, with the communities added as described above.
#'
#' @section Errors:
#' Before any search: `object` not a Seurat object, `reduction` not one of
#' its reductions, `dims` not whole numbers within its components or
#' repeating one, `cluster.name` or `graph.name` not a single name; then
#' those of [jaccard_communities()]. It needs package SeuratObject and says
#' how to install it when it is missing.
#'
#' @seealso [sce_communities()] for a SingleCellExperiment; the guide's
#'   section for Seurat users,
#'   `vignette("neighbours-to-clusters", package = "bremolt")`.
#' @examplesIf all(vapply(c("SeuratObject", "igraph"), requireNamespace, NA, quietly = TRUE))
#' data("pbmc_small", package = "SeuratObject")
#' set.seed(1)
#' cells <- seurat_communities(pbmc_small, dims = 1:10, k = 10,
#'                             verbose = FALSE)
#' table(cells$bremolt_clusters)
#' head(SeuratObject::Idents(cells))
#' @export
seurat_communities <- function(object, reduction = "pca", dims = 1:10,
                               k = 30, resolution = 0.5, ...,
                               cluster.name = "bremolt_clusters", # nolint: object_name_linter.
                               graph.name = NULL, verbose = TRUE) { # nolint: object_name_linter.
  call <- sys.call()
  fail <- function(...) stop(simpleError(paste0(...), call))
  need_package("SeuratObject", "seurat_communities()", call)
  if (!methods::is(object, "Seurat")) {
    fail("`object` must be a Seurat object; it is ", describe_object(object),
         if (is.matrix(object) || methods::is(object, "Matrix")) {
           ": give a matrix of cells in rows to jaccard_communities()"
         } else {
           ""
         })
  }
  available <- SeuratObject::Reductions(object)
  if (!is_name(reduction) || !reduction %in% available) {
    fail("`reduction` must name a reduction of `object`, one of ",
         if (length(available) > 0) {
           paste0("\"", available, "\"", collapse = ", ")
         } else {
           "none: it has no reduction; run Seurat::RunPCA(object) first"
         },
         "; it is ", describe_object(reduction))
  }
  embedding <- SeuratObject::Embeddings(object, reduction = reduction)
  dims <- checked_dims(dims, ncol(embedding), paste0("reduction \"",
                                                     reduction, "\""), fail)
  if (!is_name(cluster.name)) {
    fail("`cluster.name` must be a single name; it is ",
         describe_object(cluster.name))
  }
  if (!is.null(graph.name) && !is_name(graph.name)) {
    fail("`graph.name` must be NULL or a single name; it is ",
         describe_object(graph.name))
  }
  arguments <- c(list(k = k, resolution = resolution, verbose = verbose),
                 community_arguments(list(...), call))
  found <- embedding_communities(embedding[, dims, drop = FALSE], arguments,
                                 graph = !is.null(graph.name),
                                 caller = "seurat_communities()", call = call)
  labels <- found$labels
  cells <- colnames(object)
  columns <- as.matrix(plain_labels(labels))
  names <- if (ncol(columns) == 1) {
    cluster.name
  } else {
    paste0(cluster.name, "_res.", colnames(columns))
  }
  for (r in seq_len(ncol(columns))) {
    object[[names[r]]] <- label_factor(columns[, r], cells)
  }
  SeuratObject::Idents(object) <- label_factor(columns[, ncol(columns)], cells)
  misc <- methods::slot(object, "misc")
  misc[[cluster.name]] <- list(modularity = attr(labels, "modularity"),
                               settings = attr(labels, "settings"))
  methods::slot(object, "misc") <- misc
  if (!is.null(graph.name)) {
    adjacency <- igraph::as_adjacency_matrix(found$graph, attr = "weight",
                                             sparse = TRUE)
    dimnames(adjacency) <- list(cells, cells)
    graph <- SeuratObject::as.Graph(adjacency)
    SeuratObject::DefaultAssay(graph) <- SeuratObject::DefaultAssay(object)
    object[[graph.name]] <- graph
  }
  object
}

# Labels as a factor of levels "1", "2", ..., named by `cells`: as the
# cluster labels of Seurat and Bioconductor are.
label_factor <- function(labels, cells = NULL) {
  labels <- as.integer(labels)
  f <- factor(labels, levels = seq_len(max(labels)))
  names(f) <- cells
  f
}

is_name <- function(x) {
  is.character(x) && length(x) == 1 && !is.na(x) && nzchar(x)
}

# `dims` as integers, or an error naming it; `components` columns, of the
# embedding called `what` in the message.
checked_dims <- function(dims, components, what, fail) {
  if (!is.numeric(dims) || length(dims) == 0 || anyNA(dims) ||
      any(dims != trunc(dims)) || any(dims < 1) || anyDuplicated(dims)) {
    fail("`dims` must be whole numbers from 1 to ", components,
         " (the components of ", what, "), none twice; it is ",
         describe_object(dims))
  }
  if (any(dims > components)) {
    fail("`dims` goes to ", max(dims), ", beyond the ", components,
         " components of ", what, ": use dims = 1:", min(components, 30),
         " or fewer")
  }
  as.integer(dims)
}
