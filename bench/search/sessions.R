# The default search in a fresh session on 2e5 overlapping clusters in
# 30 dimensions, k = 30: prints a checksum of the neighbour index matrix, to
# compare across sessions and thread counts.
#   Rscript bench/search/sessions.R THREADS
source("bench/common/data.R")
suppressPackageStartupMessages(library(bremolt))
threads <- as.integer(commandArgs(trailingOnly = TRUE)[1])
x <- hard_points(2e5, 30)$points
idx <- neighbour_index(x, 30, threads = threads)
cat(sprintf("threads %d: %s\n", threads,
            paste(tools::md5sum(local({
              f <- tempfile()
              writeBin(as.vector(idx), f)
              f
            })), collapse = "")))
