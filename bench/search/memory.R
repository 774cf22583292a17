# Peak resident memory of one search in a fresh process, above what the
# process held before it (x loaded, the package and its engines warmed up on
# a tiny input):
#   Rscript bench/search/memory.R DATA N D K THREADS [METHOD|today]
# DATA is "hard" (hard_points()), "separated" (pipeline_points()) or a name
# of bench/search/datasets.R (then D is that data set's); METHOD is a method
# of neighbour_index() ("approximate" by default). Prints seconds, peak MB
# and peak bytes per point. "today" runs neighbour_index() of commit 14831eb
# (sourced from git) instead of the installed one. Forked workers' memory is
# their own and does not show here.
source("bench/search/datasets.R")
process_memory <- new.env()
sys.source("bench/common/process-memory.R", process_memory)
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(args[2])
k <- as.integer(args[4])
threads <- as.integer(args[5])
method <- if (length(args) >= 6) args[6] else "approximate"
search <- function(x) bremolt::neighbour_index(x, k, method, threads = threads)
if (method == "today") {
  today <- new.env(parent = asNamespace("bremolt"))
  old_file <- tempfile(fileext = ".R")
  system2("git", c("show", "14831eb:R/neighbour_index.R"), stdout = old_file)
  sys.source(old_file, today)
  search <- function(x) today$neighbour_index(x, k, threads = threads)
}
x <- switch(args[1],
  hard = hard_points(n, as.integer(args[3]))$points,
  separated = pipeline_points(n, as.integer(args[3]))$points,
  dataset_points(args[1], n)
)
invisible(search(x[1:30000, ]))
run <- process_memory$measured(search(x))
cat(sprintf("%s %s n=%g k=%d threads=%d: %.1f s, peak %.0f MB, %.0f bytes per point\n",
            args[1], method, n, k, threads, run$seconds, run$peak / 2^20, run$peak / n))
