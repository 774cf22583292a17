# The report of a call as it runs: one reporter for each call that a user
# makes, which alone writes to the console. Stages (the search, the weights,
# ...) run through it and it records their time.
#
# What the user sees depends on where the call runs:
# * in an interactive session where cli is installed, a status line for the
#   running stage (a bar with the share done and the time left where the
#   stage counts its work), replaced by one line with the stage's time when
#   it ends;
# * elsewhere (Rscript, a scheduler's log, a knitted document), one message
#   when a stage ends, with its time, and in a stage that runs for more
#   than `interval` seconds a line every `interval` seconds with the share
#   done and the time left.
# Nothing is shown in the first `quiet` seconds of the call (the option
# bremolt.progress_quiet, 1 by default): a call that ends in that time
# prints nothing, and the lines of the stages that ended
# in that time appear once it has passed. Every line starts with the name
# of the function the user called.
#
# The search's forked workers never see the reporter: the parent process
# polls them and reports for them.

# A reporter for a call of `caller` ("jaccard_communities()"); `verbose`
# FALSE gives one that shows nothing but still records the time of each
# stage. `clock` (seconds) is there for the tests.
call_reporter <- function(caller, verbose, style = progress_style(),
                          quiet = getOption("bremolt.progress_quiet", 1),
                          interval = 60,
                          clock = function() proc.time()[["elapsed"]]) {
  state <- new.env(parent = emptyenv())
  state$started <- clock()
  state$seconds <- numeric(0)
  state$shown <- FALSE
  state$waiting <- character(0)
  state$stage <- NULL
  # Where cli evaluates the bars' formats and ties their life.
  bars <- new.env(parent = baseenv())

  # A line of text, now if the quiet time has passed, else kept for then.
  say <- function(text) {
    if (!verbose) return(invisible(NULL))
    wake()
    if (state$shown) message(text) else state$waiting <- c(state$waiting, text)
    invisible(NULL)
  }
  # The held lines, once the quiet time has passed.
  wake <- function() {
    if (verbose && !state$shown && clock() - state$started >= quiet) {
      state$shown <- TRUE
      for (line in state$waiting) message(line)
      state$waiting <- character(0)
    }
  }
  label <- function(stage, what) {
    paste0(caller, ": ", stage, if (nzchar(what)) paste0(": ", what))
  }

  # The running stage's display of a step of `total` units (points, say):
  # cli's bar in the console, a line a minute elsewhere.
  close_bar <- function() {
    step <- state$stage
    if (!is.null(step$bar)) {
      cli::cli_progress_done(id = step$bar, .envir = bars)
      state$stage$bar <- NULL
    }
  }
  open_bar <- function() {
    step <- state$stage
    if (!verbose || style != "cli" || is.null(step) || !is.null(step$bar)) return()
    wait <- max(0, quiet - (clock() - state$started))
    text <- label(step$name, if (nzchar(step$step)) step$step else step$what)
    # cli reads braces in a format as expressions.
    text <- gsub("([{}])", "\\1\\1", text)
    old <- options(cli.progress_show_after = wait)
    on.exit(options(old), add = TRUE)
    state$stage$bar <- if (is.na(step$total)) {
      cli::cli_progress_bar(format = paste(text, "{cli::pb_spin} {cli::pb_elapsed}"),
                            clear = TRUE, auto_terminate = FALSE,
                            .auto_close = FALSE, .envir = bars)
    } else {
      cli::cli_progress_bar(
        format = paste(text, "{cli::pb_bar} {cli::pb_percent} | {cli::pb_eta_str}"),
        total = step$total, clear = TRUE, auto_terminate = FALSE,
        .auto_close = FALSE, .envir = bars
      )
    }
  }

  reporter <- list(
    # Runs `expression` as the stage `stage` ("weights"), described by
    # `what`; its time is added to the stage's total.
    stage = function(stage, what, expression) {
      wake()
      state$stage <- list(name = stage, what = what, step = "", total = NA,
                          done = 0, started = clock(), step_started = clock(),
                          last = clock(), bar = NULL, noted = NULL)
      open_bar()
      ended <- FALSE
      on.exit(if (!ended) {
        close_bar()
        state$stage <- NULL
      }, add = TRUE)
      # An interrupt or an error closes the bar as it is signalled: R writes
      # a new line for an interrupt and the error's message for an error
      # before the stage is left, which would leave the bar above them.
      value <- withCallingHandlers(force(expression),
                                   interrupt = function(condition) close_bar(),
                                   error = function(condition) close_bar())
      took <- clock() - state$stage$started
      close_bar()
      noted <- state$stage$noted
      state$stage <- NULL
      ended <- TRUE
      state$seconds[stage] <- sum(state$seconds[stage], took, na.rm = TRUE)
      say(paste0(caller, ": ", stage, " done in ", duration_text(took, 1),
                 if (nzchar(what)) paste0(": ", what),
                 if (length(noted) > 0) paste0("; ", paste(noted, collapse = "; "))))
      value
    },
    # A step of the running stage, of `total` units of work: its share done
    # is shown from here on, through add() and poll().
    step = function(what, total) {
      if (is.null(state$stage)) return(invisible(NULL))
      close_bar()
      state$stage$step <- what
      state$stage$total <- total
      state$stage$done <- 0
      state$stage$step_started <- clock()
      state$stage$last <- clock()
      open_bar()
      invisible(NULL)
    },
    add = function(amount) {
      if (is.null(state$stage)) return(invisible(NULL))
      state$stage$done <- min(state$stage$total, state$stage$done + amount,
                              na.rm = TRUE)
      reporter_poll()
    },
    poll = function() reporter_poll(),
    # A figure of the running stage (the search's recall), for its line.
    note = function(text) {
      if (!is.null(state$stage)) {
        state$stage$noted <- c(state$stage$noted, text)
      } else {
        say(paste0(caller, ": ", text))
      }
      invisible(NULL)
    },
    # A line that belongs to the call's result (the communities found).
    say = function(text) say(paste0(caller, ": ", text)),
    seconds = function() state$seconds,
    verbose = verbose
  )
  reporter_poll <- function() {
    step <- state$stage
    if (!verbose || is.null(step)) return(invisible(NULL))
    wake()
    if (style == "cli") {
      if (!is.null(step$bar) && !is.na(step$total)) {
        cli::cli_progress_update(set = step$done, id = step$bar, .envir = bars)
      } else if (!is.null(step$bar)) {
        cli::cli_progress_update(id = step$bar, .envir = bars)
      }
    } else if (clock() - step$last >= interval && state$shown) {
      state$stage$last <- clock()
      share <- if (is.na(step$total) || step$total <= 0) NA else step$done / step$total
      message(label(step$name, if (nzchar(step$step)) step$step else step$what),
              ": ", progress_text(share, clock() - step$step_started))
    }
    invisible(NULL)
  }
  structure(reporter, class = "bremolt_reporter")
}

is_reporter <- function(x) inherits(x, "bremolt_reporter")

# cli's status line in an interactive session where cli is installed,
# messages of whole lines otherwise.
progress_style <- function() {
  if (interactive() && requireNamespace("cli", quietly = TRUE)) "cli" else "lines"
}
