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
