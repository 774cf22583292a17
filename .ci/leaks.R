# 10,000 failing and 10,000 small successful calls must leave R's heap and
# the process's resident size flat: nothing left in the preserve list, no
# scratch buffer lost on the error path.
suppressPackageStartupMessages(library(bremolt))
calls <- 10000L

resident_bytes <- function() {
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}
heap_cells <- function() {
  used <- gc(full = TRUE)[, "used"]
  c(ncells = used[["Ncells"]], vcells = used[["Vcells"]])
}

# An invalid cell at the end of a large matrix fails after the whole
# validation scan; one in the middle of the fill path fails nothing, so the
# failures are a mix of every kind.
failing <- list(
  replace(matrix(1, 2000, 30), 2000 * 30, 0),
  matrix("1"), 1:3, NULL, matrix(c(1, NA), 2)
)
succeeding <- list(
  rbind(c(1, 2), c(2, 3), c(3, 3)),
  matrix(c(2.5, 2.0), 2),
  matrix(1:12, 3) %% 3L + 1L,
  matrix(as.numeric(sample.int(50, 50 * 8, replace = TRUE)), 50)
)
run <- function(inputs) {
  for (j in seq_len(calls)) {
    try(jaccard_coeff(inputs[[1 + j %% length(inputs)]]), silent = TRUE)
  }
}

# A round of both kinds, then a full collection so that results that are
# merely garbage do not count. The first round warms caches and R's pools.
round_of_calls <- function() {
  run(failing)
  run(succeeding)
  list(heap = heap_cells(), rss = resident_bytes())
}
invisible(round_of_calls())
before <- round_of_calls()
after <- round_of_calls()
heap_before <- before$heap
heap_after <- after$heap
rss_before <- before$rss
rss_after <- after$rss

heap_growth <- heap_after - heap_before
rss_growth <- rss_after - rss_before
cat(sprintf(paste("leaks: %d failing + %d successful calls: R heap %+.0f cons",
                  "cells, %+.0f vector cells; resident size %+.2f MB\n"),
            calls, calls, heap_growth[["ncells"]], heap_growth[["vcells"]],
            rss_growth / 2^20))
flat <- abs(heap_growth[["ncells"]]) < 1000 &&
  abs(heap_growth[["vcells"]]) < 1e5 && rss_growth < 2 * 2^20
quit(status = if (flat) 0 else 1)
