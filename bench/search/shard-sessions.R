# The sharded search of bench/search/shards.R (16 shards, factor 1.3, 4
# probed, ef 100/50, balance 1.5) in a fresh session, k = 30: prints a
# checksum of the neighbour index matrix, to compare across sessions and
# thread counts.
#   Rscript bench/search/shard-sessions.R THREADS [DATA N]
source("bench/search/datasets.R")
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
threads <- as.integer(args[1])
name <- if (length(args) >= 2) args[2] else "hard-1"
n <- if (length(args) >= 3) as.numeric(args[3]) else 2e5
shards <- new.env(parent = asNamespace("bremolt"))
sys.source("bench/search/spatial.R", shards)
sys.source("bench/search/shards.R", shards)
x <- dataset_points(name, n)
idx <- shards$shard_index(x, 30L, threads, list(M = 24L, ef_construction = 100L, ef = 100L),
                          count = 16L, factor = 1.3, probes = 4L, extra_ef = 50L,
                          balance = 1.5)
attr(idx, "shards") <- NULL
file <- tempfile()
writeBin(as.vector(idx), file)
cat(sprintf("%s n=%g threads %d: %s\n", name, n, threads, tools::md5sum(file)))
