# Seurat::RunUMAP(nn.name =) on the neighbours seurat_communities() keeps
# (nn.name = TRUE), against Seurat's own FindNeighbors(return.neighbor =
# TRUE) followed by the same RunUMAP(nn.name =), side by side in one run:
# the clustering's search serves the layout, so the layout costs RunUMAP
# alone. Simulated cells: 30 populations in 30 dimensions, k = 30, 1 thread.
# Rscript bench/single-cell/run-umap.R [cells]
suppressMessages({
  library(bremolt)
  library(Seurat)
})
n <- if (length(commandArgs(TRUE)) > 0) as.numeric(commandArgs(TRUE)[1]) else 20000
set.seed(1)
centres <- matrix(rnorm(30 * 30, sd = 3), 30)
pca <- centres[sample(30, n, replace = TRUE), ] + matrix(rnorm(n * 30), n)
cells <- paste0("cell", seq_len(n))
dimnames(pca) <- list(cells, paste0("PC_", 1:30))
counts <- Matrix::sparseMatrix(i = 1, j = 1, x = 1, dims = c(10, n),
                               dimnames = list(paste0("g", 1:10), cells))
object <- CreateSeuratObject(counts)
object[["pca"]] <- CreateDimReducObject(pca, key = "PC_", assay = "RNA")
elapsed <- function(expr) system.time(expr)[["elapsed"]]
times <- list()
for (round in 1:2) {
  set.seed(1)
  ours_search <- elapsed(ours <- seurat_communities(
    object, dims = 1:30, k = 30, nn.name = TRUE, threads = 1, verbose = FALSE))
  ours_umap <- elapsed(ours <- suppressWarnings(
    RunUMAP(ours, nn.name = "RNA.nn", verbose = FALSE)))
  seurat_search <- elapsed(theirs <- FindNeighbors(
    object, dims = 1:30, k.param = 30, return.neighbor = TRUE, verbose = FALSE))
  seurat_umap <- elapsed(theirs <- suppressWarnings(
    RunUMAP(theirs, nn.name = "RNA.nn", verbose = FALSE)))
  times[[round]] <- c(ours_clusters_and_search = ours_search,
                      ours_umap = ours_umap,
                      seurat_search = seurat_search, seurat_umap = seurat_umap)
}
times <- do.call(rbind, times)
print(round(times, 2))
last <- times[2, ]
cat(sprintf(paste0("n = %d: RunUMAP(nn.name) on the kept neighbours / ",
                   "FindNeighbors(return.neighbor) + RunUMAP(nn.name): %.2f\n"),
            as.integer(n), last[["ours_umap"]] /
              (last[["seurat_search"]] + last[["seurat_umap"]])))
cat(sprintf("RunUMAP alone, ours / Seurat's neighbours: %.2f\n",
            last[["ours_umap"]] / last[["seurat_umap"]]))
