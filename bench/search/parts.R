# The approximate search's number of parts, M and ef_construction, each with
# ef chosen by the recall ladder, side by side in one process, on one data
# set of bench/search/datasets.R, k = 30, against the anchor of
# bench/search/anchor.R (one index on THREADS threads tuned to the best
# recall the candidates reached):
#   Rscript bench/search/parts.R DATASET N THREADS [PARTS] [SETTINGS] [EXTRA]
# PARTS: comma-separated part counts (default "4,8"); SETTINGS:
# comma-separated M/ef_construction pairs (default "24/100"), each run with
# every count; EXTRA: further count:M/ef_construction candidates (say
# "4:16/100"). For each: the seconds, the ef chosen, the estimate, the
# recall on 2000 rows sampled with set.seed(7) against brute force, the
# ratio of its seconds to the anchor's, and the ratio to the anchor tuned to
# the candidate's own recall ("at own recall": equal recall). Lines are
# appended to bench/cache/parts.tsv. The count replaces hnsw_index_count() for every n.
source("bench/search/datasets.R")
source("bench/search/anchor.R")
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
name <- args[1]
n <- as.numeric(args[2])
threads <- as.integer(args[3])
counts <- as.integer(strsplit(if (length(args) >= 4) args[4] else "4,8", ",")[[1]])
settings <- strsplit(if (length(args) >= 5) args[5] else "24/100", ",")[[1]]
candidates <- do.call(rbind, lapply(settings, function(setting) {
  data.frame(count = counts, setting = setting)
}))
if (length(args) >= 6) {
  extra <- strsplit(strsplit(args[6], ",")[[1]], ":")
  candidates <- rbind(candidates, data.frame(
    count = as.integer(vapply(extra, `[`, "", 1)),
    setting = vapply(extra, `[`, "", 2)
  ))
}
k <- 30L
x <- dataset_points(name, n)
recall_of <- sampled_recall(x, k)
original <- asNamespace("bremolt")$hnsw_index_count
out <- "bench/cache/parts.tsv"
if (!file.exists(out)) {
  cat(paste0("data\tn\tthreads\tcandidate\tparts\tM\tefc\tseconds\t",
             "ratio_to_anchor\tef\trecall\testimate\tanchor_at_own\tratio_at_own\n"), file = out)
}

results <- list()
for (i in seq_len(nrow(candidates))) {
  count <- candidates$count[i]
  setting <- as.integer(strsplit(candidates$setting[i], "/")[[1]])
  utils::assignInNamespace("hnsw_index_count", function(n) {
    as.integer(max(1, min(count, n %/% 4096)))
  }, "bremolt")
  run <- elapsed(neighbour_index(x, k, "approximate", threads = threads,
                                 M = setting[1], ef_construction = setting[2]))
  utils::assignInNamespace("hnsw_index_count", original, "bremolt")
  record <- attr(run$value, "search")
  results[[i]] <- list(candidate = sprintf("%d parts, M %d, efc %d", count,
                                           setting[1], setting[2]),
                       parts = count, M = setting[1], efc = setting[2],
                       seconds = run$seconds, ef = record$ef,
                       recall = recall_of(run$value), estimate = record$recall)
  cat(sprintf("%s: %.1f s, ef %d, recall %.5f, estimate %.5f\n",
              results[[i]]$candidate, run$seconds, record$ef, results[[i]]$recall,
              record$recall))
  rm(run)
}

recalls <- vapply(results, `[[`, numeric(1), "recall")
targets <- c(max(recalls), recalls)
anchor <- anchor_search(x, k, threads, targets, recall_of)
best <- attr(anchor, "best")
for (i in which(anchor$case == 1)) {
  a <- anchor[i, ]
  line <- sprintf("%s\t%g\t%d\t%s, ef %d\t1\t\t\t%.1f\t%.2f\t%d\t%.5f\t\t\t\n", name,
                  n, threads, a$setting, a$ef, a$seconds, a$seconds / best[1], a$ef,
                  a$recall)
  cat(line, file = out, append = TRUE)
  cat(line)
}
for (i in seq_along(results)) {
  r <- results[[i]]
  line <- sprintf("%s\t%g\t%d\t%s\t%d\t%d\t%d\t%.1f\t%.2f\t%d\t%.5f\t%.5f\t%.1f\t%.2f\n",
                  name, n, threads, r$candidate, r$parts, r$M, r$efc, r$seconds,
                  r$seconds / best[1], r$ef, r$recall, r$estimate, best[i + 1],
                  r$seconds / best[i + 1])
  cat(line, file = out, append = TRUE)
  cat(line)
}
print(anchor, row.names = FALSE)
