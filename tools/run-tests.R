# Runs the installed package's testthat suite from tests/testthat and ends
# with one line "N passed, N failed" counted over all expectations.
#   Rscript tools/run-tests.R                every test file
#   Rscript tools/run-tests.R FILE...        only these test files, named as
#                                            in tests/testthat (test-core.R)
#   Rscript tools/run-tests.R --list LIST    only the test files named in the
#                                            file LIST, one per line (blank
#                                            lines and # comments ignored)
# The helper files are loaded in every case. A name that matches no test
# file is an error, so that a renamed file cannot drop out of a selection
# unnoticed. Under `R -f tools/run-tests.R` the arguments follow --args.
#
# Several test files run each in an Rscript of its own, side by side, as
# many at a time as parallelly::availableCores() allows (which follows the
# affinity mask, cgroups, a scheduler's allocation, `mc.cores` and
# `_R_CHECK_LIMIT_CORES_`), one at a time on one core; the largest files,
# the longest to run, start first. (A fresh R for each file is also faster
# than one R for all: in one process the later files ran about three times
# slower.) Each file's report is printed whole when it ends, failures with
# their messages, and the closing line adds up the files' counts. A single
# file runs in this process, as under valgrind.
#   Rscript tools/run-tests.R --results RDS FILE
#       one file in this process, its testthat results saved to RDS: how
#       the side-by-side run starts each file
test_path <- "tests/testthat"

selected_files <- function(args) {
  if (length(args) == 0) return(NULL)
  if (identical(args[1], "--list")) {
    if (length(args) != 2) stop("--list takes one file: --list LIST")
    list_file <- args[2]
    lines <- trimws(sub("#.*", "", readLines(list_file)))
    args <- lines[nzchar(lines)]
    if (length(args) == 0) stop("the list ", list_file, " names no test file")
  }
  unknown <- args[!file.exists(file.path(test_path, args)) |
                    !grepl("^test-.*\\.R$", args)]
  if (length(unknown) > 0) {
    stop("not a test file of ", test_path, ": ",
         paste(unknown, collapse = ", "))
  }
  unique(args)
}

# "N passed, N failed" of a data frame of testthat results.
counts <- function(results) {
  failed <- sum(results$failed) + sum(results$error)
  c(passed = sum(results$nb) - sum(results$failed) - sum(results$skipped),
    failed = failed)
}

# The files (all when NULL) in this process, through testthat's test_dir().
run_here <- function(files) {
  # test_dir() filters on the name between "test-" and ".R".
  filter <- if (is.null(files)) {
    NULL
  } else {
    stems <- sub("^test-(.*)\\.R$", "\\1", files)
    paste0("^(", paste(gsub("([^[:alnum:]_-])", "\\\\\\1", stems),
                       collapse = "|"), ")$")
  }
  as.data.frame(testthat::test_dir(
    test_path, filter = filter, package = "bremolt", load_package = "installed",
    reporter = testthat::ProgressReporter$new(show_praise = FALSE),
    stop_on_failure = FALSE
  ))
}

# This script, to start again on one file.
script_path <- function() {
  args <- commandArgs(trailingOnly = FALSE)
  given <- sub("^--file=", "", grep("^--file=", args, value = TRUE))
  if (length(given) == 0) {
    at <- match("-f", args)
    given <- if (is.na(at)) character(0) else args[at + 1]
  }
  if (length(given) == 1 && file.exists(given)) given else "tools/run-tests.R"
}

# Each file in an Rscript of its own, `workers` at a time, largest first;
# each file's report is printed when it ends. The results of all, bound.
run_side_by_side <- function(files, workers) {
  files <- files[order(-file.size(file.path(test_path, files)), files)]
  rscript <- file.path(R.home("bin"), "Rscript")
  script <- script_path()
  scratch <- tempfile("run-tests")
  dir.create(scratch)
  on.exit(unlink(scratch, recursive = TRUE), add = TRUE)
  started <- function(file) {
    log <- file.path(scratch, paste0(file, ".log"))
    rds <- file.path(scratch, paste0(file, ".rds"))
    list(file = file, log = log, rds = rds, at = Sys.time(),
         process = processx::process$new(rscript, c(script, "--results", rds, file),
                                         stdout = log, stderr = "2>&1", cleanup = TRUE))
  }
  ended <- function(run) {
    seconds <- as.numeric(Sys.time() - run$at, units = "secs")
    status <- run$process$get_exit_status()
    cat(readLines(run$log, warn = FALSE), sep = "\n")
    results <- if (file.exists(run$rds)) readRDS(run$rds) else NULL
    if (is.null(results)) {
      # R ended before its report, a crash say: the file counts one failure.
      cat(sprintf("== %s: R ended with status %s before reporting its results (%.0f s)\n",
                  run$file, format(status), seconds))
      return(data.frame(file = run$file, nb = 0, failed = 0, skipped = 0, error = 1))
    }
    found <- counts(results)
    cat(sprintf("== %s: %d expectations, %s, %.0f s\n\n", run$file, sum(results$nb),
                if (found[["failed"]] > 0) paste(found[["failed"]], "FAILED") else "ok",
                seconds))
    results
  }
  queue <- files
  running <- list()
  done <- list()
  while (length(queue) > 0 || length(running) > 0) {
    while (length(running) < workers && length(queue) > 0) {
      running[[length(running) + 1]] <- started(queue[1])
      queue <- queue[-1]
    }
    alive <- vapply(running, function(run) run$process$is_alive(), logical(1))
    for (run in running[!alive]) done[[length(done) + 1]] <- ended(run)
    running <- running[alive]
    if (all(alive)) Sys.sleep(0.2)
  }
  columns <- c("nb", "failed", "skipped", "error")
  do.call(rbind, lapply(done, function(results) {
    as.data.frame(results)[, columns, drop = FALSE]
  }))
}

args <- commandArgs(trailingOnly = TRUE)
if (identical(args[1], "--results")) {
  if (length(args) != 3) stop("--results takes a file to save to and one test file")
  file <- selected_files(args[3])
  saveRDS(run_here(file), args[2])
  quit(status = 0)
}

files <- selected_files(args)
all_files <- if (is.null(files)) {
  list.files(test_path, pattern = "^test-.*\\.R$")
} else {
  files
}
workers <- min(length(all_files), parallelly::availableCores())
cat("testing bremolt ", format(packageVersion("bremolt")), " from ", find.package("bremolt"),
    " (", length(all_files), if (length(all_files) > 1) {
      paste0(" test files, ", workers, " at a time")
    } else {
      " test file"
    }, ")\n", sep = "")
results <- if (length(all_files) > 1) {
  run_side_by_side(all_files, workers)
} else {
  run_here(all_files)
}
found <- counts(results)
cat(sprintf("%d passed, %d failed\n", found[["passed"]], found[["failed"]]))
quit(status = if (found[["failed"]] > 0) 1 else 0)
