# The cost of neighbour_index(distances = TRUE) beside the search itself:
# the distances are recomputed in R from x after the search. One process,
# the search with and without the distances run alternately (the machine
# is shared), on the 25 separated clusters of bench/common/data.R.
#   Rscript bench/search/distances.R [n] [threads]
# Prints the median time of each and their ratio.
source("bench/common/data.R")
library(bremolt)
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e5
threads <- if (length(args) >= 2) as.integer(args[2]) else 4L
x <- pipeline_points(n, 30)$points
k <- 30
elapsed <- function(expression) system.time(expression)[["elapsed"]]
times <- list(index = numeric(0), with_distances = numeric(0),
              distances_alone = numeric(0))
index <- neighbour_index(x, k, threads = threads)
for (round in 1:3) {
  times$index <- c(times$index, elapsed(neighbour_index(x, k, threads = threads)))
  times$with_distances <- c(times$with_distances, elapsed(
    neighbour_index(x, k, threads = threads, distances = TRUE)
  ))
  times$distances_alone <- c(times$distances_alone,
                             elapsed(bremolt:::index_distances(x, index)))
}
medians <- vapply(times, stats::median, numeric(1))
cat(sprintf("n = %d, d = 30, k = %d, threads = %d, method %s\n", n, k,
            threads, bremolt:::search_plan(x, "auto")$method))
cat(sprintf("%-16s %8.2f s\n", names(medians), medians), sep = "")
cat(sprintf("with distances / index alone: %.3f\n",
            medians[["with_distances"]] / medians[["index"]]))
