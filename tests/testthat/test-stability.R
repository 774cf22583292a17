# community_stability(): the replicates' neighbour lists against a plain-R
# exact search of each subsample, the figures against hand-made labellings
# whose answer is known, and the same figures for any threads.

# Each row of `x`: the point, then its k - 1 nearest others by squared
# distance and row number, by brute force.
brute_force_lists <- function(x, k) {
  squared <- as.matrix(stats::dist(x))^2
  t(vapply(seq_len(nrow(x)), function(i) {
    others <- setdiff(seq_len(nrow(x)), i)
    c(i, others[order(squared[i, others], others)][seq_len(k - 1)])
  }, integer(k)))
}

# Three blobs of 50 points in 5 dimensions, far apart.
three_blobs <- function() {
  set.seed(11)
  centres <- rbind(rep(0, 5), rep(20, 5), c(20, -20, 0, 20, 0))
  centres[rep(1:3, each = 50), ] + matrix(stats::rnorm(750), 150)
}

test_that("a replicate's lists are an exact search of its subsample, short rows included", {
  set.seed(3)
  # Whole-number coordinates give ties and duplicate rows; a longer list of
  # only 7 columns leaves rows with too few kept points for k = 5.
  x <- matrix(sample(0:6, 120, replace = TRUE), 60)
  long <- neighbour_index(x, k = 7, method = "exact")
  for (size in c(30, 42, 55)) {
    kept <- sort(sample.int(60, size))
    got <- subsample_index(long, kept, 5L, x, NULL)
    expect_identical(got$index, brute_force_lists(x[kept, ], 5))
    expect_identical(got$filled, 0L)
    if (size < 55) expect_gt(got$short, 0)
  }
  # Without the data, the short rows are filled from the neighbours' lists:
  # the others are the exact lists still, and no row repeats a point.
  kept <- sort(sample.int(60, 36))
  exact <- brute_force_lists(x[kept, ], 5)
  got <- subsample_index(long, kept, 5L, NULL, NULL)
  counts <- rowSums(matrix(long[kept, -1] %in% kept, length(kept)))
  short <- which(counts < 4)
  expect_gt(length(short), 0)
  expect_identical(got$filled, length(short))
  expect_identical(got$index[-short, ], exact[-short, ])
  expect_identical(got$index[, 1], seq_along(kept))
  expect_true(all(apply(got$index, 1, anyDuplicated) == 0))
})

test_that("the scores of a split community and a whole one are those worked by hand", {
  # Communities 1 (points 1-10) and 2 (11-20); points 10 and 20 left out.
  # The replicate cuts community 1's nine kept points 4 + 5 and finds
  # community 2 whole: best Jaccard 5/9 and 1, and only the five stay with
  # most of their community.
  labels <- rep(1:2, each = 10)
  kept <- c(1:9, 11:19)
  found <- c(3, 3, 3, 3, 1, 1, 1, 1, 1, rep(2, 9))
  scores <- replicate_scores(labels, kept, found, 2L)
  expect_identical(scores$best, c(5 / 9, 1))
  expect_identical(scores$stays, c(rep(FALSE, 4), rep(TRUE, 14)))
  # A community of which nothing was kept has no figure.
  scores <- replicate_scores(c(labels, 3L), kept, found, 3L)
  expect_identical(scores$best, c(5 / 9, 1, NA))
})

test_that("a point stays only where its replicate community holds more than half of its own", {
  # Community 1's four kept points cut 2 + 2 and 3 + 1: half is not most,
  # so in the even cut none of them stays.
  labels <- rep(1:2, each = 4)
  cases <- list(
    list(found = c(1, 1, 2, 2, 3, 3, 3, 3), stays = c(rep(FALSE, 4), rep(TRUE, 4))),
    list(found = c(1, 1, 1, 2, 3, 3, 3, 3), stays = c(rep(TRUE, 3), rep(FALSE, 1), rep(TRUE, 4)))
  )
  for (case in cases) {
    scores <- bremolt:::replicate_scores(labels, 1:8, case$found, 2L)
    expect_identical(scores$stays, case$stays,
                     label = paste(case$found, collapse = " "))
  }
})

