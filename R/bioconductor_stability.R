# community_stability() of a SingleCellExperiment: the figures stored back
# in the object.

# A SingleCellExperiment: labels as for a matrix, the data its reduced
# dimension; the object back with the figures.
sce_stability <- function(object, labels, neighbours, given, options, call) {
  fail <- function(...) stop(simpleError(paste0(...), call))
  need_package("SingleCellExperiment",
               "community_stability() of a SingleCellExperiment", call)
  given <- object_arguments(given, c("use.dimred", "ncomponents", "name",
                                     "keep_suggested"),
                            "a SingleCellExperiment", call)
  keep_suggested <- checked_keep_suggested(given$keep_suggested, fail)
  labelling <- checked_labelling(labels, fail)
  # The reduced dimension and components that sce_communities() recorded
  # with its labels; "PCA" and all of its components otherwise.
  recorded <- labelling$settings
  use_dimred <- recorded_choice(given$use.dimred, recorded$use.dimred, "PCA",
                                "use.dimred", NULL, fail)
  available <- SingleCellExperiment::reducedDimNames(object)
  if (!is_name(use_dimred) || !use_dimred %in% available) {
    fail("`use.dimred` must name a reduced dimension of `x`, one of ",
         paste0("\"", available, "\"", collapse = ", "), "; it is ",
         describe_object(use_dimred))
  }
  embedding <- SingleCellExperiment::reducedDim(object, use_dimred)
  ncomponents <- recorded_choice(given$ncomponents, recorded$ncomponents,
                                 NULL, "ncomponents", NULL, fail)
  if (!is.null(ncomponents)) {
    if (!is.numeric(ncomponents) || length(ncomponents) != 1 ||
        is.na(ncomponents) || ncomponents != trunc(ncomponents) ||
        ncomponents < 1 || ncomponents > ncol(embedding)) {
      fail("`ncomponents` must be NULL or a single whole number from 1 to ",
           ncol(embedding), " (the columns of reduced dimension \"",
           use_dimred, "\"), as for sce_communities(); it is ",
           describe_object(ncomponents))
    }
    embedding <- embedding[, seq_len(ncomponents), drop = FALSE]
  }
  name <- if (is.null(given$name)) "bremolt_stability" else given$name
  if (!is_name(name)) {
    fail("`name` must be a single name; it is ", describe_object(name))
  }
  data <- stability_data(embedding, neighbours, labelling, options, call)
  result <- stability_of(data, labelling, options, call)
  points <- as.matrix(result$points)
  resolution <- labelling$settings$resolution
  for (r in seq_along(resolution)) {
    column <- if (length(resolution) == 1) name else
      paste0(name, "_res.", resolution_name(resolution[r]))
    # `[[<-` of a SummarizedExperiment sets a column of its colData().
    object[[column]] <- unname(points[, r])
  }
  # The slot that S4Vectors::metadata() reads.
  metadata <- methods::slot(object, "metadata")
  metadata[[name]] <- result
  methods::slot(object, "metadata") <- metadata
  if (keep_suggested) {
    chosen <- which(resolution == result$suggested)
    levels <- if (is.null(labelling$level_names)) NULL else
      labelling$level_names[[chosen]]
    labels <- labelling$labels[, chosen]
    SingleCellExperiment::colLabels(object) <- if (is.null(levels)) {
      label_factor(labels)
    } else {
      factor(levels[labels], levels = levels)
    }
  }
  object
}
