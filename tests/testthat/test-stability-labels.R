# The labels that community_stability() assesses: found in the same call
# (`stability = TRUE`), read from a Seurat object or a SingleCellExperiment
# with the search they were found with, as factors, named as the labels
# name their communities.

# Three blobs of 40 points in 4 dimensions, two of them close.
stability_blobs <- function() {
  set.seed(5)
  centres <- rbind(rep(0, 4), rep(6, 4), c(6, 9, 6, 6))
  centres[rep(1:3, each = 40), ] + matrix(stats::rnorm(480), 120)
}

# The figures of a result, without the settings (which hold times).
figures <- function(result) {
  result[c("communities", "resolutions", "suggested", "points", "jaccard")]
}

test_that("labels with their stability in one call are the two calls' results", {
  skip_if_not_installed("igraph")
  x <- stability_blobs()
  both <- jaccard_communities(x, k = 10, resolution = c(0.3, 1),
                              stability = list(replicates = 4, seed = 3),
                              verbose = FALSE)
  alone <- jaccard_communities(x, k = 10, resolution = c(0.3, 1),
                               verbose = FALSE)
  # An exact search: its first k columns are the k-column search.
  expect_identical(c(both), c(alone))
  expect_null(attr(alone, "stability"))
  after <- community_stability(x, alone, replicates = 4, seed = 3,
                               verbose = FALSE)
  expect_identical(figures(attr(both, "stability")), figures(after))
  expect_identical(attr(both, "stability")$settings$listed,
                   after$settings$listed)
  # The replicates begun before the labels' communities (3 threads) or run
  # after them (1 and 2): the same figures.
  for (threads in 1:3) {
    again <- jaccard_communities(x, k = 10, resolution = c(0.3, 1),
                                 stability = list(replicates = 4, seed = 3),
                                 threads = threads, verbose = FALSE)
    expect_identical(figures(attr(again, "stability")), figures(after))
  }
  # The plain labels leave the stability out.
  expect_null(attributes(c(both)))
  expect_null(attr(both[1:3], "stability"))
})

test_that("a bad `stability` fails before any search, naming it", {
  skip_if_not_installed("igraph")
  x <- stability_blobs()
  cases <- list(
    list(value = "yes", message = "`stability` must be FALSE, TRUE or a list"),
    list(value = list(reps = 3), message = "`stability` must be FALSE, TRUE or a list"),
    list(value = list(replicates = 1), message = "`replicates` must be"),
    list(value = list(fraction = 1.5), message = "`fraction` must be"),
    list(value = list(fraction = 0.05), message = "`stability`: a fraction of 0.05 leaves 6")
  )
  for (case in cases) {
    expect_error(jaccard_communities(x, k = 10, stability = case$value,
                                     verbose = FALSE),
                 case$message, fixed = TRUE)
  }
  idx <- neighbour_index(x, k = 10)
  expect_error(jaccard_communities(neighbours = idx, stability = TRUE,
                                   verbose = FALSE),
               "`stability` needs the data `x`")
})

test_that("one community found leaves no stability, with a warning", {
  skip_if_not_installed("igraph")
  set.seed(2)
  x <- matrix(stats::rnorm(400), 100)
  expect_warning(
    labels <- jaccard_communities(x, k = 10, resolution = 0.05,
                                  stability = list(replicates = 2),
                                  verbose = FALSE),
    "no stability: `labels` holds one community"
  )
  expect_null(attr(labels, "stability"))
})

