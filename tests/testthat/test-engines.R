# The jobs of a call on futures and on BiocParallel: the same neighbours,
# labels and stability as in forked workers, clear errors, no files left.

# `code` evaluated with future's plan `strategy` (and its arguments), the
# plan before it restored after.
with_plan <- function(strategy, code, ...) {
  before <- future::plan(strategy, ...)
  on.exit(future::plan(before), add = TRUE)
  code
}

# The option bremolt.task_dir set to a new directory while `code` runs;
# the value of `code` and the files left there.
in_task_dir <- function(code) {
  directory <- tempfile("engines-")
  dir.create(directory)
  on.exit(unlink(directory, recursive = TRUE), add = TRUE)
  before <- options(bremolt.task_dir = directory)
  on.exit(options(before), add = TRUE)
  value <- tryCatch(code, error = function(e) e)
  list(value = value, left = list.files(directory, recursive = TRUE,
                                        all.files = TRUE, include.dirs = TRUE))
}

test_that("futures give the forked workers' neighbours, labels and stability", {
  skip_if_not_installed("future")
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("igraph")
  x <- engine_points()
  forked <- neighbour_index(x, 15, method = "approximate", threads = 2)
  labels <- jaccard_communities(x, k = 15, method = "approximate", threads = 2,
                                verbose = FALSE)
  stability <- community_stability(x, labels, replicates = 3, threads = 2,
                                   verbose = FALSE)
  expect_match(attr(labels, "settings")$jobs, "^forked workers")
  plans <- list(
    multisession = list(future::multisession, workers = 2),
    cluster = list(future::cluster, workers = 2)
  )
  for (name in names(plans)) {
    before <- do.call(future::plan, plans[[name]])
    result <- in_task_dir(list(
      index = neighbour_index(x, 15, method = "approximate", threads = 2),
      labels = jaccard_communities(x, k = 15, method = "approximate",
                                   threads = 2, verbose = FALSE),
      stability = community_stability(x, labels, replicates = 3, threads = 2,
                                      verbose = FALSE)
    ))
    # Rows beyond the limit of a job's coordinates wait in files.
    result$value$from_files <- with_replaced("part_rows_carried", 1,
      with_replaced("block_rows_carried", 1, with_replaced("job_block_rows", function(n) 4096L,
        in_task_dir(neighbour_index(x, 15, method = "approximate", threads = 2))
      ))
    )
    future::plan(before)
    expect_identical(result$value$index, forked, info = name)
    expect_identical(as.vector(result$value$labels), as.vector(labels), info = name)
    expect_identical(without_jobs(result$value$labels), without_jobs(labels),
                     info = name)
    expect_match(attr(result$value$labels, "settings")$jobs,
                 paste0("future's plan ", name, " \\(2 workers\\)"), info = name)
    expect_identical(result$value$stability$communities, stability$communities,
                     info = name)
    expect_identical(result$value$stability$points, stability$points, info = name)
    expect_identical(result$left, character(0), info = name)
    expect_identical(result$value$from_files$value, forked, info = name)
    expect_identical(result$value$from_files$left, character(0), info = name)
  }
})

test_that("future.batchtools' local jobs give the same neighbours", {
  skip_if_not_installed("future.batchtools")
  skip_if_not_installed("RcppHNSW")
  x <- engine_points()[1:8192, ]
  # batchtools' registries, in the session's temporary directory.
  before <- options(future.cache.path = file.path(tempdir(), "future-cache"))
  on.exit(options(before), add = TRUE)
  forked <- neighbour_index(x, 15, method = "approximate", threads = 2)
  result <- in_task_dir(with_plan(future.batchtools::batchtools_local, {
    neighbour_index(x, 15, method = "approximate", threads = 2)
  }))
  expect_identical(result$value, forked)
  expect_identical(result$left, character(0))
})

test_that("a BPPARAM runs sce_communities()' and community_stability()'s jobs", {
  skip_if_not_installed("BiocParallel")
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("igraph")
  x <- engine_points()
  sce <- SingleCellExperiment::SingleCellExperiment(
    assays = list(counts = matrix(0, 1, nrow(x))), reducedDims = list(PCA = x)
  )
  forked <- sce_communities(sce, k = 15, method = "approximate", threads = 2,
                            verbose = FALSE)
  snow <- BiocParallel::SnowParam(2)
  result <- in_task_dir(list(
    labels = sce_communities(sce, k = 15, method = "approximate",
                             BPPARAM = snow, verbose = FALSE),
    stability = community_stability(sce, forked, replicates = 3, BPPARAM = snow,
                                    verbose = FALSE)
  ))
  expect_identical(plain_factor(result$value$labels), plain_factor(forked))
  expect_match(attr(result$value$labels, "settings")$jobs,
               "BiocParallel's SnowParam \\(2 workers\\)")
  # The figures stored in the object, less the engine their settings name.
  without_engine <- function(object) {
    for (name in names(object@metadata)) object@metadata[[name]]$settings$jobs <- NULL
    object
  }
  expect_identical(
    without_engine(result$value$stability),
    without_engine(community_stability(sce, forked, replicates = 3, threads = 2,
                                       verbose = FALSE))
  )
  expect_identical(result$left, character(0))
  expect_error(community_stability(sce, forked, threads = 2, BPPARAM = snow),
               "give `threads` or `BPPARAM`, not both")
})

