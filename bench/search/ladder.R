# The ef the recall ladder chooses, with the search's estimate and time:
# neighbour_index(x, 30, "approximate", threads = 7) with its defaults on a
# data set of bench/search/datasets.R, in a fresh process, with the
# bremolt of the first library R searches (R_LIBS_USER=LIB), so that two
# builds can be run in turn. Appends a row to bench/cache/targets-ladder.tsv,
# which bench/search/targets.R report shows.
#   R_LIBS_USER=LIB Rscript bench/search/ladder.R NAME N [RECALL]
source("bench/search/datasets.R")
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
name <- args[1]
n <- as.numeric(args[2])
target <- if (length(args) > 2) as.numeric(args[3]) else NA
x <- dataset_points(name, n)
seconds <- system.time(
  index <- if (is.na(target)) {
    neighbour_index(x, 30, "approximate", threads = 7)
  } else {
    neighbour_index(x, 30, "approximate", threads = 7, recall = target)
  }
)[["elapsed"]]
s <- attr(index, "search")
row <- data.frame(data = name, n = n, target = s$target,
                  library = basename(dirname(find.package("bremolt"))),
                  ef = s$ef, estimate = round(100 * s$recall, 3),
                  low = round(100 * s$recall_interval[1], 3),
                  high = round(100 * s$recall_interval[2], 3),
                  seconds = round(seconds, 1),
                  date = format(Sys.time(), "%Y-%m-%d %H:%M"))
path <- "bench/cache/targets-ladder.tsv"
utils::write.table(row, path, sep = "\t", row.names = FALSE, quote = FALSE,
                   append = file.exists(path), col.names = !file.exists(path))
cat(sprintf("%s n=%g target=%s ef=%d recall=%.3f%% [%.3f, %.3f] time=%.1f\n",
            name, n, s$target, s$ef, 100 * s$recall, 100 * s$recall_interval[1],
            100 * s$recall_interval[2], seconds))
