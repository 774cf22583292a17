# community_stability() of a Seurat object: the labels that
# seurat_communities() stored, the figures stored back in the object.

# A Seurat object: the labels of seurat_communities(), stored under
# `labels` (its cluster.name), assessed on the same reduction; the object
# back with the figures.
seurat_stability <- function(object, labels, neighbours, given, options,
                             call) {
  fail <- function(...) stop(simpleError(paste0(...), call))
  need_package("SeuratObject", "community_stability() of a Seurat object",
               call)
  given <- object_arguments(given, c("reduction", "dims", "name"),
                            "a Seurat object", call)
  if (is.null(labels)) labels <- "bremolt_clusters"
  if (!is_name(labels)) {
    fail("`labels` must be, for a Seurat object, the `cluster.name` of ",
         "seurat_communities() (\"bremolt_clusters\" by default); it is ",
         describe_object(labels))
  }
  found <- methods::slot(object, "misc")[[labels]]
  settings <- found$settings
  if (!is.list(settings) || is.null(settings$resolution)) {
    fail("`labels`: Misc(object, \"", labels, "\") holds no settings of ",
         "seurat_communities(); give the cluster.name it stored them under")
  }
  columns <- if (length(settings$resolution) == 1) {
    labels
  } else {
    paste0(labels, "_res.", resolution_name(settings$resolution))
  }
  meta <- object[[]]
  missing_columns <- setdiff(columns, colnames(meta))
  if (length(missing_columns) > 0) {
    fail("`labels`: the meta data has no column \"", missing_columns[1],
         "\" of the communities of seurat_communities()")
  }
  plain <- vapply(columns, function(column) as.integer(meta[[column]]),
                  integer(nrow(meta)))
  if (length(columns) == 1) plain <- plain[, 1]
  labelling <- checked_labelling(
    new_communities(plain, found$modularity, settings), fail
  )
  reduction <- if (is.null(given$reduction)) "pca" else given$reduction
  available <- SeuratObject::Reductions(object)
  if (!is_name(reduction) || !reduction %in% available) {
    fail("`reduction` must name a reduction of `object`, one of ",
         paste0("\"", available, "\"", collapse = ", "), "; it is ",
         describe_object(reduction))
  }
  embedding <- SeuratObject::Embeddings(object, reduction = reduction)
  dims <- if (is.null(given$dims)) 1:10 else given$dims
  dims <- checked_dims(dims, ncol(embedding),
                       paste0("reduction \"", reduction, "\""), fail)
  name <- if (is.null(given$name)) paste0(labels, "_stability") else given$name
  if (!is_name(name)) {
    fail("`name` must be a single name; it is ", describe_object(name))
  }
  data <- stability_data(embedding[, dims, drop = FALSE], neighbours,
                         labelling, options, call)
  result <- stability_of(data, labelling, options, call)
  cells <- colnames(object)
  points <- as.matrix(result$points)
  for (r in seq_along(columns)) {
    column <- if (length(columns) == 1) name else paste0(columns[r], "_stability")
    object[[column]] <- stats::setNames(points[, r], cells)
  }
  misc <- methods::slot(object, "misc")
  misc[[name]] <- result
  methods::slot(object, "misc") <- misc
  object
}
