# The approximate search on the 25 separated clouds of pipeline_points(N, 30)
# (or, with DATA "hard", the overlapping clusters of hard_points(N, 30)) with
# given HNSW parameters, in a fresh process:
#   Rscript bench/search/large-parts.R ladder N THREADS [M EF_CONSTRUCTION [DATA]]
#   Rscript bench/search/large-parts.R search N THREADS [M EF_CONSTRUCTION [DATA]]
# "ladder" stops once the recall ladder has chosen ef (the samples' truth,
# the builds and the climb, without the search of all rows) and prints that
# ef and the seconds it took; "search" runs the whole search and prints its
# seconds, CPU seconds (the forked workers' included), ef, recall estimate
# and peak memory, of the session and with its workers (bench/common/watch.R).
# M and EF_CONSTRUCTION default to the package's.
suppressPackageStartupMessages(library(bremolt))
source("bench/common/data.R")
source("bench/common/watch.R")
args <- commandArgs(trailingOnly = TRUE)
mode <- args[1]
n <- as.numeric(args[2])
threads <- as.integer(args[3])
# The defaults only when not given, so that builds whose hnsw_defaults()
# takes no n can be run with M and EF_CONSTRUCTION given.
defaults <- function() asNamespace("bremolt")$hnsw_defaults("approximate", n)
M <- if (length(args) >= 4) as.integer(args[4]) else defaults()$M # nolint: object_name_linter.
efc <- if (length(args) >= 5) as.integer(args[5]) else defaults()$ef_construction
data <- if (length(args) >= 6) args[6] else "points"
x <- switch(data, points = pipeline_points(n, 30), hard = hard_points(n, 30))$points
search <- function(x) {
  neighbour_index(x, 30, "approximate", threads = threads, M = M, ef_construction = efc)
}

if (mode == "ladder") {
  utils::assignInNamespace("searched_in_jobs", function(x, k, members, files, m, hnsw,
                                                        threads, ticker) {
    stop(sprintf("ef %d chosen", hnsw$ef))
  }, "bremolt")
  seconds <- system.time(chosen <- tryCatch(search(x), error = conditionMessage))
  cat(sprintf("%s, n = %g, M %d, ef_construction %d, %d threads: %s after %.1f s\n",
              data, n, M, efc, threads, chosen, seconds[["elapsed"]]))
} else {
  invisible(search(x[seq_len(6000), ]))
  watch <- start_watch()
  Sys.sleep(1)
  spent <- system.time(index <- search(x))
  Sys.sleep(1.5)
  samples <- read_watch(watch)
  record <- attr(index, "search")
  cat(sprintf(paste0("%s, n = %g, M %d, ef_construction %d, %d threads: %.1f s (%.1f CPU s), ",
                     "ef %d, estimate %.4f (%.4f-%.4f); session peak %.2f GB (%.2f GB ",
                     "before), with workers %.2f GB\n"),
              data, n, M, efc, threads, spent[["elapsed"]],
              sum(spent[c("user.self", "sys.self", "user.child", "sys.child")]),
              record$ef, record$recall, record$recall_interval[1],
              record$recall_interval[2], max(samples$rss) / 1e9, samples$rss[1] / 1e9,
              max(samples$pss) / 1e9))
}
