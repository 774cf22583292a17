# CI lane for the jobs on a user's engine, as a cluster user runs it: a
# fresh Rscript sets a future plan (multisession with 2 workers, then
# future.batchtools' batchtools_local) or passes BiocParallel::SnowParam(2)
# to sce_communities(), then finds the labels of 6e4 points in 30
# dimensions (an approximate search of 8 parts, by default) and, on
# multisession, their stability. Each must equal what the default, forked
# workers, gives in another fresh process, and its settings must name the
# engine that ran the jobs.
#   Rscript .ci/engines.R
# Within the lane each process is started as
#   Rscript .ci/engines.R --run ENGINE DATA OUT
args <- commandArgs(trailingOnly = TRUE)

make_data <- function(file) {
  set.seed(37)
  n <- 6e4
  dimensions <- 30
  clusters <- 10
  centres <- matrix(rnorm(clusters * dimensions, sd = 0.5), clusters)
  sizes <- c(0.3, 0.2, 0.12, 0.1, 0.08, 0.07, 0.06, 0.04, 0.025, 0.005)
  x <- centres[sample(clusters, n, replace = TRUE, prob = sizes), ] +
    matrix(rnorm(n * dimensions), n)
  x[1:300, ] <- x[301:600, ]
  saveRDS(x, file)
}

without_times <- function(labels) {
  settings <- attr(labels, "settings")
  settings$seconds <- NULL
  settings$jobs <- NULL
  attr(labels, "settings") <- settings
  labels
}

run_engine <- function(engine, data, out) {
  x <- readRDS(data)
  suppressPackageStartupMessages(library(bremolt))
  if (engine == "multisession") {
    future::plan(future::multisession, workers = 2)
  } else if (engine == "batchtools_local") {
    suppressPackageStartupMessages(library(future.batchtools))
    # batchtools' registries, not in the checkout.
    options(future.cache.path = file.path(tempdir(), "future-cache"))
    future::plan(future.batchtools::batchtools_local)
  }
  started <- proc.time()[["elapsed"]]
  if (engine == "SnowParam") {
    sce <- SingleCellExperiment::SingleCellExperiment(
      assays = list(counts = matrix(0, 1, nrow(x))), reducedDims = list(PCA = x)
    )
    found <- sce_communities(sce, k = 30, BPPARAM = BiocParallel::SnowParam(2))
    labels <- attr(found, "settings")
    labels <- list(labels = as.integer(found), jobs = labels$jobs)
  } else {
    found <- jaccard_communities(x, k = 30, threads = 2, verbose = FALSE)
    labels <- list(labels = without_times(found), jobs = attr(found, "settings")$jobs)
    if (engine %in% c("forked", "multisession")) {
      labels$stability <- community_stability(x, found, replicates = 4,
                                              threads = 2, verbose = FALSE)
    }
  }
  labels$seconds <- proc.time()[["elapsed"]] - started
  saveRDS(labels, out)
}

if (identical(args[1], "--run")) {
  run_engine(args[2], args[3], args[4])
  quit(status = 0)
}

work <- tempfile("engines-")
dir.create(work)
data <- file.path(work, "data.rds")
make_data(data)
rscript <- file.path(R.home("bin"), "Rscript")
run <- function(engine) {
  out <- file.path(work, paste0(engine, ".rds"))
  status <- system2(rscript, c(".ci/engines.R", "--run", engine, data, out))
  if (status != 0 || !file.exists(out)) return(NULL)
  readRDS(out)
}
failures <- 0
check <- function(ok, what) {
  ok <- isTRUE(ok)
  cat(if (ok) "ok  " else "FAIL", what, "\n")
  if (!ok) failures <<- failures + 1
}
forked <- run("forked")
check(!is.null(forked), "forked workers: the call ran")
check(grepl("^forked workers", forked$jobs), "forked workers: the settings say so")
expected_jobs <- c(multisession = "future's plan multisession (2 workers)",
                   batchtools_local = "future's plan batchtools_local (1 worker)",
                   SnowParam = "BiocParallel's SnowParam (2 workers)")
for (engine in names(expected_jobs)) {
  needed <- switch(engine, multisession = "future",
                   batchtools_local = "future.batchtools",
                   SnowParam = "SingleCellExperiment")
  if (!requireNamespace(needed, quietly = TRUE)) {
    check(FALSE, paste0(engine, ": package ", needed, " is not installed"))
    next
  }
  result <- run(engine)
  check(!is.null(result), paste0(engine, ": the call ran"))
  if (is.null(result)) next
  cat(sprintf("     %s: %.1f s, forked workers %.1f s\n", engine, result$seconds,
              forked$seconds))
  check(identical(result$jobs, expected_jobs[[engine]]),
        paste0(engine, ": the settings name the engine (", result$jobs, ")"))
  same <- if (engine == "SnowParam") {
    identical(result$labels, as.integer(forked$labels))
  } else {
    identical(result$labels, forked$labels)
  }
  check(same, paste0(engine, ": labels identical to the forked workers'"))
  if (!is.null(result$stability)) {
    figures <- c("communities", "resolutions", "suggested", "points", "jaccard")
    check(identical(result$stability[figures], forked$stability[figures]),
          paste0(engine, ": stability identical to the forked workers'"))
  }
}
unlink(work, recursive = TRUE)
cat(if (failures == 0) "engines: every engine gave the same labels\n" else
  sprintf("engines: %d checks failed\n", failures))
quit(status = if (failures == 0) 0 else 1)
