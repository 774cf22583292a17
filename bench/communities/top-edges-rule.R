# The default top_edges = "auto" against the whole graph, shape by shape:
# iris at k = 10, 20 and 30 (with the former default, 10, beside them), and
# the hard and separated data at 2e5 points
# at k = 15, 30 and 50 (the first k columns of one k = 50 index of
# neighbour_index()'s default search), where the table also gives the value
# that "auto" takes from 5e5 points up, max(10, k / 3), applied at 2e5.
# From the repository root:
#   Rscript bench/communities/top-edges-rule.R
# Writes bench/cache/communities-rule-top-edges.rds and prints the table.
suppressPackageStartupMessages(library(bremolt))
data_helpers <- new.env()
sys.source("bench/common/data.R", data_helpers)
study <- new.env()
sys.source("bench/communities/quality.R", study)

index_k50 <- function(kind) {
  path <- sprintf("bench/cache/communities-idx-%s-n200000-s1-auto-k50.rds", kind)
  if (!file.exists(path)) {
    data <- if (kind == "hard") data_helpers$hard_points(2e5, 30, 1) else
      data_helpers$pipeline_points(2e5, 30, 1)
    saveRDS(neighbour_index(data$points, k = 50, threads = 4), path)
  }
  readRDS(path)
}

run <- function(shape, idx, truth, top_edges, resolution = 0.5) {
  set.seed(1)
  started <- proc.time()[["elapsed"]]
  found <- suppressWarnings(jaccard_communities(
    neighbours = idx, resolution = resolution, top_edges = top_edges,
    verbose = FALSE))
  label <- if (is.null(top_edges)) "all" else format(top_edges)
  cbind(data.frame(shape = shape, resolution = resolution, top_edges = label,
                   seconds = proc.time()[["elapsed"]] - started),
        study$quality(truth, found))
}

rows <- list()
iris_x <- scale(as.matrix(iris[, 1:4]))
for (k in c(10, 20, 30)) {
  idx <- neighbour_index(iris_x, k = k)
  for (resolution in c(0.3, 0.5)) {
    for (top in list(NULL, "auto", 10L)) {
      rows[[length(rows) + 1]] <- run(sprintf("iris, k = %d", k), idx,
                                      as.integer(iris$Species), top, resolution)
    }
  }
}
for (kind in c("hard", "pipeline")) {
  full <- index_k50(kind)
  truth <- (if (kind == "hard") data_helpers$hard_points(2e5, 30, 1) else
    data_helpers$pipeline_points(2e5, 30, 1))$labels
  for (k in c(15, 30, 50)) {
    idx <- full[, seq_len(k)]
    shape <- sprintf("%s 2e5, k = %d", kind, k)
    for (top in list(NULL, "auto", as.integer(max(10, ceiling(k / 3))))) {
      rows[[length(rows) + 1]] <- run(shape, idx, truth, top)
    }
  }
}
table <- do.call(rbind, rows)
saveRDS(table, "bench/cache/communities-rule-top-edges.rds")
print(table, digits = 4, row.names = FALSE)
