# The approximate searches: HNSW indices of package RcppHNSW. The
# reproducible one deals the rows into parts, each with its own index built
# on one thread; "fast" builds one index on all threads.

# HNSW parameters from `...`, the method's defaults for those not given:
# M, ef_construction, ef (NULL: chosen by measurement, see
# R/search_recall.R) and the target `recall` that chooses it.
hnsw_parameters <- function(given, call, method = "approximate") {
  defaults <- hnsw_defaults(method)
  known <- c("M", "ef_construction", "ef", "recall")
  unknown <- setdiff(names(given), known)
  if (length(given) > 0 && (is.null(names(given)) || any(names(given) == "") ||
                            length(unknown) > 0)) {
    stop(simpleError(paste0(
      "`...` takes only the HNSW parameters M, ef_construction and ef and ",
      "the target recall, by name; got ", if (length(unknown) > 0 && !all(unknown == "")) {
        paste(setdiff(unknown, ""), collapse = ", ")
      } else {
        "an unnamed argument"
      }
    ), call))
  }
  for (name in names(given)) {
    value <- given[[name]]
    if (name == "recall") {
      if (!is.numeric(value) || length(value) != 1 || is.na(value) ||
          value <= 0 || value > 1) {
        stop(simpleError(paste0(
          "`recall` must be a single number above 0 and at most 1; it is ",
          describe_object(value)
        ), call))
      }
      defaults$recall <- as.numeric(value)
      next
    }
    if (!is.numeric(value) || length(value) != 1 || is.na(value) ||
        value != trunc(value) || value < 2 || value > 1e4) {
      stop(simpleError(paste0(
        "`", name, "` must be a single whole number from 2 to 10000; it is ",
        describe_object(value)
      ), call))
    }
    defaults[[name]] <- as.integer(value)
  }
  defaults
}

# The defaults of each method. ef is left to the measurement of the recall
# on sampled rows, so it fits the data rather than their size.
hnsw_defaults <- function(method) {
  if (identical(method, "fast")) {
    list(M = 24L, ef_construction = 150L, ef = NULL, recall = default_recall)
  } else {
    list(M = 24L, ef_construction = 100L, ef = NULL, recall = default_recall)
  }
}
default_recall <- 0.995

# The approximate search. One HNSW index built on several threads depends
# on the order in which the threads happen to insert the points, so it
# differs from run to run. Here the rows are dealt into a fixed number of
# parts (row i into part (i - 1) %% count + 1; the count depends on n
# alone), each part gets its own index built on one thread (in forked
# workers, side by side), and every point is searched in all of them: the
# same index and the same result whatever `threads`, and each point is
# reached through several graphs, which finds more of its neighbours.
approximate_index <- function(x, k, threads, hnsw, call, progress = FALSE) {
  need_package("RcppHNSW", "the approximate search of neighbour_index()", call)
  n <- nrow(x)
  m <- min(n, k + 1L)
  members <- part_members(n)
  count <- length(members)
  size <- part_list_size(m, count)
  measure <- is.null(hnsw$ef)
  samples <- recall_samples(n)
  if (!measure) samples$tuning <- integer(0)
  truth <- sample_truth(x, c(samples$tuning, samples$check), recall_columns(k, hnsw),
                        members, threads, progress, length(samples$tuning))
  tuning <- seq_along(samples$tuning)
  ladder <- if (measure) {
    list(rows = samples$tuning, size = size, rungs = ladder_rungs(size),
         truth = list(threshold = truth$threshold[tuning],
                      true_counts = truth$true_counts[tuning, , drop = FALSE]))
  }
  # The indices wait in files, and are searched one at a time, so that
  # only one is held in memory during the search.
  files <- tempfile(sprintf("bremolt-hnsw-%d-", seq_len(count)))
  on.exit(unlink(files), add = TRUE)
  climbs <- part_indices(x, members, hnsw, threads, progress, files, ladder)
  if (measure) {
    hnsw$ef <- chosen_ef(climbs, ladder$rungs, recall_columns(k, hnsw),
                         hnsw$recall, call)$ef
  }
  result <- matrix(0L, n, k)
  again <- logical(n)
  ticker <- search_ticker(if (count == 1) "searching" else
                            sprintf("searching %d indices", count),
                          n * count, progress)
  # The rows go through the indices a block at a time, so that the lists
  # of nearest found so far are held for one block, not for every row.
  for (block in row_chunks(n, search_block_rows(n))) {
    found <- block_nearest(x, block, members, files, m, hnsw, threads, ticker)
    again[block] <- found$failed
    for (at in row_chunks(length(block))) {
      rows <- block[at]
      listed <- cbind(rows, found$nearest[at, , drop = FALSE], deparse.level = 0)
      result[rows, ] <- settle_rows(x, rows, listed, k, complete = TRUE)$index
    }
    rm(found)
  }
  ticker$done()
  finished_search(x, k, threads, call, result, again, "approximate", hnsw,
                  measure, samples, truth, tuning)
}

