# jaccard_communities() with its defaults, stage times (from its verbose
# report) and peak memory, and the quality against the known populations.
# From the repository root:
#   Rscript bench/communities/defaults.R x:hard:1e5:1            from the data (search included)
#   Rscript bench/communities/defaults.R neighbours:hard:2e5:1   from the cached exact index
#   Rscript bench/communities/defaults.R neighbours:hard:1e6:1:hnsw
# Threads: COMMUNITIES_THREADS (default 4). COMMUNITIES_RESOLUTION, when
# set, is given as `resolution` (one or several, comma-separated). Saves
# bench/cache/communities-defaults-<case>[-r<resolution>].rds.
suppressPackageStartupMessages(library(bremolt))
index_helpers <- new.env()
sys.source("bench/communities/indexes.R", index_helpers)
process_memory <- new.env()
sys.source("bench/common/process-memory.R", process_memory)
study <- new.env()
sys.source("bench/communities/quality.R", study)
threads <- as.integer(Sys.getenv("COMMUNITIES_THREADS", "4"))
resolution <- Sys.getenv("COMMUNITIES_RESOLUTION")

for (case in commandArgs(trailingOnly = TRUE)) {
  fields <- strsplit(case, ":")[[1]]
  n <- as.numeric(fields[3])
  data <- index_helpers$study_data(fields[2], n, as.integer(fields[4]))
  truth <- data$labels
  if (fields[1] == "x") {
    points <- data$points
    rm(data)
    arguments <- list(points, threads = threads)
  } else {
    rm(data)
    idx <- readRDS(index_helpers$index_path(fields[2], n, as.integer(fields[4]),
                                            if (length(fields) > 4) fields[5] else "exact"))
    arguments <- list(neighbours = idx)
  }
  lines <- character(0)
  set.seed(1)
  run <- withCallingHandlers(
    process_memory$measured(do.call(jaccard_communities, c(
      arguments, verbose = TRUE,
      if (nzchar(resolution)) {
        list(resolution = as.numeric(strsplit(resolution, ",")[[1]]))
      }
    ))),
    message = function(m) {
      lines <<- c(lines, conditionMessage(m))
      cat(conditionMessage(m))
      invokeRestart("muffleMessage")
    }
  )
  rm(arguments)
  done <- grep(" done in ", lines, value = TRUE)
  stage_seconds <- as.numeric(sub(".* done in ([0-9.]+) s\n", "\\1", done))
  names(stage_seconds) <- sub("^jaccard_communities\\(\\): (.*) done.*\n", "\\1",
                              done)
  labels <- run$value
  if (is.null(dim(labels))) labels <- matrix(labels)
  result <- cbind(
    data.frame(case = case, resolution = attr(run$value, "settings")$resolution,
               modularity = attr(run$value, "modularity"),
               seconds = run$seconds, peak_gb = run$peak / 1e9,
               stages = paste(sprintf("%s %.1f s", names(stage_seconds),
                                      stage_seconds), collapse = ", ")),
    do.call(rbind, lapply(seq_len(ncol(labels)), function(r) {
      study$quality(truth, labels[, r])
    }))
  )
  print(result)
  saveRDS(result, sprintf("bench/cache/communities-defaults-%s%s.rds",
                          gsub(":", "-", case),
                          if (nzchar(resolution)) paste0("-r", resolution) else ""))
}
