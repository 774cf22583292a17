# Does reading each replicate's lists from one longer search give the
# figures of a full rerun, each subsample searched anew? The same
# subsamples and random streams both ways (the replicates' seeds), the
# search of neighbour_index() with its defaults ("approximate" above 2e4
# points), per-community stabilities compared.
#   Rscript bench/stability/agreement.R N THREADS [SETS]
suppressPackageStartupMessages(library(bremolt))
source("bench/common/data.R")
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(args[1])
threads <- as.integer(args[2])
sets <- if (length(args) >= 3) strsplit(args[3], ",")[[1]] else c("hard-1", "hard-2")
resolutions <- c(0.5, 2)
replicates <- 20L
for (set in sets) {
  seed <- as.integer(sub(".*-", "", set))
  x <- hard_points(n, 30, seed = seed)$points
  set.seed(1)
  labels <- jaccard_communities(x, resolution = resolutions, threads = threads,
                                verbose = FALSE)
  shared <- community_stability(x, labels, replicates = replicates,
                                threads = threads, verbose = FALSE)
  settings <- attr(labels, "settings")
  seeds <- bremolt:::replicate_seeds(1L, replicates)
  anew <- function(kept) {
    list(index = neighbour_index(x[kept, , drop = FALSE], k = settings$k,
                                 threads = 1),
         short = 0L, filled = 0L)
  }
  runs <- bremolt:::stability_replicates(nrow(x), shared$settings$size, seeds,
                                         anew, settings, threads,
                                         function(text) NULL)
  rerun <- bremolt:::stability_figures(
    list(labels = as.matrix(bremolt:::plain_labels(labels)),
         settings = settings, names = NULL),
    runs, seeds)
  for (r in resolutions) {
    a <- shared$communities[shared$communities$resolution == r, ]
    b <- rerun$communities[rerun$communities$resolution == r, ]
    difference <- abs(a$stability - b$stability)
    cat(sprintf(paste("%s n = %g resolution %s: %d communities; largest",
                      "difference %.4f (community %d: %.3f shared, %.3f",
                      "rerun), mean %.4f; bands differ for %d\n"),
                set, n, format(r), nrow(a), max(difference),
                a$community[which.max(difference)],
                a$stability[which.max(difference)],
                b$stability[which.max(difference)], mean(difference),
                sum(a$band != b$band)))
  }
  cat(sprintf("%s: suggested resolution %s shared, %s rerun\n", set,
              format(shared$suggested), format(rerun$suggested)))
}
