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
  given <- object_arguments(given, c("reduction", "dims", "name",
                                     "keep_suggested"),
                            "a Seurat object", call)
  if (is.null(labels)) labels <- "bremolt_clusters"
  if (!is_name(labels)) {
    fail("`labels` must be, for a Seurat object, the `cluster.name` of ",
         "seurat_communities() (\"bremolt_clusters\" by default); it is ",
         describe_object(labels))
  }
  keep_suggested <- checked_keep_suggested(given$keep_suggested, fail)
  found <- methods::slot(object, "misc")[[labels]]
  settings <- found$settings
  if (!is.list(settings) || is.null(settings$resolution)) {
    fail("`labels`: Misc(object, \"", labels, "\") holds no settings of ",
         "seurat_communities(); give the cluster.name it stored them under")
  }
  columns <- label_columns(labels, settings$resolution)
  meta <- object[[]]
  missing_columns <- setdiff(columns, colnames(meta))
  if (length(missing_columns) > 0) {
    fail("`labels`: the meta data has no column \"", missing_columns[1],
         "\" of the communities of seurat_communities()")
  }
  # The reduction and components the labels were found on, which the
  # replicates must search too; labels of an older run, which recorded
  # neither, take seurat_communities()' defaults.
  reduction <- recorded_choice(given$reduction, settings$reduction, "pca",
                               "reduction", labels, fail)
  available <- SeuratObject::Reductions(object)
  if (!is_name(reduction) || !reduction %in% available) {
    fail("`reduction` must name a reduction of `object`, one of ",
         paste0("\"", available, "\"", collapse = ", "), "; it is ",
         describe_object(reduction))
  }
  embedding <- SeuratObject::Embeddings(object, reduction = reduction)
  dims <- recorded_choice(given$dims, settings$dims, 1:10, "dims", labels,
                          fail)
  dims <- checked_dims(dims, ncol(embedding),
                       paste0("reduction \"", reduction, "\""), fail)
  name <- if (is.null(given$name)) paste0(labels, "_stability") else given$name
  if (!is_name(name)) {
    fail("`name` must be a single name; it is ", describe_object(name))
  }
  # A reduction may cover only some of the cells: they alone were labelled.
  cells <- colnames(object)
  used <- match(rownames(embedding), cells)
  if (anyNA(used)) used <- seq_len(nrow(embedding))
  level_names <- lapply(columns, function(column) levels(meta[[column]]))
  plain <- vapply(columns, function(column) as.integer(meta[[column]])[used],
                  integer(length(used)))
  if (length(columns) == 1) plain <- plain[, 1]
  labelling <- checked_labelling(
    new_communities(plain, found$modularity, settings), fail
  )
  labelling$level_names <- level_names
  data <- stability_data(embedding[, dims, drop = FALSE], neighbours,
                         labelling, options, call)
  result <- stability_of(data, labelling, options, call)
  object <- stored_stability(object, labels, columns, result, name, used)
  if (keep_suggested) {
    chosen <- columns[which(settings$resolution == result$suggested)]
    object[[labels]] <- stats::setNames(meta[[chosen]], cells)
    SeuratObject::Idents(object) <- stats::setNames(meta[[chosen]], cells)
  }
  object
}

# `object` with the stability `result` of the labels stored under
# `labels` (in the meta data `columns`) stored: the per-cell figure in the
# meta data column `name` (one column per resolution, each labels column's
# name with "_stability" added, with several), NA for cells outside the
# reduction's `used` ones, and the whole result in Misc(object, name).
stored_stability <- function(object, labels, columns, result, name, used) {
  cells <- colnames(object)
  points <- as.matrix(result$points)
  for (r in seq_along(columns)) {
    column <- if (length(columns) == 1) name else paste0(columns[r], "_stability")
    figure <- rep(NA_real_, length(cells))
    figure[used] <- points[, r]
    object[[column]] <- stats::setNames(figure, cells)
  }
  misc <- methods::slot(object, "misc")
  misc[[name]] <- result
  # Where the figures went, for a later seurat_communities() of the same
  # name to clear them.
  misc[[labels]]$stability_name <- name
  methods::slot(object, "misc") <- misc
  object
}

# The meta data columns and Misc() entry of an earlier run stored under
# `name` that a new run of other resolutions would not replace: its labels
# columns and the columns of their stability. Removed, with a message
# naming them.
without_earlier_run <- function(object, name, columns, verbose) {
  earlier <- methods::slot(object, "misc")[[name]]
  if (!is.list(earlier) || is.null(earlier$settings$resolution)) return(object)
  old_columns <- label_columns(name, earlier$settings$resolution)
  stability_name <- earlier$stability_name
  if (!is.null(stability_name)) {
    old_columns <- c(old_columns, if (length(old_columns) == 1) {
      stability_name
    } else {
      paste0(old_columns, "_stability")
    })
  }
  stale <- setdiff(intersect(old_columns, colnames(object[[]])), columns)
  if (length(stale) > 0) {
    for (column in stale) object[[column]] <- NULL
    if (verbose) {
      message("seurat_communities(): removed the columns of the earlier run ",
              "stored as \"", name, "\": ",
              paste0("\"", stale, "\"", collapse = ", "))
    }
  }
  if (!is.null(stability_name)) {
    misc <- methods::slot(object, "misc")
    misc[[stability_name]] <- NULL
    methods::slot(object, "misc") <- misc
  }
  object
}

# The meta data columns of the labels of seurat_communities() stored under
# `name`: one, or one per resolution.
label_columns <- function(name, resolution) {
  if (length(resolution) == 1) name else
    paste0(name, "_res.", resolution_name(resolution))
}

# A choice of the labels' search (`what`: "reduction", "dims",
# "use.dimred", "ncomponents"): the one recorded with the labels, `default`
# when none was, and an error naming both when another is given.
recorded_choice <- function(given, recorded, default, what, labels, fail) {
  if (is.null(recorded)) return(if (is.null(given)) default else given)
  if (!is.null(given) && !identical(as.vector(given), as.vector(recorded)) &&
      !(is.numeric(given) && is.numeric(recorded) &&
        length(given) == length(recorded) && all(given == recorded))) {
    fail("`", what, "` is ", format_choice(given), ", but the labels ",
         if (!is.null(labels)) paste0("\"", labels, "\" "),
         "were found with ", what, " = ", format_choice(recorded),
         ": their stability must be measured on the same; leave `", what,
         "` out")
  }
  recorded
}

# A reduction's name in quotes; components as 1:10 where they run so.
format_choice <- function(value) {
  if (is.character(value)) return(paste0("\"", paste(value, collapse = "\", \""), "\""))
  if (length(value) > 1 && all(diff(value) == 1)) {
    return(paste0(value[1], ":", value[length(value)]))
  }
  paste(format(value), collapse = ", ")
}

checked_keep_suggested <- function(keep, fail) {
  if (is.null(keep)) return(FALSE)
  if (!isTRUE(keep) && !isFALSE(keep)) {
    fail("`keep_suggested` must be TRUE or FALSE; it is ", describe_object(keep))
  }
  keep
}
