# The sharded search of bench/search/shards.R at several settings, against
# the parts (the default) and the anchor (bench/search/anchor.R: one index
# on THREADS threads tuned to each candidate's own recall), side by side
# in one process, on one data set of bench/search/datasets.R, k = 30:
#   Rscript bench/search/shard-grid.R DATASET N THREADS SETTINGS [WHAT]
# SETTINGS: comma-separated
# shards/factor/probes/ef[/extra_ef[/extra_size[/M[/efc[/balance]]]]] (say
# "16/1.3/3/40"; extra_size: the candidates asked of each shard after a
# point's own), 31, M 24, ef_construction 100 and balance 1.05 unless given. WHAT:
# comma-separated groups to run, of "parts" (the default search, its ef
# chosen by the recall ladder, then the same with that ef given and no
# sample measured: "parts plain"), "shards" and "anchor"; all three by
# default. Recall: on 2000 rows sampled with set.seed(7), against brute
# force (sampled_recall() of bench/common/data.R, ties at the last distance
# counted as found); the brute force is cached in bench/cache/. Lines are
# appended to bench/cache/shards.tsv: seconds (build plus search, the
# layout included), the ratio to the parts (the default) and to the anchor
# at the candidate's own recall, the recall, the points held over n and the
# range of the shards' sizes, and the seconds of layout, builds and search.
source("bench/search/datasets.R")
source("bench/search/anchor.R")
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
name <- args[1]
n <- as.numeric(args[2])
threads <- as.integer(args[3])
settings <- if (length(args) >= 4 && nzchar(args[4])) strsplit(args[4], ",")[[1]] else
  character(0)
what <- strsplit(if (length(args) >= 5) args[5] else "parts,shards,anchor", ",")[[1]]
k <- 30L
x <- dataset_points(name, n)
ns <- asNamespace("bremolt")
shards <- new.env(parent = ns)
sys.source("bench/search/spatial.R", shards)
sys.source("bench/search/shards.R", shards)

# sampled_recall() with its brute force kept for the next process.
cached_recall <- function(x, k) {
  path <- sprintf("bench/cache/shard-truth-%s-n%d.rds", name, as.integer(n))
  if (!file.exists(path)) {
    set.seed(7)
    rows <- sort(sample.int(nrow(x), 2000))
    # brute_force_distances() comes from bench/common/data.R, read by datasets.R.
    saveRDS(list(rows = rows, truth = brute_force_distances(x, rows, k)), path) # nolint
  }
  saved <- readRDS(path)
  rows <- saved$rows
  limit <- saved$truth[, k - 1]^2 * (1 + 1e-9) + 1e-12
  structure(function(found) {
    hits <- 0
    for (j in 2:k) {
      hits <- hits + (rowSums((x[rows, , drop = FALSE] -
                                 x[found[rows, j], , drop = FALSE])^2) <= limit)
    }
    sum(hits) / (length(rows) * (k - 1))
  }, rows = rows)
}
recall_of <- cached_recall(x, k)

# The search with no sample: no truth, no ladder, no estimate.
unmeasured <- function(code) {
  original <- ns$recall_samples
  utils::assignInNamespace("recall_samples", function(n, size = 0L) {
    list(tuning = integer(0), check = integer(0))
  }, "bremolt")
  on.exit(utils::assignInNamespace("recall_samples", original, "bremolt"))
  code
}

results <- list()
add <- function(candidate, run, held = NA, sizes = c(NA, NA),
                parts = c(NA, NA, NA, NA)) {
  recall <- recall_of(run$value)
  results[[length(results) + 1]] <<- list(
    candidate = candidate, seconds = run$seconds, recall = recall, held = held,
    sizes = sizes, parts = parts
  )
  cat(sprintf("%s: %.1f s, recall %.5f, held %.2f n\n", candidate, run$seconds,
              recall, held))
}
# A first small search, so that loading the packages and forking the first
# workers are not timed.
invisible(neighbour_index(x[1:6000, ], k, "approximate", threads = threads))

if ("parts" %in% what) {
  run <- elapsed(neighbour_index(x, k, "approximate", threads = threads))
  record <- attr(run$value, "search")
  add(sprintf("parts: neighbour_index(), ef %d by the ladder", record$ef), run, 1)
  run <- elapsed(unmeasured(neighbour_index(x, k, "approximate", threads = threads,
                                            ef = record$ef)))
  add(sprintf("parts plain: ef %d given, no sample", record$ef), run, 1)
  rm(run)
}
if ("shards" %in% what) {
  for (setting in settings) {
    s <- as.numeric(strsplit(setting, "/")[[1]])
    hnsw <- list(M = if (length(s) >= 7) as.integer(s[7]) else 24L,
                 ef_construction = if (length(s) >= 8) as.integer(s[8]) else 100L,
                 ef = as.integer(s[4]))
    extra_ef <- if (length(s) >= 5) as.integer(s[5]) else hnsw$ef
    extra_size <- if (length(s) >= 6) as.integer(s[6]) else k + 1L
    balance <- if (length(s) >= 9) s[9] else 1.05
    run <- elapsed(shards$shard_index(x, k, threads, hnsw, count = as.integer(s[1]),
                                      factor = s[2], probes = as.integer(s[3]),
                                      extra_ef = extra_ef, balance = balance,
                                      extra_size = extra_size))
    record <- attr(run$value, "shards")
    add(sprintf("shards %d, factor %g, probes %d, ef %d/%d, %d/%d asked, M %d, efc %d, balance %g",
                as.integer(s[1]), s[2], as.integer(s[3]), hnsw$ef, extra_ef, k + 1L,
                extra_size, hnsw$M, hnsw$ef_construction, balance),
        run, record$held / n, record$sizes, record$seconds)
    rm(run)
  }
}

recalls <- vapply(results, `[[`, numeric(1), "recall")
best <- rep(NA_real_, length(results))
if ("anchor" %in% what && length(results) > 0) {
  anchor <- anchor_search(x, k, threads, recalls, recall_of)
  best <- attr(anchor, "best")
  print(anchor)
}
base <- if ("parts" %in% what) results[[1]]$seconds else NA
out <- "bench/cache/shards.tsv"
if (!file.exists(out)) {
  cat(paste0("data\tn\tthreads\tcandidate\tseconds\tratio_to_parts\tanchor_at_own\t",
             "ratio_to_anchor\trecall\theld\tsmallest\tlargest\tlayout\tbuild\t",
             "search\thnsw_search\n"), file = out)
}
for (i in seq_along(results)) {
  r <- results[[i]]
  line <- sprintf(paste0("%s\t%g\t%d\t%s\t%.1f\t%.2f\t%.1f\t%.2f\t%.5f\t%.2f\t%s\t%s\t",
                         "%.1f\t%.1f\t%.1f\t%.1f\n"),
                  name, n, threads, r$candidate, r$seconds, r$seconds / base, best[i],
                  r$seconds / best[i], r$recall, r$held, r$sizes[1], r$sizes[2],
                  r$parts[1], r$parts[2], r$parts[3], r$parts[4])
  cat(line, file = out, append = TRUE)
  cat(line)
}
