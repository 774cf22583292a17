# Peak memory of one call in a fresh process:
#   Rscript bench/peak.R INPUT.rds
# prints the peak resident size the call added beyond its output, in bytes.
# Memory the process already holds and reuses does not show, so small
# figures are lower bounds.
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(bremolt))
idx <- readRDS(args[1])$idx
status_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}
added_beyond_result <- function(call) {
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")  # reset the peak to the current size
  before <- status_bytes("VmRSS")
  result <- call()
  status_bytes("VmHWM") - before - as.numeric(object.size(result))
}
# A first round on a tiny input, so that what the measuring itself and the
# package's first call allocate is not counted.
invisible(added_beyond_result(function() jaccard_coeff(matrix(1, 1, 1))))
cat(added_beyond_result(function() jaccard_coeff(idx)), "\n")
