# Labels of jaccard_communities() without the time of each stage, which
# differs from run to run: two runs on the same input must give the rest
# identically.
without_times <- function(labels) {
  settings <- attr(labels, "settings")
  settings$seconds <- NULL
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
# when SeuratObject or igraph is missing.
pbmc_small_cells <- function() {
  testthat::skip_if_not_installed("SeuratObject")
  testthat::skip_if_not_installed("igraph")
  suppressMessages(requireNamespace("SeuratObject"))
  shipped <- new.env()
  utils::data("pbmc_small", package = "SeuratObject", envir = shipped)
  shipped$pbmc_small
}

# pbmc_small as a SingleCellExperiment, with columns `pca_columns` of its
# PCA, or a skip.
pbmc_sce <- function(pca_columns = 1:19) {
  testthat::skip_if_not_installed("SingleCellExperiment")
  pbmc <- pbmc_small_cells()
  SingleCellExperiment::SingleCellExperiment(
    assays = list(counts = SeuratObject::GetAssayData(pbmc, slot = "counts")),
    reducedDims = list(
      PCA = SeuratObject::Embeddings(pbmc, "pca")[, pca_columns],
      TSNE = SeuratObject::Embeddings(pbmc, "tsne")
    )
  )
}
