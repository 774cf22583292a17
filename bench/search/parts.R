# The approximate search's number of parts, M and ef_construction, each with
# ef chosen by the recall ladder, side by side in one process, on one data
# set of bench/search/datasets.R, k = 30:
#   Rscript bench/search/parts.R DATASET N THREADS [PARTS] [SETTINGS]
# PARTS: comma-separated part counts (default "4,8"); SETTINGS:
# comma-separated M/ef_construction pairs (default "24/100"). For each: the
# seconds, the ef chosen, the estimate and the recall on 2000 rows sampled
# with set.seed(7) against brute force. Lines are appended to
# bench/cache/parts.tsv. The count replaces hnsw_index_count() for every n.
source("bench/search/datasets.R")
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
name <- args[1]
n <- as.numeric(args[2])
threads <- as.integer(args[3])
counts <- as.integer(strsplit(if (length(args) >= 4) args[4] else "4,8", ",")[[1]])
settings <- strsplit(strsplit(if (length(args) >= 5) args[5] else "24/100", ",")[[1]], "/")
k <- 30L
x <- dataset_points(name, n)
ns <- asNamespace("bremolt")
recall_of <- sampled_recall(x, k)
original <- ns$hnsw_index_count
out <- "bench/cache/parts.tsv"
if (!file.exists(out)) {
  cat("data\tn\tthreads\tparts\tM\tefc\tseconds\tef\trecall\testimate\n", file = out)
}
for (setting in settings) {
  for (count in counts) {
    utils::assignInNamespace("hnsw_index_count", function(n) {
      as.integer(max(1, min(count, n %/% 4096)))
    }, "bremolt")
    invisible(gc())
    started <- Sys.time()
    found <- neighbour_index(x, k, "approximate", threads = threads,
                             M = as.integer(setting[1]),
                             ef_construction = as.integer(setting[2]))
    seconds <- as.numeric(Sys.time() - started, units = "secs")
    utils::assignInNamespace("hnsw_index_count", original, "bremolt")
    record <- attr(found, "search")
    line <- sprintf("%s\t%g\t%d\t%d\t%s\t%s\t%.1f\t%d\t%.5f\t%.5f\n", name, n,
                    threads, count, setting[1], setting[2], seconds, record$ef,
                    recall_of(found), record$recall)
    cat(line, file = out, append = TRUE)
    cat(line)
    rm(found)
  }
}
