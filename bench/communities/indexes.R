# Neighbour index matrices (k = 30) of the study data, computed once and
# cached in bench/cache/communities-idx-<kind>-n<n>-s<seed>[-hnsw].rds.
# From the repository root:
#   Rscript bench/communities/indexes.R hard:2e5:1 pipeline:2e5:1 ...
# A case kind:n:seed is searched exactly; kind:n:seed:hnsw approximately,
# with RcppHNSW at M = 16, ef_construction = 200, ef = 200; kind:n:seed:auto
# with neighbour_index()'s own default search (an exact search
# of the hard data took 246 s at 2e5 with 4 threads, some 25 times that at
# 1e6).
# Threads: COMMUNITIES_THREADS (default 4).
suppressPackageStartupMessages(library(bremolt))
data_helpers <- new.env()
sys.source("bench/common/data.R", data_helpers)
threads <- as.integer(Sys.getenv("COMMUNITIES_THREADS", "4"))
k <- 30

index_path <- function(kind, n, seed, search = "exact") {
  sprintf("bench/cache/communities-idx-%s-n%d-s%d%s.rds", kind, as.integer(n),
          as.integer(seed), if (search == "exact") "" else paste0("-", search))
}

study_data <- function(kind, n, seed) {
  maker <- switch(kind, hard = data_helpers$hard_points,
                  pipeline = data_helpers$pipeline_points)
  maker(n, 30, seed)
}

# A case kind:n:seed[:search] of the studies: its size, the known
# populations and the weights of its cached neighbour index.
case_weights <- function(case) {
  fields <- strsplit(case, ":")[[1]]
  n <- as.numeric(fields[2])
  truth <- study_data(fields[1], n, as.integer(fields[3]))$labels
  idx <- readRDS(index_path(fields[1], n, as.integer(fields[3]),
                            if (length(fields) > 3) fields[4] else "exact"))
  list(n = n, truth = truth, w = jaccard_coeff(idx))
}

if (sys.nframe() == 0) {
  for (case in commandArgs(trailingOnly = TRUE)) {
    fields <- strsplit(case, ":")[[1]]
    kind <- fields[1]
    n <- as.numeric(fields[2])
    seed <- as.integer(fields[3])
    search <- if (length(fields) > 3) fields[4] else "exact"
    path <- index_path(kind, n, seed, search)
    if (file.exists(path)) next
    data <- study_data(kind, n, seed)
    started <- proc.time()[["elapsed"]]
    idx <- if (search == "auto") {
      neighbour_index(data$points, k, threads = threads)
    } else if (search == "hnsw") {
      neighbour_index(data$points, k, method = "approximate",
                      threads = threads, ef_construction = 200, ef = 200)
    } else {
      neighbour_index(data$points, k, method = "exact", threads = threads)
    }
    seconds <- proc.time()[["elapsed"]] - started
    saveRDS(idx, path, compress = FALSE)
    cat(sprintf("%s: index in %.0f s (%d threads)\n", case, seconds,
                threads))
    rm(data, idx)
    invisible(gc())
  }
}
