# The exact search against the approximate one at and beyond the cut of
# method = "auto", side by side in this process: neighbour_index(x, 30,
# method = "exact") and neighbour_index(x, 30, method = "approximate")
# (default HNSW parameters), each at every thread count of THREADS, in
# pairs whose order alternates from round to round. Lines go to
# bench/cache/switch.tsv: seconds of each run, and in round 1 the share of
# the approximate search's neighbours that the exact search lists too.
# After round 1, a thread count whose ratio exact / approximate is below
# 0.5 or above 2 is not repeated: noise does not turn such a cell round.
#   Rscript bench/search/switch.R GENERATOR SEED N D THREADS ROUNDS [OUT]
# GENERATOR is a generator of bench/common/data.R (pipeline_points,
# hard_points, manifold_points, count_points); THREADS a comma-separated
# list such as 8,2; OUT another file for the lines. The approximate
# search's engine column names the version and build of RcppHNSW.
source("bench/common/data.R")
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
generator <- args[1]
seed <- as.integer(args[2])
n <- as.numeric(args[3])
d <- as.integer(args[4])
thread_counts <- as.integer(strsplit(args[5], ",")[[1]])
rounds <- as.integer(args[6])
k <- 30L
x <- get(generator)(n, d, seed = seed)$points
engine <- bremolt:::exact_engine_names[[bremolt:::exact_engine_name(x)]]
hnsw_engine <- sprintf("RcppHNSW %s parts (%s build)", packageVersion("RcppHNSW"),
                       bremolt:::hnsw_build())

# Both methods once on a small slice first, so that loading the engines'
# packages and forking the first workers are not timed.
warm <- x[seq_len(min(nrow(x), 6000)), , drop = FALSE]
invisible(neighbour_index(warm, k, "exact", threads = 2))
invisible(neighbour_index(warm, k, "approximate", threads = 2))
rm(warm)

timed <- function(method, threads) {
  invisible(gc())
  started <- proc.time()[["elapsed"]]
  value <- neighbour_index(x, k, method, threads = threads)
  list(value = value, seconds = proc.time()[["elapsed"]] - started)
}

# Share of the approximate lists' other points that the exact lists hold.
agreement <- function(exact, approximate) {
  key <- function(index) {
    (rep.int(seq_len(nrow(index)), k - 1L) - 1) * nrow(index) +
      as.vector(index[, -1L, drop = FALSE])
  }
  mean(key(approximate) %in% key(exact))
}

out <- if (length(args) >= 7) args[7] else "bench/cache/switch.tsv"
if (!file.exists(out)) {
  cat("generator\tseed\tn\td\tthreads\tround\tmethod\tengine\tseconds\tagreement\n",
      file = out)
}
first <- list()
for (round in seq_len(rounds)) {
  for (threads in thread_counts) {
    if (round > 1) {
      ratio <- first[[as.character(threads)]]
      if (ratio < 0.5 || ratio > 2) next
    }
    methods <- c("exact", "approximate")
    if (round %% 2 == 0) methods <- rev(methods)
    runs <- list()
    for (method in methods) {
      runs[[method]] <- timed(method, threads)
    }
    if (round == 1) {
      first[[as.character(threads)]] <- runs$exact$seconds /
        runs$approximate$seconds
    }
    same <- if (round == 1) {
      agreement(runs$exact$value, runs$approximate$value)
    } else {
      NA
    }
    for (method in methods) {
      line <- sprintf("%s\t%d\t%g\t%d\t%d\t%d\t%s\t%s\t%.3f\t%.5f\n", generator,
                      seed, n, d, threads, round, method,
                      if (method == "exact") engine else hnsw_engine,
                      runs[[method]]$seconds, same)
      cat(line, file = out, append = TRUE)
      cat(line)
    }
    rm(runs)
  }
}
