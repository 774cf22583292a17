# How many of a point's true neighbours the shards of bench/search/shards.R
# that it probes hold, for several layouts, on 500 evenly spaced rows of
# one data set of bench/search/datasets.R at 2e5 rows, k = 30 (the exact
# search's lists): the bound on the sharded search's recall.
#   Rscript bench/search/shard-coverage.R DATASET THREADS
source("bench/search/datasets.R")
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
threads <- as.integer(args[2])
shards <- new.env(parent = asNamespace("bremolt"))
sys.source("bench/search/spatial.R", shards)
sys.source("bench/search/shards.R", shards)
x <- dataset_points(args[1], 2e5)
rows <- round(seq(1, nrow(x), length.out = 500))
neighbours <- neighbour_index(x, 30, "exact", threads = threads)[rows, -1]
# Shards, balance (the capacity over n / shards) and duplication factor.
layouts <- list(c(16, 1.05, 1.3), c(16, 100, 1.3), c(16, 1.05, 1.6), c(16, 100, 1.6),
                c(8, 1.05, 1.3), c(32, 1.05, 1.3))
for (layout in layouts) {
  laid <- shards$shard_layout(x, layout[1], layout[3], 6L, layout[2])
  holds <- lapply(laid$members, function(members) {
    held <- logical(nrow(x))
    held[members] <- TRUE
    held
  })
  for (probes in 1:6) {
    coverage <- mean(vapply(seq_along(rows), function(i) {
      probed <- laid$probes[rows[i], seq_len(probes)]
      mean(Reduce(`|`, lapply(probed, function(shard) holds[[shard]][neighbours[i, ]])))
    }, numeric(1)))
    cat(sprintf("shards %d, balance %g, factor %g: held %.2f n, %d probed: %.4f\n",
                layout[1], layout[2], layout[3], sum(lengths(laid$members)) / nrow(x),
                probes, coverage))
  }
}
