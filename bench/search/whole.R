# The default whole call, as a user makes it, for holding against other
# tools' figures on the same hardware: jaccard_communities(x, k = 30,
# threads = THREADS) on a data set of bench/search/datasets.R, in one fresh
# process, ROUNDS times after a warm-up on 6000 rows (loading code and
# forking the first workers are not timed).
#   Rscript bench/search/whole.R DATASET N THREADS ROUNDS
# For each round: wall seconds; CPU seconds of the process and of its forked
# workers (proc.time()'s self and child times, the workers waited for by
# the end of the call); the search's share, ef, recall estimate and interval;
# the communities against the populations (count, ARI, and the F1 of the
# three smallest populations with the community that best matches each);
# and the process's peak resident memory (VmHWM, the session alone).
# Lines are appended to bench/cache/whole.tsv, with the build: the commit
# of this checkout, or the BUILD environment variable (for a library of
# another commit, first in R_LIBS_USER).
source("bench/search/datasets.R")
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
name <- args[1]
n <- as.numeric(args[2])
threads <- as.integer(args[3])
rounds <- as.integer(args[4])
k <- 30L

generated <- dataset_generated(name, n)
x <- generated$points
populations <- generated$labels
rm(generated)

# F1 of each of the `smallest` smallest populations with its best community.
smallest_f1 <- function(labels, populations, smallest = 3L) {
  sizes <- sort(table(populations))
  counts <- table(populations, labels)
  vapply(names(sizes)[seq_len(smallest)], function(p) {
    shared <- counts[p, ]
    f1 <- 2 * shared / (sizes[[p]] + colSums(counts))
    max(f1)
  }, numeric(1))
}
# A figure the settings may not record (an older build's): NA.
figure <- function(value, format) if (length(value) == 0) "NA" else sprintf(format, value)
peak_bytes <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE))) * 1024
}

out <- "bench/cache/whole.tsv"
dir.create("bench/cache", showWarnings = FALSE)
if (!file.exists(out)) {
  cat(paste("data", "n", "threads", "round", "seconds", "cpu_seconds", "search_seconds",
            "ef", "estimate", "lower", "upper", "communities", "populations", "ari",
            "smallest_f1", "peak_bytes", "commit", sep = "\t"), "\n", sep = "", file = out)
}
commit <- Sys.getenv("BUILD", tryCatch(system2("git", c("rev-parse", "--short", "HEAD"),
                                              stdout = TRUE),
                                      error = function(e) NA_character_))

invisible(jaccard_communities(x[seq_len(6000), ], k = k, threads = threads, verbose = FALSE))
for (round in seq_len(rounds)) {
  invisible(gc())
  before <- proc.time()
  labels <- jaccard_communities(x, k = k, threads = threads, verbose = FALSE)
  spent <- proc.time() - before
  cpu <- sum(spent[c("user.self", "sys.self", "user.child", "sys.child")])
  settings <- attr(labels, "settings")
  search <- settings$search_parameters
  recall <- settings$recall
  f1 <- smallest_f1(as.vector(labels), populations)
  line <- list(name, format(n), threads, round, sprintf("%.1f", spent[["elapsed"]]),
               sprintf("%.1f", cpu), sprintf("%.1f", settings$seconds[["neighbour index"]]),
               figure(search$ef, "%d"), figure(recall$estimate, "%.4f"),
               figure(recall$interval[1], "%.4f"), figure(recall$interval[2], "%.4f"),
               length(unique(as.vector(labels))), length(unique(populations)),
               sprintf("%.4f", adjusted_rand(as.vector(labels), populations)),
               paste(sprintf("%.3f", f1), collapse = ","), sprintf("%.0f", peak_bytes()),
               commit)
  cat(paste(unlist(line), collapse = "\t"), "\n", sep = "", file = out, append = TRUE)
  message(sprintf("round %d: %.1f s wall, %.1f CPU s, search %.1f s, %d communities, ARI %.4f",
                  round, spent[["elapsed"]], cpu, settings$seconds[["neighbour index"]],
                  length(unique(as.vector(labels))),
                  adjusted_rand(as.vector(labels), populations)))
}
