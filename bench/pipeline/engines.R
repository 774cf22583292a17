# Exact and approximate kNN engines timed on the pipeline data: one engine
# and one case at a time, in this process, each result appended to
# bench/cache/engines.tsv. A case is skipped when its time, extrapolated
# from the engine's previous size at the same dimension (as n^1.3 in 5
# dimensions, n^2.4 above: RANN's growth from 1e4 to 1e5; HNSW as n^1.2),
# exceeds the budget. A pattern runs only the engines whose names match it,
# and runs again the cases of theirs that were skipped.
#   Rscript bench/pipeline/engines.R [budget-seconds] [threads] [pattern]
source("bench/common/data.R")
args <- commandArgs(trailingOnly = TRUE)
budget <- if (length(args) >= 1) as.numeric(args[1]) else 300
threads <- if (length(args) >= 2) as.integer(args[2]) else 4L
pattern <- if (length(args) >= 3) args[3] else ""
k <- 30
out <- "bench/cache/engines.tsv"
if (!file.exists(out)) {
  cat("engine\tn\td\tthreads\tseconds\trecall\n", file = out)
}

# In order of interest: the exact engines that may be chosen, HNSW, then
# the other kd-trees (dbscan wraps the same ANN library as RANN).
engines <- list(
  "BiocNeighbors KMKNN" = function(x) {
    BiocNeighbors::findKNN(x, k = k - 1, BNPARAM = BiocNeighbors::KmknnParam(),
                           get.distance = FALSE, warn.ties = FALSE)$index
  },
  "nabor kd-tree" = function(x) nabor::knn(x, k = k)$nn.idx[, -1],
  "RANN kd-tree" = function(x) RANN::nn2(x, k = k)$nn.idx[, -1],
  "HNSW M=16 efc=200 ef=10 (RcppHNSW defaults)" = function(x) {
    RcppHNSW::hnsw_knn(x, k = k, M = 16, ef_construction = 200, ef = 10,
                       n_threads = threads, progress = "none")$idx[, -1]
  },
  "HNSW M=16 efc=100 ef=100" = function(x) {
    RcppHNSW::hnsw_knn(x, k = k, M = 16, ef_construction = 100, ef = 100,
                       n_threads = threads, progress = "none")$idx[, -1]
  },
  "BiocNeighbors VP tree" = function(x) {
    BiocNeighbors::findKNN(x, k = k - 1, BNPARAM = BiocNeighbors::VptreeParam(),
                           get.distance = FALSE, warn.ties = FALSE)$index
  },
  "FNN kd-tree" = function(x) FNN::get.knn(x, k = k - 1, algorithm = "kd_tree")$nn.index,
  "dbscan kd-tree" = function(x) dbscan::kNN(x, k = k - 1)$id
)
growth <- function(engine, d) {
  if (grepl("HNSW", engine)) 1.2 else if (d <= 5) 1.3 else 2.4
}
cases <- expand.grid(n = c(1e4, 1e5, 1e6), d = c(5, 15, 30))
cases <- cases[order(cases$d, cases$n), ]
done <- read.delim(out)
if (nzchar(pattern)) {
  engines <- engines[grepl(pattern, names(engines))]
  skipped <- done$engine %in% names(engines) & is.na(done$seconds)
  done <- done[!skipped, ]
  write.table(done, out, sep = "\t", quote = FALSE, row.names = FALSE)
}
for (engine in names(engines)) {
  if (grepl("nabor", engine) && !requireNamespace("nabor", quietly = TRUE)) next
  for (r in seq_len(nrow(cases))) {
    n <- cases$n[r]
    d <- cases$d[r]
    if (any(done$engine == engine & done$n == n & done$d == d)) next
    before <- done[done$engine == engine & done$d == d & done$n < n, ]
    if (nrow(before) > 0) {
      last <- before[which.max(before$n), ]
      if (is.na(last$seconds) ||
          last$seconds * (n / last$n)^growth(engine, d) > budget) {
        row <- data.frame(engine = engine, n = n, d = d, threads = NA,
                          seconds = NA, recall = NA)
        write.table(row, out, append = TRUE, sep = "\t", quote = FALSE,
                    row.names = FALSE, col.names = FALSE)
        done <- rbind(done, row)
        next
      }
    }
    data <- pipeline_points(n, d)
    gc()
    started <- proc.time()[["elapsed"]]
    found <- engines[[engine]](data$points)
    seconds <- proc.time()[["elapsed"]] - started
    set.seed(7)
    rows <- sort(sample.int(n, 1000))
    truth <- brute_force_distances(data$points, rows, k)
    recall <- neighbour_recall(data$points, rows, found[rows, seq_len(k - 1)], truth)
    row <- data.frame(engine = engine, n = n, d = d,
                      threads = if (grepl("HNSW", engine)) threads else 1,
                      seconds = round(seconds, 2), recall = round(recall, 4))
    write.table(row, out, append = TRUE, sep = "\t", quote = FALSE,
                row.names = FALSE, col.names = FALSE)
    done <- rbind(done, row)
    cat(sprintf("%s n=%g d=%d: %.2f s, recall %.4f\n", engine, n, d, seconds, recall))
  }
}
