# jaccard_communities() from a cached neighbour index (bench/communities/
# indexes.R) with each point's top_edges heaviest pairs kept, against the
# whole graph: the graph's edges, the graph and Leiden times, and the
# quality against the known populations. From the repository root:
#   Rscript bench/communities/top-edges.R hard:2e5:1:auto pipeline:2e5:1:auto
# Values tried: COMMUNITIES_TOP (comma-separated, "all" for NULL; default
# all,10,15,20). Threads: COMMUNITIES_THREADS (default 4). Adds its rows to
# bench/cache/communities-top-<case>.rds and prints them.
suppressPackageStartupMessages(library(bremolt))
index_helpers <- new.env()
sys.source("bench/communities/indexes.R", index_helpers)
study <- new.env()
sys.source("bench/communities/quality.R", study)
threads <- as.integer(Sys.getenv("COMMUNITIES_THREADS", "4"))
tops <- strsplit(Sys.getenv("COMMUNITIES_TOP", "all,10,15,20"), ",")[[1]]

stage_seconds <- function(lines, stage) {
  done <- grep(paste0(stage, " done in"), lines, value = TRUE)
  as.numeric(sub(".* done in ([0-9.]+) s.*", "\\1", done[1]))
}

for (case in commandArgs(trailingOnly = TRUE)) {
  fields <- strsplit(case, ":")[[1]]
  n <- as.numeric(fields[2])
  truth <- index_helpers$study_data(fields[1], n, as.integer(fields[3]))$labels
  idx <- readRDS(index_helpers$index_path(fields[1], n, as.integer(fields[3]),
                                          if (length(fields) > 3) fields[4] else "exact"))
  rows <- lapply(tops, function(top) {
    top_edges <- if (top == "all") NULL else as.integer(top)
    lines <- character(0)
    set.seed(1)
    found <- withCallingHandlers(
      jaccard_communities(neighbours = idx, top_edges = top_edges,
                          threads = threads, verbose = TRUE),
      message = function(m) {
        lines <<- c(lines, conditionMessage(m))
        invokeRestart("muffleMessage")
      })
    edges <- as.numeric(sub(".*, ([0-9]+) edges.*", "\\1",
                            grep(" edges$", trimws(lines), value = TRUE)[1]))
    cbind(data.frame(case = case, top_edges = top, edges_per_point = edges / n,
                     graph_s = stage_seconds(lines, "graph"),
                     leiden_s = stage_seconds(lines, "communities")),
          study$quality(truth, found))
  })
  table <- do.call(rbind, rows)
  # Rows of other values from earlier runs are kept.
  path <- sprintf("bench/cache/communities-top-%s.rds", gsub(":", "-", case))
  if (file.exists(path)) {
    earlier <- readRDS(path)
    table <- rbind(earlier[!earlier$top_edges %in% table$top_edges, ], table)
  }
  saveRDS(table, path)
  print(table, digits = 4, row.names = FALSE)
}
