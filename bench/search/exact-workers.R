# The exact search's threads: blocks of rows in bremolt's own forked
# workers (R/workers.R) against the former BiocParallel::MulticoreParam,
# which forked its workers for each chunk of 16384 rows. One call of
# neighbour_index(x, 30, method = "exact", threads = T) (BiocNeighbors'
# KMKNN) per fresh process, the two builds alternating, the order swapped
# from round to round:
#   Rscript bench/search/exact-workers.R FORMER_LIB NEW_LIB [ROUNDS] [N] [D] [T]
# (3 rounds, 2e5 points in 10 dimensions, 8 threads by default) on
# pipeline_points() and hard_points() of bench/common/data.R. Prints a line
# per call, then the Markdown table: each build's median and fastest
# seconds, their ratio, and whether the two builds' matrices are identical.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1 && args[1] == "--one") {
  # One timed call in this process: --one LIB DATA N D T OUT
  source("bench/common/package.R")
  attach_bremolt(args[2])
  source("bench/common/data.R")
  n <- as.numeric(args[4])
  d <- as.integer(args[5])
  x <- switch(args[3], separated = pipeline_points(n, d),
              hard = hard_points(n, d))$points
  invisible(gc())
  seconds <- system.time(
    index <- neighbour_index(x, 30, method = "exact", threads = as.integer(args[6]))
  )[["elapsed"]]
  saveRDS(index, args[7], compress = FALSE)
  cat(seconds, "\n")
  quit(save = "no")
}
libraries <- c(former = args[1], workers = args[2])
rounds <- if (length(args) >= 3) as.integer(args[3]) else 3L
n <- if (length(args) >= 4) as.numeric(args[4]) else 2e5
d <- if (length(args) >= 5) as.integer(args[5]) else 10L
threads <- if (length(args) >= 6) as.integer(args[6]) else 8L
dir.create("bench/cache", showWarnings = FALSE)
rows <- list()
for (data in c("separated", "hard")) {
  # Data made and cached before the timed runs.
  system2("Rscript", c("-e", shQuote(sprintf(
    "source('bench/common/data.R'); invisible(%s(%g, %d))",
    if (data == "separated") "pipeline_points" else "hard_points", n, d))))
  seconds <- list(former = numeric(0), workers = numeric(0))
  for (round in seq_len(rounds)) {
    order <- if (round %% 2 == 1) names(libraries) else rev(names(libraries))
    for (build in order) {
      out <- sprintf("bench/cache/exact-workers-%s-%s.rds", data, build)
      said <- system2("Rscript", c("bench/search/exact-workers.R", "--one",
                                   libraries[[build]], data, n, d, threads, out),
                      stdout = TRUE)
      seconds[[build]] <- c(seconds[[build]], as.numeric(said[length(said)]))
      cat(sprintf("%s, round %d, %s: %.2f s\n", data, round, build,
                  seconds[[build]][round]))
    }
  }
  same <- identical(readRDS(sprintf("bench/cache/exact-workers-%s-former.rds", data)),
                    readRDS(sprintf("bench/cache/exact-workers-%s-workers.rds", data)))
  rows[[data]] <- sprintf("| %s | %.2f (%.2f) | %.2f (%.2f) | %.2f (%.2f) | %s |",
                          data, median(seconds$former), min(seconds$former),
                          median(seconds$workers), min(seconds$workers),
                          median(seconds$workers) / median(seconds$former),
                          min(seconds$workers) / min(seconds$former),
                          if (same) "yes" else "NO")
}
cat(sprintf("\nn = %g, d = %d, k = 30, %d threads, %d rounds\n\n", n, d, threads, rounds))
cat("| data | former: median (fastest) s | workers: median (fastest) s |",
    "ratio workers / former | identical |\n")
cat("|---|---:|---:|---:|---|\n")
cat(unlist(rows), sep = "\n")
