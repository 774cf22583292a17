# Peak resident memory of one search in a fresh process, above what the
# process held before it (x loaded, the package and its engines warmed up on
# a tiny input):
#   Rscript bench/search/memory.R KIND N D K THREADS [today]
# prints seconds, peak MB and peak bytes per point. "today" runs
# neighbour_index() of commit 14831eb (sourced from git) instead of the
# installed one. Forked workers' memory is their own and does not show here.
source("bench/common/data.R")
process_memory <- new.env()
sys.source("bench/process-memory.R", process_memory)
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(args[2])
k <- as.integer(args[4])
threads <- as.integer(args[5])
search <- bremolt::neighbour_index
if (length(args) >= 6 && args[6] == "today") {
  today <- new.env(parent = asNamespace("bremolt"))
  old_file <- tempfile(fileext = ".R")
  system2("git", c("show", "14831eb:R/neighbour_index.R"), stdout = old_file)
  sys.source(old_file, today)
  search <- today$neighbour_index
}
x <- if (args[1] == "hard") hard_points(n, as.integer(args[3]))$points else
  pipeline_points(n, as.integer(args[3]))$points
invisible(search(x[1:30000, ], k, threads = threads))
run <- process_memory$measured(search(x, k, threads = threads))
cat(sprintf("%s n=%g k=%d threads=%d: %.1f s, peak %.0f MB, %.0f bytes per point\n",
            if (length(args) >= 6) args[6] else "installed", n, k, threads,
            run$seconds, run$peak / 2^20, run$peak / n))
