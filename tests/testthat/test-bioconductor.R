# sce_communities(), and BremoltParam in bluster::clusterRows() and
# scran::clusterCells(), on SeuratObject's pbmc_small (80 real cells) put
# into a SingleCellExperiment with its PCA (19 components).

test_that("every Bioconductor way in gives jaccard_communities()' labels", {
  sce <- pbmc_sce()
  pca <- SingleCellExperiment::reducedDim(sce, "PCA")
  set.seed(1)
  direct <- jaccard_communities(pca[, 1:10], k = 10, verbose = FALSE)
  expected <- factor(unname(c(direct)), levels = seq_len(max(direct)))
  set.seed(1)
  labels <- sce_communities(sce, ncomponents = 10, k = 10, verbose = FALSE)
  expect_identical(plain_factor(labels), stats::setNames(expected, colnames(sce)))
  expect_identical(attr(labels, "settings")[c("use.dimred", "ncomponents")],
                   list(use.dimred = "PCA", ncomponents = 10L))
  skip_if_not_installed("bluster")
  set.seed(1)
  expect_identical(bluster::clusterRows(pca[, 1:10], BremoltParam(k = 10, min_size = 10)),
                   expected)
  set.seed(1)
  full <- bluster::clusterRows(pca[, 1:10], BremoltParam(k = 10, min_size = 10), full = TRUE)
  expect_identical(full$clusters, expected)
  expect_identical(c(full$objects$communities), c(direct))
  expect_identical(full$objects$settings, attr(full$objects$communities,
                                               "settings"))
  expect_identical(full$objects$settings$method, "exact")
  expect_identical(
    names(full$objects$settings$seconds),
    c("neighbour index", "weights", "graph", "communities", "merging")
  )
  kept <- bremolt:::jaccard_graph_kept(jaccard_coeff(neighbour_index(pca[, 1:10], 10)),
                                      80, 0, NULL, attr(direct, "settings")$top_edges)
  expect_true(igraph::identical_graphs(full$objects$graph, kept))
  skip_if_not_installed("scran")
  set.seed(1)
  expect_identical(scran::clusterCells(pbmc_sce(1:10), use.dimred = "PCA",
                                       BLUSPARAM = BremoltParam(k = 10, min_size = 10)),
                   expected)
})

test_that("every argument reaches the search and the communities, silently", {
  sce <- pbmc_sce()
  pca <- SingleCellExperiment::reducedDim(sce, "PCA")[, 1:10]
  set.seed(1)
  direct <- jaccard_communities(pca, k = 12, resolution = 2, min_size = 5,
                                top_edges = 4, algorithm = "louvain",
                                verbose = FALSE)
  expected <- factor(unname(c(direct)), levels = seq_len(max(direct)))
  kept <- bremolt:::jaccard_graph_kept(jaccard_coeff(neighbour_index(pca, 12)),
                                      80, 0, NULL, 4)
  set.seed(1)
  # Bioconductor's functions say nothing by default.
  expect_silent(full <- sce_communities(sce, ncomponents = 10, k = 12,
                                        resolution = 2, min_size = 5,
                                        top_edges = 4, algorithm = "louvain",
                                        full = TRUE))
  expect_identical(unname(plain_factor(full$clusters)), expected)
  expect_named(full$objects, c("graph", "communities", "settings"))
  expect_true(igraph::identical_graphs(full$objects$graph, kept))
  skip_if_not_installed("bluster")
  set.seed(1)
  expect_silent(labels <- bluster::clusterRows(
    pca, BremoltParam(k = 12, resolution = 2, min_size = 5, top_edges = 4,
                      algorithm = "louvain")
  ))
  expect_identical(labels, expected)
})

test_that("k and min_size not given are scaled down to few points", {
  skip_if_not_installed("bluster")
  pca <- SingleCellExperiment::reducedDim(pbmc_sce(), "PCA")[, 1:10]
  # 80 points: k = max(5, ceiling(80 / 30)), min_size = max(1, 80 %/% 100).
  set.seed(1)
  direct <- jaccard_communities(pca, k = 5, min_size = 1, verbose = FALSE)
  set.seed(1)
  full <- bluster::clusterRows(pca, BremoltParam(), full = TRUE)
  expect_identical(c(full$objects$communities), c(direct))
  expect_identical(full$objects$settings[c("k", "min_size")],
                   list(k = 5L, min_size = 1L))
  set.seed(1)
  given <- bluster::clusterRows(pca, BremoltParam(k = 12, min_size = 4), full = TRUE)
  expect_identical(given$objects$settings[c("k", "min_size")],
                   list(k = 12L, min_size = 4L))
  expect_identical(bremolt:::scaled_k(c(2, 3, 100, 500, 870, 871, 1e6)),
                   c(2L, 3L, 5L, 17L, 29L, 30L, 30L))
  expect_identical(bremolt:::scaled_min_size(c(50, 250, 999, 1000, 1e6)),
                   c(1L, 2L, 9L, 10L, 10L))
  expect_identical(capture.output(BremoltParam())[2], "k: 30 (fewer below 900 points)")
})

