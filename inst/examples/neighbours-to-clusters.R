# From neighbours to clusters: kNN search (neighbour_index), neighbour-overlap
# weights and their graph with bremolt, Leiden communities with igraph, and a
# picture. The search, the weights and the graph are run one by one, to
# show and time each; the communities are those of jaccard_communities()
# with its defaults (on iris at the resolution of the README's call).
#
#   Rscript neighbours-to-clusters.R             # iris, 150 flowers, k = 20
#   Rscript neighbours-to-clusters.R --large     # 2e5 cells in 30-D, k = 30
#   Rscript neighbours-to-clusters.R --louvain   # Louvain instead of Leiden
#   Rscript neighbours-to-clusters.R --out DIR   # where to write the picture
#   Rscript neighbours-to-clusters.R --threads N # kNN threads (default 2)
#
# With --large the cells are simulated: 25 Gaussian clusters in 30
# dimensions.
#
# The picture goes to the current directory unless --out says otherwise:
# bremolt-example.png, or bremolt-example-large.png with --large.

args <- commandArgs(trailingOnly = TRUE)
large <- "--large" %in% args
louvain <- "--louvain" %in% args
out_dir <- if ("--out" %in% args) args[which(args == "--out") + 1] else "."
if (is.na(out_dir) || !dir.exists(out_dir)) {
  stop("--out needs an existing directory", call. = FALSE)
}
threads <- if ("--threads" %in% args) {
  suppressWarnings(as.integer(args[which(args == "--threads") + 1]))
} else {
  2L
}
if (is.na(threads) || threads < 1) {
  stop("--threads needs a whole number of at least 1", call. = FALSE)
}
if (!requireNamespace("igraph", quietly = TRUE)) {
  stop("this example needs igraph: install.packages(\"igraph\")",
       call. = FALSE)
}
if (!requireNamespace("RANN", quietly = TRUE)) {
  stop("this example needs RANN for its exact kNN search: ",
       "install.packages(\"RANN\")", call. = FALSE)
}
if (large && !requireNamespace("RcppHNSW", quietly = TRUE)) {
  stop("--large needs RcppHNSW for its approximate kNN search: ",
       "install.packages(\"RcppHNSW\")", call. = FALSE)
}
library(bremolt)
# Loaded now so that no stage time includes loading them.
invisible(lapply(c("Matrix", "igraph"), loadNamespace))

# Runs one stage, announcing it first, and keeps its elapsed time.
stage_times <- numeric(0)
stage <- function(name, description, expression) {
  cat(description, "...\n", sep = "")
  started <- proc.time()[["elapsed"]]
  value <- force(expression)
  stage_times[[name]] <<- proc.time()[["elapsed"]] - started
  value
}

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

# Colour numbers for the communities: each takes the colour of the label it
# overlaps most, when no community overlapping that label more has taken it;
# the others get colours after the labels', so that equal colours in the two
# panels mean the same group.
community_colours <- function(communities, labels) {
  overlap <- table(communities, as.integer(factor(labels)))
  cells <- which(overlap > 0, arr.ind = TRUE)
  cells <- cells[order(-overlap[cells]), , drop = FALSE]
  colour <- rep(NA_integer_, nrow(overlap))
  for (r in seq_len(nrow(cells))) {
    community <- cells[r, 1]
    label <- cells[r, 2]
    if (is.na(colour[community]) && !(label %in% colour)) {
      colour[community] <- label
    }
  }
  unmatched <- which(is.na(colour))
  colour[unmatched] <- ncol(overlap) + seq_along(unmatched)
  stats::setNames(colour, rownames(overlap))
}

set.seed(1)  # the community search visits nodes in random order
if (large) {
  n <- 2e5
  dimensions <- 30
  k <- 30
  data_name <- sprintf("simulated cells (25 Gaussian clusters in %d dimensions)",
                       dimensions)
  simulated <- stage("data", sprintf("simulating %d cells", n), {
    centres <- matrix(rnorm(25 * dimensions, sd = 6), 25)
    labels <- sample.int(25, n, replace = TRUE)
    list(points = centres[labels, ] + matrix(rnorm(n * dimensions), n),
         labels = labels)
  })
  points <- simulated$points
  labels <- simulated$labels
} else {
  points <- scale(as.matrix(iris[, 1:4]))
  labels <- iris$Species
  k <- 20
  data_name <- "iris (datasets), 4 measurements scaled"
}
n <- nrow(points)

