# Progress of the searches' long steps, shown by the reporter of the call
# (R/progress.R): building the indices, searching them, the exact search.

# A ticker for a step of `total` units of work (points, say): a list of
# `add(amount)` (work done), `poll()` (for callers that wait on other
# processes) and `done()`. `show` is the call's reporter, or FALSE for a
# ticker that does nothing.
search_ticker <- function(what, total, show) {
  if (!is_reporter(show) || !show$verbose || total <= 0) {
    nothing <- function(...) invisible(NULL)
    return(list(add = nothing, poll = nothing, done = nothing))
  }
  show$step(what, total)
  list(add = show$add, poll = show$poll, done = function() invisible(NULL))
}

# "37% done, about 2 min 10 s left", the time left from the rate so far.
progress_text <- function(share, seconds) {
  left <- if (!is.na(share) && share > 0) seconds * (1 - share) / share else NA
  sprintf("%s, %s",
          if (is.na(share)) "running" else sprintf("%.0f%% done", 100 * share),
          if (is.na(left)) "time left unknown" else
            paste("about", duration_text(left), "left"))
}

# "0.4 s", "12 s", "3 min 5 s", "2 h 10 min"; `digits` for times under a
# minute.
duration_text <- function(seconds, digits = 0) {
  if (seconds < 59.5) return(sprintf("%.*f s", digits, seconds))
  seconds <- round(seconds)
  minutes <- seconds %/% 60
  if (minutes < 60) return(sprintf("%d min %d s", minutes, seconds %% 60))
  sprintf("%d h %d min", minutes %/% 60, minutes %% 60)
}
