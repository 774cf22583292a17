# The approximate search of the installed package against that of an
# earlier commit, in one process, on one data set of bench/search/datasets.R
# (k = 30): whether the two neighbour index matrices are identical, and
# their times, run in turn (old, new, old, new, ...) so that both see the
# same load.
#   Rscript bench/search/restructure.R COMMIT DATASET N THREADS [ROUNDS]
# ROUNDS (2 by default) is how many times each runs.
# The earlier commit's R/approximate_search.R is read from git into an
# environment whose parent is the installed namespace, so only the search
# itself differs.
source("bench/search/datasets.R")
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
commit <- args[1]
n <- as.numeric(args[3])
threads <- as.integer(args[4])
rounds <- if (length(args) >= 5) as.integer(args[5]) else 2L
k <- 30L
x <- dataset_points(args[2], n)
ns <- asNamespace("bremolt")
old <- new.env(parent = ns)
old_file <- tempfile(fileext = ".R")
system2("git", c("show", paste0(commit, ":R/approximate_search.R")), stdout = old_file)
sys.source(old_file, old)
hnsw <- ns$hnsw_defaults("approximate")
searches <- list(old = old$approximate_index, new = ns$approximate_index)
results <- list()
seconds <- list(old = numeric(0), new = numeric(0))
for (round in seq_len(rounds)) {
  for (version in names(searches)) {
    invisible(gc())
    started <- Sys.time()
    results[[version]] <- searches[[version]](x, k, threads, hnsw, NULL)
    seconds[[version]] <- c(seconds[[version]],
                            as.numeric(Sys.time() - started, units = "secs"))
  }
}
cat(sprintf("%s n=%g threads=%d: identical %s; old %s s, new %s s; new / old %.3f\n",
            args[2], n, threads, identical(results$old, results$new),
            paste(sprintf("%.1f", seconds$old), collapse = " "),
            paste(sprintf("%.1f", seconds$new), collapse = " "),
            sum(seconds$new) / sum(seconds$old)))
