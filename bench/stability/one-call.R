# Labels and their stability in one call, jaccard_communities(x,
# stability = TRUE), against the labels alone, jaccard_communities(x), and
# against the two calls one after the other (the labels, then
# community_stability(x, labels), which searches again): alternating in
# one process, ROUNDS rounds, the ratio of each round's pair.
#   Rscript bench/stability/one-call.R N THREADS [ROUNDS] [SEED] [LIB]
# The data: hard_points() of bench/common/data.R (30 overlapping
# populations of unequal sizes, 30 dimensions, 1% duplicate rows).
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(args[1])
threads <- as.integer(args[2])
rounds <- if (length(args) >= 3) as.integer(args[3]) else 2L
seed <- if (length(args) >= 4) as.integer(args[4]) else 1L
lib <- if (length(args) >= 5) args[5] else NULL
suppressPackageStartupMessages(library(bremolt, lib.loc = lib))
source("bench/common/data.R")
x <- hard_points(n, 30, seed = seed)$points
seconds <- function(expr) {
  started <- proc.time()[["elapsed"]]
  value <- force(expr)
  list(value = value, seconds = proc.time()[["elapsed"]] - started)
}
rows <- list()
for (round in seq_len(rounds)) {
  alone <- seconds(jaccard_communities(x, threads = threads, verbose = FALSE))
  both <- seconds(jaccard_communities(x, threads = threads, verbose = FALSE,
                                      stability = TRUE))
  after <- seconds(community_stability(x, alone$value, threads = threads,
                                       verbose = FALSE))
  s <- attr(both$value, "stability")
  rows[[round]] <- data.frame(
    round = round, labels = alone$seconds, one_call = both$seconds,
    stability_after = after$seconds,
    one_call_ratio = both$seconds / alone$seconds,
    two_calls_ratio = (alone$seconds + after$seconds) / alone$seconds,
    same_labels = identical(c(alone$value), c(both$value)),
    communities = max(both$value), lowest = min(s$communities$stability),
    ef_labels = attr(alone$value, "settings")$search_parameters$ef,
    ef_one_call = attr(both$value, "settings")$search_parameters$ef
  )
  print(rows[[round]], row.names = FALSE)
}
cat(sprintf(paste("n = %s, %d threads, seed %d: one call %.2f x the labels",
                  "alone (median of %d rounds), two calls %.2f x\n"),
            format(n, big.mark = ","), threads, seed,
            stats::median(vapply(rows, `[[`, 1, "one_call_ratio")), rounds,
            stats::median(vapply(rows, `[[`, 1, "two_calls_ratio"))))
