# Forked workers: the jobs of a stage run side by side in child processes
# (on Unix), the parent polling them and reporting for them. Three stages
# use them: the search (R/exact_search.R, R/approximate_search.R), the brute
# force of the recall samples (R/search_recall.R) and the replicates of
# community_stability() (R/stability_replicates.R).
#
# Ctrl-C at a terminal interrupts every process of its group, the workers
# with their parent. The parent alone acts on it: the workers run with
# interrupts held off, and the parent, once interrupted (or on an error),
# kills and reaps every worker still running, so that none is left behind
# and the next call starts from a session as it was.

# The values of run(job) for jobs 1 to `count`: in forked workers, at most
# `threads` at a time (on Unix), the heaviest (by `sizes`) first; in turn in
# this process otherwise. A worker that fails stops the whole call. With
# `keep`, each value is handed to keep(job, value) as it comes, in this
# process, and not held with the others; NULL is returned then.
in_workers <- function(count, run, threads, ticker, sizes = rep(1, count),
                       what = "the search", keep = NULL) {
  workers_finished(workers_started(count, run, threads, sizes, keep), ticker, what)
}

# The jobs of in_workers() begun: the first `threads` forked (on Unix), so
# that this process can do other work while they run. workers_finished()
# runs the rest and collects them all; until then the caller stops the
# running ones on an error or an interrupt (stop_workers(state$running)).
# A caller that gives `state`, an environment whose workers it already
# stops so, misses none forked before this function returns.
workers_started <- function(count, run, threads, sizes = rep(1, count),
                            keep = NULL, state = new.env(parent = emptyenv())) {
  state$run <- run
  state$sizes <- sizes
  state$keep <- keep
  state$results <- if (is.null(keep)) vector("list", count)
  state$workers <- min(threads, count)
  state$forked <- state$workers > 1 && .Platform$OS.type == "unix"
  state$queue <- if (state$forked) order(-sizes, seq_len(count)) else seq_len(count)
  state$running <- list()
  if (state$forked) {
    begun <- FALSE
    on.exit(if (!begun) {
      stop_workers(state$running)
      state$running <- list()
    }, add = TRUE)
    fork_queued(state)
    begun <- TRUE
  }
  state
}

# Forks queued jobs until `state$workers` run. Each worker is forked with
# interrupts held off, which it keeps for its life, and is recorded before
# an interrupt can land here.
fork_queued <- function(state) {
  while (length(state$running) < state$workers && length(state$queue) > 0) {
    suspendInterrupts({
      job <- state$queue[1]
      state$queue <- state$queue[-1]
      forked <- parallel::mcparallel(list(value = state$run(job)), silent = TRUE,
                                     mc.set.seed = FALSE)
      state$running[[as.character(forked$pid)]] <- list(job = forked, number = job)
    })
  }
}

# The values of every job of `state` (workers_started()), in job order, or
# NULL when each went to its `keep`.
workers_finished <- function(state, ticker, what = "the search") {
  take <- function(job, value) {
    if (is.null(state$keep)) state$results[job] <- list(value) else state$keep(job, value)
    ticker$add(state$sizes[job])
  }
  if (!state$forked) {
    for (job in state$queue) take(job, state$run(job))
    state$queue <- integer(0)
    return(state$results)
  }
  on.exit({
    stop_workers(state$running)
    state$running <- list()
  }, add = TRUE)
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
      state$running[[pid]] <- NULL
      ended(as.integer(pid))
      take(job, got[[pid]]$value)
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

# Kills the forked workers still running (after an error or an interrupt)
# and waits until they are gone, a second interrupt held off meanwhile.
stop_workers <- function(running) {
  if (length(running) == 0) return(invisible(NULL))
  suspendInterrupts({
    jobs <- lapply(running, `[[`, "job")
    for (job in jobs) tools::pskill(job$pid, tools::SIGKILL)
    # Killed workers deliver no result, which mccollect() warns of; it
    # reads their ends and lets go of them.
    suppressWarnings(parallel::mccollect(jobs, wait = TRUE))
    for (job in jobs) ended(job$pid)
  })
  invisible(NULL)
}
