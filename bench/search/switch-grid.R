# The grid of bench/search/switch.R, one fresh process a cell, in three
# phases so that the cells around the cut of 20000 rows come first:
#   Rscript bench/search/switch-grid.R PHASE
# "near": n 1e4, 2e4, 5e4 in 5, 10, 20, 30 and 50 dimensions, on the
# well-separated clusters (pipeline_points, seed 1) and the overlapping
# clusters of unequal sizes with copied rows (hard_points, seed 1).
# "far": 1e5 and 2e5 on the same (2e5 and 4e5 in 5 dimensions), up each
# dimension's ladder until the exact search takes more than 2.5 times the
# approximate one's time at both thread counts. "check": the held-out data,
# the branching trajectory (manifold_points, seed 2), which chose nothing of
# the rule, at the cells D:N,D:N,... given.
# Each cell: 8 and 2 threads, up to 3 rounds (bench/search/switch.R).
args <- commandArgs(trailingOnly = TRUE)
phase <- args[1]
dims <- c(5L, 10L, 20L, 30L, 50L)
out <- "bench/cache/switch.tsv"

cell <- function(generator, seed, n, d) {
  status <- system2("Rscript", c("bench/search/switch.R", generator, seed,
                                 format(n, scientific = FALSE), d, "8,2", 3))
  if (status != 0) stop("the cell ", generator, " ", n, " ", d, " failed")
}

# Median ratios exact / approximate of a cell at each thread count.
ratios <- function(generator, seed, n, d) {
  runs <- utils::read.delim(out, stringsAsFactors = FALSE)
  runs <- runs[runs$generator == generator & runs$seed == seed &
                 runs$n == n & runs$d == d, ]
  sapply(split(runs, runs$threads), function(r) {
    stats::median(r$seconds[r$method == "exact"]) /
      stats::median(r$seconds[r$method == "approximate"])
  })
}

ladder <- function(generator, seed, sizes, d) {
  for (n in sizes) {
    cell(generator, seed, n, d)
    if (all(ratios(generator, seed, n, d) > 2.5)) break
  }
}

data_sets <- list(c("pipeline_points", 1), c("hard_points", 1))
if (phase == "near") {
  for (d in dims) for (set in data_sets) {
    for (n in c(1e4, 2e4, 5e4)) cell(set[1], set[2], n, d)
  }
} else if (phase == "far") {
  # The dimensions where the cut matters most first.
  for (d in c(30L, 50L, 20L, 10L, 5L)) for (set in data_sets) {
    if (all(ratios(set[1], set[2], 5e4, d) > 2.5)) next
    ladder(set[1], set[2], if (d <= 8) c(2e5, 4e5) else c(1e5, 2e5), d)
  }
} else if (phase == "check") {
  for (at in strsplit(strsplit(args[2], ",")[[1]], ":")) {
    cell("manifold_points", 2, as.numeric(at[2]), as.integer(at[1]))
  }
}
