# Peak memory of one call in a fresh process:
#   Rscript bench/peak.R INPUT.rds
# prints the peak resident size the call added beyond its output, in bytes.
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(bremolt))
idx <- readRDS(args[1])$idx
invisible(gc())
status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}
invisible(jaccard_coeff(matrix(1, 1, 1)))  # load Rcpp's cached entries first
writeLines("5", "/proc/self/clear_refs")  # reset the peak to the current size
before <- status_kb("VmRSS")
weights <- jaccard_coeff(idx)
peak <- status_kb("VmHWM")
cat(peak - before - as.numeric(object.size(weights)), "\n")
