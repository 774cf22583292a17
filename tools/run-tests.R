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
library(testthat)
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

files <- selected_files(commandArgs(trailingOnly = TRUE))
# test_dir() filters on the name between "test-" and ".R".
filter <- if (is.null(files)) {
  NULL
} else {
  stems <- sub("^test-(.*)\\.R$", "\\1", files)
  paste0("^(", paste(gsub("([^[:alnum:]_-])", "\\\\\\1", stems),
                     collapse = "|"), ")$")
}
cat("testing bremolt", format(packageVersion("bremolt")), "from", find.package("bremolt"),
    if (is.null(files)) "" else paste0("(", length(files), " test files)"), "\n")
results <- as.data.frame(test_dir(
  test_path, filter = filter, package = "bremolt", load_package = "installed",
  reporter = ProgressReporter$new(show_praise = FALSE), stop_on_failure = FALSE
))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
