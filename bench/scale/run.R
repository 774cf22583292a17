# The whole path at scale: jaccard_communities(x, k = 30) on the 25
# well-separated clusters of bench/common/data.R in 30 dimensions, with the
# time and memory of every stage (bench/common/watch.R). Not run by
# `make bench`: at 1e7 points it needs the whole of a 24 GB machine for
# about an hour and a half. From the repository root:
#   Rscript bench/scale/run.R whole N [THREADS]   the one call
#   Rscript bench/scale/run.R search N [THREADS]  its search alone; keeps the
#                                                 index in bench/cache
#   Rscript bench/scale/run.R rest N [THREADS]    the call from that index
#                                                 (neighbours =), x held
# Each writes bench/cache/scale-<mode>-<N>.rds: the stage table, the whole
# process's peak, the community count and the ARI against the clusters.
args <- commandArgs(trailingOnly = TRUE)
mode <- args[1]
n <- as.numeric(args[2])
threads <- if (length(args) >= 3) as.integer(args[3]) else 8L
suppressPackageStartupMessages(library(bremolt))
source("bench/common/data.R")
source("bench/common/watch.R")

data <- pipeline_points(n, 30)
x <- data$points
truth <- data$labels
rm(data)
index_file <- sprintf("bench/cache/scale-index-%g.rds", n)
invisible(gc())
# Code loaded on a tiny input first, so that it is not counted in a stage.
invisible(jaccard_communities(x[1:3000, ], k = 30, threads = threads))

# Leiden visits the points in random order: the same order on every run.
set.seed(1)
watch <- start_watch()
Sys.sleep(1)
started <- as.numeric(Sys.time())
run <- with_stamps(switch(mode,
  whole = jaccard_communities(x, k = 30, threads = threads, verbose = TRUE),
  # Read inside the call, so that the caller holds only `x`, as in the
  # whole call, where the search's result is the pipeline's own.
  rest = jaccard_communities(neighbours = readRDS(index_file),
                             threads = threads, verbose = TRUE),
  search = {
    message("jaccard_communities(): neighbour index: n = ", nrow(x),
            ", k = 30, threads = ", threads)
    at <- proc.time()[["elapsed"]]
    found <- neighbour_index(x, 30, threads = threads)
    message(sprintf("jaccard_communities(): neighbour index done in %.1f s",
                    proc.time()[["elapsed"]] - at))
    found
  }))
finished <- as.numeric(Sys.time())
Sys.sleep(1.5)
samples <- read_watch(watch)
stages <- stage_table(run$stamps, samples, started, finished)
result <- list(
  mode = mode, n = n, threads = threads, stages = stages,
  seconds = finished - started,
  peak_gb = max(samples$rss) / 1e9,
  peak_with_workers_gb = max(samples$pss) / 1e9,
  start_gb = samples$rss[1] / 1e9,
  x_gb = as.numeric(object.size(x)) / 1e9,
  stamps = run$stamps
)
if (mode == "search") {
  saveRDS(run$value, index_file, compress = FALSE)
} else {
  result$communities <- max(run$value)
  result$ari <- adjusted_rand(run$value, truth)
  result$smallest <- min(tabulate(run$value))
}
saveRDS(result, sprintf("bench/cache/scale-%s-%g.rds", mode, n))
print(stages, digits = 4)
cat(sprintf("%s n=%g: %.1f s, peak %.2f GB (with workers %.2f GB), x %.2f GB\n",
            mode, n, result$seconds, result$peak_gb,
            result$peak_with_workers_gb, result$x_gb))
if (mode != "search") {
  cat(sprintf("communities %d, ARI %.5f, smallest %d\n", result$communities,
              result$ari, result$smallest))
}
