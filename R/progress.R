# The report of each stage of a pipeline as it runs, and the record of its
# time. A batch job (Rscript, a scheduler's log) gets one message when a
# stage starts and one when it ends, with its time, so that a log shows
# where a long run is; an interactive session gets cli's status line,
# which shows the stage while it runs and its time when it is done.

# A function of (stage, what, expression) that runs the expression,
# reporting with `verbose`, and adds its time to the stage's total; the
# totals are read with stage_seconds().
stage_reporter <- function(verbose, caller = "jaccard_communities()",
                           style = progress_style()) {
  seconds <- numeric(0)
  function(stage, what, expression) {
    if (verbose && style == "cli") {
      step <- new.env()
      step$text <- paste0(stage, ": ", what)
      cli::cli_progress_step("{text}", .envir = step)
    } else if (verbose) {
      message(caller, ": ", stage, ": ", what)
    }
    started <- proc.time()[["elapsed"]]
    value <- force(expression)
    took <- proc.time()[["elapsed"]] - started
    seconds[stage] <<- sum(seconds[stage], took, na.rm = TRUE)
    if (verbose && style == "cli") {
      cli::cli_progress_done(.envir = step)
    } else if (verbose) {
      message(sprintf("%s: %s done in %.1f s", caller, stage, took))
    }
    value
  }
}

# The time of each stage so far, in seconds, named by stage.
stage_seconds <- function(report) {
  get("seconds", environment(report))
}

# cli's status line in an interactive session where cli is installed,
# messages of whole lines otherwise.
progress_style <- function() {
  if (interactive() && requireNamespace("cli", quietly = TRUE)) "cli" else "lines"
}