# The point itself first in each row, then its k - 1 nearest others: exact
# on iris; approximate (HNSW) on 2e5 points in 30 dimensions, where an exact
# search takes minutes.
search <- if (large) "approximate" else "exact"
neighbours <- stage("kNN", sprintf("%s %d-nearest-neighbour search", search, k),
                    neighbour_index(points, k, method = search,
                                    threads = threads))
weights <- stage("jaccard_coeff", "neighbour-overlap weights (jaccard_coeff)",
                 jaccard_coeff(neighbours))
graph <- stage("jaccard_graph", "weighted graph (jaccard_graph)",
               jaccard_graph(weights, n = n))
# The communities are jaccard_communities()'s, with its defaults but for
# the resolution on iris, which is the README's call: iris has three
# species, and a coarser resolution than the default merges the small
# communities that a 150-point graph otherwise splits into. It repeats the
# weights and the graph (both take well under a second here), and keeps
# every pair of points, as jaccard_graph() above does, on data this size.
resolution <- if (large) 0.5 else 0.3
method <- if (louvain) "Louvain" else "Leiden"
communities <- stage(method, sprintf("%s communities", method), {
  as.vector(jaccard_communities(neighbours = neighbours,
                                resolution = resolution,
                                algorithm = tolower(method), threads = threads,
                                verbose = FALSE))
})

picture <- file.path(out_dir, if (large) "bremolt-example-large.png" else
  "bremolt-example.png")
filled <- weights[, 3] > 0
self_rows <- sum(weights[filled, 1] == weights[filled, 2])
invisible(stage("picture", sprintf("picture %s", picture), {
  png(picture, width = 1800, height = 620, res = 110)
  layout(matrix(1:3, 1), widths = c(1, 1, 0.9))
  par(mar = c(4, 4, 3, 1))
  shown <- if (n > 2e4) sample.int(n, 2e4) else seq_len(n)
  projection <- prcomp(points)$x[shown, 1:2]
  label_numbers <- as.integer(factor(labels))
  colours <- community_colours(communities, labels)
  palette <- grDevices::hcl.colors(max(colours, label_numbers), "Dark 3")
  dot_size <- if (large) 0.3 else 1
  legend_size <- if (large) 0.55 else 0.8
  legend_columns <- if (large) 3 else 1
  plot(projection, col = palette[colours[as.character(communities[shown])]],
       pch = 20, cex = dot_size, xlab = "PC 1", ylab = "PC 2",
       main = sprintf("%d %s communities", length(unique(communities)),
                      method))
  legend("topright", legend = sort(unique(communities)),
         col = palette[colours[as.character(sort(unique(communities)))]],
         pch = 20, title = "community", cex = legend_size,
         ncol = legend_columns, bg = "white")
  plot(projection, col = palette[label_numbers[shown]], pch = 20,
       cex = dot_size, xlab = "PC 1", ylab = "PC 2",
       main = "Known labels")
  legend("topright", legend = levels(factor(labels)),
         col = palette[seq_along(levels(factor(labels)))], pch = 20,
         title = if (large) "cluster" else "species", cex = legend_size,
         ncol = legend_columns, bg = "white")
  hist(weights[filled, 3], breaks = seq(0, 0.5, by = 0.0125), col = "grey70",
       border = "white", xlab = "weight u / (2k - u) / 2", main = "")
  title("Neighbour-overlap weights", line = 1.8)
  # The last bar, (0.4875, 0.5], holds the rows of u = k (identical
  # lists): each point with itself, and pairs that list the same points.
  top_bar <- sum(weights[filled, 3] > 0.5 - 0.0125)
  mtext(sprintf("last bar: %d rows of identical lists, %d of them %s",
                top_bar, self_rows, "a point with itself"),
        side = 3, line = 0.4, cex = 0.75)
  dev.off()
}))

cat("data:              ", data_name, "\n")
cat("points:            ", n, "\n")
cat("k:                 ", k, "\n")
cat("filled rows:       ", sum(filled), "of", nrow(weights), "\n")
cat("graph:             ", igraph::vcount(graph), "vertices,",
    igraph::ecount(graph), "edges\n")
cat(sprintf("communities found:  %d (%s)\n", length(unique(communities)),
            method))
cat(sprintf("adjusted Rand index against the known labels: %.3f\n",
            adjusted_rand(communities, labels)))
if (!large) print(table(community = communities, species = labels))
cat("time (s):          ",
    paste(sprintf("%s %.2f", names(stage_times), stage_times),
          collapse = ", "),
    sprintf(", total %.2f\n", sum(stage_times)), sep = "")
cat("picture written to ", normalizePath(picture), "\n", sep = "")
