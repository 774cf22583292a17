# The cost of community_stability() against one jaccard_communities() call
# on the same data, side by side in one run, search included in both; the
# memory of each, the forked workers included (proportional set size of the
# process and its workers, sampled twice a second, bench/common/watch.R).
#   Rscript bench/stability/cost.R N THREADS [REPLICATES] [bluster[:ITERATIONS] | quick]
# "quick" leaves out the search alone and the search shared (for large N).
# With "bluster", also bluster::bootstrapStability() with as many
# iterations of a comparable graph clustering (clusterRows() with
# NNGraphParam, k = 30, Jaccard weights, Leiden at the same resolution, the
# search on THREADS workers), at the same N; with "bluster:3", 3 iterations
# timed and the time of REPLICATES iterations taken as that many times
# their mean (each iteration reclusters a bootstrap sample anew, so the
# iterations cost alike).
suppressPackageStartupMessages(library(bremolt))
source("bench/common/data.R")
source("bench/common/watch.R")
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(args[1])
threads <- as.integer(args[2])
replicates <- if (length(args) >= 3) as.integer(args[3]) else 20L
with_bluster <- length(args) >= 4 && startsWith(args[4], "bluster")
iterations <- if (with_bluster && grepl(":", args[4])) {
  as.integer(sub("^bluster:", "", args[4]))
} else {
  replicates
}
x <- hard_points(n, 30, seed = 1)$points
watch <- start_watch()
timed <- function(expr) {
  started <- as.numeric(Sys.time())
  value <- force(expr)
  list(value = value, from = started, to = as.numeric(Sys.time()))
}
Sys.sleep(1)
one <- timed({
  set.seed(1)
  jaccard_communities(x, threads = threads, verbose = FALSE)
})
Sys.sleep(1)
stability <- timed(community_stability(x, one$value, replicates = replicates,
                                       threads = threads, verbose = FALSE))
Sys.sleep(1)
listed <- stability$value$settings$listed
quick <- length(args) >= 4 && args[4] == "quick"
if (!quick) {
  search <- timed(neighbour_index(x, k = listed, threads = threads))
  Sys.sleep(1)
  # The search shared: the labels from the first 30 columns of the longer
  # lists, and the replicates read from the same lists.
  shared_labels <- timed(jaccard_communities(neighbours = search$value[, 1:30],
                                             verbose = FALSE))
  Sys.sleep(1)
  shared <- timed(community_stability(labels = shared_labels$value,
                                      neighbours = search$value,
                                      replicates = replicates, threads = threads,
                                      verbose = FALSE))
  search$value <- NULL
  Sys.sleep(1)
}
if (with_bluster) {
  param <- bluster::NNGraphParam(k = 30, type = "jaccard", cluster.fun = "leiden",
                                 cluster.args = list(resolution_parameter = 0.5,
                                                     objective_function = "modularity"),
                                 BPPARAM = BiocParallel::MulticoreParam(threads))
  set.seed(1)
  # The labels given as the reference, so that only the iterations are
  # timed, not a first clustering of all points.
  boot <- timed(bluster::bootstrapStability(x, FUN = function(x) {
    bluster::clusterRows(x, param)
  }, clusters = one$value, iterations = iterations))
  Sys.sleep(1)
}
Sys.sleep(1)
samples <- read_watch(watch)
peak <- function(run) {
  inside <- samples$time >= run$from & samples$time <= run$to
  max(samples$pss[inside]) - samples$pss[max(which(samples$time < run$from))]
}
seconds <- function(run) run$to - run$from
cat(sprintf("n = %g, %d threads, %d replicates, %d communities, %d neighbours listed\n",
            n, threads, replicates, max(one$value), listed))
cat(sprintf("jaccard_communities(): %.1f s, peak +%.2f GB\n", seconds(one),
            peak(one) / 1e9))
cat(sprintf("community_stability(): %.1f s, peak +%.2f GB; ratio %.2f in time, %.2f in memory\n",
            seconds(stability), peak(stability) / 1e9,
            seconds(stability) / seconds(one), peak(stability) / peak(one)))
if (!quick) {
  cat(sprintf("  of which the search of %d neighbours alone: %.1f s (%.2f of one call)\n",
              listed, seconds(search), seconds(search) / seconds(one)))
}
cat(sprintf("  short rows searched again: %d over %d replicates, %d at a time\n",
            sum(stability$value$settings$short_rows), replicates,
            stability$value$settings$workers))
if (!quick) {
  cat(sprintf(paste("shared search: community_stability(neighbours =) %.1f s (%.2f of",
                    "one call), peak +%.2f GB (%.2f of one call); search, labels and",
                    "stability %.2f of one call and community_stability(x)\n"),
              seconds(shared), seconds(shared) / seconds(one), peak(shared) / 1e9,
              peak(shared) / peak(one),
              (seconds(search) + seconds(shared_labels) + seconds(shared)) /
                (seconds(one) + seconds(stability))))
}
if (with_bluster) {
  per_iteration <- seconds(boot) / iterations
  cat(sprintf(paste("bluster::bootstrapStability(): %d iterations in %.1f s;",
                    "%d iterations %.1f s, %.1f times community_stability()\n"),
              iterations, seconds(boot), replicates, replicates * per_iteration,
              replicates * per_iteration / seconds(stability)))
}
