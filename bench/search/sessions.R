# The default search in a fresh session, k = 30: prints a checksum of the
# neighbour index matrix, to compare across sessions and thread counts.
#   Rscript bench/search/sessions.R THREADS [DATA N]
# DATA is a name of bench/search/datasets.R ("hard-1", 2e5 points, unless
# given).
source("bench/search/datasets.R")
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
threads <- as.integer(args[1])
name <- if (length(args) >= 2) args[2] else "hard-1"
n <- if (length(args) >= 3) as.numeric(args[3]) else 2e5
x <- dataset_points(name, n)
idx <- neighbour_index(x, 30, threads = threads)
cat(sprintf("%s n=%g threads %d: %s\n", name, n, threads,
            paste(tools::md5sum(local({
              f <- tempfile()
              writeBin(as.vector(idx), f)
              f
            })), collapse = "")))
