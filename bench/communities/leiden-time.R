# Leiden's stage side by side: the former settings (min_weight = 1/k,
# iterated until no change) against candidates, alternated in one process,
# on one cached neighbour index. From the repository root:
#   Rscript bench/communities/leiden-time.R pipeline:2e5:1 [repeats]
# Saves bench/cache/communities-leiden-time-<data>.rds.
suppressPackageStartupMessages(library(bremolt))
index_helpers <- new.env()
sys.source("bench/communities/indexes.R", index_helpers)
k <- 30
arguments <- commandArgs(trailingOnly = TRUE)
part <- strsplit(arguments[1], ":")[[1]]
repeats <- if (length(arguments) > 1) as.integer(arguments[2]) else 2
n <- as.numeric(part[2])
truth <- index_helpers$study_data(part[1], n, as.integer(part[3]))$labels
idx <- readRDS(index_helpers$index_path(part[1], n, as.integer(part[3]),
                                        if (length(part) > 3) part[4] else "exact"))
w <- jaccard_coeff(idx)
rm(idx)
graphs <- list(
  "0" = bremolt:::jaccard_graph_kept(w, n, 0, NULL),
  "1/k" = bremolt:::jaccard_graph_kept(w, n, 1 / k, NULL)
)
rm(w)
candidates <- list(
  list(graph = "1/k", iterations = -1, label = "former: 1/k, until no change"),
  list(graph = "0", iterations = 2, label = "0, 2 iterations"),
  list(graph = "0", iterations = 1, label = "0, 1 iteration"),
  list(graph = "1/k", iterations = 2, label = "1/k, 2 iterations")
)
rows <- list()
for (round in seq_len(repeats)) {
  for (candidate in candidates) {
    graph <- graphs[[candidate$graph]]
    set.seed(round)
    started <- proc.time()[["elapsed"]]
    found <- igraph::cluster_leiden(graph, objective_function = "modularity",
                                    n_iterations = candidate$iterations)
    seconds <- proc.time()[["elapsed"]] - started
    labels <- bremolt:::merge_small(
      graph, bremolt:::labels_by_size(as.integer(igraph::membership(found))),
      10
    )
    rows[[length(rows) + 1]] <- data.frame(
      data = arguments[1], round = round, settings = candidate$label,
      leiden_s = seconds, communities = max(labels),
      modularity = igraph::modularity(graph, labels,
                                      weights = igraph::E(graph)$weight),
      ari = igraph::compare(labels, truth, method = "adjusted.rand")
    )
    print(rows[[length(rows)]])
  }
}
result <- do.call(rbind, rows)
saveRDS(result, sprintf("bench/cache/communities-leiden-time-%s.rds",
                        gsub(":", "-", arguments[1])))
print(result)
