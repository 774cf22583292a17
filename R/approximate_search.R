# The approximate searches: HNSW indices of package RcppHNSW. The
# reproducible one deals the rows into parts, each with its own index built
# on one thread; "fast" builds one index on all threads.

# HNSW parameters from `...`, the method's defaults for those not given (for
# n points): M, ef_construction, ef (NULL: chosen by measurement, see
# R/search_recall.R) and the target `recall` that chooses it.
hnsw_parameters <- function(given, call, method = "approximate", n = 0) {
  defaults <- hnsw_defaults(method, n)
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

# The defaults of each method for n points. ef is left to the measurement
# of the recall on sampled rows, so it fits the data rather than their
# size; but the graph a part's points make must be denser as they grow (see
# large_part_points).
hnsw_defaults <- function(method, n = 0) {
  if (identical(method, "fast")) {
    list(M = 24L, ef_construction = 150L, ef = NULL, recall = default_recall)
  } else if (ceiling(n / hnsw_index_count(n)) > large_part_points) {
    list(M = 32L, ef_construction = 200L, ef = NULL, recall = default_recall)
  } else {
    list(M = 24L, ef_construction = 100L, ef = NULL, recall = default_recall)
  }
}
default_recall <- 0.995

# Beyond this many points a part's graph of M 24, ef_construction 100 falls
# short: on clouds of 30 dimensions parts of 500,000 points found at most
# 99.33% of the neighbours at any ef, where M 32, ef_construction 200
# reached the target at ef 72. Parts of 250,000 took the same time with
# either graph.
large_part_points <- 250000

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
  # The indices wait in files, where the workers read them, and are
  # searched one at a time, so that only one is held in memory.
  files <- file.path(task_directory(call), sprintf("hnsw-%d.bin", seq_len(count)))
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
  climbs <- part_indices(x, members, hnsw, threads, progress, files, ladder)
  if (measure) {
    hnsw$ef <- chosen_ef(climbs, ladder$rungs, recall_columns(k, hnsw),
                         hnsw$recall, call)$ef
  }
  ticker <- search_ticker(if (count == 1) "searching" else
                            sprintf("searching %d indices", count),
                          n * count, progress)
  searched <- searched_in_jobs(x, k, members, files, m, hnsw, threads, ticker)
  ticker$done()
  finished_search(x, k, threads, call, searched$result, searched$again,
                  "approximate", hnsw, measure, samples, truth, tuning)
}

# The rows `block` of the result from the m - 1 nearest others found.
settled_block <- function(x, block, nearest, k) {
  settled <- matrix(0L, length(block), k)
  for (at in row_chunks(length(block))) {
    rows <- block[at]
    listed <- cbind(rows, nearest[at, , drop = FALSE], deparse.level = 0)
    settled[at, ] <- settle_rows(x, rows, listed, k, complete = TRUE)$index
  }
  settled
}

# The search of every row through the indices of the parts, as jobs
# (R/workers.R): one for each block of rows and part, which reads the
# part's index from its file and searches the block's rows on one thread in
# a forked worker, or on a worker's cores on futures or BiocParallel, the
# rows carried with it. This process merges a block's lists as its parts
# come (the nearest by distance and row number, whatever the order), while
# the workers search, and settles the block once all have come; the blocks
# go out in turn, so that only the blocks in flight are held.
searched_in_jobs <- function(x, k, members, files, m, hnsw, threads, ticker) {
  n <- nrow(x)
  count <- length(members)
  blocks <- local_blocks(x, job_block_rows(n))
  jobs <- list(part = rep.int(seq_len(count), length(blocks)),
               block = rep(seq_along(blocks), each = count))
  result <- matrix(0L, n, k)
  again <- logical(n)
  open <- list()
  keep <- function(job, found) {
    b <- jobs$block[job]
    part <- jobs$part[job]
    block <- blocks[[b]]
    key <- as.character(b)
    state <- open[[key]]
    if (is.null(state)) {
      state <- list(nearest = matrix(NA_integer_, length(block), m - 1L),
                    distance = matrix(NA_real_, length(block), m - 1L),
                    failed = logical(length(block)), parts = 0L)
    }
    item <- matrix(members[[part]][found$item], length(block))
    for (at in row_chunks(length(block), 16384L)) {
      merged <- nearer_of(block[at], state$nearest[at, , drop = FALSE],
                          state$distance[at, , drop = FALSE],
                          item[at, , drop = FALSE],
                          found$distance[at, , drop = FALSE])
      state$nearest[at, ] <- merged$item
      state$distance[at, ] <- merged$distance
    }
    state$failed <- state$failed | found$failed
    state$parts <- state$parts + 1L
    if (state$parts == count) {
      again[block] <<- state$failed
      result[block, ] <<- settled_block(x, block, state$nearest, k)
      open[[key]] <<- NULL
    } else {
      open[[key]] <<- state
    }
  }
  # A block's rows beyond 64 MiB wait in a file, written once for all its
  # parts' jobs.
  query_files <- file.path(dirname(files[1]), sprintf("block-%d.rds", seq_along(blocks)))
  input <- function(job, carried = TRUE, job_threads = threads) {
    part <- jobs$part[job]
    b <- jobs$block[job]
    query <- x[blocks[[b]], , drop = FALSE]
    if (carried && 8 * as.double(length(query)) > block_rows_carried) {
      if (!file.exists(query_files[b])) saveRDS(query, query_files[b], compress = FALSE)
      query <- query_files[b]
    }
    list(file = files[part], dimension = ncol(x), query = query,
         size = min(part_list_size(m, count), length(members[[part]])),
         ef = hnsw$ef, threads = job_threads)
  }
  # A forked worker reads its rows from this process's memory.
  run <- function(job) part_search_job(input(job, carried = FALSE, job_threads = 1L))
  in_workers(length(jobs$part), run, threads, ticker,
             sizes = lengths(blocks)[jobs$block], what = "the search",
             keep = keep, remote = list(task = part_search_job, input = input))
  list(result = result, again = again)
}

