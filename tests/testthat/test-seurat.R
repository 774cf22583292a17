# seurat_communities() on SeuratObject's pbmc_small: 80 real cells with a
# PCA of 19 components, small enough for every case here to take well
# under a second.

test_that("the communities are those of jaccard_communities() on the PCA", {
  object <- pbmc_small_cells()
  embedding <- SeuratObject::Embeddings(object, "pca")[, 1:10]
  set.seed(1)
  direct <- jaccard_communities(embedding, k = 10, verbose = FALSE)
  for (graph_name in list(NULL, "bremolt_graph")) {
    set.seed(1)
    cells <- seurat_communities(object, k = 10, graph.name = graph_name,
                                verbose = FALSE)
    stored <- cells[["bremolt_clusters", drop = TRUE]]
    expect_s3_class(stored, "factor")
    expect_identical(levels(stored), as.character(seq_len(max(direct))))
    expect_identical(as.integer(stored), unname(c(direct)))
    expect_identical(unname(SeuratObject::Idents(cells)), unname(stored))
    expect_identical(names(SeuratObject::Idents(cells)), colnames(object))
    settings <- SeuratObject::Misc(cells, "bremolt_clusters")$settings
    expect_identical(settings$method, "exact")
    expect_identical(settings$k, 10L)
  }
  # Another reduction and other components, several resolutions.
  set.seed(1)
  several <- seurat_communities(object, reduction = "tsne", dims = 2:1, k = 12,
                                resolution = c(0.5, 2), min_size = 3,
                                verbose = FALSE)
  set.seed(1)
  direct <- jaccard_communities(SeuratObject::Embeddings(object, "tsne")[, 2:1],
                                k = 12, resolution = c(0.5, 2), min_size = 3,
                                verbose = FALSE)
  stored <- several[[c("bremolt_clusters_res.0.5", "bremolt_clusters_res.2")]]
  expect_identical(unname(sapply(stored, as.integer)), unname(unclass(direct)[, ]))
  expect_identical(unname(SeuratObject::Idents(several)), unname(stored[[2]]))
})

test_that("only what the help names is added to the object", {
  object <- pbmc_small_cells()
  set.seed(1)
  cells <- seurat_communities(object, k = 10, graph.name = "jaccard",
                              cluster.name = "communities", verbose = FALSE)
  expect_identical(cells[[]][names(object[[]])], object[[]])
  expect_identical(setdiff(names(cells[[]]), names(object[[]])), "communities")
  expect_identical(setdiff(SeuratObject::Graphs(cells),
                           SeuratObject::Graphs(object)), "jaccard")
  expect_identical(cells[["RNA_snn"]], object[["RNA_snn"]])
  expect_identical(cells[["pca"]], object[["pca"]])
  expect_identical(cells[["RNA"]], object[["RNA"]])
  expect_identical(names(SeuratObject::Misc(cells)), "communities")
})

test_that("the stored graph is the one clustered, and Seurat takes it", {
  object <- pbmc_small_cells()
  set.seed(1)
  # min_size = 1: on 80 cells so sparse a graph leaves a small community
  # with no edge to merge along, which would warn; the graph is the same.
  cells <- seurat_communities(object, k = 10, top_edges = 5, min_size = 1,
                              graph.name = "jaccard", verbose = FALSE)
  graph <- cells[["jaccard"]]
  expect_s4_class(graph, "Graph")
  expect_identical(dimnames(graph), list(colnames(object), colnames(object)))
  idx <- neighbour_index(SeuratObject::Embeddings(object, "pca")[, 1:10], 10)
  kept <- bremolt:::jaccard_graph_kept(jaccard_coeff(idx), 80, 0, NULL, 5)
  expected <- igraph::as_adjacency_matrix(kept, attr = "weight", sparse = TRUE)
  dimnames(expected) <- dimnames(graph)
  expect_identical(as(graph, "dgCMatrix"), expected)
  skip_if_not_installed("Seurat")
  again <- Seurat::FindClusters(cells, graph.name = "jaccard", verbose = FALSE)
  expect_length(SeuratObject::Idents(again), 80)
})

test_that("bad input fails before any search, naming the argument", {
  object <- pbmc_small_cells()
  cases <- list(
    list(list(object = SeuratObject::Embeddings(object, "pca")),
         "^`object` must be a Seurat object; .*jaccard_communities\\(\\)"),
    list(list(object, reduction = "umap"),
         "^`reduction` must name a reduction of `object`, one of \"pca\", \"tsne\"; it is"),
    list(list(object, dims = 1:30),
         "^`dims` goes to 30, beyond the 19 components of reduction \"pca\": use dims = 1:19"),
    list(list(object, dims = c(1, 1)), "^`dims` must be whole numbers from 1 to 19"),
    list(list(object, dims = 0:3), "^`dims` must be whole numbers"),
    list(list(object, cluster.name = NA), "^`cluster.name` must be a single name"),
    list(list(object, graph.name = 3), "^`graph.name` must be NULL or a single name"),
    list(list(object, x = 1), "^`x` is set from the object"),
    list(list(object, 5), "`reduction` must name"),
    list(list(object, k = 10, min_size = 0), "^`min_size` must be"),
    list(list(object, k = 10, min_size = 0, graph.name = "g"), "^`min_size` must be")
  )
  for (case in cases) {
    expect_error(expect_silent(do.call(seurat_communities, case[[1]])),
                 case[[2]])
  }
})

test_that("a counts matrix where an embedding belongs says what to pass", {
  object <- pbmc_small_cells()
  counts <- SeuratObject::GetAssayData(object, slot = "counts")
  expect_error(jaccard_communities(counts, verbose = FALSE), paste0(
    "^`x` must be a dense numeric matrix of points in rows, such as an ",
    "embedding; it is a dgCMatrix object \\(230 x 80\\)\\. Pass the cells' ",
    "embedding, cells in rows: the PCA, e.g. Embeddings\\(obj, \"pca\"\\)"
  ))
  expect_error(neighbour_index(counts), "^`x` must be a dense numeric matrix")
  wide <- matrix(0, 10, 1001)
  expect_error(neighbour_index(wide),
               paste0("^`x` has 1001 columns, more than 1000: a counts or ",
                      "expression matrix rather than an embedding\\? Pass"))
  expect_identical(dim(neighbour_index(matrix(seq_len(20000), 20), 3)), c(20L, 3L))
})
