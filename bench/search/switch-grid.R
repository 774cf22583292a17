# The grid of bench/search/switch.R, one fresh process a cell, in three
# phases so that the cells around the cut of 20000 rows come first:
#   Rscript bench/search/switch-grid.R PHASE
# "near": n 1e4, 2e4, 5e4 in 5, 10, 20, 30 and 50 dimensions, on the
# well-separated clusters (pipeline_points, seed 1) and the overlapping
# clusters of unequal sizes with copied rows (hard_points, seed 1).
# "far": the cells beyond 5e4 that place the cut, one list (below) as
# run, each with its rounds. "check": held-out data, which chose nothing of
# the rule, at the cells GENERATOR:SEED:D:N:ROUNDS,... given: the branching
# trajectory (manifold_points, seed 2) and a second seed of the overlapping
# clusters (hard_points, seed 2).
# Each cell: 8 and 2 threads, up to 3 rounds (bench/search/switch.R).
args <- commandArgs(trailingOnly = TRUE)
phase <- args[1]
dims <- c(5L, 10L, 20L, 30L, 50L)
out <- "bench/cache/switch.tsv"

cell <- function(generator, seed, n, d, rounds = 3) {
  status <- system2("Rscript", c("bench/search/switch.R", generator, seed,
                                 format(n, scientific = FALSE), d, "8,2", rounds))
  if (status != 0) stop("the cell ", generator, " ", n, " ", d, " failed")
}

data_sets <- list(c("pipeline_points", 1), c("hard_points", 1))
if (phase == "near") {
  for (d in dims) for (set in data_sets) {
    for (n in c(1e4, 2e4, 5e4)) cell(set[1], set[2], n, d)
  }
} else if (phase == "far") {
  # generator, n, d, rounds. The first two ran first in up to 3 rounds
  # (pipeline_points at 2e5 in 30 dimensions was stopped after 2); the rest
  # in 2, or 1 where a round takes minutes.
  far <- list(
    list("pipeline_points", 1e5, 30, 3), list("pipeline_points", 2e5, 30, 3),
    list("hard_points", 1e5, 30, 1),
    list("pipeline_points", 1e5, 50, 2), list("pipeline_points", 2e5, 50, 1),
    list("hard_points", 1e5, 20, 2), list("pipeline_points", 2e5, 20, 1),
    list("hard_points", 2e5, 10, 2), list("pipeline_points", 2e5, 10, 1),
    list("hard_points", 4e5, 5, 1)
  )
  skip <- if (length(args) >= 2) as.integer(args[2]) else 0L
  for (c in far[-seq_len(skip)]) cell(c[[1]], 1, c[[2]], c[[3]], c[[4]])
} else if (phase == "check") {
  for (at in strsplit(strsplit(args[2], ",")[[1]], ":")) {
    cell(at[1], as.integer(at[2]), as.numeric(at[4]), as.integer(at[3]),
         as.integer(at[5]))
  }
}
