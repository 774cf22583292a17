# One call in a fresh process, as a user's session makes it:
#   Rscript bench/common/peak.R TASK INPUT.rds
# loads the input (the first element of the .rds), makes one tiny call (on
# an input of the same type) so that loading code is not counted, then runs
# the task (a name in fresh_tasks, bench/common/tasks.R) once and prints three
# numbers: its elapsed seconds, the peak resident memory it added, and the
# size of its result, in bytes. Memory the process already holds and reuses does not show, so small
# figures are lower bounds.
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(bremolt))
source("bench/common/tasks.R")
task <- fresh_tasks[[args[1]]]
x <- readRDS(args[2])[[1]]
process_memory <- new.env()
sys.source("bench/common/process-memory.R", process_memory)
# One run of the task: seconds, peak memory added, and the result's size.
run_task <- function(x) {
  run <- process_memory$measured(task$run(x))
  c(run$seconds, run$peak, as.numeric(object.size(run$value)))
}
tiny <- task$tiny
if (is.integer(x) && is.double(tiny)) storage.mode(tiny) <- "integer"
invisible(run_task(tiny))
cat(run_task(x), "\n")
