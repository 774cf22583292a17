# Labels of jaccard_communities() without the time of each stage, which
# differs from run to run: two runs on the same input must give the rest
# identically.
without_times <- function(labels) {
  settings <- attr(labels, "settings")
  settings$seconds <- NULL
  attr(labels, "settings") <- settings
  labels
}

# Labels without the times, and without the engine that ran the search's
# jobs, which the same labels from another engine name otherwise.
without_jobs <- function(labels) {
  settings <- attr(without_times(labels), "settings")
  settings$jobs <- NULL
  attr(labels, "settings") <- settings
  labels
}

# A factor of sce_communities() as a plain factor, without the settings it
# carries.
plain_factor <- function(f) {
  attr(f, "settings") <- NULL
  attr(f, "modularity") <- NULL
  attr(f, "stability") <- NULL
  class(f) <- "factor"
  f
}

# SeuratObject's pbmc_small (80 cells, a PCA of 19 components), or a skip
# when SeuratObject or igraph is missing. Its assay RNA is of class
# `assay`: "Assay" as shipped (by SeuratObject 5 too), or "Assay5", the
# same counts and data as SeuratObject 5's layers.
pbmc_small_cells <- function(assay = "Assay") {
  testthat::skip_if_not_installed("SeuratObject")
  testthat::skip_if_not_installed("igraph")
  suppressMessages(requireNamespace("SeuratObject"))
  shipped <- new.env()
  utils::data("pbmc_small", package = "SeuratObject", envir = shipped)
  object <- shipped$pbmc_small
  if (assay != "Assay") {
    # SeuratObject warns that the assay changes class.
    suppressWarnings(object[["RNA"]] <- methods::as(object[["RNA"]], assay))
  }
  object
}

# `object` with a reduction "part": the first 10 components of its PCA, of
# the cells `cells` alone, in that order. SeuratObject 5 stores it as it
# would a PCA of those cells; SeuratObject 4 refuses it in `[[<-` but
# holds it as valid when it is set in the object's slot.
with_partial_pca <- function(object, cells) {
  embeddings <- SeuratObject::Embeddings(object, "pca")[cells, 1:10, drop = FALSE]
  colnames(embeddings) <- paste0("part_", 1:10)
  part <- SeuratObject::CreateDimReducObject(embeddings = embeddings,
                                             key = "part_", assay = "RNA")
  if (utils::packageVersion("SeuratObject") >= "5.0.0") {
    object[["part"]] <- part
  } else {
    reductions <- methods::slot(object, "reductions")
    reductions$part <- part
    methods::slot(object, "reductions") <- reductions
    methods::validObject(object)
  }
  object
}

# The classes of assay that pbmc_small_cells() gives for the installed
# SeuratObject: "Assay" always, "Assay5" from SeuratObject 5 on.
seurat_assays <- function() {
  five <- requireNamespace("SeuratObject", quietly = TRUE) &&
    utils::packageVersion("SeuratObject") >= "5.0.0"
  c("Assay", if (five) "Assay5")
}

# The counts of a Seurat object's assay RNA, read as SeuratObject 4 and 5
# both read them, from an Assay or an Assay5.
pbmc_counts <- function(object) {
  SeuratObject::GetAssayData(object[["RNA"]], "counts")
}

# pbmc_small as a SingleCellExperiment, with columns `pca_columns` of its
# PCA, or a skip.
pbmc_sce <- function(pca_columns = 1:19) {
  testthat::skip_if_not_installed("SingleCellExperiment")
  pbmc <- pbmc_small_cells()
  SingleCellExperiment::SingleCellExperiment(
    assays = list(counts = pbmc_counts(pbmc)),
    reducedDims = list(
      PCA = SeuratObject::Embeddings(pbmc, "pca")[, pca_columns],
      TSNE = SeuratObject::Embeddings(pbmc, "tsne")
    )
  )
}
