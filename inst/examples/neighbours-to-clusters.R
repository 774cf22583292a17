# From neighbours to clusters: kNN search, neighbour-overlap weights with
# bremolt, a weighted graph with igraph, Louvain communities, and a picture.
#
#   Rscript neighbours-to-clusters.R            # iris, 150 flowers, k = 20
#   Rscript neighbours-to-clusters.R --large    # 2e5 simulated cells, k = 30
#   Rscript neighbours-to-clusters.R --out DIR  # where to write the picture

args <- commandArgs(trailingOnly = TRUE)
large <- "--large" %in% args
out_dir <- if ("--out" %in% args) args[which(args == "--out") + 1] else "."

suppressPackageStartupMessages({
  library(bremolt)
  library(igraph)
})

# Adjusted Rand index of two labelings, from their contingency table.
adjusted_rand <- function(a, b) {
  pairs <- function(x) sum(choose(x, 2))
  table_ab <- table(a, b)
  index <- pairs(table_ab)
  expected <- pairs(rowSums(table_ab)) * pairs(colSums(table_ab)) /
    choose(length(a), 2)
  maximum <- (pairs(rowSums(table_ab)) + pairs(colSums(table_ab))) / 2
  (index - expected) / (maximum - expected)
}

# Exact k nearest neighbours, the point itself first.
nearest_neighbours <- function(x, k) {
  if (requireNamespace("RANN", quietly = TRUE)) {
    return(RANN::nn2(x, k = k)$nn.idx)
  }
  distances <- as.matrix(dist(x))
  t(apply(distances, 1, function(d) order(d)[seq_len(k)]))
}

set.seed(1)  # Louvain visits nodes in random order
if (large) {
  n <- 2e5
  centres <- matrix(rnorm(25 * 5, sd = 6), 25)
  labels <- sample.int(25, n, replace = TRUE)
  points <- centres[labels, ] + matrix(rnorm(n * 5), n)
  k <- 30
  data_name <- "simulated cells (25 Gaussian clusters in 5 dimensions)"
} else {
  points <- scale(as.matrix(iris[, 1:4]))
  labels <- iris$Species
  k <- 20
  data_name <- "iris (datasets), 4 measurements scaled"
}

started <- proc.time()[["elapsed"]]
neighbours <- nearest_neighbours(points, k)
knn_done <- proc.time()[["elapsed"]]
weights <- jaccard_coeff(neighbours)
weights_done <- proc.time()[["elapsed"]]

# Rows past the last filled one are all zero; an edge list keeps the rest.
edges <- weights[weights[, 3] > 0, , drop = FALSE]
graph <- graph_from_data_frame(
  data.frame(from = as.integer(edges[, 1]), to = as.integer(edges[, 2]),
             weight = edges[, 3]),
  directed = FALSE, vertices = data.frame(name = seq_len(nrow(points)))
)
graph <- simplify(graph, edge.attr.comb = list(weight = "sum"))
# Iris has three species; a coarser resolution than 1 merges the small
# communities that a 150-point graph otherwise splits into.
resolution <- if (large) 1 else 0.3
communities <- membership(cluster_louvain(graph, resolution = resolution))
all_done <- proc.time()[["elapsed"]]

cat("data:              ", data_name, "\n")
cat("points:            ", nrow(points), "\n")
cat("k:                 ", k, "\n")
cat("filled rows:       ", nrow(edges), "of", nrow(weights), "\n")
cat(sprintf("time: kNN %.2f s, jaccard_coeff %.2f s, total %.2f s\n",
            knn_done - started, weights_done - knn_done, all_done - started))
cat("communities found: ", length(unique(communities)), "\n")
cat(sprintf("adjusted Rand index against the known labels: %.3f\n",
            adjusted_rand(communities, labels)))

picture <- file.path(out_dir, "bremolt-example.png")
png(picture, width = 1400, height = 650, res = 110)
par(mfrow = c(1, 2))
shown <- if (nrow(points) > 2e4) sample.int(nrow(points), 2e4) else
  seq_len(nrow(points))
projection <- prcomp(points)$x[shown, 1:2]
palette <- grDevices::hcl.colors(max(communities), "Dark 3")
plot(projection, col = palette[communities[shown]], pch = 20,
     cex = if (large) 0.3 else 1, xlab = "PC 1", ylab = "PC 2",
     main = sprintf("%d points coloured by Louvain community", nrow(points)))
hist(edges[, 3], breaks = 40, col = "grey70", border = "white",
     xlab = "weight u / (2k - u) / 2", main = "Neighbour-overlap weights")
invisible(dev.off())
cat("picture written to ", normalizePath(picture), "\n", sep = "")
