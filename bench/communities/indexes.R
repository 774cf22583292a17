# Exact neighbour index matrices (k = 30) of the study data, computed once
# and cached in bench/cache/communities-idx-<kind>-n<n>-s<seed>.rds.
# From the repository root:
#   Rscript bench/communities/indexes.R hard:2e5:1 pipeline:2e5:1 ...
# Threads: COMMUNITIES_THREADS (default 4).
suppressPackageStartupMessages(library(bremolt))
data_helpers <- new.env()
sys.source("bench/common/data.R", data_helpers)
threads <- as.integer(Sys.getenv("COMMUNITIES_THREADS", "4"))
k <- 30

index_path <- function(kind, n, seed) {
  sprintf("bench/cache/communities-idx-%s-n%d-s%d.rds", kind, as.integer(n),
          as.integer(seed))
}

study_data <- function(kind, n, seed) {
  maker <- switch(kind, hard = data_helpers$hard_points,
                  pipeline = data_helpers$pipeline_points)
  maker(n, 30, seed)
}

if (sys.nframe() == 0) {
  for (case in commandArgs(trailingOnly = TRUE)) {
    part <- strsplit(case, ":")[[1]]
    kind <- part[1]
    n <- as.numeric(part[2])
    seed <- as.integer(part[3])
    path <- index_path(kind, n, seed)
    if (file.exists(path)) next
    data <- study_data(kind, n, seed)
    started <- proc.time()[["elapsed"]]
    idx <- neighbour_index(data$points, k, method = "exact", threads = threads)
    seconds <- proc.time()[["elapsed"]] - started
    saveRDS(idx, path, compress = FALSE)
    cat(sprintf("%s: exact index in %.0f s (%d threads)\n", case, seconds,
                threads))
    rm(data, idx)
    invisible(gc())
  }
}