# Eight points labelled at two resolutions, and two replicates that keep
# every point: the first finds both labellings again; the second cuts
# community 1 of resolution 0.5 into halves, which scores it
# (1 + 2 / 4) / 2 = 0.75, exactly the lowest stable figure, and its points
# stay with most of it in one replicate of the two.
hand_worked_stability <- function() {
  labels <- cbind(c(1L, 1L, 1L, 1L, 2L, 2L, 2L, 2L),
                  c(2L, 2L, 3L, 3L, 1L, 1L, 1L, 1L))
  cut <- cbind(c(1L, 1L, 3L, 3L, 2L, 2L, 2L, 2L), labels[, 2])
  labelling <- list(labels = labels, settings = list(resolution = c(0.5, 1)),
                    names = NULL)
  runs <- list(list(kept = 1:8, labels = labels), list(kept = 1:8, labels = cut))
  result <- bremolt:::stability_figures(labelling, runs, seeds = 1:2)
  result$settings <- list(replicates = 2L, fraction = 0.8)
  result
}

test_that("the figures of two replicates worked by hand: 0.75 counts as stable", {
  result <- hand_worked_stability()
  table <- result$communities
  expect_identical(table$resolution, c(0.5, 0.5, 1, 1, 1))
  expect_identical(table$community, c(1:2, 1:3))
  expect_identical(table$size, c(4L, 4L, 4L, 2L, 2L))
  expect_identical(table$stability, c(0.75, 1, 1, 1, 1))
  # The 10% and 90% quantiles of (1, 0.5), and its standard deviation.
  expect_equal(table$lower, c(0.55, 1, 1, 1, 1), tolerance = 1e-15)
  expect_equal(table$upper, c(0.95, 1, 1, 1, 1), tolerance = 1e-15)
  expect_equal(table$sd, c(sqrt(0.125), 0, 0, 0, 0), tolerance = 1e-15)
  expect_identical(as.character(table$band),
                   c("stable", rep("highly stable", 4)))
  expect_identical(result$resolutions, data.frame(
    resolution = c(0.5, 1), communities = 2:3, lowest = c(0.75, 1),
    median = c(0.875, 1), stable_share = c(1, 1), all_stable = c(TRUE, TRUE)
  ))
  # Both resolutions have every community stable: the larger.
  expect_identical(result$suggested, 1)
  expect_identical(unname(result$points),
                   cbind(rep(c(0.5, 1), each = 4), rep(1, 8)))
})

test_that("each band starts at its limit: 0.6, 0.75 and 0.85 belong to the band above", {
  cases <- data.frame(
    stability = c(0, 0.5999999, 0.6, 0.7499999, 0.75, 0.8499999, 0.85, 1),
    band = c("dissolved", "dissolved", "doubtful", "doubtful", "stable",
             "stable", "highly stable", "highly stable")
  )
  bands <- bremolt:::band_of(cases$stability)
  expect_identical(as.character(bands), cases$band)
  expect_identical(levels(bands),
                   c("dissolved", "doubtful", "stable", "highly stable"))
})

test_that("the suggested resolution: the largest all stable, else the most points in stable ones", {
  # Resolutions in any order; among equal shares, the largest resolution.
  cases <- list(
    list(resolution = c(0.05, 0.1, 0.3), all_stable = c(TRUE, TRUE, FALSE),
         stable_share = c(1, 1, 0.8), suggested = 0.1),
    list(resolution = c(1, 0.1, 0.3), all_stable = c(FALSE, TRUE, TRUE),
         stable_share = c(0.9, 1, 1), suggested = 0.3),
    list(resolution = c(0.1, 0.3, 1), all_stable = c(FALSE, FALSE, FALSE),
         stable_share = c(0.2, 0.7, 0.5), suggested = 0.3),
    list(resolution = c(2, 0.3, 1), all_stable = c(FALSE, FALSE, FALSE),
         stable_share = c(0.5, 0.7, 0.7), suggested = 1)
  )
  for (case in cases) {
    summary <- data.frame(resolution = case$resolution,
                          stable_share = case$stable_share,
                          all_stable = case$all_stable)
    expect_identical(bremolt:::suggested_resolution(summary), case$suggested,
                     label = paste(case$resolution, collapse = " "))
  }
})

test_that("the figures follow from the Jaccard matrix; a subsample is round(fraction * n)", {
  skip_if_not_installed("igraph")
  x <- scale(as.matrix(iris[, 1:4]))
  labels <- jaccard_communities(x, k = 20, resolution = c(0.05, 0.1, 0.3, 1),
                                verbose = FALSE)
  # 0.799 * 150 = 119.85 points.
  result <- community_stability(x, labels, replicates = 5, fraction = 0.799,
                                verbose = FALSE)
  expect_identical(result$settings$size, 120L)
  table <- result$communities
  best <- do.call(rbind, unname(result$jaccard))
  expect_identical(table$stability, unname(rowMeans(best)))
  quantiles <- unname(apply(best, 1, stats::quantile, c(0.1, 0.9), names = FALSE))
  expect_identical(table$lower, quantiles[1, ])
  expect_identical(table$upper, quantiles[2, ])
  stable <- table$stability >= 0.75
  summary <- result$resolutions
  expect_identical(summary$all_stable,
                   as.vector(tapply(stable, table$resolution, all)))
  expect_identical(summary$stable_share,
                   as.vector(tapply(table$size * stable, table$resolution, sum) /
                               tapply(table$size, table$resolution, sum)))
  # 0.05 and 0.1 both have every community stable, 0.3 and 1 not.
  expect_identical(summary$all_stable, c(TRUE, TRUE, FALSE, FALSE))
  expect_identical(result$suggested, 0.1)
})

