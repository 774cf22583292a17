# HNSW parameters (M, ef_construction, ef) measured at one size: build and
# search times and the recall of the k - 1 nearest other points on 2000
# sampled rows, appended to bench/cache/hnsw-n<n>-d<d>.tsv.
#   Rscript bench/pipeline/hnsw.R [n] [d] [threads]
source("bench/common/data.R")
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 2e5
d <- if (length(args) >= 2) as.integer(args[2]) else 30L
threads <- if (length(args) >= 3) as.integer(args[3]) else 4L
k <- 30
out <- sprintf("bench/cache/hnsw-n%d-d%d.tsv", as.integer(n), d)
cat("M\tef_construction\tef\tthreads\tbuild\tsearch\trecall\n", file = out)
data <- pipeline_points(n, d)
set.seed(7)
rows <- sort(sample.int(n, 2000))
truth <- brute_force_distances(data$points, rows, k)

# The first k - 1 listed points other than the row itself.
others <- function(idx, rows) {
  t(vapply(seq_along(rows), function(r) {
    listed <- idx[r, ]
    listed[listed != rows[r]][seq_len(k - 1)]
  }, numeric(k - 1)))
}

for (M in c(12, 16, 24)) {
  for (efc in c(100, 200)) {
    gc()
    started <- proc.time()[["elapsed"]]
    index <- RcppHNSW::hnsw_build(data$points, M = M, ef = efc,
                                  n_threads = threads, progress = "none")
    build <- proc.time()[["elapsed"]] - started
    for (ef in c(31, 50, 75, 100, 150)) {
      started <- proc.time()[["elapsed"]]
      found <- RcppHNSW::hnsw_search(data$points, index, k = k + 1, ef = ef,
                                     n_threads = threads, progress = "none")$idx
      search <- proc.time()[["elapsed"]] - started
      recall <- neighbour_recall(data$points, rows, others(found[rows, ], rows), truth)
      cat(sprintf("%d\t%d\t%d\t%d\t%.2f\t%.2f\t%.4f\n", M, efc, ef, threads,
                  build, search, recall), file = out, append = TRUE)
    }
    rm(index)
  }
}
