# Designs of the approximate search side by side in this process, on one
# data set of bench/search/datasets.R, k = 30: seconds, recall of the
# k - 1 nearest others on 2000 sampled rows (against brute force; ties at
# the last distance count as found) and the sampled rows with fewer than
# half of them. Lines are appended to bench/cache/designs.tsv.
#   Rscript bench/search/designs.R DATASET N THREADS PATTERN
# "former": one HNSW index, M 16, ef_construction 100, ef 100, built and
# searched on THREADS threads (the search before the parts); "parts": the
# default, the approximate method of neighbour_index(); "fast": its fast
# method; "spatial": the design of bench/search/spatial.R; "shards": the
# design of bench/search/shards.R (bench/search/shard-grid.R measures its
# settings against the parts and the anchor).
source("bench/search/datasets.R")
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
name <- args[1]
n <- as.numeric(args[2])
threads <- as.integer(args[3])
pattern <- if (length(args) >= 4) args[4] else "."
k <- 30L
x <- dataset_points(name, n)
ns <- asNamespace("bremolt")
spatial <- new.env(parent = ns)
sys.source("bench/search/spatial.R", spatial)
shards <- new.env(parent = ns)
sys.source("bench/search/spatial.R", shards)
sys.source("bench/search/shards.R", shards)

settled <- function(listed) {
  out <- matrix(0L, nrow(x), k)
  for (chunk in ns$row_chunks(nrow(x))) {
    out[chunk, ] <- ns$settle_rows(x, chunk, listed[chunk, , drop = FALSE], k,
                                   complete = TRUE)$index
  }
  out
}
former <- function() {
  index <- RcppHNSW::hnsw_build(x, M = 16, ef = 100, n_threads = threads,
                                progress = "none")
  found <- RcppHNSW::hnsw_search(x, index, k = k + 1, ef = 100,
                                 n_threads = threads, progress = "none")$idx
  rm(index)
  settled(found)
}
candidates <- list(
  "former: one index M 16, efc 100, ef 100, on threads" = former,
  "parts: neighbour_index(method = \"approximate\")" = function() {
    neighbour_index(x, k, "approximate", threads = threads)
  },
  "fast: neighbour_index(method = \"fast\")" = function() {
    neighbour_index(x, k, "fast", threads = threads)
  },
  "fast M 16, efc 100, ef 150" = function() {
    neighbour_index(x, k, "fast", threads = threads, M = 16, ef_construction = 100,
                    ef = 150)
  },
  "fast M 24, efc 150, ef 300" = function() {
    neighbour_index(x, k, "fast", threads = threads, ef = 300)
  },
  "fast M 32, efc 200, ef 120" = function() {
    neighbour_index(x, k, "fast", threads = threads, M = 32, ef_construction = 200,
                    ef = 120)
  },
  "parts M 24, efc 100, ef 80" = function() {
    neighbour_index(x, k, "approximate", threads = threads, ef = 80)
  },
  "spatial: 16 k-means parts, own + up to 3 nearer cells, M 16, efc 100, ef 60" =
    function() {
      spatial$spatial_index(x, k, threads, list(M = 16L, ef_construction = 100L,
                                                ef = 60L), NULL, count = 16L,
                            extra = 3L, extra_ef = 31L)
    },
  "shards: 16 k-means shards, held twice within 1.3x, 4 probed, ef 100/50" =
    function() {
      shards$shard_index(x, k, threads, list(M = 24L, ef_construction = 100L,
                                             ef = 100L), count = 16L, factor = 1.3,
                         probes = 4L, extra_ef = 50L, balance = 1.5)
    }
)
candidates <- candidates[grepl(pattern, names(candidates))]

set.seed(7)
rows <- sort(sample.int(nrow(x), 2000))
truth <- brute_force_distances(x, rows, k)
row_recall <- function(found) {
  vapply(seq_along(rows), function(i) {
    # neighbour_recall() comes from bench/common/data.R, read by datasets.R.
    neighbour_recall(x, rows[i], found[rows[i], -1, drop = FALSE], # nolint
                     truth[i, , drop = FALSE])
  }, numeric(1))
}
out <- "bench/cache/designs.tsv"
if (!file.exists(out)) {
  cat("data\tn\tthreads\tcandidate\tseconds\tratio\trecall\tbelow_half\n", file = out)
}
base <- NA
for (candidate in names(candidates)) {
  invisible(gc())
  seconds <- system.time(found <- candidates[[candidate]]())[["elapsed"]]
  if (is.na(base)) base <- seconds
  recall <- row_recall(found)
  line <- sprintf("%s\t%g\t%d\t%s\t%.1f\t%.2f\t%.5f\t%d\n", name, n, threads,
                  candidate, seconds, seconds / base, mean(recall), sum(recall < 0.5))
  cat(line, file = out, append = TRUE)
  cat(line)
  rm(found)
}
