# community_stability() with 1, 2 and 8 threads on the same data and labels:
# the figures must be identical (the number of workers, recorded in the
# settings, aside).
#   Rscript bench/stability/threads.R [N]
# hard_points(N, 30, seed = 3) of bench/common/data.R (6e4 by default, above
# the exact search's cut, so that the search is the approximate one), labels
# at resolutions 0.5 and 2.
suppressPackageStartupMessages(library(bremolt))
source("bench/common/data.R")
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 6e4
x <- hard_points(n, 30, seed = 3)$points
labels <- jaccard_communities(x, resolution = c(0.5, 2), verbose = FALSE)
runs <- lapply(c(1, 2, 8), function(threads) {
  s <- community_stability(x, labels, threads = threads, verbose = FALSE)
  s$settings$workers <- NULL
  s
})
cat(sprintf(paste("n = %g: threads 1 and 2 identical: %s; 1 and 8: %s; search %s;",
                  "%d and %d communities\n"),
            n, identical(runs[[1]], runs[[2]]), identical(runs[[1]], runs[[3]]),
            runs[[1]]$settings$search, max(labels[, 1]), max(labels[, 2])))
