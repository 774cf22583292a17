# The "Common mistakes" of ?jaccard_coeff: what each one does, and that the
# remedy the help gives works.

# Three points, each first in its own row of distinct values.
knn <- rbind(c(1, 2), c(2, 1), c(3, 2))

test_that("data frames, lists and Matrix objects fail until as.matrix()", {
  incompatible <- "Not compatible with requested type: [type=%s; target=double]."
  containers <- list(
    list(as.data.frame(knn), "list"),
    list(list(1, 2), "list"),
    list(Matrix::Matrix(knn), "S4"),
    list(Matrix::Matrix(knn, sparse = TRUE), "S4")
  )
  for (container in containers) {
    expect_error(jaccard_coeff(container[[1]]),
                 sprintf(incompatible, container[[2]]), fixed = TRUE)
  }
  expect_identical(jaccard_coeff(as.matrix(as.data.frame(knn))),
                   jaccard_coeff(knn))
  expect_identical(jaccard_coeff(as.matrix(Matrix::Matrix(knn))),
                   jaccard_coeff(knn))
})

test_that("0-based indices fail with index=-1 until 1 is added", {
  expect_error(jaccard_coeff(knn - 1),
               "Row index is out of bounds: [index=-1; row extent=3].",
               fixed = TRUE)
  expect_identical(jaccard_coeff(knn - 1 + 1), jaccard_coeff(knn))
})

test_that("a row of NA from a failed search fails", {
  failed <- knn
  failed[2, ] <- NA
  expect_error(jaccard_coeff(failed),
               "Row index is out of bounds: [index=-2147483648; row extent=3].",
               fixed = TRUE)
})

test_that("distances fail when the point comes first, and pass otherwise", {
  # Points on a line, so the distances are easy to read: 0 to the point
  # itself, then 0.3 or 0.4 to its nearest neighbour.
  x <- c(0, 0.3, 0.7, 1.1)
  distances <- as.matrix(stats::dist(x))
  nn_dists <- t(apply(distances, 1, sort))[, 1:2]
  expect_error(jaccard_coeff(nn_dists),
               "Row index is out of bounds: [index=-1; row extent=4].",
               fixed = TRUE)
  # Without the point itself every distance is below 1 and names row 1.
  w <- jaccard_coeff(nn_dists[, 2, drop = FALSE])
  expect_true(all(w[w[, 3] > 0, 2] == 1))
})

test_that("a kNN without the point itself loses edges; cbind() restores them", {
  # k = 1 and no point itself: 1 and 2 list each other, yet their rows
  # {2} and {1} share nothing, so no cell writes a row.
  without_self <- knn[, 2, drop = FALSE]
  expect_identical(jaccard_coeff(without_self), matrix(0, 3, 3))
  with_self <- cbind(seq_len(nrow(without_self)), without_self)
  expect_identical(with_self, knn)
  expect_identical(
    jaccard_coeff(with_self),
    rbind(c(1, 1, 0.5), c(1, 2, 0.5), c(2, 2, 0.5), c(2, 1, 0.5),
          c(3, 3, 0.5), c(3, 2, 1 / 6))
  )
})

test_that("with the point first every cell of a kNN writes a row", {
  set.seed(11)
  x <- matrix(stats::rnorm(150), 50)
  ordered <- t(apply(as.matrix(stats::dist(x)), 1, order))
  idx <- cbind(seq_len(50), ordered[, 2:8])
  w <- jaccard_coeff(idx)
  expect_true(all(w[, 3] > 0))
  # Each point's first row is the point with itself, at the full 0.5.
  self_rows <- w[seq(1, by = ncol(idx), length.out = 50), ]
  expect_identical(self_rows, cbind(seq_len(50), seq_len(50), 0.5))
  # Without the point, pairs that share nothing else write no row.
  w_without <- jaccard_coeff(ordered[, 2:8])
  expect_lt(sum(w_without[, 3] > 0), nrow(w_without))
})

test_that("the wrong object or a sibling's argument is told what to use", {
  object <- pbmc_small_cells()
  sce <- pbmc_sce()
  pca <- SeuratObject::Embeddings(object, "pca")
  bare <- object
  bare@reductions <- list()
  plain_sce <- SingleCellExperiment::SingleCellExperiment(
    assays = list(counts = SingleCellExperiment::counts(sce))
  )
  cases <- list(
    list(quote(seurat_communities(sce)),
         "it is a SingleCellExperiment: use sce_communities(x) for it"),
    list(quote(sce_communities(object)),
         "it is a Seurat object: use seurat_communities(object) for it"),
    list(quote(seurat_communities(pca)),
         paste("it is a 80 x 19 matrix of type double: give a matrix of cells",
               "in rows to jaccard_communities()")),
    list(quote(seurat_communities(bare)),
         "which has none: run Seurat::RunPCA(object) first"),
    list(quote(sce_communities(plain_sce)),
         "which has none: add its PCA first, e.g. x <- scran::fixedPCA(x)"),
    list(quote(seurat_communities(object, k.param = 20)),
         "`k.param` is an argument of Seurat's functions; use `k`"),
    list(quote(seurat_communities(object, prune.SNN = 0.1)), "use `min_weight` here"),
    list(quote(seurat_communities(object, kk = 20)),
         paste("`kk` is not an argument here; `...` takes the arguments of",
               "jaccard_communities() (min_weight, min_size")),
    list(quote(sce_communities(sce, cluster.fun = "louvain")),
         "`cluster.fun` is an argument of bluster's functions; use `algorithm`")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  }
  skip_if_not_installed("bluster")
  expect_error(BremoltParam(type = "rank"),
               "`type` is an argument of bluster's functions", fixed = TRUE)
})

test_that("points in columns and counts warn, and iris does not", {
  object <- pbmc_small_cells()
  pca <- SeuratObject::Embeddings(object, "pca")[, 1:10]
  counts <- as.matrix(pbmc_counts(object))
  in_columns <- paste0("^`x` has more columns \\(80\\) than rows \\(10\\): are ",
                       "the points \\(cells\\) in its columns\\?")
  like_counts <- "^`x` holds only non-negative whole numbers, in 80 columns, as counts do"
  # One warning per call, though the search checks the data again.
  expect_warning(labels <- jaccard_communities(t(pca), k = 5, verbose = FALSE),
                 in_columns)
  expect_length(labels, 10)
  expect_warning(neighbour_index(t(pca), 3), in_columns)
  expect_warning(jaccard_communities(counts, k = 10, verbose = FALSE), like_counts)
  expect_warning(expect_warning(neighbour_index(t(counts), 5), "more columns"),
                 "whole numbers, in 230 columns")
  skip_if_not_installed("bluster")
  expect_warning(bluster::clusterRows(t(pca), BremoltParam(k = 5)), in_columns)
  # Whole numbers in few columns, negative ones, or an embedding: silent.
  expect_silent(neighbour_index(as.matrix(iris[, 1:4]), 5))
  expect_silent(neighbour_index(round(10 * as.matrix(iris[, 1:4])), 5))
  expect_silent(neighbour_index(cbind(counts, -1), 5))
  expect_silent(neighbour_index(pca, 5))
})

test_that("counts warn from 20 columns on, not in 19", {
  set.seed(6)
  counts <- matrix(stats::rpois(60 * 20, 3), 60)
  expect_warning(neighbour_index(counts, 5),
                 "^`x` holds only non-negative whole numbers, in 20 columns, as counts do")
  expect_silent(neighbour_index(counts[, 1:19], 5))
  # Twenty columns of which one is not whole: not counts.
  counts[7, 20] <- 2.5
  expect_silent(neighbour_index(counts, 5))
})
