# The anchor of the search's benchmarks: one HNSW index built and searched
# on `threads` threads, M 16 / ef_construction 100 and M 32 /
# ef_construction 200, each at the smallest ef of a grid that reaches the
# target recall on the rows of `recall_of` (sampled_recall() of
# bench/common/data.R), build plus search of all rows timed; the cheaper
# one is the anchor. Each setting is built once and searched for each of
# `targets`; a search whose build alone takes longer than the cheapest
# time found so far for its target is skipped: it cannot be the anchor.
# anchor_search(x, k, threads, targets, recall_of) gives a data frame of
# case (the position in `targets`), target, setting, ef, seconds and
# recall, one row for each target and
# setting searched, with attribute "best": the anchor's seconds for each
# target (NA where no setting reached it).
elapsed <- function(expression) {
  invisible(gc())
  started <- Sys.time()
  value <- force(expression)
  list(value = value, seconds = as.numeric(Sys.time() - started, units = "secs"))
}

anchor_grid <- c(30, 40, 60, 80, 100, 120, 150, 200, 250, 300, 400, 500, 600, 800)

anchor_search <- function(x, k, threads, targets, recall_of) {
  ns <- asNamespace("bremolt")
  rows <- attr(recall_of, "rows")
  # The lists of the sampled rows, in the package's form: the point first,
  # then the others by distance.
  listed_at <- function(found) {
    listed <- matrix(0L, nrow(x), k)
    listed[rows, ] <- ns$settle_rows(x, rows, found, k, complete = TRUE)$index
    listed
  }
  best <- rep(Inf, length(targets))
  lines <- list()
  for (setting in list(c(16, 100), c(32, 200))) {
    built <- elapsed(RcppHNSW::hnsw_build(x, M = setting[1], ef = setting[2],
                                          n_threads = threads, progress = "none"))
    name <- sprintf("one index M %d, efc %d", setting[1], setting[2])
    # The recall of the sampled rows at each ef of the grid, as far as the
    # targets need.
    sampled <- numeric(0)
    for (ef in anchor_grid) {
      found <- RcppHNSW::hnsw_search(x[rows, , drop = FALSE], built$value, k = k + 1,
                                     ef = ef, n_threads = threads, progress = "none")$idx
      sampled[as.character(ef)] <- recall_of(listed_at(found))
      if (sampled[length(sampled)] >= max(targets)) break
    }
    searched <- list()
    for (t in seq_along(targets)) {
      reached <- which(sampled >= targets[t])
      if (length(reached) == 0) {
        cat(sprintf("%s reaches %.5f at no ef up to 800\n", name, targets[t]))
        next
      }
      if (built$seconds >= best[t]) next
      ef <- names(sampled)[reached[1]]
      if (is.null(searched[[ef]])) {
        run <- elapsed(RcppHNSW::hnsw_search(x, built$value, k = k + 1,
                                             ef = as.numeric(ef), n_threads = threads,
                                             progress = "none"))
        searched[[ef]] <- list(seconds = run$seconds,
                               recall = recall_of(listed_at(run$value$idx[rows, ])))
        rm(run)
      }
      seconds <- built$seconds + searched[[ef]]$seconds
      lines[[length(lines) + 1]] <- data.frame(
        case = t, target = targets[t], setting = name, ef = as.integer(ef), seconds = seconds,
        recall = searched[[ef]]$recall
      )
      best[t] <- min(best[t], seconds)
    }
    rm(built)
  }
  structure(do.call(rbind, lines), best = ifelse(is.finite(best), best, NA))
}
