# The number of threads of the searches: the default, and the check of a
# number given.

#' Default number of threads
#'
#' The number of threads that [neighbour_index()] and
#' [jaccard_communities()] use unless told otherwise: the option
#' `bremolt.threads` when it is set (a whole number from 1 to 1024; any
#' other value is an error naming the option); otherwise 2 under
#' `R CMD check` (which sets the environment variable
#' `_R_CHECK_LIMIT_CORES_`); otherwise the number of cores less one, at
#' least 1 and at most 8 (1 when the number of cores is unknown).
#'
#' @return An integer from 1 to 1024.
#' @examples
#' default_threads()
#' @export
default_threads <- function() {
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
    return(as.integer(option))
  }
  if (nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))) return(2L)
  threads_for_cores(parallel::detectCores())
}

# One core is left to the rest of the machine; beyond 8 threads the
# searches gain little.
threads_for_cores <- function(cores) {
  if (length(cores) != 1 || is.na(cores)) return(1L)
  as.integer(max(1L, min(8L, cores - 1L)))
}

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
