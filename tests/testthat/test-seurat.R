# seurat_communities() on SeuratObject's pbmc_small: 80 real cells with a
# PCA of 19 components, small enough for every case here to take well
# under a second.
#
# Every test runs on each class of assay the installed SeuratObject has:
# Assay, and Assay5 from SeuratObject 5 on.

for (assay in seurat_assays()) {
  test_that(sprintf("the communities are those of jaccard_communities() on the PCA (%s)", assay), {
    object <- pbmc_small_cells(assay)
    embedding <- SeuratObject::Embeddings(object, "pca")[, 1:10]
    set.seed(1)
    direct <- jaccard_communities(embedding, k = 10, verbose = FALSE)
    for (graph_name in list(NULL, "bremolt_graph")) {
      set.seed(1)
      cells <- seurat_communities(object, k = 10, graph.name = graph_name,
                                  verbose = FALSE)
      stored <- cells[["bremolt_clusters", drop = TRUE]]
      expect_s3_class(stored, "factor")
      # Seurat's numbering: from "0", the largest first.
      expect_identical(levels(stored), as.character(seq_len(max(direct)) - 1))
      expect_identical(as.integer(as.character(stored)), unname(c(direct)) - 1L)
      expect_identical(unname(SeuratObject::Idents(cells)), unname(stored))
      expect_identical(names(SeuratObject::Idents(cells)), colnames(object))
      settings <- SeuratObject::Misc(cells, "bremolt_clusters")$settings
      expect_identical(settings$method, "exact")
      expect_identical(settings$k, 10L)
      expect_identical(settings[c("reduction", "dims")],
                       list(reduction = "pca", dims = 1:10))
    }
    # Components chosen by number, not the first length(dims) of them.
    set.seed(1)
    direct <- jaccard_communities(SeuratObject::Embeddings(object, "pca")[, c(1, 3, 5)],
                                  k = 10, verbose = FALSE)
    set.seed(1)
    picked <- seurat_communities(object, dims = c(1, 3, 5), k = 10, verbose = FALSE)
    expect_identical(as.integer(picked$bremolt_clusters), unname(c(direct)))
    expect_identical(SeuratObject::Misc(picked, "bremolt_clusters")$settings$dims,
                     c(1L, 3L, 5L))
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

  test_that(sprintf("only what the help names is added to the object (%s)", assay), {
    object <- pbmc_small_cells(assay)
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
    expect_identical(SeuratObject::Neighbors(cells), SeuratObject::Neighbors(object))
    # One command-log entry, named and tagged as Seurat's own.
    commands <- setdiff(names(cells@commands), names(object@commands))
    expect_identical(commands, "seurat_communities.RNA.pca")
    command <- cells[["seurat_communities.RNA.pca"]]
    expect_identical(command@assay.used, "RNA")
    expect_identical(command@params[c("reduction", "dims", "k", "graph.name")],
                     list(reduction = "pca", dims = 1:10, k = 10,
                          graph.name = "jaccard"))
    expect_match(command@call.string, "^seurat_communities\\(object, k = 10")
    # Given by do.call(), the object shows as its class, not in full.
    set.seed(1)
    called <- do.call(seurat_communities, list(object, k = 10, verbose = FALSE))
    expect_identical(called[["seurat_communities.RNA.pca"]]@call.string,
                     "seurat_communities(`<Seurat>`, k = 10, verbose = FALSE)")
  })

  test_that(sprintf("the stored graph is the one clustered, and Seurat takes it (%s)", assay), {
    object <- pbmc_small_cells(assay)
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
    expect_identical(SeuratObject::DefaultAssay(graph), "RNA")
    skip_if_not_installed("Seurat")
    again <- Seurat::FindClusters(cells, graph.name = "jaccard", verbose = FALSE)
    expect_length(SeuratObject::Idents(again), 80)
  })

  test_that(sprintf("names and tags follow the assay of the reduction (%s)", assay), {
    object <- pbmc_small_cells(assay)
    # Another assay as the default: the PCA stays of assay RNA.
    object[["ADT"]] <- SeuratObject::CreateAssayObject(
      counts = pbmc_counts(object)[1:20, ]
    )
    SeuratObject::DefaultAssay(object) <- "ADT"
    set.seed(1)
    cells <- seurat_communities(object, k = 10, graph.name = TRUE, nn.name = TRUE,
                                verbose = FALSE)
    expect_identical(setdiff(SeuratObject::Graphs(cells), "RNA_nn"), "RNA_snn")
    expect_false(identical(cells[["RNA_snn"]], object[["RNA_snn"]]))
    expect_identical(SeuratObject::DefaultAssay(cells[["RNA_snn"]]), "RNA")
    expect_identical(SeuratObject::Neighbors(cells), "RNA.nn")
    expect_identical(cells[["seurat_communities.RNA.pca"]]@assay.used, "RNA")
    expect_identical(SeuratObject::DefaultAssay(cells), "ADT")
  })

  test_that(sprintf("the stored neighbours are the search's, and RunUMAP() lays them out (%s)",
                    assay), {
    object <- pbmc_small_cells(assay)
    pca <- SeuratObject::Embeddings(object, "pca")[, 1:10]
    set.seed(1)
    cells <- seurat_communities(object, k = 10, nn.name = "bremolt.nn",
                                graph.name = "jaccard", verbose = FALSE)
    set.seed(1)
    plain <- seurat_communities(object, k = 10, graph.name = "jaccard",
                                verbose = FALSE)
    expect_identical(cells$bremolt_clusters, plain$bremolt_clusters)
    expect_identical(cells[["jaccard"]], plain[["jaccard"]])
    expect_identical(
      SeuratObject::Misc(cells, "bremolt_clusters")$settings[c("method", "engine", "k", "n")],
      SeuratObject::Misc(plain, "bremolt_clusters")$settings[c("method", "engine", "k", "n")]
    )
    stored <- cells[["bremolt.nn"]]
    expect_s4_class(stored, "Neighbor")
    found <- neighbour_index(pca, 10, distances = TRUE)
    expect_identical(unname(SeuratObject::Indices(stored)), found$idx)
    expect_identical(unname(SeuratObject::Distances(stored)), found$dist)
    expect_identical(rownames(SeuratObject::Indices(stored)), colnames(object))
    expect_identical(SeuratObject::Cells(stored), colnames(object))
    skip_if_not_installed("Seurat")
    skip_if_not_installed("uwot")
    laid <- suppressWarnings(Seurat::RunUMAP(cells, nn.name = "bremolt.nn",
                                             verbose = FALSE))
    layout <- SeuratObject::Embeddings(laid, "umap")
    expect_identical(dim(layout), c(80L, 2L))
    expect_true(all(is.finite(layout)))
  })

  test_that(sprintf("tied neighbours follow the documented order on pbmc_small (%s)", assay), {
    # pbmc_small holds 5 cells equal to another one on the first 10
    # components: each lists itself first, then its twins and the others by
    # distance and column number.
    # The object first: it skips when SeuratObject is missing.
    pbmc <- pbmc_small_cells(assay)
    pca <- SeuratObject::Embeddings(pbmc, "pca")[, 1:10]
    expect_identical(sum(duplicated(pca)), 5L)
    found <- neighbour_index(unname(pca), 10, distances = TRUE)
    distances <- as.matrix(stats::dist(pca))
    expected <- t(vapply(seq_len(80), function(i) {
      others <- setdiff(seq_len(80), i)
      c(i, others[order(distances[i, others], others)][1:9])
    }, integer(10)))
    expect_identical(found$idx, expected)
    skip_if_not_installed("uwot")
    # uwot's own exact search finds the same distances in every row, but not
    # always the same cells in the same order where distances tie.
    theirs <- uwot::umap(pca, n_neighbors = 10, nn_method = "fnn", ret_nn = TRUE,
                         n_threads = 1, n_epochs = 1)$nn$euclidean
    expect_equal(unname(theirs$dist), found$dist, tolerance = 1e-12)
    differ <- which(unname(theirs$idx) != found$idx, arr.ind = TRUE)
    expect_gt(length(unique(differ[, 1])), 0)
    # Each cell listed differently is at a distance another cell shares.
    shared <- mapply(function(i, j) {
      sum(abs(distances[i, ] - found$dist[i, j]) < 1e-9) > 1
    }, differ[, 1], differ[, 2])
    expect_true(all(shared))
  })

  test_that(sprintf("bad input fails before any search, naming the argument (%s)", assay), {
    object <- pbmc_small_cells(assay)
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
      list(list(object, graph.name = 3), "^`graph.name` must be NULL, TRUE or a single name"),
      list(list(object, nn.name = NA), "^`nn.name` must be NULL, TRUE or a single name"),
      list(list(object, graph.name = "a", nn.name = "a"),
           "^`graph.name` and `nn.name` must differ"),
      list(list(object, nn.name = TRUE, k = 10, min_size = 0), "^`min_size` must be"),
      list(list(object, nn.name = TRUE, k = 10, resolution = -1), "^`resolution` must be"),
      list(list(object, nn.name = TRUE, k = 100), "^`k` must be a single whole number"),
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

  test_that(sprintf("a counts matrix where an embedding belongs says what to pass (%s)", assay), {
    object <- pbmc_small_cells(assay)
    counts <- pbmc_counts(object)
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
    # 1000 columns are taken, with the warnings such data earns.
    expect_warning(expect_warning(
      expect_identical(dim(neighbour_index(matrix(seq_len(20000), 20), 3)), c(20L, 3L)),
      "more columns"), "whole numbers")
  })

  test_that(sprintf("a reduction of some of the cells labels those, the others NA (%s)",
                    assay), {
    object <- pbmc_small_cells(assay)
    # Every other cell, in reverse order: the labels go to the cells by name.
    object <- with_partial_pca(object, rev(colnames(object)[seq(2, 80, by = 2)]))
    part <- SeuratObject::Embeddings(object, "part")
    covered <- rownames(part)
    expect_identical(dim(part), c(40L, 10L))
    at <- match(covered, colnames(object))
    five <- utils::packageVersion("SeuratObject") >= "5.0.0"
    set.seed(1)
    direct <- jaccard_communities(part, k = 10, verbose = FALSE)
    set.seed(1)
    cells <- seurat_communities(object, reduction = "part", k = 10,
                                graph.name = if (five) "part_snn",
                                nn.name = "part.nn", verbose = FALSE)
    stored <- cells[["bremolt_clusters", drop = TRUE]]
    expected <- rep(NA_integer_, 80)
    expected[at] <- unname(c(direct)) - 1L
    expect_identical(levels(stored), as.character(seq_len(max(direct)) - 1))
    expect_identical(as.integer(as.character(stored)), expected)
    expect_identical(unname(SeuratObject::Idents(cells)), unname(stored))
    expect_identical(names(SeuratObject::Idents(cells)), colnames(object))
    expect_identical(SeuratObject::Misc(cells, "bremolt_clusters")$settings$n, 40L)
    neighbours <- cells[["part.nn"]]
    found <- neighbour_index(unname(part), 10, distances = TRUE)
    expect_identical(SeuratObject::Cells(neighbours), covered)
    expect_identical(unname(SeuratObject::Indices(neighbours)), found$idx)
    expect_identical(unname(SeuratObject::Distances(neighbours)), found$dist)
    # A meta data column of another run over all the cells is left as it was.
    expect_identical(cells$RNA_snn_res.1, object$RNA_snn_res.1)
    if (!five) {
      # SeuratObject 4 keeps no graph of some of the cells: an error, first.
      expect_error(expect_silent(seurat_communities(object, reduction = "part",
                                                    k = 10, graph.name = TRUE)),
                   paste0("^`graph.name`: SeuratObject 4.* keeps a graph only of ",
                          "all the cells of an object, and reduction \"part\" ",
                          "covers 40 of its 80: leave graph.name out"))
      skip("SeuratObject 4 keeps no graph of some of the cells")
    }
    graph <- cells[["part_snn"]]
    expect_identical(dimnames(graph), list(covered, covered))
    kept <- bremolt:::jaccard_graph_kept(jaccard_coeff(found$idx), 40, 0, NULL, NULL)
    expected_graph <- igraph::as_adjacency_matrix(kept, attr = "weight", sparse = TRUE)
    dimnames(expected_graph) <- dimnames(graph)
    expect_identical(as(graph, "dgCMatrix"), expected_graph)
    skip_if_not_installed("Seurat")
    # Seurat clusters the kept graph as it does its own: the same cells NA.
    again <- Seurat::FindClusters(cells, graph.name = "part_snn", verbose = FALSE)
    expect_identical(is.na(again$part_snn_res.0.8), is.na(stored))
  })

  test_that(sprintf("a reduction's cells are checked before any search (%s)", assay), {
    object <- pbmc_small_cells(assay)
    some <- with_partial_pca(object, colnames(object)[1:20])
    # Reductions that SeuratObject 5's constructor refuses, set in the
    # slot: of no cells, and of a cell the object does not hold.
    altered <- function(edit) {
      reductions <- methods::slot(some, "reductions")
      part <- reductions$part
      part@cell.embeddings <- edit(part@cell.embeddings)
      reductions$part <- part
      methods::slot(some, "reductions") <- reductions
      some
    }
    none <- altered(function(x) x[0, , drop = FALSE])
    strangers <- altered(function(x) {
      rownames(x)[1] <- "no such cell"
      x
    })
    cases <- list(
      list(list(none, reduction = "part"),
           "^`reduction` \"part\" covers none of the cells of `object`$"),
      list(list(strangers, reduction = "part"),
           "^`reduction` \"part\" must name each of its cells once, each a cell of `object`$"),
      list(list(some, reduction = "part", k = 21),
           "^`k` must be a single whole number from 2 to the number of points \\(20\\)"),
      list(list(some, reduction = "part"),
           "^`k` \\(30 by default\\) must be .* the number of points \\(20\\).*give a smaller k")
    )
    for (case in cases) {
      expect_error(expect_silent(do.call(seurat_communities, case[[1]])),
                   case[[2]])
    }
  })
}
