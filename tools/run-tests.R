# Runs the installed package's testthat suite from tests/testthat and ends
# with one line "N passed, N failed" counted over all expectations.
library(testthat)
cat("testing bremolt", format(packageVersion("bremolt")), "from", find.package("bremolt"), "\n")
results <- as.data.frame(test_dir(
  "tests/testthat", package = "bremolt", load_package = "installed",
  reporter = ProgressReporter$new(show_praise = FALSE), stop_on_failure = FALSE
))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
