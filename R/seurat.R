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
#' same name is replaced, and the columns of an earlier run of the same
#' `cluster.name` that this one does not replace, its other resolutions'
#' and its stability's, are removed, with a message naming them):
#' * the column `cluster.name` of `object[[]]` (the meta data): the labels as
#'   a factor of levels `"0"`, `"1"`, ..., 0 the largest community, as
#'   Seurat numbers its clusters; with several resolutions one column each,
#'   named `cluster.name`, `"_res."` and the resolution (as Seurat names
#'   them);
#' * the active identities, `Idents(object)`: those labels (of the last
#'   resolution; with `stability`, of the suggested one);
#' * `Misc(object, cluster.name)`: a list of the `modularity` and the
#'   `settings` of the labels (see [jaccard_communities()], where label 1 is
#'   the community stored as `"0"` here), with the `reduction` and the
#'   `dims` used added: what was done;
#' * with `graph.name`, the graph the communities were found on, as a
#'   `Graph` of the object's graphs, `object[[graph.name]]`: a symmetric
#'   sparse matrix of the edge weights, cells by cells, tagged with the
#'   assay of the reduction (`DefaultAssay(object[[reduction]])`), as
#'   `FindNeighbors()` tags its graphs. The Seurat functions that take a
#'   graph accept it, e.g. `Seurat::FindClusters(object, graph.name =
#'   graph.name)`;
#' * with `nn.name`, the neighbours of the same search as a `Neighbor`
#'   object, `object[[nn.name]]`, as `FindNeighbors(return.neighbor = TRUE)`
#'   stores them: the index of each cell's `k` neighbours, the cell itself
#'   first, their Euclidean distances, and the cell names. From it
#'   `Seurat::RunUMAP(object, nn.name = nn.name)` lays the cells out with
#'   uwot, without another search and without Python (`RunUMAP(graph = )`
#'   needs the Python package umap-learn);
#' * with `stability = TRUE` (see [jaccard_communities()]), the stability of
#'   the labels from the same search, stored as [community_stability()]
#'   stores it: the meta data column `"<cluster.name>_stability"` (one per
#'   resolution with several) and `Misc(object, "<cluster.name>_stability")`;
#' * a command-log entry, `Command(object)`, named
#'   `"seurat_communities.<assay>.<reduction>"` as Seurat names its own:
#'   the call, its time and its arguments.
#'
#' The neighbours of a cell are ordered by distance, ties by cell (column)
#' number, the cell itself first (see [neighbour_index()]); Seurat's and
#' uwot's own searches need not order ties that way, so on cells of equal
#' coordinates their lists can differ in order, at the same distances.
#'
#' A reduction may cover only some of the cells, as SeuratObject 5 allows
#' (a PCA run on a subset, then merged, say). The communities are then
#' those of the cells it covers, found on them alone, and the other cells
#' get `NA`, in the meta data column and in the identities, as
#' `FindClusters()` leaves the cells of no graph; the graph and the
#' neighbours kept are of the covered cells, named in the reduction's
#' order, as `FindNeighbors()` keeps its own from such a reduction. With
#' SeuratObject 4, which keeps a graph only of all the cells, `graph.name`
#' is then an error.
#'
#' Tested with Seurat 4.3 and SeuratObject 4.1, and with Seurat 5.6 and
#' SeuratObject 5.4, on objects whose assays are of class `Assay` (and,
#' with SeuratObject 5, `Assay5`).
#'
#' @param object A Seurat object (package SeuratObject).
#' @param reduction The name of the dimensional reduction to use, one of
#'   `SeuratObject::Reductions(object)`; `"pca"` by default.
#' @param dims The components of the reduction to use, as in
#'   `Seurat::FindNeighbors()`: whole numbers from 1 to its number of
#'   components, none twice; `1:10` by default, as there.
#' @param k,resolution,verbose As for [jaccard_communities()]; `k` counts
#'   the cell itself, as `FindNeighbors()`' `k.param` does.
#' @param ... Other arguments of [jaccard_communities()], by name
#'   (`min_size`, `min_weight`, `top_edges`, `algorithm`, `method`,
#'   `threads`, `seed`, `stability`, the HNSW parameters `M`,
#'   `ef_construction` and `ef`, and the search's `recall` target). An
#'   argument of Seurat's in
#'   their place (`k.param`, `prune.SNN`, `nn.method`, ...) fails with the name of the one to use.
#' @param cluster.name The name of the meta data column (see above).
#' @param graph.name `NULL` (the default) to store no graph; a name under
#'   which to store it in the object's graphs; or `TRUE` for the name
#'   `FindNeighbors()` gives its shared-neighbour graph, `"<assay>_snn"`
#'   (`"RNA_snn"`), which `FindClusters()` uses by default (Seurat's graph
#'   of that name is replaced). The graph comes from the same search as the
#'   communities.
#' @param nn.name `NULL` (the default) to store no neighbours; a name under
#'   which to store them as a `Neighbor` object; or `TRUE` for the name
#'   `FindNeighbors(return.neighbor = TRUE)` gives, `"<assay>.nn"`
#'   (`"RNA.nn"`).
#' @return `object`, with the communities added as described above.
#'
#' @section Errors:
#' Before any search: `object` not a Seurat object (a SingleCellExperiment
#' is pointed to [sce_communities()], a matrix to [jaccard_communities()]),
#' `reduction` not one of its reductions or covering none of its cells,
#' `dims` not whole numbers within its components or repeating one,
#' `cluster.name`, `graph.name` or `nn.name` not a single name,
#' `graph.name` with a reduction of only some of the cells under
#' SeuratObject 4; then those of [jaccard_communities()] (`k` at most the
#' number of cells the reduction covers). It
#' needs package SeuratObject and says how to install it when it is
#' missing.
#'
#' @seealso [sce_communities()] for a SingleCellExperiment; the guide's
#'   section for Seurat users,
#'   `vignette("neighbours-to-clusters", package = "bremolt")`.
#' @examplesIf all(vapply(c("SeuratObject", "igraph"), requireNamespace, NA, quietly = TRUE))
#' data("pbmc_small", package = "SeuratObject")
#' set.seed(1)
#' cells <- seurat_communities(pbmc_small, dims = 1:10, k = 10,
#'                             nn.name = TRUE, verbose = FALSE)
#' table(cells$bremolt_clusters)
#' head(SeuratObject::Idents(cells))
#' SeuratObject::Neighbors(cells)
#' @examplesIf all(vapply(c("Seurat", "igraph", "uwot"), requireNamespace, NA, quietly = TRUE))
#' # The layout from the same neighbours, by uwot, without Python (Seurat
#' # warns once a session that uwot is its default now).
#' cells <- suppressWarnings(Seurat::RunUMAP(cells, nn.name = "RNA.nn",
#'                                           verbose = FALSE))
#' head(SeuratObject::Embeddings(cells, "umap"))
#' @inheritSection neighbour_index Where the jobs run
#' @export
seurat_communities <- function(object, reduction = "pca", dims = 1:10,
                               k = 30, resolution = 0.5, ...,
                               cluster.name = "bremolt_clusters", # nolint: object_name_linter.
                               graph.name = NULL, nn.name = NULL, # nolint: object_name_linter.
                               verbose = TRUE) {
  call <- sys.call()
  fail <- function(...) stop(simpleError(paste0(...), call))
  need_package("SeuratObject", "seurat_communities()", call)
  if (!methods::is(object, "Seurat")) {
    fail("`object` must be a Seurat object; it is ",
         describe_cells(object, "seurat_communities()"))
  }
  available <- SeuratObject::Reductions(object)
  if (length(available) == 0) {
    fail("`reduction` must name a reduction of `object`, which has none: ",
         "run Seurat::RunPCA(object) first (after NormalizeData(), ",
         "FindVariableFeatures() and ScaleData())")
  }
  if (!is_name(reduction) || !reduction %in% available) {
    fail("`reduction` must name a reduction of `object`, one of ",
         paste0("\"", available, "\"", collapse = ", "), "; it is ",
         describe_object(reduction))
  }
  embedding <- SeuratObject::Embeddings(object, reduction = reduction)
  dims <- checked_dims(dims, ncol(embedding), paste0("reduction \"",
                                                     reduction, "\""), fail)
  if (!is_name(cluster.name)) {
    fail("`cluster.name` must be a single name; it is ",
         describe_object(cluster.name))
  }
  cells <- colnames(object)
  # The cells of the reduction, in its row order: with SeuratObject 5 a
  # reduction may cover only some of the object's cells.
  covered <- rownames(embedding)
  at <- match(covered, cells)
  if (nrow(embedding) == 0) {
    fail("`reduction` \"", reduction, "\" covers none of the cells of `object`")
  }
  if (length(at) != nrow(embedding) || anyNA(at) || anyDuplicated(at)) {
    fail("`reduction` \"", reduction, "\" must name each of its cells once, ",
         "each a cell of `object`")
  }
  assay <- SeuratObject::DefaultAssay(object[[reduction]])
  graph_name <- stored_name(graph.name, paste0(assay, "_snn"), "graph.name",
                            fail)
  nn_name <- stored_name(nn.name, paste0(assay, ".nn"), "nn.name", fail)
  if (!is.null(graph_name) && identical(graph_name, nn_name)) {
    fail("`graph.name` and `nn.name` must differ: both are \"", nn_name, "\"")
  }
  if (!is.null(graph_name) && length(covered) < length(cells) &&
      utils::packageVersion("SeuratObject") < "5.0.0") {
    fail("`graph.name`: SeuratObject ", utils::packageVersion("SeuratObject"),
         " keeps a graph only of all the cells of an object, and reduction \"",
         reduction, "\" covers ", length(covered), " of its ", length(cells),
         ": leave graph.name out, or use SeuratObject 5")
  }
  dots <- list(...)
  check_sibling_arguments(dots, seurat_counterparts, "Seurat's", call)
  arguments <- c(list(k = k, resolution = resolution, verbose = verbose),
                 community_arguments(dots, call))
  # A k not given is jaccard_communities()' default, and says so.
  if (missing(k)) arguments$k <- NULL
  found <- embedding_communities(embedding[, dims, drop = FALSE], arguments,
                                 graph = !is.null(graph_name),
                                 caller = "seurat_communities()", call = call,
                                 neighbours = !is.null(nn_name))
  labels <- found$labels
  columns <- as.matrix(plain_labels(labels))
  names <- if (ncol(columns) == 1) {
    cluster.name
  } else {
    paste0(cluster.name, "_res.", colnames(columns))
  }
  object <- without_earlier_run(object, cluster.name, names, verbose)
  for (r in seq_len(ncol(columns))) {
    object[[names[r]]] <- seurat_factor(columns[, r], cells, at)
  }
  stability <- attr(labels, "stability")
  # With the stability, the identities are the suggested resolution's.
  shown <- if (is.null(stability)) ncol(columns) else
    which(attr(labels, "settings")$resolution == stability$suggested)
  SeuratObject::Idents(object) <- seurat_factor(columns[, shown], cells, at)
  settings <- c(attr(labels, "settings"),
                list(reduction = reduction, dims = dims))
  misc <- methods::slot(object, "misc")
  misc[[cluster.name]] <- list(modularity = attr(labels, "modularity"),
                               settings = settings)
  methods::slot(object, "misc") <- misc
  if (!is.null(stability)) {
    stability$communities$community <- as.character(stability$communities$community - 1L)
    stability$jaccard <- lapply(stability$jaccard, function(best) {
      rownames(best) <- as.integer(rownames(best)) - 1L
      best
    })
    object <- stored_stability(object, cluster.name, names, stability,
                               paste0(cluster.name, "_stability"), at)
  }
  if (!is.null(graph_name)) {
    adjacency <- igraph::as_adjacency_matrix(found$graph, attr = "weight",
                                             sparse = TRUE)
    dimnames(adjacency) <- list(covered, covered)
    graph <- SeuratObject::as.Graph(adjacency)
    SeuratObject::DefaultAssay(graph) <- assay
    object[[graph_name]] <- graph
  }
  if (!is.null(nn_name)) {
    index <- found$neighbours
    dimnames(index$idx) <- list(covered, NULL)
    dimnames(index$dist) <- list(covered, NULL)
    object[[nn_name]] <- methods::new("Neighbor", nn.idx = index$idx,
                                      nn.dist = index$dist,
                                      cell.names = covered)
  }
  command <- paste("seurat_communities", assay, reduction, sep = ".")
  object[[command]] <- methods::new(
    "SeuratCommand", name = command, time.stamp = Sys.time(),
    assay.used = assay, call.string = call_string(call),
    params = c(list(reduction = reduction, dims = dims, k = k,
                    resolution = resolution), dots,
               list(cluster.name = cluster.name, graph.name = graph_name,
                    nn.name = nn_name, verbose = verbose))
  )
  object
}