test_that("halves of a blob score their share of it; whole blobs score 1", {
  skip_if_not_installed("igraph")
  x <- three_blobs()
  set.seed(1)
  labels <- jaccard_communities(x, k = 10, resolution = 0.2, verbose = FALSE)
  expect_identical(as.vector(table(labels)), c(50L, 50L, 50L))
  # Blob 3 cut in two by hand, every other of its points: the replicates
  # find it whole, so each half scores its kept points over the blob's.
  blob <- which(labels == 3)
  split <- c(labels)
  split[blob[c(TRUE, FALSE)]] <- 4L
  split <- new_communities(split, attr(labels, "modularity"),
                           attr(labels, "settings"))
  result <- community_stability(x, split, replicates = 6, verbose = FALSE,
                                threads = 1)
  seeds <- replicate_seeds(1L, 6L)
  share <- vapply(c(3L, 4L), function(half) {
    mean(vapply(seeds, function(seed) {
      kept <- replicate_subsample(150L, 120L, seed)
      sum(split[kept] == half) / sum(kept %in% blob)
    }, numeric(1)))
  }, numeric(1))
  table <- result$communities
  expect_identical(table$community, 1:4)
  expect_identical(table$size, c(50L, 50L, 25L, 25L))
  expect_identical(table$stability[1:2], c(1, 1))
  expect_equal(table$stability[3:4], share, tolerance = 1e-12)
  expect_identical(as.character(table$band),
                   c("highly stable", "highly stable", "dissolved", "dissolved"))
  # Every point stays with most of its community: the halves stay together.
  expect_identical(unname(result$points), rep(1, 150))
  expect_identical(result$settings$short_rows, rep(0L, 6))
})

test_that("the figures repeat for any threads, from `neighbours` too, and keep the stream", {
  skip_if_not_installed("igraph")
  x <- scale(as.matrix(iris[, 1:4]))
  set.seed(1)
  labels <- jaccard_communities(x, k = 20, resolution = c(0.3, 1),
                                verbose = FALSE)
  set.seed(99)
  before <- .Random.seed
  one <- community_stability(x, labels, replicates = 3, threads = 1,
                             verbose = FALSE)
  expect_identical(.Random.seed, before)
  two <- community_stability(x, labels, replicates = 3, threads = 2,
                             verbose = FALSE)
  expect_identical(c(one$settings$workers, two$settings$workers), 1:2)
  # Too little memory for two workers: one at a time, the same figures.
  memory <- options(bremolt.available_memory = 4e8)
  short <- community_stability(x, labels, replicates = 3, threads = 2,
                               verbose = FALSE)
  options(memory)
  expect_identical(short$settings$workers, 1L)
  expect_identical(short, one)
  two$settings$workers <- 1L
  expect_identical(two, one)
  expect_identical(.Random.seed, before)
  # The first replicates do not depend on how many follow.
  more <- community_stability(x, labels, replicates = 4, threads = 2,
                              verbose = FALSE)
  expect_identical(more$jaccard[["1"]][, 1:3], one$jaccard[["1"]])
  # The same lists given as `neighbours` give the same figures.
  long <- neighbour_index(x, k = one$settings$listed, method = "exact")
  given <- community_stability(labels = labels, neighbours = long,
                               replicates = 3, verbose = FALSE)
  expect_identical(given$settings$search, "given")
  given$settings$search <- one$settings$search
  given$settings$workers <- one$settings$workers
  expect_identical(given, one)
  # Another seed, other subsamples.
  other <- community_stability(x, labels, replicates = 3, seed = 2,
                               verbose = FALSE)
  expect_false(identical(other$jaccard, one$jaccard))
  expect_equal(dim(one$points), c(150L, 2L))
  expect_identical(one$resolutions$resolution, c(0.3, 1))
  expect_true(one$suggested %in% c(0.3, 1))
})

