# Rounds of failing calls, small successful calls and long calls abandoned
# halfway through the fill by an interrupt must leave R's heap and the
# process's memory flat: nothing left in the preserve list, no scratch buffer
# lost on the error path or on the way out of an interrupted fill.
suppressPackageStartupMessages(library(bremolt))
source("tests/testthat/helper-fixtures.R")
calls <- 10000L
abandons <- 10L

process_bytes <- function() {
  status <- readLines("/proc/self/status")
  kilobytes <- function(field) {
    as.numeric(gsub("[^0-9]", "", grep(field, status, value = TRUE))) * 1024
  }
  c(resident = kilobytes("^VmRSS:"), virtual = kilobytes("^VmSize:"))
}
heap_cells <- function() {
  used <- gc(full = TRUE)[, "used"]
  c(ncells = used[["Ncells"]], vcells = used[["Vcells"]])
}

# Every failing fixture, and one whose invalid cell is the last of a large
# matrix, so that the failure comes after the whole validation scan.
failing <- c(list(late_invalid_cell(2000, 30)), lapply(error_cases, `[[`, "idx"))
succeeding <- c(lapply(weight_cases, `[[`, "idx"),
                lapply(coerced_cases, `[[`, "idx"))
run <- function(inputs) {
  for (j in seq_len(calls)) {
    try(jaccard_coeff(inputs[[1 + j %% length(inputs)]]), silent = TRUE)
  }
}

# A long call of at least a second on this machine (the fastest of
# three), interrupted by a SIGINT that a background shell sends `delay`
# seconds in, from 5% to 50% of that call. The shell touches `sent` once it
# has signalled, and the call counts as abandoned only when the interrupt
# ended it; a late signal is taken in the wait that follows, never outside
# the handler.
long_call <- sized_long_call(1, times = 3)
long_input <- long_call$idx
delays <- seq(0.05, 0.5, length.out = abandons) * long_call$seconds
abandon_call <- function(delay) {
  sent <- tempfile()
  system(sprintf("(sleep %.3f; kill -INT %d; touch %s) >/dev/null 2>&1 &",
                 delay, Sys.getpid(), sent))
  finished <- FALSE
  tryCatch({
    jaccard_coeff(long_input)
    finished <- TRUE
    while (!file.exists(sent)) Sys.sleep(0.01)
  }, interrupt = function(e) NULL)
  while (!file.exists(sent)) Sys.sleep(0.01)
  unlink(sent)
  !finished
}
abandoned <- 0L
abandon <- function() {
  for (delay in delays) {
    abandoned <<- abandoned + abandon_call(delay)
  }
}

# A round of every kind, then a full collection so that results that are
# merely garbage do not count. The first round warms caches and R's pools.
round_of_calls <- function() {
  run(failing)
  run(succeeding)
  abandon()
  list(heap = heap_cells(), process = process_bytes())
}
invisible(round_of_calls())
before <- round_of_calls()
after <- round_of_calls()
call_seconds <- system.time(jaccard_coeff(long_input))[["elapsed"]]

heap_growth <- after$heap - before$heap
process_growth <- after$process - before$process
cat(sprintf(paste("leaks: %d failing + %d successful calls and %d of %d long",
                  "calls (%d x %d, %.1f s each; %.1f s when sized) abandoned",
                  "%.2f to %.2f s in, per round\n"),
            calls, calls, abandoned %/% 3L, abandons, nrow(long_input),
            ncol(long_input), call_seconds, long_call$seconds, min(delays),
            max(delays)))
cat(sprintf(paste("leaks: R heap %+.0f cons cells, %+.0f vector cells;",
                  "resident size %+.2f MB, virtual size %+.2f MB\n"),
            heap_growth[["ncells"]], heap_growth[["vcells"]],
            process_growth[["resident"]] / 2^20,
            process_growth[["virtual"]] / 2^20))
flat <- abs(heap_growth[["ncells"]]) < 1000 &&
  abs(heap_growth[["vcells"]]) < 1e5 &&
  process_growth[["resident"]] < 2 * 2^20 &&
  process_growth[["virtual"]] < 8 * 2^20
all_abandoned <- abandoned == 3L * abandons
if (!all_abandoned) cat("leaks: some long calls finished before the interrupt\n")
quit(status = if (flat && all_abandoned) 0 else 1)
