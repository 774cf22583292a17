# Forked workers: the jobs of a stage run side by side in child processes
# (on Unix), the parent polling them and reporting for them. Three stages
# use them: the builders of the HNSW indices (R/approximate_search.R), the
# brute force of the recall samples (R/search_recall.R) and the replicates
# of community_stability() (R/stability_replicates.R).

# The values of run(job) for jobs 1 to `count`: in forked workers, at most
# `threads` at a time (on Unix), the heaviest (by `sizes`) first; in turn in
# this process otherwise. A worker that fails stops the whole call.
in_workers <- function(count, run, threads, ticker, sizes = rep(1, count),
                       what = "the search") {
  workers_finished(workers_started(count, run, threads, sizes), ticker, what)
}

# The jobs of in_workers() begun: the first `threads` forked (on Unix), so
# that this process can do other work while they run. workers_finished()
# runs the rest and collects them all; until then the caller stops the
# running ones on an error or an interrupt (stop_workers(state$running)).
workers_started <- function(count, run, threads, sizes = rep(1, count)) {
  state <- new.env(parent = emptyenv())
  state$run <- run
  state$sizes <- sizes
  state$results <- vector("list", count)
  state$workers <- min(threads, count)
  state$forked <- state$workers > 1 && .Platform$OS.type == "unix"
  state$queue <- if (state$forked) order(-sizes, seq_len(count)) else seq_len(count)
  state$running <- list()
  if (state$forked) fork_queued(state)
  state
}

# Forks queued jobs until `state$workers` run.
fork_queued <- function(state) {
  while (length(state$running) < state$workers && length(state$queue) > 0) {
    job <- state$queue[1]
    state$queue <- state$queue[-1]
    forked <- parallel::mcparallel(list(value = state$run(job)), silent = TRUE,
                                   mc.set.seed = FALSE)
    state$running[[as.character(forked$pid)]] <- list(job = forked, number = job)
  }
}

# The values of every job of `state` (workers_started()), in job order.
workers_finished <- function(state, ticker, what = "the search") {
  if (!state$forked) {
    for (job in state$queue) {
      state$results[job] <- list(state$run(job))
      ticker$add(state$sizes[job])
    }
    state$queue <- integer(0)
    return(state$results)
  }
  on.exit(stop_workers(state$running), add = TRUE)
  while (length(state$queue) > 0 || length(state$running) > 0) {
    fork_queued(state)
    got <- parallel::mccollect(lapply(state$running, `[[`, "job"), wait = FALSE,
                               timeout = 0.5)
    for (pid in names(got)) {
      if (!is.list(got[[pid]]) || !identical(names(got[[pid]]), "value")) {
        # A worker that was killed (out of memory, say) leaves no condition.
        reason <- attr(got[[pid]], "condition")
        stop("a forked worker of ", what, " failed: ",
             if (inherits(reason, "condition")) conditionMessage(reason) else
               "it ended without a result")
      }
      job <- state$running[[pid]]$number
      state$results[job] <- list(got[[pid]]$value)
      ticker$add(state$sizes[job])
      state$running[[pid]] <- NULL
      ended(as.integer(pid))
    }
    ticker$poll()
  }
  state$results
}

# A worker that has handed back its result can still be running for a
# moment (for a second once, on a loaded machine): the next one starts once
# it has ended, so that no more than `threads` run at once.
ended <- function(pid, limit = 2) {
  deadline <- Sys.time() + limit
  while (isTRUE(tools::pskill(pid, 0L)) && Sys.time() < deadline) {
    Sys.sleep(0.005)
  }
}

# Ends forked workers still running (after an error or an interrupt).
stop_workers <- function(running) {
  for (worker in running) {
    tools::pskill(worker$job$pid)
  }
  if (length(running) > 0) {
    parallel::mccollect(lapply(running, `[[`, "job"), wait = TRUE)
  }
  invisible(NULL)
}