for (assay in seurat_assays()) {
  test_that(paste0("a Seurat object's stability uses the labels' search and names (", assay, ")"), {
    object <- pbmc_small_cells(assay)
    cells <- seurat_communities(object, dims = 1:12, k = 10,
                                resolution = c(0.5, 1.5), min_size = 3,
                                verbose = FALSE)
    assessed <- community_stability(cells, replicates = 3, verbose = FALSE)
    result <- SeuratObject::Misc(assessed, "bremolt_clusters_stability")
    # Searched on the labels' 12 components, not the default 10.
    pca <- SeuratObject::Embeddings(object, "pca")[, 1:12]
    labels <- jaccard_communities(pca, k = 10, resolution = c(0.5, 1.5),
                                  min_size = 3, verbose = FALSE)
    direct <- community_stability(pca, labels, replicates = 3, verbose = FALSE)
    expect_identical(unname(result$points), unname(direct$points))
    # Seurat's cluster "0" is the labels' community 1.
    expect_identical(result$communities$community,
                     as.character(direct$communities$community - 1L))
    expect_identical(result$communities[, -2], direct$communities[, -2])
    expect_identical(rownames(result$jaccard[[1]]),
                     as.character(as.integer(rownames(direct$jaccard[[1]])) - 1L))
    printed <- capture.output(print(result))
    expect_true(any(grepl("^ +0 +[0-9]+ +[01]\\.[0-9]{3}", printed)))
    expect_error(community_stability(cells, dims = 1:10, verbose = FALSE),
                 paste0("`dims` is 1:10, but the labels \"bremolt_clusters\" ",
                        "were found with dims = 1:12"), fixed = TRUE)
    expect_error(community_stability(cells, reduction = "tsne", verbose = FALSE),
                 "`reduction` is \"tsne\", but the labels", fixed = TRUE)
    # The same dims given are taken.
    expect_silent(community_stability(cells, dims = 1:12, replicates = 2,
                                      verbose = FALSE))
  })

  test_that(paste0("keep_suggested makes the suggested labels a Seurat ",
                   "object's clusters (", assay, ")"), {
    object <- pbmc_small_cells(assay)
    cells <- seurat_communities(object, k = 10, resolution = c(0.3, 2),
                                min_size = 3, verbose = FALSE)
    kept <- community_stability(cells, replicates = 3, keep_suggested = TRUE,
                                verbose = FALSE)
    suggested <- SeuratObject::Misc(kept, "bremolt_clusters_stability")$suggested
    column <- paste0("bremolt_clusters_res.", suggested)
    expect_identical(unname(kept$bremolt_clusters), unname(cells[[column]][, 1]))
    expect_identical(unname(SeuratObject::Idents(kept)),
                     unname(cells[[column]][, 1]))
    expect_error(community_stability(cells, keep_suggested = NA, verbose = FALSE),
                 "`keep_suggested` must be TRUE or FALSE")
  })

  test_that(paste0("a later run of seurat_communities() clears the earlier ",
                   "run's columns (", assay, ")"), {
    object <- pbmc_small_cells(assay)
    cells <- seurat_communities(object, k = 10, resolution = c(0.5, 1),
                                min_size = 3, stability = list(replicates = 2),
                                verbose = FALSE)
    earlier <- c("bremolt_clusters_res.0.5", "bremolt_clusters_res.1",
                 "bremolt_clusters_res.0.5_stability",
                 "bremolt_clusters_res.1_stability")
    expect_true(all(earlier %in% colnames(cells[[]])))
    stability <- SeuratObject::Misc(cells, "bremolt_clusters_stability")
    expect_s3_class(stability, "bremolt_stability")
    # The identities are the suggested resolution's.
    expect_identical(
      unname(SeuratObject::Idents(cells)),
      unname(cells[[paste0("bremolt_clusters_res.", stability$suggested)]][, 1])
    )
    expect_message(
      again <- seurat_communities(cells, k = 10, resolution = 0.8, min_size = 3,
                                  verbose = TRUE),
      "removed the columns of the earlier run stored as \"bremolt_clusters\""
    )
    expect_false(any(earlier %in% colnames(again[[]])))
    expect_true("bremolt_clusters" %in% colnames(again[[]]))
    expect_null(SeuratObject::Misc(again, "bremolt_clusters_stability"))
  })
}

test_that("a reduction of some of the cells: their stability, NA for the rest", {
  object <- with_partial_pca(pbmc_small_cells(), 1:60)
  cells <- seurat_communities(object, reduction = "part", k = 10,
                              resolution = c(0.5, 1.5), min_size = 3,
                              verbose = FALSE)
  assessed <- community_stability(cells, replicates = 3, verbose = FALSE)
  result <- SeuratObject::Misc(assessed, "bremolt_clusters_stability")
  part <- SeuratObject::Embeddings(object, "part")
  direct <- community_stability(part, jaccard_communities(
    part, k = 10, resolution = c(0.5, 1.5), min_size = 3, verbose = FALSE
  ), replicates = 3, verbose = FALSE)
  expect_identical(unname(result$points), unname(direct$points))
  stored <- assessed[["bremolt_clusters_res.0.5_stability"]][, 1]
  expect_identical(unname(stored[1:60]), unname(direct$points[, 1]))
  expect_true(all(is.na(stored[61:80])))
})

test_that("the factors of sce_communities() are assessed as colLabels()", {
  sce <- pbmc_sce(1:12)
  labels <- sce_communities(sce, ncomponents = 8, k = 10, min_size = 3,
                            resolution = 1)
  expect_s3_class(labels, "factor")
  # It prints as the plain factor.
  expect_identical(capture.output(print(labels)),
                   capture.output(print(plain_factor(labels))))
  SingleCellExperiment::colLabels(sce) <- labels
  assessed <- community_stability(sce, SingleCellExperiment::colLabels(sce),
                                  replicates = 3, verbose = FALSE)
  result <- methods::slot(assessed, "metadata")$bremolt_stability
  pca <- SingleCellExperiment::reducedDim(sce, "PCA")[, 1:8]
  direct <- community_stability(pca, jaccard_communities(
    pca, k = 10, min_size = 3, resolution = 1, verbose = FALSE
  ), replicates = 3, verbose = FALSE)
  expect_identical(unname(result$points), unname(direct$points))
  expect_identical(result$communities$community,
                   as.character(direct$communities$community))
  expect_error(community_stability(sce, labels, ncomponents = 12,
                                   verbose = FALSE),
               "`ncomponents` is 12, but the labels were found with ncomponents = 8",
               fixed = TRUE)
  expect_error(community_stability(sce, factor(as.integer(labels)),
                                   verbose = FALSE),
               "it is a factor of [0-9]+ levels and length 80 without them")
  # Several resolutions, the suggested one kept as colLabels().
  several <- sce_communities(sce, k = 10, min_size = 3, resolution = c(0.3, 2))
  kept <- community_stability(sce, several, replicates = 3,
                              keep_suggested = TRUE, verbose = FALSE)
  suggested <- methods::slot(kept, "metadata")$bremolt_stability$suggested
  expect_identical(as.integer(SingleCellExperiment::colLabels(kept)),
                   as.integer(several[[as.character(suggested)]]))
})