# A job of searched_in_jobs(), in a worker: the rows `query` searched in
# the index saved in `file`, on the worker's cores (at most `threads`).
part_search_job <- function(input) {
  if (is.character(input$query)) input$query <- readRDS(input$query)
  index <- methods::new(RcppHNSW::HnswL2, input$dimension, input$file)
  threads <- min(input$threads, max(1L, parallelly::availableCores()[[1]]))
  index_search(index, input$query, input$size, input$ef, threads)
}

# The rows in blocks of `size` (the last shorter) of points near each
# other: the rows ordered by the nearest of 64 pivot rows, spread evenly
# over the row order, then by row number. An HNSW search of one point does
# not depend on the points searched before it, so the order changes no
# result; but points near each other walk the same links of a graph, which
# then stay in the processor's cache: blocks of a part of 125,000 points
# (hard_points(1e6)) were searched in 0.58 of the time of the rows in turn.
local_blocks <- function(x, size) {
  n <- nrow(x)
  pivots <- x[unique(round(seq(1, n, length.out = min(n, 64L)))), , drop = FALSE]
  half_norms <- rowSums(pivots^2) / 2
  nearest <- integer(n)
  for (at in row_chunks(n, 65536L)) {
    # The nearest pivot has the largest x . p - |p|^2 / 2.
    closeness <- tcrossprod(x[at, , drop = FALSE], pivots)
    closeness <- closeness - rep(half_norms, each = length(at))
    nearest[at] <- max.col(closeness, ties.method = "first")
  }
  ordered <- order(nearest, seq_len(n), method = "radix")
  lapply(row_chunks(n, size), function(at) ordered[at])
}

# The rows of a job of searched_in_jobs(): at least 131072, so that
# small inputs make few jobs (each reads its part's index), and at most 32
# blocks, so that each index is read at most 32 times. Beyond 64 MiB of
# coordinates (279,620 rows of 30 dimensions) they travel as a file, as
# future refuses globals above 500 MiB by default.
job_block_rows <- function(n) {
  as.integer(max(131072, ceiling(n / 32)))
}
block_rows_carried <- 2^26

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
    built_part(x, members[[part]], files[part], hnsw, ladder, part)
  }
  # In a worker of futures or BiocParallel: the part's rows and the sampled
  # rows travel, numbered among themselves.
  input <- function(part) {
    carried <- if (is.null(ladder)) members[[part]] else union(ladder$rows, members[[part]])
    points <- x[carried, , drop = FALSE]
    if (8 * as.double(length(points)) > part_rows_carried) {
      saved <- sub("[.]bin$", "-rows.rds", files[part])
      saveRDS(points, saved, compress = FALSE)
      points <- saved
    }
    list(points = points, part = part, file = files[part],
         members = match(members[[part]], carried), hnsw = hnsw,
         ladder = if (!is.null(ladder)) {
           c(ladder[setdiff(names(ladder), "rows")], list(rows = match(ladder$rows, carried)))
         })
  }
  ticker <- search_ticker(if (count == 1) "building the HNSW index" else
                            sprintf("building %d HNSW indices", count), sum(sizes),
                          progress)
  on.exit(ticker$done(), add = TRUE)
  climbs <- in_workers(count, build, threads, ticker, sizes,
                       remote = list(task = part_build_job, input = input))
  if (is.null(ladder)) NULL else climbs
}

# Beyond 128 MiB of coordinates (4.5e5 points of 30 dimensions), a part's
# rows wait in a file by its index's: future refuses globals above 500 MiB
# by default, which a part of 1e7 points in 50 dimensions nears.
part_rows_carried <- 2^27

# A job of part_indices() in a worker.
part_build_job <- function(input) {
  if (is.character(input$points)) input$points <- readRDS(input$points)
  built_part(input$points, input$members, input$file, input$hnsw, input$ladder,
             input$part)
}

# The HNSW index of the points `rows` of `x`, built on one thread and saved
# to `file`; with a `ladder` (its `rows` numbered as those of `x`), the
# part's climb of it, else TRUE.
built_part <- function(x, rows, file, hnsw, ladder, part) {
  size <- length(rows)
  index <- methods::new(RcppHNSW::HnswL2, ncol(x), max(1L, size),
                        hnsw$M, hnsw$ef_construction)
  # 0 threads: the items are inserted one after the other, in row order.
  index$setNumThreads(0L)
  if (size > 0) index$addItems(x[rows, , drop = FALSE])
  index$save(file)
  if (is.null(ladder)) return(TRUE)
  if (size == 0) {
    return(matrix(0L, length(ladder$rows), length(ladder$rungs)))
  }
  part_climb(x, index, rows, ladder$rows, min(ladder$size, size),
             ladder$truth$threshold, ladder$truth$true_counts[, part],
             ladder$rungs)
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
  for (chunk in local_blocks(x, chunk_rows)) {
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
