# Progress of the searches' long stages: a bar in interactive sessions
# (package cli when it is installed, else utils::txtProgressBar()), else a
# message line when a stage starts and then whenever `interval` seconds
# have passed since the last one, with the share done and an estimate of
# the time left.

# A ticker for a stage of `total` units of work (points, say): a list of
# `add(amount)` (work done), `poll()` (a line if one is due, for callers
# that wait on other processes) and `done()`. `show` FALSE: all do nothing.
search_ticker <- function(what, total, show, interval = 60,
                          bar = interactive()) {
  if (!isTRUE(show) || total <= 0) {
    nothing <- function(...) invisible(NULL)
    return(list(add = nothing, poll = nothing, done = nothing))
  }
  started <- Sys.time()
  last <- started
  finished <- 0
  elapsed <- function() as.numeric(Sys.time() - started, units = "secs")
  line <- function(text) message("neighbour_index(): ", what, ": ", text)
  if (bar && requireNamespace("cli", quietly = TRUE)) {
    id <- cli::cli_progress_bar(paste("neighbour_index():", what), total = total,
                                .auto_close = FALSE)
    show_now <- function() cli::cli_progress_update(set = finished, id = id)
    finish <- function() cli::cli_progress_done(id = id)
  } else if (bar) {
    message("neighbour_index(): ", what)
    handle <- utils::txtProgressBar(0, total, style = 3, file = stderr())
    show_now <- function() utils::setTxtProgressBar(handle, finished)
    finish <- function() close(handle)
  } else {
    line(sprintf("%s to do", format(total, big.mark = ",", scientific = FALSE)))
    show_now <- function() {
      if (as.numeric(Sys.time() - last, units = "secs") >= interval) {
        last <<- Sys.time()
        line(progress_text(finished / total, elapsed()))
      }
    }
    finish <- function() line(sprintf("done in %s", duration_text(elapsed())))
  }
  list(
    add = function(amount) {
      finished <<- min(total, finished + amount)
      show_now()
    },
    poll = function() show_now(),
    done = function() finish()
  )
}

# "37% done, about 2 min 10 s left", the time left from the rate so far.
progress_text <- function(share, seconds) {
  left <- if (share > 0) seconds * (1 - share) / share else NA
  sprintf("%.0f%% done, %s", 100 * share,
          if (is.na(left)) "time left unknown" else
            paste("about", duration_text(left), "left"))
}

duration_text <- function(seconds) {
  seconds <- round(seconds)
  if (seconds < 60) return(sprintf("%d s", seconds))
  minutes <- seconds %/% 60
  if (minutes < 60) return(sprintf("%d min %d s", minutes, seconds %% 60))
  sprintf("%d h %d min", minutes %/% 60, minutes %% 60)
}
