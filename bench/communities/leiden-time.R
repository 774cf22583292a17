# Leiden's stage side by side: the former settings (min_weight = 1/k,
# iterated until no change) against candidates, alternated in one process,
# on one cached neighbour index. From the repository root:
#   Rscript bench/communities/leiden-time.R pipeline:2e5:1 [repeats [last]]
# With a third argument "last" the former settings run last in each round
# (at 1e6 they take longest). Each labelling is merged at min_size 1, 5,
# 10, 20 and 50.
# Saves bench/cache/communities-leiden-time-<data>.rds.
suppressPackageStartupMessages(library(bremolt))
index_helpers <- new.env()
sys.source("bench/communities/indexes.R", index_helpers)
k <- 30
arguments <- commandArgs(trailingOnly = TRUE)
repeats <- if (length(arguments) > 1) as.integer(arguments[2]) else 2
inputs <- index_helpers$case_weights(arguments[1])
n <- inputs$n
truth <- inputs$truth
w <- inputs$w
rm(inputs)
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
if (length(arguments) > 2 && arguments[3] == "last") {
  candidates <- c(candidates[-1], candidates[1])
}
quality_helpers <- new.env()
sys.source("bench/communities/quality.R", quality_helpers)
rows <- list()
for (round in seq_len(repeats)) {
  for (candidate in candidates) {
    graph <- graphs[[candidate$graph]]
    set.seed(round)
    started <- proc.time()[["elapsed"]]
    found <- igraph::cluster_leiden(graph, objective_function = "modularity",
                                    n_iterations = candidate$iterations)
    seconds <- proc.time()[["elapsed"]] - started
    found <- bremolt:::labels_by_size(as.integer(igraph::membership(found)))
    for (min_size in c(1, 5, 10, 20, 50)) {
      merging <- proc.time()[["elapsed"]]
      labels <- bremolt:::merge_small(graph, found, min_size)
      merge_seconds <- proc.time()[["elapsed"]] - merging
      rows[[length(rows) + 1]] <- cbind(
        data.frame(data = arguments[1], round = round,
                   settings = candidate$label, leiden_s = seconds,
                   min_size = min_size, merge_s = merge_seconds,
                   modularity = igraph::modularity(
                     graph, labels, weights = igraph::E(graph)$weight
                   )),
        quality_helpers$quality(truth, labels)
      )
      print(rows[[length(rows)]])
    }
    saveRDS(do.call(rbind, rows),
            sprintf("bench/cache/communities-leiden-time-%s.rds",
                    gsub(":", "-", arguments[1])))
  }
}
result <- do.call(rbind, rows)
saveRDS(result, sprintf("bench/cache/communities-leiden-time-%s.rds",
                        gsub(":", "-", arguments[1])))
print(result)
