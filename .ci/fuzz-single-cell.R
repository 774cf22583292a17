# Fuzz of the single-cell entry points, seurat_communities(),
# sce_communities() and BremoltParam() through bluster::clusterRows(), on
# bad input: each call gets valid arguments but one, drawn bad, and must
# fail before any work with an error that names that argument, leaving the
# object it was given as it was. Entry points whose packages are missing
# are left out. Sourced by .ci/fuzz.R, which passes in the pipeline fuzz's
# named_argument() so that both read error messages the same way.

# One bad value of each argument, with the argument the error must name.
single_cell_bad <- list(
  seurat = list(
    object = list(NULL, matrix(1, 3, 3), "pbmc"),
    reduction = list("umap", 1, NA_character_, c("pca", "tsne")),
    dims = list(0, 1.5, 1:500, "1:10", integer(0)),
    cluster.name = list(1, c("a", "b"), NA_character_, ""),
    graph.name = list(1, c("a", "b"), NA_character_),
    k = list(1, 2.5, 1e6, "30"),
    resolution = list(0, -1, NA, "1")
  ),
  sce = list(
    x = list(NULL, matrix(1, 3, 3), list(1)),
    use.dimred = list("UMAP", 1, NA_character_, c("PCA", "TSNE")),
    ncomponents = list(0, 2.5, 500, "3"),
    full = list(NA, "yes", c(TRUE, FALSE)),
    k = list(1, 2.5, 1e6, "30"),
    resolution = list(0, -1, NA, "1")
  ),
  bluster = list(
    resolution = list(c(0.5, 1), "1"),
    k = list(1, 2.5, 1e6)
  )
)

fuzz_single_cell <- function(count, seed, named_argument) {
  set.seed(seed + 2L)
  have <- c(
    seurat = requireNamespace("SeuratObject", quietly = TRUE),
    sce = requireNamespace("SingleCellExperiment", quietly = TRUE),
    bluster = requireNamespace("bluster", quietly = TRUE)
  ) & requireNamespace("igraph", quietly = TRUE)
  if (!any(have)) {
    cat("fuzz single-cell: no single-cell package installed, skipped\n")
    return(0L)
  }
  pbmc <- NULL
  if (have[["seurat"]] || have[["sce"]]) {
    shipped <- new.env()
    utils::data("pbmc_small", package = "SeuratObject", envir = shipped)
    pbmc <- shipped$pbmc_small
  }
  sce <- if (have[["sce"]]) {
    SingleCellExperiment::SingleCellExperiment(
      assays = list(counts = SeuratObject::GetAssayData(pbmc[["RNA"]], "counts")),
      reducedDims = list(PCA = SeuratObject::Embeddings(pbmc, "pca")))
  }
  rows <- scale(as.matrix(iris[, 1:4]))
  entries <- names(have)[have]
  failures <- 0L
  kinds <- character(count)
  for (trial in seq_len(count)) {
    entry <- sample(entries, 1)
    argument <- sample(names(single_cell_bad[[entry]]), 1)
    value <- sample(single_cell_bad[[entry]][[argument]], 1)
    given <- list(verbose = FALSE)
    given[argument] <- value
    got <- tryCatch(switch(entry,
      seurat = do.call(seurat_communities,
                       c(if (argument != "object") list(object = pbmc), given)),
      sce = do.call(sce_communities, c(if (argument != "x") list(x = sce), given)),
      bluster = {
        # Made first: S4 dispatch would wrap an error of the argument.
        param <- do.call(BremoltParam, given[setdiff(names(given), "verbose")])
        bluster::clusterRows(rows, param)
      }
    ), error = function(e) e)
    kinds[trial] <- paste(entry, argument)
    # The fixtures must come through untouched: the calls get copies.
    untouched <- (is.null(pbmc) || identical(pbmc, shipped$pbmc_small))
    ok <- inherits(got, "error") &&
      identical(named_argument(conditionMessage(got)), argument) && untouched
    if (!ok) {
      failures <- failures + 1L
      if (failures <= 5) {
        cat(sprintf("MISMATCH in %s, argument %s:\n", entry, argument))
        str(value)
        cat("got:\n")
        str(if (inherits(got, "error")) conditionMessage(got) else got)
      }
    }
  }
  cat(sprintf("fuzz single-cell: %d inputs\n", count))
  print(table(outcome = kinds))
  cat(sprintf("fuzz single-cell: seed %d, %d mismatches\n", seed, failures))
  failures
}
