# One call in a fresh process, as a user's session makes it:
#   Rscript bench/peak.R TASK INPUT.rds
# loads the input (the first element of the .rds), makes one tiny call (on
# an input of the same type) so that loading code is not counted, then runs
# the task (a name in fresh_tasks, bench/tasks.R) once and prints three
# numbers: its elapsed seconds, the peak resident memory it added, and the
# size of its result, in bytes. Memory the process already holds and reuses does not show, so small
# figures are lower bounds.
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(bremolt))
source("bench/tasks.R")
task <- fresh_tasks[[args[1]]]
x <- readRDS(args[2])[[1]]
status_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}
measured <- function(x) {
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")  # reset the peak to the current size
  before <- status_bytes("VmRSS")
  started <- Sys.time()
  result <- task$run(x)
  seconds <- as.numeric(Sys.time() - started, units = "secs")
  c(seconds, status_bytes("VmHWM") - before, as.numeric(object.size(result)))
}
tiny <- task$tiny
if (is.integer(x) && is.double(tiny)) storage.mode(tiny) <- "integer"
invisible(measured(tiny))
cat(measured(x), "\n")