test_that("replicates run side by side as far as threads and memory allow", {
  # threads, replicates, kept points, k, memory available, workers.
  cases <- list(
    list(8, 20, 160000, 30, NA, 8L),
    list(8, 3, 160000, 30, NA, 3L),
    list(8, 20, 160000, 30, 20e9, 8L),
    list(8, 20, 800000, 30, 20e9, 3L),
    list(8, 20, 800000, 30, 4e9, 1L),
    list(8, 20, 800000, 60, 20e9, 1L),
    list(2, 20, 1000, 30, 1e6, 1L)
  )
  for (case in cases) {
    expect_identical(
      bremolt:::replicate_workers(case[[1]], case[[2]], case[[3]], case[[4]],
                                  case[[5]]),
      case[[6]], info = paste(unlist(case), collapse = " ")
    )
  }
})

test_that("bad input fails before any search, naming the argument", {
  skip_if_not_installed("igraph")
  x <- scale(as.matrix(iris[, 1:4]))
  set.seed(1)
  labels <- jaccard_communities(x, k = 20, resolution = 0.3, verbose = FALSE)
  one <- new_communities(rep(1L, 150), 0, attr(labels, "settings"))
  cases <- list(
    list(list(x, labels, replicates = 1), "`replicates`"),
    list(list(x, labels, replicates = 2.5), "`replicates`"),
    list(list(x, labels, replicates = NA), "`replicates`"),
    list(list(x, labels, replicates = c(5, 6)), "`replicates`"),
    list(list(x, labels, fraction = 0), "`fraction`"),
    list(list(x, labels, fraction = 1), "`fraction`"),
    list(list(x, labels, fraction = -0.5), "`fraction`"),
    list(list(x, labels, fraction = "0.8"), "`fraction`"),
    list(list(x, labels, fraction = 0.1), "`fraction` .* fewer than"),
    list(list(x, labels, seed = 1.5), "`seed`"),
    list(list(x, labels, threads = 0), "`threads`"),
    list(list(x, labels, verbose = NA), "`verbose`"),
    list(list(x), "`labels` must be given"),
    list(list(x, c(labels)), "`labels` must be labels returned by"),
    list(list(x[1:100, ], labels), "`labels` must have one label for each of the 100"),
    list(list(x, one), "`labels` holds one community"),
    list(list(labels = labels), "give `x`"),
    list(list(labels = labels, neighbours = neighbour_index(x, k = 20)),
         "`neighbours` must have more columns than the labelling's k \\(20\\)"),
    list(list(x, labels, neighbours = neighbour_index(x[1:149, ], k = 30)),
         "`neighbours` must have a row for each row of `x`"),
    list(list(x, labels, reduction = "pca"), "`\\.\\.\\.`"),
    list(list(matrix(NA_real_, 150, 2), labels), "`x` must hold finite values")
  )
  for (case in cases) {
    said <- character(0)
    expect_error(
      withCallingHandlers(do.call(community_stability, case[[1]]),
                          message = function(m) {
                            said <<- c(said, conditionMessage(m))
                            invokeRestart("muffleMessage")
                          }),
      case[[2]], info = case[[2]]
    )
    expect_identical(said, character(0), info = case[[2]])
  }
  # Several resolutions, one of which has one community.
  set.seed(1)
  several <- jaccard_communities(x, k = 20, resolution = c(0.001, 1),
                                 verbose = FALSE)
  several <- new_communities(cbind(1L, several[, 2]), c(0, 0),
                             attr(several, "settings"))
  expect_error(community_stability(x, several, verbose = FALSE),
               "`labels` holds one community at resolution 0.001")
})

