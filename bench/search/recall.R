# The search that measures its recall, against one HNSW index tuned to the
# same recall, on one data set of bench/search/datasets.R, k = 30, in one
# process:
#   Rscript bench/search/recall.R DATASET N THREADS [METHODS] [ROUNDS]
# METHODS (default "approximate") is a comma-separated list of methods of
# neighbour_index(). For each: its time (the median of ROUNDS, 2 by
# default), the ef it chose, its recall
# estimate and interval, and the recall on 2000 rows sampled with
# set.seed(7) against brute force (ties at the last distance count as
# found); then the same search with that ef given and no recall measured
# ("plain"), run in turn with it, for the cost of the measurement
# (measuring_cost: the medians' ratio less 1; truth_share: the brute force
# of the samples alone over the plain search). The anchor:
# one index built and searched on THREADS threads, M 16 / ef_construction
# 100 and M 32 / ef_construction 200, each at the smallest ef of a grid
# that reaches the default's recall on the same 2000 rows (build plus
# search of all rows timed); the cheaper one is the anchor
# (bench/search/anchor.R). Lines are appended to bench/cache/recall.tsv.
source("bench/search/datasets.R")
source("bench/search/anchor.R")
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
name <- args[1]
n <- as.numeric(args[2])
threads <- as.integer(args[3])
methods <- if (length(args) >= 4) strsplit(args[4], ",")[[1]] else "approximate"
rounds <- if (length(args) >= 5) as.integer(args[5]) else 2L
k <- 30L
x <- dataset_points(name, n)
ns <- asNamespace("bremolt")

recall_of <- sampled_recall(x, k)
# The search with no sample: no truth, no ladder, no estimate.
unmeasured <- function(code) {
  original <- ns$recall_samples
  utils::assignInNamespace("recall_samples", function(n, size = 0L) {
    list(tuning = integer(0), check = integer(0))
  }, "bremolt")
  on.exit(utils::assignInNamespace("recall_samples", original, "bremolt"))
  code
}

out <- "bench/cache/recall.tsv"
if (!file.exists(out)) {
  cat(paste0("data\tn\tthreads\tcandidate\tseconds\tratio_to_anchor\tef\t",
             "recall\testimate\tlow\thigh\tmeasuring_cost\ttruth_share\n"), file = out)
}
lines <- list()
target <- 0
for (method in methods) {
  measured <- numeric(0)
  plain <- numeric(0)
  for (round in seq_len(rounds)) {
    run <- elapsed(neighbour_index(x, k, method, threads = threads))
    measured <- c(measured, run$seconds)
    if (round == 1) {
      record <- attr(run$value, "search")
      recall <- recall_of(run$value)
    }
    run$value <- NULL
    bare <- elapsed(unmeasured(neighbour_index(x, k, method, threads = threads,
                                               M = record$M,
                                               ef_construction = record$ef_construction,
                                               ef = record$ef)))
    plain <- c(plain, bare$seconds)
    rm(bare)
  }
  target <- max(target, recall)
  samples <- ns$recall_samples(nrow(x))
  members <- if (method == "fast") list(seq_len(nrow(x))) else ns$part_members(nrow(x))
  brute <- elapsed(ns$sample_truth(x, c(samples$tuning, samples$check), k, members,
                                   threads))
  lines[[method]] <- list(truth_share = brute$seconds / stats::median(plain),
                          seconds = stats::median(measured), ef = record$ef,
                          recall = recall, estimate = record$recall,
                          interval = record$recall_interval,
                          cost = stats::median(measured) / stats::median(plain) - 1)
}

# The anchor, tuned to the best recall the methods reached.
anchor <- anchor_search(x, k, threads, target, recall_of)
best <- attr(anchor, "best")
for (i in seq_len(nrow(anchor))) {
  a <- anchor[i, ]
  line <- sprintf("%s\t%g\t%d\t%s, ef %d\t%.1f\t%.2f\t%d\t%.5f\t\t\t\t\t\n", name, n,
                  threads, a$setting, a$ef, a$seconds, a$seconds / best, a$ef, a$recall)
  cat(line, file = out, append = TRUE)
  cat(line)
}
for (method in names(lines)) {
  l <- lines[[method]]
  line <- sprintf("%s\t%g\t%d\t%s\t%.1f\t%.2f\t%d\t%.5f\t%.5f\t%.5f\t%.5f\t%.3f\t%.3f\n",
                  name, n, threads, paste("neighbour_index", method), l$seconds,
                  l$seconds / best, l$ef, l$recall, l$estimate, l$interval[1],
                  l$interval[2], l$cost, l$truth_share)
  cat(line, file = out, append = TRUE)
  cat(line)
}
