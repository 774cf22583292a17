# The graph helpers against jaccard_coeff() on the same input, in one
# process, alternated: Rscript bench/graph/run.R [CASE ...]. With no case ids
# it runs them all and writes bench/results/graph.md; with ids it writes
# bench/cache/graph-partial.md. Each case's figures are also kept in
# bench/cache/graph-case-ID.rds, and `Rscript bench/graph/run.R --report` writes
# bench/results/graph.md from those, for cases run in separate processes
# (the 1e7 one under the lock while others run without). The 1e6 cases
# reach about 7 GB (the plain igraph route and the kept edge lists) and
# case 1e7 holds about 10 GB before the helpers run: run them under flock
# /work/notes/bigmem.lock (BENCH_LOCK in the Makefile).
suppressPackageStartupMessages(library(bremolt))
inputs <- new.env()
sys.source("bench/common/inputs.R", envir = inputs)
sys.source("bench/graph/inputs.R", envir = inputs)
source("bench/graph/measure.R")

cases <- list(
  "2e5" = list(label = "2e5 exact kNN, 5-D, 25 clusters (RANN, double)",
               input = function() readRDS(inputs$knn_input(2e5, 30))$idx,
               reps = 5, others = TRUE),
  "1e6-lattice" = list(label = "1e6 3-D lattice kNN (double)",
                       input = function() readRDS(inputs$lattice_input(1e6, 30))$idx,
                       reps = 3, others = FALSE),
  "1e6-hnsw" = list(label = "1e6 approximate kNN, 30-D, 25 clusters (HNSW, integer)",
                    input = function() readRDS(inputs$hnsw_input(1e6, 30))$idx,
                    reps = 3, others = FALSE),
  "1e7-lattice" = list(label = "1e7 3-D lattice kNN (double)",
                       input = function() readRDS(inputs$lattice_input(1e7, 30))$idx,
                       reps = 1, others = FALSE)
)

args <- commandArgs(trailingOnly = TRUE)
report_only <- identical(args, "--report")
ids <- if (length(args) > 0 && !report_only) args else names(cases)
stopifnot(all(ids %in% names(cases)))
dir.create("bench/cache", showWarnings = FALSE)
case_path <- function(id) sprintf("bench/cache/graph-case-%s.rds", id)
rows <- list()
for (id in ids) {
  if (report_only) {
    if (file.exists(case_path(id))) rows[[id]] <- readRDS(case_path(id))
    next
  }
  case <- cases[[id]]
  message("graph case ", id)
  idx <- case$input()
  result <- run_case(idx, case$reps, case$others)
  rows[[id]] <- c(list(id = id, label = case$label), result)
  saveRDS(rows[[id]], case_path(id))
  rm(idx, result)
  invisible(gc())
}
lines <- graph_report(rows, setdiff(if (report_only) names(cases) else ids,
                                    names(rows)))
out <- if (length(args) > 0 && !report_only) {
  "bench/cache/graph-partial.md"
} else {
  "bench/results/graph.md"
}
dir.create(dirname(out), showWarnings = FALSE)
writeLines(lines, out)
cat(lines, sep = "\n")