test_that("print() gives the table with bands and plot() draws both pictures", {
  skip_if_not_installed("igraph")
  x <- three_blobs()
  set.seed(1)
  labels <- jaccard_communities(x, k = 10, resolution = c(0.2, 1),
                                verbose = FALSE)
  result <- community_stability(x, labels, replicates = 3, verbose = FALSE)
  printed <- capture.output(print(result))
  expect_match(printed[1], "^Stability over 3 subsamples of 80%, by resolution:")
  expect_true(any(grepl("^Suggested resolution: ", printed)))
  expect_true(any(grepl("highly stable$", printed)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(result), result)
  expect_identical(plot(result, resolution = 1), result)
  expect_error(plot(result, resolution = 3), "`resolution` must be one of")
})

test_that("print() of several resolutions shows the suggested one's communities", {
  result <- hand_worked_stability()
  printed <- capture.output(print(result))
  expect_identical(printed, c(
    "Stability over 2 subsamples of 80%, by resolution:",
    " resolution communities lowest median stable_share",
    "        0.5           2  0.750  0.875        1.000",
    "          1           3  1.000  1.000        1.000",
    "Suggested resolution: 1 (the largest with every community at 0.75 or more)",
    "Its 3 communities at resolution 1:",
    " community size stability          band",
    "         1    4     1.000 highly stable",
    "         2    2     1.000 highly stable",
    "         3    2     1.000 highly stable"
  ))
})

test_that("a Seurat object gets a meta data column and a Misc() entry", {
  object <- pbmc_small_cells()
  set.seed(1)
  cells <- seurat_communities(object, k = 10, resolution = c(0.5, 1.5),
                              min_size = 3, verbose = FALSE)
  assessed <- community_stability(cells, replicates = 3, verbose = FALSE)
  expect_true(methods::is(assessed, "Seurat"))
  result <- SeuratObject::Misc(assessed, "bremolt_clusters_stability")
  expect_s3_class(result, "bremolt_stability")
  stored <- assessed[[c("bremolt_clusters_res.0.5_stability",
                        "bremolt_clusters_res.1.5_stability")]]
  expect_identical(unname(as.matrix(stored)), unname(result$points))
  # The same figures as from the embedding and the labels themselves.
  set.seed(1)
  labels <- jaccard_communities(SeuratObject::Embeddings(object, "pca")[, 1:10],
                                k = 10, resolution = c(0.5, 1.5), min_size = 3,
                                verbose = FALSE)
  direct <- community_stability(SeuratObject::Embeddings(object, "pca")[, 1:10],
                                labels, replicates = 3, verbose = FALSE)
  # Named as Seurat numbers its clusters, from "0".
  expect_identical(result$communities$community,
                   as.character(direct$communities$community - 1L))
  expect_identical(result$communities[, -2], direct$communities[, -2])
  expect_error(community_stability(cells, labels = "other", verbose = FALSE),
               "`labels`: Misc\\(object, \"other\"\\) holds no settings")
  expect_error(community_stability(cells, dims = 1:40, verbose = FALSE),
               "`dims`")
  expect_error(community_stability(cells, use.dimred = "PCA", verbose = FALSE),
               "`use.dimred` is not one")
})

test_that("a SingleCellExperiment gets a colData column and a metadata entry", {
  sce <- pbmc_sce(1:10)
  set.seed(1)
  found <- sce_communities(sce, k = 10, min_size = 3, full = TRUE,
                           verbose = FALSE)
  assessed <- community_stability(sce, found, replicates = 3, verbose = FALSE)
  result <- methods::slot(assessed, "metadata")$bremolt_stability
  expect_s3_class(result, "bremolt_stability")
  expect_identical(assessed$bremolt_stability, unname(result$points))
  direct <- community_stability(SingleCellExperiment::reducedDim(sce, "PCA"),
                                found$objects$communities, replicates = 3,
                                verbose = FALSE)
  expect_identical(result$communities, direct$communities)
  expect_error(community_stability(sce, found, use.dimred = "UMAP",
                                   verbose = FALSE), "`use.dimred`")
  # The list of clusterRows(full = TRUE) with BremoltParam() is assessed too.
  skip_if_not_installed("bluster")
  pca <- SingleCellExperiment::reducedDim(sce, "PCA")[, 1:10]
  set.seed(1)
  rows <- bluster::clusterRows(pca, BremoltParam(k = 10, min_size = 3),
                               full = TRUE)
  from_rows <- community_stability(pca, rows, replicates = 3, verbose = FALSE)
  expect_identical(from_rows$communities,
                   community_stability(pca, rows$objects$communities,
                                       replicates = 3,
                                       verbose = FALSE)$communities)
  expect_identical(from_rows$settings$labelling$k, 10L)
})

test_that("a SingleCellExperiment is assessed on its first ncomponents components", {
  sce <- pbmc_sce()
  pca <- SingleCellExperiment::reducedDim(sce, "PCA")
  expect_identical(ncol(pca), 19L)
  set.seed(1)
  found <- sce_communities(sce, ncomponents = 10, k = 10, min_size = 3,
                           full = TRUE, verbose = FALSE)
  assessed <- community_stability(sce, found, ncomponents = 10, replicates = 3,
                                  verbose = FALSE)
  result <- methods::slot(assessed, "metadata")$bremolt_stability
  direct <- community_stability(pca[, 1:10], found$objects$communities,
                                replicates = 3, verbose = FALSE)
  expect_identical(result$jaccard, direct$jaccard)
  expect_identical(result$points, direct$points)
  all_components <- community_stability(pca, found$objects$communities,
                                         replicates = 3, verbose = FALSE)
  expect_false(identical(all_components$jaccard, direct$jaccard))
  expect_error(community_stability(sce, found, ncomponents = 20, verbose = FALSE),
               "^`ncomponents`")
})
