# The anchor of the search's benchmarks: one HNSW index built and searched
# on `threads` threads, M 16 / ef_construction 100 and M 32 /
# ef_construction 200, each at the smallest ef of a grid that reaches
# `target` on the rows of `recall_of` (sampled_recall() of
# bench/common/data.R), build plus search of all rows timed; the cheaper
# one is the anchor. A setting whose build alone takes longer than the
# cheaper one so far is not searched: it cannot be the anchor.
# anchor_search(x, k, threads, target, recall_of) gives a list, by
# candidate name, of seconds, ef and recall, with attribute "best" (the
# anchor's seconds, NA if no setting reached the target).
elapsed <- function(expression) {
  invisible(gc())
  started <- Sys.time()
  value <- force(expression)
  list(value = value, seconds = as.numeric(Sys.time() - started, units = "secs"))
}

anchor_search <- function(x, k, threads, target, recall_of) {
  ns <- asNamespace("bremolt")
  rows <- attr(recall_of, "rows")
  # The lists of the sampled rows, in the package's form: the point first,
  # then the others by distance.
  listed_at <- function(found) {
    listed <- matrix(0L, nrow(x), k)
    listed[rows, ] <- ns$settle_rows(x, rows, found, k, complete = TRUE)$index
    listed
  }
  anchor <- list()
  best <- Inf
  for (setting in list(c(16, 100), c(32, 200))) {
    built <- elapsed(RcppHNSW::hnsw_build(x, M = setting[1], ef = setting[2],
                                          n_threads = threads, progress = "none"))
    if (built$seconds >= best) {
      cat(sprintf("M %d / efc %d: build alone %.1f s, over the anchor's %.1f s\n",
                  setting[1], setting[2], built$seconds, best))
      next
    }
    chosen <- NA
    for (ef in c(30, 40, 60, 80, 100, 120, 150, 200, 250, 300, 400, 500, 600, 800)) {
      found <- RcppHNSW::hnsw_search(x[rows, , drop = FALSE], built$value, k = k + 1,
                                     ef = ef, n_threads = threads, progress = "none")$idx
      if (recall_of(listed_at(found)) >= target) {
        chosen <- ef
        break
      }
    }
    if (is.na(chosen)) {
      cat(sprintf("M %d / efc %d reaches no ef up to 800\n", setting[1], setting[2]))
      next
    }
    searched <- elapsed(RcppHNSW::hnsw_search(x, built$value, k = k + 1, ef = chosen,
                                              n_threads = threads, progress = "none"))
    seconds <- built$seconds + searched$seconds
    anchor[[sprintf("one index M %d, efc %d, ef %d", setting[1], setting[2], chosen)]] <-
      list(seconds = seconds, ef = chosen,
           recall = recall_of(listed_at(searched$value$idx[rows, ])))
    best <- min(best, seconds)
    rm(built, searched)
  }
  structure(anchor, best = if (is.finite(best)) best else NA)
}
