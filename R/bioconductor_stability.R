# community_stability() of a SingleCellExperiment: the figures stored back
# in the object.

# A SingleCellExperiment: labels as for a matrix, the data its reduced
# dimension; the object back with the figures.
sce_stability <- function(object, labels, neighbours, given, options, call) {
  fail <- function(...) stop(simpleError(paste0(...), call))
  need_package("SingleCellExperiment",
               "community_stability() of a SingleCellExperiment", call)
  given <- object_arguments(given, c("use.dimred", "ncomponents", "name"),
                            "a SingleCellExperiment", call)
  labelling <- checked_labelling(labels, fail)
  use_dimred <- if (is.null(given$use.dimred)) "PCA" else given$use.dimred
  available <- SingleCellExperiment::reducedDimNames(object)
  if (!is_name(use_dimred) || !use_dimred %in% available) {
    fail("`use.dimred` must name a reduced dimension of `x`, one of ",
         paste0("\"", available, "\"", collapse = ", "), "; it is ",
         describe_object(use_dimred))
  }
  embedding <- SingleCellExperiment::reducedDim(object, use_dimred)
  ncomponents <- given$ncomponents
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
  object
}
