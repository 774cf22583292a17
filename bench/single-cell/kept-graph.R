# The kept graph's cost: bluster::clusterRows(x, BremoltParam(), full = TRUE),
# which keeps the graph the communities were found on, against the same
# call with full = FALSE, each in a fresh process, alternating, on 30
# overlapping Gaussian populations in 30 dimensions. Prints each run's
# seconds and the peak resident memory the call added, and the ratios of
# the medians.
#   Rscript bench/single-cell/kept-graph.R [n] [rounds]
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 2e5
rounds <- if (length(args) >= 2) as.integer(args[2]) else 3
if (identical(Sys.getenv("KEPT_GRAPH_RUN"), "")) {
  data_file <- tempfile(fileext = ".rds")
  set.seed(20)
  sizes <- round(n * (0.8^(0:29)) / sum(0.8^(0:29)))
  sizes[1] <- sizes[1] + n - sum(sizes)
  centres <- matrix(rnorm(30 * 30, sd = 1.6), 30)
  x <- centres[rep.int(1:30, sizes), ] + matrix(rnorm(n * 30), n)
  saveRDS(x, data_file)
  rm(x)
  runs <- NULL
  for (round in seq_len(rounds)) {
    for (full in if (round %% 2 == 1) c(FALSE, TRUE) else c(TRUE, FALSE)) {
      out <- system2("Rscript", c("bench/single-cell/kept-graph.R", n),
                     stdout = TRUE,
                     env = c(paste0("KEPT_GRAPH_RUN=", data_file),
                             paste0("KEPT_GRAPH_FULL=", full)))
      figures <- as.numeric(strsplit(out[length(out)], " ")[[1]])
      runs <- rbind(runs, data.frame(round = round, full = full,
                                     seconds = figures[1], peak_gb = figures[2] / 1e9))
    }
  }
  unlink(data_file)
  print(runs, row.names = FALSE)
  med <- aggregate(cbind(seconds, peak_gb) ~ full, runs, median)
  cat(sprintf("n = %g, %d rounds: full = TRUE / FALSE, median time %.3f, median peak %.3f\n",
              n, rounds, med$seconds[med$full] / med$seconds[!med$full],
              med$peak_gb[med$full] / med$peak_gb[!med$full]))
} else {
  suppressPackageStartupMessages({
    library(bremolt)
    library(bluster)
  })
  memory <- new.env()
  sys.source("bench/common/process-memory.R", memory)
  x <- readRDS(Sys.getenv("KEPT_GRAPH_RUN"))
  full <- as.logical(Sys.getenv("KEPT_GRAPH_FULL"))
  invisible(clusterRows(x[1:200, ], BremoltParam(k = 10, threads = 8), full = full))
  run <- memory$measured(clusterRows(x, BremoltParam(k = 30, min_size = 10, threads = 8),
                                     full = full))
  cat(run$seconds, run$peak, "\n")
}