# `name` as given, or `standard` for TRUE, or NULL; an error naming `what`
# for anything else.
stored_name <- function(name, standard, what, fail) {
  if (is.null(name)) return(NULL)
  if (isTRUE(name)) return(standard)
  if (!is_name(name)) {
    fail("`", what, "` must be NULL, TRUE or a single name; it is ",
         describe_object(name))
  }
  name
}

# The arguments of Seurat's FindNeighbors() and FindClusters() that users
# bring along, and what seurat_communities() takes in their place.
seurat_counterparts <- c(
  k.param = "`k` (the cell itself included, as in k.param)",
  prune.SNN = "`min_weight`",
  nn.method = "`method` (\"exact\", \"approximate\" or \"fast\")",
  n.trees = "`method` and the HNSW parameters M, ef_construction and ef",
  annoy.metric = "nothing: distances are Euclidean",
  nn.eps = "`method` (\"exact\" for an exact search)",
  return.neighbor = "`nn.name`",
  compute.SNN = "`graph.name`",
  group.singletons = "`min_size`",
  random.seed = "`seed`",
  n.start = "nothing: Leiden runs once",
  n.iter = "nothing: Leiden runs once",
  assay = "`reduction` (the assay is that of the reduction)",
  features = "`reduction` and `dims`"
)