# For the rows `block`: the m - 1 nearest others found in the indices of
# the parts (`members`, saved in `files`), by the indices' distances and
# row number, NA where none is found; and which rows an index could not
# fill.
block_nearest <- function(x, block, members, files, m, hnsw, threads, ticker) {
  count <- length(members)
  nearest <- matrix(NA_integer_, length(block), m - 1L)
  distance <- matrix(NA_real_, length(block), m - 1L)
  failed <- logical(length(block))
  for (part in seq_len(count)) {
    index <- methods::new(RcppHNSW::HnswL2, ncol(x), files[part])
    size <- min(part_list_size(m, count), length(members[[part]]))
    # Chunks of 16384 rows keep each merge's temporaries near 30 MB.
    for (at in row_chunks(length(block), 16384L)) {
      rows <- block[at]
      found <- index_search(index, x[rows, , drop = FALSE], size, hnsw$ef, threads)
      merged <- nearer_of(rows, nearest[at, , drop = FALSE],
                          distance[at, , drop = FALSE],
                          matrix(members[[part]][found$item], length(rows)),
                          found$distance)
      nearest[at, ] <- merged$item
      distance[at, ] <- merged$distance
      failed[at] <- failed[at] | found$failed
      ticker$add(length(rows))
      # R collects only once its heap has grown well past what is live: a
      # collection every 65536 rows keeps the merges' garbage near 140 MB.
      if (at[length(at)] %% 65536L == 0L && at[length(at)] < length(block)) {
        invisible(gc(verbose = FALSE))
      }
    }
    # The index is freed by its finalizer, which only a collection runs.
    rm(index)
    invisible(gc(verbose = FALSE))
  }
  list(nearest = nearest, failed = failed)
}

# Rows searched through the indices at a time: at least 131072, so that
# small inputs make one block, and at most 8 blocks, so that each index is
# read from its file at most 8 times.
search_block_rows <- function(n) {
  as.integer(max(131072, ceiling(n / 8)))
}

# Of the points `item` at distances `distance` (rows `rows`) and those of
# `new_item` at `new_distance`: the nearest ncol(item) others, by distance
# and row number, the row itself left out; NA where there are too few.
nearer_of <- function(rows, item, distance, new_item, new_distance) {
  item <- cbind(item, new_item, deparse.level = 0)
  distance <- cbind(distance, new_distance, deparse.level = 0)
  distance[which(item == rows)] <- NA
  r <- length(rows)
  keep_count <- ncol(item) - ncol(new_item)
  o <- order(rep.int(seq_len(r), ncol(item)), distance, item,
             na.last = TRUE, method = "radix")
  # A vector of positions: a two-column matrix would index by row and column.
  keep <- as.vector(matrix(o, r, byrow = TRUE)[, seq_len(keep_count), drop = FALSE])
  kept <- matrix(item[keep], r)
  kept_distance <- matrix(distance[keep], r)
  kept[is.na(kept_distance)] <- NA
  list(item = kept, distance = kept_distance)
}

# Parts of the approximate search: one for each 4096 points, at most 8.
hnsw_index_count <- function(n) {
  as.integer(max(1, min(8, n %/% 4096)))
}

# The rows of each part, dealt out in turn, the first row to the first
# part, the second to the second, and so on round the parts.
part_members <- function(n) {
  count <- hnsw_index_count(n)
  lapply(seq_len(count), function(part) seq.int(part, n, by = count))
}

# How many points each of `count` parts lists for a point, of the m it
# needs: the rows are dealt out in turn, so a part holds about m / count of
# a point's nearest, and more than 4 standard deviations above that only in
# data whose row order repeats with the period of the parts. Shorter lists
# make a shorter search.
part_list_size <- function(m, count) {
  share <- m / count
  as.integer(min(m, ceiling(share + 4 * sqrt(share) + 4)))
}

# The columns whose recall is measured: all k, or the first
# `hnsw$recall_k` of a longer list.
recall_columns <- function(k, hnsw) {
  as.integer(if (is.null(hnsw$recall_k)) k else min(k, hnsw$recall_k))
}

# The result of an HNSW search: the rows it left short searched exactly,
# and the record of its ef and of its recall on the check sample.
finished_search <- function(x, k, threads, call, result, again, method, hnsw,
                            measure, samples, truth, tuning) {
  result <- exactly_where_short(x, k, threads, call, result, again)
  checked <- length(tuning) + seq_along(samples$check)
  attr(result, "search") <- search_record(
    x, result, method, hnsw, hnsw$ef, measure, samples$check,
    list(threshold = truth$threshold[checked])
  )
  result
}

# Rows the HNSW search could not fill (possible in tiny or degenerate data,
# or with very small M and ef), or that it filled short, searched exactly.
exactly_where_short <- function(x, k, threads, call, result, again) {
  short <- which(again | is.na(result[, k]))
  if (length(short) > 0) {
    result[short, ] <- exact_index(x, k, threads, call, rows = short)
  }
  result
}

