# The jobs of a stage, run side by side: by default in forked workers (on
# Unix), the parent polling them and reporting for them; when the user has
# set a future plan other than sequential, as futures on it; when a
# Bioconductor entry point was given a BPPARAM, with BiocParallel::bplapply()
# on it. Four stages use them: the search (R/exact_search.R,
# R/approximate_search.R), the brute force of the recall samples
# (R/search_recall.R) and the replicates of community_stability()
# (R/stability_replicates.R). Futures and BiocParallel's workers are other
# processes, perhaps on other machines: a job there is `task(input(job))`,
# a function of the package and the job's own data (its rows, not the whole
# matrix), and indices travel as files of the task directory
# (task_directory()). The exact search's jobs share one engine object, which
# cannot travel: they are forked whatever the plan.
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
# `remote`, list(task, input), gives the job to futures or BiocParallel
# (task_engine()); without it the jobs are forked whatever the engine.
in_workers <- function(count, run, threads, ticker, sizes = rep(1, count),
                       what = "the search", keep = NULL, remote = NULL) {
  workers_finished(workers_started(count, run, threads, sizes, keep,
                                   remote = remote, what = what),
                   ticker, what)
}

# The jobs of in_workers() begun: the first `threads` forked (on Unix), so
# that this process can do other work while they run. workers_finished()
# runs the rest and collects them all; until then the caller stops the
# running ones on an error or an interrupt (stop_workers(state$running)).
# A caller that gives `state`, an environment whose workers it already
# stops so, misses none forked before this function returns.
workers_started <- function(count, run, threads, sizes = rep(1, count),
                            keep = NULL, state = new.env(parent = emptyenv()),
                            remote = NULL, what = "the search") {
  state$run <- run
  state$sizes <- sizes
  state$keep <- keep
  state$results <- if (is.null(keep)) vector("list", count)
  state$engine <- if (is.null(remote)) forked_engine else task_engine()
  state$what <- what
  if (state$engine$kind != "forked") {
    state$remote <- remote
    state$queue <- seq_len(count)
    state$running <- list()
    state$forked <- FALSE
    if (state$engine$kind == "future") launch_futures(state)
    return(state)
  }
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
  if (state$engine$kind != "forked") {
    return(engine_finished(state, take, ticker, what))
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
    # An interrupt while a result is read would leave it half read (the
    # next read fails with "vector is too large"): it waits until the read
    # is done, half a second at most.
    got <- suspendInterrupts(parallel::mccollect(lapply(state$running, `[[`, "job"),
                                                 wait = FALSE, timeout = 0.5))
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

# The engines. Forked workers unless the user chose another: a BPPARAM
# given to a Bioconductor entry point (with_task_engine()), or a future plan
# other than sequential. `workers` is how many jobs run at once there.
forked_engine <- list(kind = "forked", name = "forked workers")

task_engine <- function() {
  param <- engine_choice$BPPARAM
  if (!is.null(param)) {
    return(list(kind = "BiocParallel", param = param,
                workers = as.integer(BiocParallel::bpnworkers(param)),
                name = paste0("BiocParallel's ", class(param)[1])))
  }
  if ("future" %in% loadedNamespaces() ||
      requireNamespace("future", quietly = TRUE)) {
    strategy <- future::plan()
    if (!inherits(strategy, "sequential")) {
      # A scheduler's plan may have no bound (Inf): many jobs at once.
      workers <- future::nbrOfWorkers()
      workers <- if (is.finite(workers)) max(1, workers) else 1024
      return(list(kind = "future", workers = as.integer(workers),
                  name = paste0("future's plan ", plan_name(strategy))))
    }
  }
  forked_engine
}

# The name of a future plan: multisession, cluster, batchtools_slurm, ...
plan_name <- function(strategy) {
  generic <- c("FutureStrategy", "tweaked", "future", "function", "uniprocess",
               "multiprocess")
  setdiff(class(strategy), generic)[1]
}

# The BPPARAM of the Bioconductor entry point running now, if any.
engine_choice <- new.env(parent = emptyenv())

# `expression` evaluated with its stages' jobs given to BPPARAM (NULL: the
# default engine).
with_task_engine <- function(BPPARAM, expression) { # nolint: object_name_linter.
  before <- engine_choice$BPPARAM
  engine_choice$BPPARAM <- BPPARAM
  on.exit(engine_choice$BPPARAM <- before, add = TRUE)
  expression
}

# How the jobs of a call run, in words, for its settings and help.
engine_description <- function(engine = task_engine()) {
  if (engine$kind == "forked") return("forked workers (within `threads`)")
  sprintf("%s (%d worker%s)", engine$name, engine$workers,
          if (engine$workers == 1) "" else "s")
}

# Up to as many futures as the plan has workers, for the queued jobs; each
# evaluates the package's task on its job's input alone, so that nothing
# else of this session travels with it.
launch_futures <- function(state) {
  while (length(state$running) < state$engine$workers && length(state$queue) > 0) {
    job <- state$queue[1]
    task <- state$remote$task
    input <- state$remote$input(job)
    handle <- tryCatch(
      future::future(task(input), globals = list(task = task, input = input),
                     packages = "bremolt", seed = NULL, lazy = FALSE),
      error = function(e) {
        stop(sprintf("job %d of %s could not be sent to %s: %s", job,
                     state$what, engine_description(state$engine),
                     conditionMessage(e)), call. = FALSE)
      }
    )
    state$queue <- state$queue[-1]
    state$running[[length(state$running) + 1L]] <- list(future = handle, number = job)
  }
}

# The jobs of `state` on futures or BiocParallel, each value handed to
# take(job, value) as it comes (futures) or as each round of jobs ends
# (BiocParallel). A job that fails, or whose worker dies, stops the call
# with an error naming the job and the engine; on an interrupt the jobs not
# yet begun are dropped and a message says how many were still running,
# which futures cannot stop (restart_plan_workers()).
engine_finished <- function(state, take, ticker, what) {
  engine <- state$engine
  count <- length(state$queue) + length(state$running)
  failed <- function(job, reason) {
    state$running <- Filter(function(one) one$number != job, state$running)
    stop(sprintf("job %d of %d of %s failed on %s: %s", job, count, what,
                 engine_description(engine), reason), call. = FALSE)
  }
  # Jobs still running here mean an error or an interrupt.
  on.exit(if (length(state$running) > 0) {
    left <- length(state$running)
    restarted <- restart_plan_workers(state$running)
    message(sprintf(
      "%d job%s of %s still running on %s: %s", left, if (left == 1) "" else "s",
      what, engine_description(engine),
      if (restarted) {
        "its workers were started again, their results dropped"
      } else {
        paste(if (left == 1) "it is" else "they are",
              "left to finish there, their results dropped")
      }))
    state$running <- list()
  }, add = TRUE)
  if (engine$kind == "BiocParallel") {
    # Rounds of twice the workers, so that progress is reported between them.
    for (round in split(state$queue, (seq_along(state$queue) - 1L) %/%
                          (2L * max(1L, engine$workers)))) {
      inputs <- lapply(round, state$remote$input)
      values <- tryCatch(
        BiocParallel::bplapply(inputs, state$remote$task, BPPARAM = engine$param),
        error = function(e) {
          done <- attr(e, "result")
          bad <- if (is.list(done)) which(!BiocParallel::bpok(done)) else integer(0)
          failed(if (length(bad) > 0) round[bad[1]] else round[1], conditionMessage(e))
        }
      )
      for (at in seq_along(round)) take(round[at], values[[at]])
      ticker$poll()
    }
    state$queue <- integer(0)
    return(state$results)
  }
  while (length(state$queue) > 0 || length(state$running) > 0) {
    launch_futures(state)
    # resolved() raises the error of a worker that died.
    ready <- which(vapply(state$running, function(one) {
      tryCatch(future::resolved(one$future), error = function(e) {
        failed(one$number, conditionMessage(e))
      })
    }, logical(1)))
    if (length(ready) == 0) {
      ticker$poll()
      Sys.sleep(0.05)
      next
    }
    for (at in rev(ready)) {
      one <- state$running[[at]]
      state$running[[at]] <- NULL
      value <- tryCatch(future::value(one$future), error = function(e) {
        failed(one$number, conditionMessage(e))
      })
      take(one$number, value)
    }
    ticker$poll()
  }
  state$results
}

# After an interrupt or an error, the workers of a plan of R sessions
# (multisession, cluster) that still hold jobs of the call are started
# again: Ctrl-C at a terminal interrupts them too, and an interrupted
# worker drops its job without a word, so that future (1.31) would wait
# for its result for ever and the next call would hang. TRUE when they
# were; other plans' jobs (a scheduler's, each a process of its own) are
# left to finish.
restart_plan_workers <- function(running) {
  sessions <- vapply(running, function(one) inherits(one$future, "ClusterFuture"),
                     logical(1))
  if (!any(sessions)) return(FALSE)
  # plan() takes the stack as a value, not as the call that gives it.
  stack <- future::plan("list")
  suspendInterrupts(tryCatch({
    future::plan(stack)
    TRUE
  }, error = function(e) FALSE))
}

# A directory of this call's own for the files its jobs share (the HNSW
# indices, the replicates' lists): in the option bremolt.task_dir when set
# (on a cluster, a directory every worker reads), else tempdir(). It is
# checked before any work and removed by on.exit() of the caller's frame
# (`frame`), on success, error or interrupt.
task_directory <- function(call, frame = parent.frame()) {
  base <- getOption("bremolt.task_dir", tempdir())
  if (!is.character(base) || length(base) != 1 || is.na(base) || !nzchar(base)) {
    stop(simpleError(paste0(
      "option bremolt.task_dir must be the path of a directory; it is ",
      describe_object(base)), call))
  }
  directory <- tempfile("bremolt-", tmpdir = base)
  if (!dir.exists(base) || file.access(base, 2L) != 0 ||
      !suppressWarnings(dir.create(directory))) {
    stop(simpleError(paste0(
      "the task directory \"", base, "\" (option bremolt.task_dir) is not a ",
      "writable directory: the search's indices are written there; give one ",
      "that every worker can read and this session can write"), call))
  }
  do.call(on.exit, list(substitute(unlink(d, recursive = TRUE), list(d = directory)),
                        add = TRUE), envir = frame)
  directory
}