test_that("BPPARAM gives the threads, BNPARAM an exact search or an error", {
  skip_if_not_installed("bluster")
  skip_if_not_installed("BiocParallel")
  skip_if_not_installed("BiocNeighbors")
  sce <- pbmc_sce()
  pca <- SingleCellExperiment::reducedDim(sce, "PCA")[, 1:10]
  snow <- BiocParallel::SnowParam(3)
  param <- BremoltParam(k = 10, min_size = 10, BPPARAM = snow,
                        BNPARAM = BiocNeighbors::VptreeParam())
  # The BPPARAM goes with the arguments, to run the jobs of clusterRows().
  expect_identical(param[["arguments"]],
                   list(min_size = 10, method = "exact", threads = 3L, BPPARAM = snow))
  set.seed(1)
  full <- bluster::clusterRows(pca, param, full = TRUE)
  expect_identical(full$objects$settings[c("method", "threads")],
                   list(method = "exact", threads = 3L))
  set.seed(1)
  labels <- sce_communities(sce, ncomponents = 10, k = 10,
                            BPPARAM = BiocParallel::SerialParam(),
                            BNPARAM = BiocNeighbors::KmknnParam(), full = TRUE)
  expect_identical(labels$objects$settings$threads, 1L)
  expect_identical(unname(plain_factor(labels$clusters)), full$clusters)
  refused <- paste0("^`BNPARAM` must be NULL or an exact Euclidean search of ",
                    "BiocNeighbors \\(KmknnParam\\(\\), VptreeParam\\(\\), ",
                    "ExhaustiveParam\\(\\)\\)")
  cases <- list(
    list(quote(BremoltParam(BNPARAM = BiocNeighbors::HnswParam())),
         paste0(refused, ".*of class HnswParam.*method = \"approximate\"")),
    list(quote(BremoltParam(BNPARAM = BiocNeighbors::KmknnParam(distance = "Manhattan"))),
         paste0(refused, ".*distance \"Manhattan\"")),
    list(quote(sce_communities(sce, BNPARAM = "kmknn")), refused),
    list(quote(BremoltParam(BNPARAM = BiocNeighbors::KmknnParam(), method = "fast")),
         "^give `method` or `BNPARAM`, not both"),
    list(quote(BremoltParam(BPPARAM = 4)), "^`BPPARAM` must be NULL or a BiocParallel"),
    list(quote(sce_communities(sce, BPPARAM = BiocParallel::SerialParam(), threads = 2)),
         "^give `threads` or `BPPARAM`, not both")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})

test_that("several resolutions give a data frame of factors", {
  sce <- pbmc_sce()
  set.seed(1)
  labels <- sce_communities(sce, "TSNE", k = 12, resolution = c(0.5, 2),
                            min_size = 3, verbose = FALSE)
  set.seed(1)
  direct <- jaccard_communities(SingleCellExperiment::reducedDim(sce, "TSNE"),
                                k = 12, resolution = c(0.5, 2), min_size = 3,
                                verbose = FALSE)
  expect_named(labels, c("0.5", "2"))
  expect_identical(rownames(labels), colnames(sce))
  expect_identical(unname(sapply(labels, as.integer)), unname(unclass(direct)[, ]))
})

test_that("a BremoltParam shows and gives its settings as bluster's do", {
  skip_if_not_installed("bluster")
  param <- BremoltParam(k = 15, resolution = 0.3, min_size = 5)
  expect_true(methods::is(param, "BlusterParam"))
  expect_identical(param[["k"]], 15)
  expect_identical(param[["arguments"]], list(min_size = 5))
  expect_identical(capture.output(param), c(
    "class: BremoltParam", "k: 15", "resolution: 0.3",
    "arguments(1): min_size"
  ))
  expect_error(BremoltParam(resolution = c(1, 2)),
               "^`resolution` must be a single positive number for bluster")
  expect_error(BremoltParam(x = 1), "^`x` is set from the object")
  skip_if_not_installed("igraph")
  # Bad settings fail when clusterRows() runs, naming the argument.
  expect_error(bluster::clusterRows(iris[, 1:4], BremoltParam(k = 1)),
               "`k` must be a single whole number")
  expect_error(bluster::clusterRows(as.matrix(iris[, 1:4]), BremoltParam(),
                                    full = NA),
               "^`full` must be TRUE or FALSE")
})

test_that("bad input to sce_communities() fails naming the argument", {
  sce <- pbmc_sce()
  cases <- list(
    list(list(SingleCellExperiment::counts(sce)),
         "^`x` must be a SingleCellExperiment; .*jaccard_communities\\(\\)"),
    list(list(sce, "UMAP"),
         "^`use.dimred` must name a reduced dimension of `x`, one of \"PCA\", \"TSNE\""),
    list(list(sce, ncomponents = 50),
         "^`ncomponents` is 50, beyond the 19 columns of reduced dimension \"PCA\""),
    list(list(sce, ncomponents = 2.5), "^`ncomponents` must be NULL or a single whole"),
    list(list(sce, full = "yes"), "^`full` must be TRUE or FALSE"),
    list(list(sce, neighbours = 1), "^`neighbours` is set from the object"),
    list(list(sce, resolution = -1), "^`resolution` must be positive")
  )
  for (case in cases) {
    expect_error(expect_silent(do.call(sce_communities, case[[1]])), case[[2]])
  }
})
