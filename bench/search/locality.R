# The search of all rows with its blocks of near points against the rows in
# turn, in one fresh process: neighbour_index(x, 30, METHOD, threads =
# THREADS, ef = EF) on a data set of bench/search/datasets.R, the two orders
# alternating ROUNDS times after a warm-up on 6000 rows; ef is given, so that
# no recall is measured and the rounds search the same way.
#   Rscript bench/search/locality.R DATASET N THREADS EF ROUNDS [METHOD]
# Prints, for each round and order, the seconds of the call, and whether its
# matrix is the first round's (the order must change no row).
source("bench/search/datasets.R")
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
name <- args[1]
n <- as.numeric(args[2])
threads <- as.integer(args[3])
ef <- as.integer(args[4])
rounds <- as.integer(args[5])
method <- if (length(args) >= 6) args[6] else "approximate"
x <- dataset_points(name, n)
ns <- asNamespace("bremolt")
local_blocks <- ns$local_blocks
in_turn <- function(x, size) ns$row_chunks(nrow(x), size)
search <- function() neighbour_index(x, 30, method, threads = threads, ef = ef)
invisible(neighbour_index(x[seq_len(6000), ], 30, method, threads = threads, ef = ef))
first <- NULL
for (round in seq_len(rounds)) {
  for (order in c("near points", "rows in turn")) {
    utils::assignInNamespace("local_blocks",
                             if (order == "near points") local_blocks else in_turn,
                             "bremolt")
    seconds <- system.time(index <- search())[["elapsed"]]
    if (is.null(first)) first <- unclass(index)[, ]
    cat(sprintf("%s, n = %g, %s, %d threads, ef %d, round %d, %s: %.1f s, %s\n",
                name, n, method, threads, ef, round, order, seconds,
                if (identical(unclass(index)[, ], first)) "the same matrix" else "ANOTHER MATRIX"))
  }
}
utils::assignInNamespace("local_blocks", local_blocks, "bremolt")
