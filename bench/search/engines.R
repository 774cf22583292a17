# The jobs of jaccard_communities(x, k = 30) on future's plans against the
# default forked workers, in one process, the engines taking turns round by
# round (the order rotating), on a data set of bench/search/datasets.R:
# seconds of the whole call and of its search, whether the labels are
# identical to the forked workers', and what the jobs carry and hold.
#   Rscript bench/search/engines.R DATASET N THREADS ROUNDS [ENGINES]
# (ROUNDS 0: only the index's bytes, below)
# ENGINES, comma-separated (default "forked,multisession"): "forked", the
# default; "multisession", plan(multisession, workers = THREADS);
# "nodes", plan(cluster, workers = c("localhost", "localhost")), two local
# "nodes" whose jobs search on THREADS / 2 threads each (the option
# bremolt.threads is not seen there: a worker searches on its cores, at
# most the call's threads); "batchtools", plan(batchtools_local).
# Lines are appended to bench/cache/engines.tsv; the largest input of a job
# of each stage (its serialized size) and the peak resident memory of each
# worker of future's plans (VmHWM, less what it held before the first
# call) go to bench/cache/engine-jobs.tsv, and at the end what one part's
# index (n / 8 of the points) takes a point in memory and in its file.
source("bench/search/datasets.R")
suppressPackageStartupMessages({
  library(bremolt)
  library(future)
})
args <- commandArgs(trailingOnly = TRUE)
name <- args[1]
n <- as.numeric(args[2])
threads <- as.integer(args[3])
rounds <- as.integer(args[4])
engines <- strsplit(if (length(args) >= 5) args[5] else "forked,multisession", ",")[[1]]
k <- 30L
x <- dataset_points(name, n)
ns <- asNamespace("bremolt")

plans <- list(
  forked = function() plan(sequential),
  multisession = function() plan(multisession, workers = threads),
  nodes = function() plan(cluster, workers = c("localhost", "localhost")),
  batchtools = function() {
    suppressPackageStartupMessages(library(future.batchtools))
    options(future.cache.path = file.path(tempdir(), "future-cache"))
    plan(batchtools_local)
  }
)

# Each job's input, as it is handed to a future, measured on its way: the
# largest of each stage (serialized), by the name of its task.
carried <- new.env()
measured_launch <- ns$launch_futures
body(measured_launch) <- substitute({
  task <- state$remote$task
  stage <- Find(function(name) identical(get(name, ns), task),
                c("part_build_job", "part_search_job", "span_job", "replicate_job"))
  for (job in state$queue) {
    bytes <- length(serialize(state$remote$input(job), NULL))
    carried[[stage]] <- max(bytes, carried[[stage]], 0)
    break
  }
  BODY
}, list(BODY = body(ns$launch_futures)))
utils::assignInNamespace("launch_futures", measured_launch, "bremolt")

worker_peaks <- function() {
  if (inherits(plan(), "sequential") || inherits(plan(), "uniprocess")) return(NULL)
  fs <- lapply(seq_len(nbrOfWorkers()), function(i) {
    future({
      status <- readLines("/proc/self/status")
      c(pid = Sys.getpid(),
        peak = as.numeric(sub("[^0-9]*([0-9]+).*", "\\1",
                              grep("^VmHWM", status, value = TRUE))) * 1024,
        now = as.numeric(sub("[^0-9]*([0-9]+).*", "\\1",
                             grep("^VmRSS", status, value = TRUE))) * 1024)
    })
  })
  do.call(rbind, lapply(fs, value))
}

one_call <- function() {
  invisible(gc())
  started <- proc.time()[["elapsed"]]
  labels <- jaccard_communities(x, k = k, threads = threads, verbose = FALSE)
  seconds <- proc.time()[["elapsed"]] - started
  list(labels = labels, seconds = seconds,
       search = attr(labels, "settings")$seconds[["neighbour index"]])
}

out <- "bench/cache/engines.tsv"
jobs_out <- "bench/cache/engine-jobs.tsv"
dir.create("bench/cache", showWarnings = FALSE)
if (!file.exists(out)) {
  cat("data\tn\tthreads\tengine\tround\tseconds\tsearch_seconds\tidentical\tcommunities\tjobs\n",
      file = out)
}
if (!file.exists(jobs_out)) {
  cat("data\tn\tthreads\tengine\tstage\tlargest_input_bytes\tworker_peak_bytes\n",
      file = jobs_out)
}
# Loading the packages and forking the first workers are not timed.
if (rounds > 0) {
  invisible(jaccard_communities(x[seq_len(6000), ], k = k, threads = threads,
                                verbose = FALSE))
}
reference <- NULL
for (round in seq_len(rounds)) {
  order <- engines[(seq_along(engines) + round - 2L) %% length(engines) + 1L]
  for (engine in order) {
    plans[[engine]]()
    before <- worker_peaks()
    for (stage in ls(carried)) rm(list = stage, envir = carried)
    result <- one_call()
    if (is.null(reference) && engine == "forked") reference <- result$labels
    same <- if (is.null(reference)) NA else
      identical(as.vector(result$labels), as.vector(reference))
    cat(sprintf("%s\t%g\t%d\t%s\t%d\t%.1f\t%.1f\t%s\t%d\t%s\n", name, n, threads,
                engine, round, result$seconds, result$search, same,
                length(unique(as.vector(result$labels))),
                attr(result$labels, "settings")$jobs),
        file = out, append = TRUE)
    after <- worker_peaks()
    if (round == 1 && !is.null(after)) {
      held <- max(after[, "peak"] - before[match(after[, "pid"], before[, "pid"]), "now"])
      for (stage in ls(carried)) {
        cat(sprintf("%s\t%g\t%d\t%s\t%s\t%.0f\t%.0f\n", name, n, threads, engine,
                    stage, carried[[stage]], held), file = jobs_out, append = TRUE)
      }
    }
    plan(sequential)
    message(sprintf("round %d %s: %.1f s (search %.1f s), identical %s", round,
                    engine, result$seconds, result$search, same))
  }
}

# What one part's index takes, a point: in memory (the resident growth
# while its points are added on one thread, in a fresh process, whose
# allocations are all new) and in its file.
part_file <- tempfile(fileext = ".rds")
saveRDS(x[seq.int(1, nrow(x), by = 8), , drop = FALSE], part_file)
hnsw <- ns$hnsw_defaults("approximate")
measured <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(sprintf(paste0(
  "part <- readRDS('%s'); resident <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', ",
  "grep('^VmRSS', readLines('/proc/self/status'), value = TRUE))) * 1024; ",
  "index <- methods::new(RcppHNSW::HnswL2, ncol(part), nrow(part), %dL, %dL); ",
  "index$setNumThreads(0L); before <- resident(); index$addItems(part); ",
  "held <- (resident() - before) / nrow(part); file <- tempfile(); index$save(file); ",
  "cat(held, file.size(file) / nrow(part))"), part_file, hnsw$M, hnsw$ef_construction))),
  stdout = TRUE)
unlink(part_file)
bytes <- as.numeric(strsplit(measured[length(measured)], " ")[[1]])
cat(sprintf("%s\t%g\t%d\t%s\t%s\t%.0f\t%.0f\n", name, n, threads, "one part",
            "index bytes a point (memory, file)", bytes[1], bytes[2]),
    file = jobs_out, append = TRUE)
