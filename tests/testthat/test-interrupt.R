# A long call is interrupted from outside, as Ctrl-C would: a child R process
# runs it and receives SIGINT. Only the time from the signal to the interrupt
# reaching R code is held to a strict bound; starting R and building the
# input get generous timeouts, since the machine may be busy.

# The child's script: it sizes its long call on this machine, writes its
# pid and the call's measured seconds to "calling" just before the call,
# then its findings to "result.rds" once the call has ended.
interrupt_child_script <- function(dir, lib, make_input, size_call) {
  c(
    sprintf("dir <- %s", deparse(dir)),
    sprintf("library(bremolt, lib.loc = %s)", deparse(lib)),
    paste("long_call_input <-", paste(deparse(make_input), collapse = "\n")),
    paste("sized_long_call <-", paste(deparse(size_call), collapse = "\n")),
    "
    resident_bytes <- function() {
      status <- readLines('/proc/self/status')
      as.numeric(gsub('[^0-9]', '', grep('^VmRSS:', status, value = TRUE))) * 1024
    }
    vector_cells <- function() gc(full = TRUE)['Vcells', 'used']
    small <- rbind(c(1, 2), c(2, 3), c(3, 3))
    small_weights <- jaccard_coeff(small)
    long_call <- sized_long_call(2)
    idx <- long_call$idx
    invisible(vector_cells())  # the first full collection leaves its own trace
    rss_before <- resident_bytes()
    cells_before <- vector_cells()
    writeLines(c(format(Sys.getpid()), format(long_call$seconds)),
               file.path(dir, 'calling.tmp'))
    invisible(file.rename(file.path(dir, 'calling.tmp'), file.path(dir, 'calling')))
    outcome <- tryCatch({
      jaccard_coeff(idx)
      'finished'
    }, interrupt = function(e) 'interrupted')
    ended_at <- Sys.time()
    small_again <- identical(jaccard_coeff(small), small_weights)
    result <- list(
      outcome = outcome, ended_at = as.numeric(ended_at),
      small_again = small_again,
      vector_cell_growth = vector_cells() - cells_before,
      resident_growth = resident_bytes() - rss_before,
      sanitized = any(grepl('libasan', readLines('/proc/self/maps')))
    )
    saveRDS(result, file.path(dir, 'result.tmp'))
    invisible(file.rename(file.path(dir, 'result.tmp'), file.path(dir, 'result.rds')))
    "
  )
}

# Waits for `path` to appear, at most `seconds`, and no longer than process
# `pid` lives (signal 0 only asks whether it exists).
wait_for_file <- function(path, seconds, pid = NULL) {
  deadline <- Sys.time() + seconds
  while (!file.exists(path) && Sys.time() < deadline &&
         (is.null(pid) || tools::pskill(pid, 0L))) {
    Sys.sleep(0.05)
  }
  file.exists(path)
}

test_that("a long call ends within a second of SIGINT, leaving nothing behind", {
  skip_on_cran()
  skip_if_not(.Platform$OS.type == "unix", "needs POSIX signals")
  skip_if_not(file.exists("/proc/self/status"), "needs /proc for the resident size")
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- file.path(dir, "child.R")
  writeLines(interrupt_child_script(dir, dirname(system.file(package = "bremolt")),
                                    long_call_input, sized_long_call),
             script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          stdout = file.path(dir, "child.log"), stderr = file.path(dir, "child.log"),
          wait = FALSE)
  started <- wait_for_file(file.path(dir, "calling"), 120)
  if (!started) {
    fail(paste(c("the child never started its call:",
                 readLines(file.path(dir, "child.log"))), collapse = "\n"))
    return()
  }
  calling <- readLines(file.path(dir, "calling"))
  pid <- as.integer(calling[1])
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  # A quarter into a call that took at least 2 s in this child: well inside
  # the fill, however fast the machine.
  Sys.sleep(0.25 * as.numeric(calling[2]))
  sent_at <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  if (!wait_for_file(file.path(dir, "result.rds"), 120, pid)) {
    fail(paste(c(sprintf("%.1f s after SIGINT the child ended or hung without a result:",
                         as.numeric(Sys.time()) - sent_at),
                 readLines(file.path(dir, "child.log"))), collapse = "\n"))
    return()
  }
  result <- readRDS(file.path(dir, "result.rds"))

  expect_identical(result$outcome, "interrupted")
  latency <- result$ended_at - sent_at
  expect_lt(latency, 1, label = sprintf("%.2f s from SIGINT to the interrupt", latency))
  expect_true(result$small_again)
  # The abandoned result (3 * n * k doubles: 18e6 vector cells at 6000 x 1000)
  # is garbage once the call is gone; what stays must be far smaller than any
  # buffer of the call.
  expect_lt(abs(result$vector_cell_growth), 1e5)
  # AddressSanitizer keeps freed memory in quarantine: there the resident
  # size says nothing.
  if (!result$sanitized) {
    expect_lt(result$resident_growth, 8 * 2^20,
              label = sprintf("resident size growth of %.1f MB",
                              result$resident_growth / 2^20))
  }
})

# The processes whose parent is `pid`, zombies included, from /proc.
child_processes <- function(pid) {
  stats <- file.path(list.files("/proc", pattern = "^[0-9]+$", full.names = TRUE),
                     "stat")
  parents <- vapply(stats, function(path) {
    line <- tryCatch(readLines(path, warn = FALSE), error = function(e) "",
                     warning = function(w) "")
    # The command, the second field, is in parentheses and may hold spaces.
    fields <- strsplit(sub("^.*\\) ", "", line[1]), " ")[[1]]
    if (length(fields) >= 2) as.integer(fields[2]) else NA_integer_
  }, integer(1))
  as.integer(basename(dirname(stats[which(parents == pid)])))
}

