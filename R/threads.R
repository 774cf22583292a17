# The number of threads of the searches: the default, taken from what the
# process may use, and the check of a number given.

#' Default number of threads
#'
#' The number of threads that [neighbour_index()], [jaccard_communities()]
#' and the entry points for single-cell objects use unless told otherwise:
#' the option `bremolt.threads` when it is set (a whole number from 1 to
#' 1024; any other value is an error naming the option); otherwise the
#' cores this process may use, as [parallelly::availableCores()] finds them
#' (the affinity mask, cgroups limits, the variables of the Slurm, PBS,
#' SGE and LSF schedulers, the option `mc.cores`, and 2 under `R CMD check`,
#' which sets `_R_CHECK_LIMIT_CORES_`), at most 8. Where nothing limits the
#' process but the machine's own cores, one is left to the rest of the
#' machine.
#'
#' @return An integer from 1 to 1024. The settings of
#'   [jaccard_communities()] record it with its source (`threads_source`).
#' @examples
#' default_threads()
#' @export
default_threads <- function() {
  as.integer(threads_by_default()$threads)
}

# The default number of threads and where it comes from: "option
# bremolt.threads", or "parallelly::availableCores(): " and the limit that
# set it ("system", "nproc", "Slurm", "mc.cores", ...).
threads_by_default <- function() {
  option <- getOption("bremolt.threads")
  if (!is.null(option)) {
    # Checked here, where the message can name the option: the caller of
    # neighbour_index() gave no `threads`.
    if (!is_thread_count(option)) {
      stop(simpleError(paste0(
        "option bremolt.threads must be a single whole number from 1 to ",
        "1024; it is ", describe_object(option),
        ": set it with options(bremolt.threads = 4), or to NULL for the default"
      ), NULL))
    }
    return(list(threads = as.integer(option), source = "option bremolt.threads"))
  }
  cores <- parallelly::availableCores()
  list(threads = threads_for_cores(cores[[1]], names(cores)[1]),
       source = paste0("parallelly::availableCores(): ", names(cores)[1]))
}

# Beyond 8 threads the searches gain little (bench/results/search.md). A
# machine's own cores ("system") are shared with the rest of the session,
# so one is left free; a scheduler's or an affinity mask's are the
# process's own.
threads_for_cores <- function(cores, source = "system") {
  if (length(cores) != 1 || is.na(cores)) return(1L)
  if (identical(source, "system")) cores <- cores - 1L
  as.integer(max(1L, min(max_default_threads, cores)))
}
max_default_threads <- 8L

is_thread_count <- function(threads) {
  is.numeric(threads) && length(threads) == 1 && !is.na(threads) &&
    threads == trunc(threads) && threads >= 1 && threads <= 1024
}

check_threads <- function(threads, call) {
  if (!is_thread_count(threads)) {
    stop(simpleError(paste0(
      "`threads` must be a single whole number from 1 to 1024; it is ",
      describe_object(threads)
    ), call))
  }
}

# Where the threads of a call came from, for its settings.
threads_source <- function(defaulted) {
  if (defaulted) threads_by_default()$source else "the threads argument"
}