test_that("a job whose worker dies stops the call, naming it, with no files left", {
  skip_if_not_installed("future")
  skip_if_not_installed("RcppHNSW")
  x <- engine_points()
  dying <- function(input) {
    if (input$part == 2L) tools::pskill(Sys.getpid(), tools::SIGKILL)
    built_part(input$points, input$members, input$file, input$hnsw,
               input$ladder, input$part)
  }
  environment(dying) <- asNamespace("bremolt")
  # The other job may still run, which a message says.
  result <- suppressMessages(in_task_dir(with_plan(future::multisession, workers = 2, {
    with_replaced("part_build_job", dying,
                  neighbour_index(x, 15, method = "approximate", threads = 2))
  })))
  expect_s3_class(result$value, "error")
  expect_match(conditionMessage(result$value),
               "job 2 of 3 of the search failed on future's plan multisession")
  expect_identical(result$left, character(0))
  # A job whose rows future refuses to send.
  before <- options(future.globals.maxSize = 1e4)
  on.exit(options(before), add = TRUE)
  result <- in_task_dir(with_plan(future::multisession, workers = 2, {
    neighbour_index(x, 15, method = "approximate", threads = 2)
  }))
  expect_match(conditionMessage(result$value), paste0(
    "job 1 of the exact neighbours of the sampled rows could not be sent to ",
    "future's plan multisession \\(2 workers\\)"))
  expect_identical(result$left, character(0))
})

test_that("a task directory that cannot be written is an error before any search", {
  skip_if_not_installed("RcppHNSW")
  x <- engine_points()
  before <- options()
  on.exit(options(bremolt.task_dir = before$bremolt.task_dir), add = TRUE)
  for (directory in c(file.path(tempdir(), "no-such-directory"), "")) {
    options(bremolt.task_dir = directory)
    expect_message(expect_error(
      neighbour_index(x, 15, method = "approximate", threads = 2, progress = TRUE),
      if (nzchar(directory)) {
        paste0("the task directory \"", directory, "\" \\(option bremolt.task_dir\\)",
               " is not a writable directory")
      } else {
        "option bremolt.task_dir must be the path of a directory"
      }
    ), NA)
  }
})

test_that("an interrupt on futures and their workers: no files stay, the next call is the same", {
  skip_on_cran()
  skip_if_not(.Platform$OS.type == "unix", "needs POSIX signals")
  skip_if_not_installed("future")
  skip_if_not_installed("RcppHNSW")
  dir <- tempfile("interrupt-futures")
  dir.create(file.path(dir, "tasks"), recursive = TRUE)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- file.path(dir, "child.R")
  writeLines(c(
    sprintf("dir <- %s", deparse(dir)),
    sprintf("library(bremolt, lib.loc = %s)",
            deparse(dirname(system.file(package = "bremolt")))),
    "
    set.seed(4)
    x <- matrix(rnorm(6e4 * 30), ncol = 30)
    future::plan(future::multisession, workers = 2)
    # The workers' process ids: two futures at once go to both.
    both <- lapply(1:2, function(i) future::future({Sys.sleep(1); Sys.getpid()}))
    writeLines(format(vapply(both, future::value, numeric(1))), file.path(dir, 'workers'))
    options(bremolt.task_dir = file.path(dir, 'tasks'))
    long_call <- function() neighbour_index(x, 30, method = 'approximate', threads = 2)
    writeLines(format(Sys.getpid()), file.path(dir, 'calling.tmp'))
    invisible(file.rename(file.path(dir, 'calling.tmp'), file.path(dir, 'calling')))
    said <- character(0)
    outcome <- withCallingHandlers(
      tryCatch({
        long_call()
        'finished'
      }, interrupt = function(e) 'interrupted'),
      message = function(m) {
        said <<- c(said, conditionMessage(m))
        invokeRestart('muffleMessage')
      }
    )
    left <- list.files(file.path(dir, 'tasks'), recursive = TRUE, include.dirs = TRUE)
    again <- long_call()
    future::plan(future::sequential)
    result <- list(outcome = outcome, said = said, left = left,
                   same = identical(again, long_call()))
    saveRDS(result, file.path(dir, 'result.tmp'))
    invisible(file.rename(file.path(dir, 'result.tmp'), file.path(dir, 'result.rds')))
    "
  ), script)
  log <- file.path(dir, "child.log")
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          stdout = log, stderr = log, wait = FALSE)
  wait_for <- function(found, seconds) {
    deadline <- Sys.time() + seconds
    while (!found() && Sys.time() < deadline) Sys.sleep(0.02)
    found()
  }
  expect_true(wait_for(function() file.exists(file.path(dir, "calling")), 300))
  pid <- as.integer(readLines(file.path(dir, "calling")))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  # Once the call has made its directory, its jobs are on the workers.
  expect_true(wait_for(function() length(list.files(file.path(dir, "tasks"))) > 0, 120))
  # Into the part builds, which keep both workers busy for some seconds.
  Sys.sleep(3)
  # Ctrl-C at a terminal interrupts the workers with their parent.
  workers <- as.integer(readLines(file.path(dir, "workers")))
  tools::pskill(c(pid, workers), tools::SIGINT)
  expect_true(wait_for(function() file.exists(file.path(dir, "result.rds")), 300),
              label = paste(readLines(log), collapse = "\n"))
  result <- readRDS(file.path(dir, "result.rds"))
  expect_identical(result$outcome, "interrupted")
  expect_match(result$said, paste0(
    "jobs? of .* still running on future's plan multisession \\(2 workers\\): ",
    "its workers were started again, their results dropped"), all = FALSE)
  expect_identical(result$left, character(0))
  expect_true(result$same)
})
