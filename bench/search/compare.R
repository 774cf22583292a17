# kNN searches of neighbour_index() side by side, in this process, the
# candidates alternating: seconds, peak resident memory added, recall of the
# k - 1 nearest others on sampled rows, and the share of sampled rows with
# fewer than half of them. Each result is appended to bench/cache/search.tsv.
#   Rscript bench/search/compare.R KIND N D K THREADS ROUNDS PATTERN
# KIND is "hard" (hard_points()) or "separated" (pipeline_points()); the
# candidates whose names match the regular expression PATTERN run, ROUNDS
# times each, in turn. "today" is neighbour_index() as it was before the
# partitioned search (R/neighbour_index.R of commit 14831eb), sourced from
# git; the others use the installed package or the engines directly.
source("bench/common/data.R")
process_memory <- new.env()
sys.source("bench/common/process-memory.R", process_memory)
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
kind <- args[1]
n <- as.numeric(args[2])
d <- as.integer(args[3])
k <- as.integer(args[4])
threads <- as.integer(args[5])
rounds <- as.integer(args[6])
pattern <- args[7]
data <- if (kind == "hard") hard_points(n, d) else pipeline_points(n, d)
x <- data$points
rm(data)

today <- new.env(parent = asNamespace("bremolt"))
old_file <- tempfile(fileext = ".R")
system2("git", c("show", "14831eb:R/neighbour_index.R"), stdout = old_file)
sys.source(old_file, today)

# A raw engine's neighbour lists through the package's fix-up, so that all
# candidates are compared with the point first and ties in order.
settled <- function(listed) {
  out <- matrix(0L, nrow(x), k)
  for (chunk in bremolt:::row_chunks(nrow(x))) {
    out[chunk, ] <- bremolt:::settle_rows(x, chunk, listed[chunk, , drop = FALSE],
                                          k, complete = TRUE)$index
  }
  out
}
hnsw_single <- function(m, efc, ef, build_threads) {
  function() {
    index <- RcppHNSW::hnsw_build(x, M = m, ef = efc, n_threads = build_threads,
                                  progress = "none")
    found <- RcppHNSW::hnsw_search(x, index, k = k + 1, ef = ef,
                                   n_threads = threads, progress = "none")$idx
    rm(index)
    settled(found)
  }
}
partitioned <- function(m, efc, ef) {
  function() {
    neighbour_index(x, k, "approximate", threads = threads, M = m,
                    ef_construction = efc, ef = ef)
  }
}
candidates <- list(
  "today (HNSW M 16, efc 100, ef 100, build on threads)" = function() {
    today$neighbour_index(x, k, threads = threads)
  },
  "default: neighbour_index(x, k)" = function() {
    neighbour_index(x, k, threads = threads)
  },
  "exact: neighbour_index(method = \"exact\") (KMKNN)" = function() {
    neighbour_index(x, k, "exact", threads = threads)
  },
  "exact: BiocNeighbors VP tree" = function() {
    index <- BiocNeighbors::buildVptree(x)
    found <- BiocNeighbors::queryKNN(
      BNINDEX = index, query = x, k = k + 1, get.distance = FALSE,
      warn.ties = FALSE, BPPARAM = BiocParallel::MulticoreParam(threads)
    )$index
    settled(found)
  },
  "HNSW M 16, efc 100, ef 100, build on 1 thread" = hnsw_single(16, 100, 100, 0),
  "HNSW M 32, efc 200, ef 200, build on threads" = hnsw_single(32, 200, 200, threads),
  "parts M 16, efc 100, ef 40" = partitioned(16, 100, 40),
  "parts M 16, efc 100, ef 31" = partitioned(16, 100, 31),
  "parts M 16, efc 60, ef 40" = partitioned(16, 60, 40),
  "parts M 12, efc 60, ef 31" = partitioned(12, 60, 31),
  "parts M 16, efc 40, ef 31" = partitioned(16, 40, 31),
  "parts M 24, efc 100, ef 40" = partitioned(24, 100, 40),
  "parts M 24, efc 100, ef 80" = partitioned(24, 100, 80),
  "parts M 32, efc 100, ef 60" = partitioned(32, 100, 60),
  "parts M 24, efc 60, ef 80" = partitioned(24, 60, 80),
  "parts M 32, efc 60, ef 80" = partitioned(32, 60, 80),
  "parts M 24, efc 60, ef 16" = partitioned(24, 60, 16),
  "parts M 24, efc 60, ef 24" = partitioned(24, 60, 24),
  "parts M 24, efc 60, ef 32" = partitioned(24, 60, 32),
  "parts M 32, efc 80, ef 24" = partitioned(32, 80, 24)
)
candidates <- candidates[grepl(pattern, names(candidates))]

set.seed(7)
rows <- sort(sample.int(nrow(x), 1000))
truth <- brute_force_distances(x, rows, k)
limit <- truth[, k - 1] * (1 + 1e-9) + 1e-6
# Per sampled row: the share of the true k - 1 nearest others found (ties
# at the last distance count as found).
row_recall <- function(found) {
  hits <- numeric(length(rows))
  for (j in 2:k) {
    dj <- sqrt(rowSums((x[rows, , drop = FALSE] - x[found[rows, j], , drop = FALSE])^2))
    hits <- hits + (dj <= limit & found[rows, j] != rows)
  }
  hits / (k - 1)
}

out <- "bench/cache/search.tsv"
if (!file.exists(out)) {
  cat(paste0("kind\tn\td\tk\tthreads\tround\tcandidate\tseconds\tpeak_MB\t",
             "recall\tbelow_half\tsame_as_round_1\n"), file = out)
}
first <- list()
for (round in seq_len(rounds)) {
  for (name in names(candidates)) {
    run <- process_memory$measured(candidates[[name]]())
    recall <- row_recall(run$value)
    same <- if (round == 1) NA else identical(run$value, first[[name]])
    if (round == 1) first[[name]] <- run$value
    line <- sprintf("%s\t%g\t%d\t%d\t%d\t%d\t%s\t%.2f\t%.0f\t%.5f\t%.4f\t%s\n",
                    kind, n, d, k, threads, round, name, run$seconds,
                    run$peak / 2^20, mean(recall), mean(recall < 0.5), same)
    cat(line, file = out, append = TRUE)
    cat(line)
    rm(run)
    invisible(gc())
  }
}