# The call as text for a command log: the function and arguments given as
# values (as do.call() gives them) are shown by name and class, not printed
# in full.
call_string <- function(call, name = "seurat_communities") {
  shown <- as.list(call)
  if (!is.name(shown[[1]]) && !is.call(shown[[1]])) shown[[1]] <- as.name(name)
  for (i in seq_along(shown)[-1]) {
    value <- shown[[i]]
    if (!is.name(value) && !is.call(value) &&
        (!is.atomic(value) || length(value) > 10)) {
      shown[[i]] <- as.name(paste0("<", class(value)[1], ">"))
    }
  }
  paste(deparse(as.call(shown), width.cutoff = 500L), collapse = " ")
}

# Seurat's cluster labels: a factor of levels "0", "1", ..., named by
# `cells`; jaccard_communities()' label 1, the largest, is "0". `labels`
# are those of the cells at positions `at` of `cells`, the others NA.
seurat_factor <- function(labels, cells, at = seq_along(cells)) {
  labels <- as.integer(labels)
  values <- rep(NA_integer_, length(cells))
  values[at] <- labels - 1L
  f <- factor(values, levels = seq_len(max(labels)) - 1L)
  names(f) <- cells
  f
}

# What `object` is, for the message of an entry point that got the wrong
# object: the sibling function for the other kind of single-cell object,
# jaccard_communities() for a matrix.
describe_cells <- function(object, caller) {
  if (methods::is(object, "Seurat") && caller != "seurat_communities()") {
    return("a Seurat object: use seurat_communities(object) for it")
  }
  if (methods::is(object, "SingleCellExperiment") &&
      caller != "sce_communities()") {
    return("a SingleCellExperiment: use sce_communities(x) for it")
  }
  what <- sub(" \\(S4\\)", "", sub(": use as.matrix\\(\\)$", "",
                                    describe_object(object)))
  if (is.matrix(object) || methods::is(object, "Matrix") ||
      is.data.frame(object)) {
    what <- paste0(what, ": give a matrix of cells in rows to ",
                   "jaccard_communities()")
  }
  what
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