# The HNSW index of each part, built on one thread each and saved to its
# file of `files`: in forked workers side by side where there are several
# threads (on Unix), since an index cannot leave a forked worker but
# through a file. With a `ladder` (the sampled rows, their truth and the
# rungs), each worker then climbs it on its own index (part_climb()), and
# the climbs are returned; NULL without one.
part_indices <- function(x, members, hnsw, threads, progress, files,
                         ladder = NULL) {
  count <- length(members)
  sizes <- lengths(members)
  build <- function(part) {
    index <- methods::new(RcppHNSW::HnswL2, ncol(x), max(1L, sizes[part]),
                          hnsw$M, hnsw$ef_construction)
    # 0 threads: the items are inserted one after the other, in row order.
    index$setNumThreads(0L)
    if (sizes[part] > 0) index$addItems(x[members[[part]], , drop = FALSE])
    index$save(files[part])
    if (is.null(ladder)) return(TRUE)
    if (sizes[part] == 0) {
      return(matrix(0L, length(ladder$rows), length(ladder$rungs)))
    }
    part_climb(x, index, members[[part]], ladder$rows,
               min(ladder$size, sizes[part]), ladder$truth$threshold,
               ladder$truth$true_counts[, part], ladder$rungs)
  }
  ticker <- search_ticker(if (count == 1) "building the HNSW index" else
                            sprintf("building %d HNSW indices", count), sum(sizes),
                          progress)
  on.exit(ticker$done(), add = TRUE)
  climbs <- in_workers(count, build, threads, ticker, sizes)
  if (is.null(ladder)) NULL else climbs
}

# Up to `size` nearest items of `index` for each row of `query`: rows of
# item numbers and squared distances, and which rows the engine could not
# fill (it stops the whole call for one; those rows are then asked one by
# one).
index_search <- function(index, query, size, ef, threads) {
  index$setEf(max(ef, size))
  index$setNumThreads(threads)
  found <- tryCatch(index$getAllNNsList(query, size, TRUE),
                    error = function(e) NULL)
  r <- nrow(query)
  if (!is.null(found)) {
    return(list(item = found$item, distance = found$distance,
                failed = logical(r)))
  }
  item <- matrix(NA_integer_, r, size)
  distance <- matrix(NA_real_, r, size)
  failed <- logical(r)
  for (row in seq_len(r)) {
    one <- tryCatch(index$getAllNNsList(query[row, , drop = FALSE], size, TRUE),
                    error = function(e) NULL)
    if (is.null(one)) {
      failed[row] <- TRUE
    } else {
      item[row, ] <- one$item
      distance[row, ] <- one$distance
    }
  }
  list(item = item, distance = distance, failed = failed)
}

# The fast search: one HNSW index built on `threads` threads, whose graph
# depends on the order in which the threads insert the points, so the
# result can change from run to run.
fast_index <- function(x, k, threads, hnsw, call, progress = FALSE) {
  need_package("RcppHNSW", "the fast search of neighbour_index()", call)
  n <- nrow(x)
  m <- min(n, k + 1L)
  measure <- is.null(hnsw$ef)
  samples <- recall_samples(n)
  if (!measure) samples$tuning <- integer(0)
  everything <- list(seq_len(n))
  truth <- sample_truth(x, c(samples$tuning, samples$check),
                        recall_columns(k, hnsw), everything, threads, progress,
                        length(samples$tuning))
  tuning <- seq_along(samples$tuning)
  index <- methods::new(RcppHNSW::HnswL2, ncol(x), n, hnsw$M, hnsw$ef_construction)
  index$setNumThreads(threads)
  ticker <- search_ticker("building one HNSW index", n, progress)
  # Items take the numbers 1 to n in the order they are added.
  for (chunk in row_chunks(n, 65536L)) {
    index$addItems(x[chunk, , drop = FALSE])
    ticker$add(length(chunk))
  }
  ticker$done()
  if (measure) {
    rungs <- ladder_rungs(m)
    climb <- part_climb(x, index, everything[[1]], samples$tuning, m,
                        truth$threshold[tuning],
                        truth$true_counts[tuning, 1], rungs, threads = threads)
    hnsw$ef <- chosen_ef(list(climb), rungs, recall_columns(k, hnsw),
                         hnsw$recall, call)$ef
  }
  result <- matrix(0L, n, k)
  again <- logical(n)
  ticker <- search_ticker("searching", n, progress)
  for (chunk in row_chunks(n)) {
    found <- index_search(index, x[chunk, , drop = FALSE], m, hnsw$ef, threads)
    result[chunk, ] <- settle_rows(x, chunk, found$item, k, complete = TRUE)$index
    again[chunk] <- found$failed
    ticker$add(length(chunk))
  }
  ticker$done()
  rm(index)
  finished_search(x, k, threads, call, result, again, "fast", hnsw,
                  measure, samples, truth, tuning)
}