# The child's script for a call that runs in forked workers: `setup` makes
# `reference` (the call's result in a session not yet interrupted) and
# `long_call()`; the child writes its pid to "calling" just before the call,
# then its findings to "result.rds": how the call ended, the warnings it
# gave, the processes it left, and whether the same call made again gives
# the reference.
worker_interrupt_script <- function(dir, lib, setup) {
  c(
    sprintf("dir <- %s", deparse(dir)),
    sprintf("library(bremolt, lib.loc = %s)", deparse(lib)),
    paste("child_processes <-", paste(deparse(child_processes), collapse = "\n")),
    paste(deparse(setup), collapse = "\n"),
    "
    writeLines(format(Sys.getpid()), file.path(dir, 'calling.tmp'))
    invisible(file.rename(file.path(dir, 'calling.tmp'), file.path(dir, 'calling')))
    warned <- character(0)
    outcome <- withCallingHandlers(
      tryCatch({
        long_call()
        'finished'
      }, interrupt = function(e) 'interrupted'),
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart('muffleWarning')
      }
    )
    left <- child_processes(Sys.getpid())
    again <- long_call()
    result <- list(outcome = outcome, warned = warned, left = left,
                   same = identical(again, reference),
                   left_after_again = child_processes(Sys.getpid()))
    saveRDS(result, file.path(dir, 'result.tmp'))
    invisible(file.rename(file.path(dir, 'result.tmp'), file.path(dir, 'result.rds')))
    "
  )
}

# Runs `setup` and its long call in a child R, and once the call has forked
# workers sends SIGINT to the child and to each of them, as Ctrl-C at a
# terminal does to its whole process group. The child's findings, or NULL
# after a failure.
interrupted_in_workers <- function(setup) {
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- file.path(dir, "child.R")
  log <- file.path(dir, "child.log")
  writeLines(worker_interrupt_script(dir, dirname(system.file(package = "bremolt")),
                                     setup), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          stdout = log, stderr = log, wait = FALSE)
  if (!wait_for_file(file.path(dir, "calling"), 300)) {
    testthat::fail(paste(c("the child never started its call:", readLines(log)), collapse = "\n"))
    return(NULL)
  }
  pid <- as.integer(readLines(file.path(dir, "calling")))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  deadline <- Sys.time() + 120
  workers <- integer(0)
  while (length(workers) == 0 && Sys.time() < deadline && tools::pskill(pid, 0L)) {
    Sys.sleep(0.02)
    workers <- child_processes(pid)
  }
  if (length(workers) == 0) {
    testthat::fail(paste(c("the child's call forked no worker:", readLines(log)), collapse = "\n"))
    return(NULL)
  }
  tools::pskill(c(pid, workers), tools::SIGINT)
  if (!wait_for_file(file.path(dir, "result.rds"), 300, pid)) {
    testthat::fail(paste(c("after SIGINT the child ended or hung without a result:",
                 readLines(log)), collapse = "\n"))
    return(NULL)
  }
  readRDS(file.path(dir, "result.rds"))
}

# The call ended at the interrupt, quietly, its workers gone, and the
# session gives the same result as before.
expect_session_as_it_was <- function(result) {
  testthat::expect_identical(result$outcome, "interrupted")
  testthat::expect_identical(result$warned, character(0))
  testthat::expect_identical(result$left, integer(0))
  testthat::expect_true(result$same)
  testthat::expect_identical(result$left_after_again, integer(0))
}

test_that("an exact search interrupted in its workers leaves none; the next is the same", {
  skip_on_cran()
  skip_if_not(.Platform$OS.type == "unix", "needs POSIX signals and forked workers")
  skip_if_not(file.exists("/proc/self/stat"), "needs /proc for the processes")
  skip_if_not_installed("BiocNeighbors")
  result <- interrupted_in_workers(quote({
    set.seed(1)
    x <- matrix(rnorm(4e4 * 10), ncol = 10)
    # In one process, no worker forked before the interrupt.
    reference <- neighbour_index(x, 30, method = "exact", threads = 1)
    long_call <- function() neighbour_index(x, 30, method = "exact", threads = 2)
  }))
  if (!is.null(result)) expect_session_as_it_was(result)
})

test_that("interrupted replicates warn of nothing, leave no worker; the next are the same", {
  skip_on_cran()
  skip_if_not(.Platform$OS.type == "unix", "needs POSIX signals and forked workers")
  skip_if_not(file.exists("/proc/self/stat"), "needs /proc for the processes")
  skip_if_not_installed("igraph")
  result <- interrupted_in_workers(quote({
    set.seed(2)
    x <- matrix(rnorm(2e4 * 10), ncol = 10)
    x[1:1e4, 1:2] <- x[1:1e4, 1:2] + 5
    labels <- jaccard_communities(x, threads = 2, verbose = FALSE)
    # The longer lists given: the replicates alone fork workers.
    long <- neighbour_index(x, k = 57, threads = 2)
    long_call <- function() {
      community_stability(labels = labels, neighbours = long, replicates = 6,
                          threads = 2, verbose = FALSE)
    }
    reference <- long_call()
  }))
  if (!is.null(result)) expect_session_as_it_was(result)
})
