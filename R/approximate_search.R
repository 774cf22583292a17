# The approximate search: HNSW indices of package RcppHNSW, one per part
# of the rows, each built on one thread.

# HNSW parameters from `...`, measured defaults for those not given.
hnsw_parameters <- function(given, call) {
  defaults <- list(M = 24L, ef_construction = 100L, ef = 40L)
  unknown <- setdiff(names(given), names(defaults))
  if (length(given) > 0 && (is.null(names(given)) || any(names(given) == "") ||
                            length(unknown) > 0)) {
    stop(simpleError(paste0(
      "`...` takes only the HNSW parameters M, ef_construction and ef, by ",
      "name; got ", if (length(unknown) > 0 && !all(unknown == "")) {
        paste(setdiff(unknown, ""), collapse = ", ")
      } else {
        "an unnamed argument"
      }
    ), call))
  }
  for (name in names(given)) {
    value <- given[[name]]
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


# The approximate search. One HNSW index built on several threads depends
# on the order in which the threads happen to insert the points, so it
# differs from run to run. Here the rows are dealt into a fixed number of
# parts (row i into part (i - 1) %% count + 1; the count depends on n
# alone), each part gets its own index built on one thread (in forked
# workers, side by side), and every point is searched in all of them: the
# same index and the same result whatever `threads`, and each point is
# reached through several graphs, which finds more of its neighbours.
approximate_index <- function(x, k, threads, hnsw, call) {
  need_package("RcppHNSW", "the approximate search of neighbour_index()", call)
  n <- nrow(x)
  m <- min(n, k + 1L)
  parts <- hnsw_indices(x, hnsw, threads)
  result <- matrix(0L, n, k)
  # Each chunk holds the candidates of all parts: 8192 rows of them take
  # about 60 MB.
  for (chunk in row_chunks(n, 8192L)) {
    listed <- hnsw_candidates(x, parts, chunk, m, hnsw$ef, threads)
    result[chunk, ] <- settle_rows(x, chunk, listed, k, complete = TRUE)$index
  }
  rm(parts)
  # A row the indices filled short (possible in tiny or degenerate data) is
  # searched exactly.
  short <- which(is.na(result[, k]))
  if (length(short) > 0) {
    result[short, ] <- exact_index(x, k, threads, call, rows = short)
  }
  result
}

# Parts of the approximate search: one for each 4096 points, at most 8.
hnsw_index_count <- function(n) {
  as.integer(max(1, min(8, n %/% 4096)))
}

# The HNSW index of each part, with the rows of `x` it holds (its items in
# order).
hnsw_indices <- function(x, hnsw, threads) {
  n <- nrow(x)
  count <- hnsw_index_count(n)
  members <- lapply(seq_len(count), function(part) seq.int(part, n, by = count))
  build <- function(part) {
    index <- methods::new(RcppHNSW::HnswL2, ncol(x), length(members[[part]]),
                          hnsw$M, hnsw$ef_construction)
    # 0 threads: the items are inserted one after the other, in row order.
    index$setNumThreads(0L)
    index$addItems(x[members[[part]], , drop = FALSE])
    index
  }
  workers <- min(threads, count)
  if (workers > 1 && .Platform$OS.type == "unix") {
    # An index cannot leave a forked worker but through a file.
    files <- tempfile(sprintf("bremolt-hnsw-%d-", seq_len(count)))
    on.exit(unlink(files), add = TRUE)
    built <- parallel::mclapply(seq_len(count), function(part) {
      build(part)$save(files[part])
      TRUE
    }, mc.cores = workers, mc.preschedule = FALSE)
    failed <- !vapply(built, isTRUE, logical(1))
    if (any(failed)) {
      # A worker that was killed (out of memory, say) leaves no condition.
      reason <- attr(built[[which(failed)[1]]], "condition")
      stop("building the HNSW index of a part failed: ",
           if (inherits(reason, "condition")) conditionMessage(reason) else
             "a forked worker ended without a result")
    }
    indices <- lapply(seq_len(count), function(part) {
      methods::new(RcppHNSW::HnswL2, ncol(x), files[part])
    })
  } else {
    indices <- lapply(seq_len(count), build)
  }
  list(indices = indices, members = members)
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

# For rows `rows`: the row itself, then the m - 1 nearest other points found
# in all parts, by the indices' distances and row number (NA where the parts
# hold too few points).
hnsw_candidates <- function(x, parts, rows, m, ef, threads) {
  query <- x[rows, , drop = FALSE]
  found <- lapply(seq_along(parts$indices), function(part) {
    index <- parts$indices[[part]]
    size <- min(part_list_size(m, length(parts$indices)),
                length(parts$members[[part]]))
    index$setEf(max(ef, size))
    index$setNumThreads(threads)
    nearest <- index$getAllNNsList(query, size, TRUE)
    list(item = matrix(parts$members[[part]][nearest$item], length(rows)),
         distance = nearest$distance)
  })
  item <- do.call(cbind, lapply(found, `[[`, "item"))
  distance <- do.call(cbind, lapply(found, `[[`, "distance"))
  rm(found)
  distance[item == rows] <- NA
  r <- length(rows)
  o <- order(rep.int(seq_len(r), ncol(item)), distance, item,
             na.last = TRUE, method = "radix")
  # A vector of positions: a two-column matrix would index by row and column.
  keep <- as.vector(matrix(o, r, byrow = TRUE)[, seq_len(min(m - 1L, ncol(item))),
                                               drop = FALSE])
  nearest <- matrix(item[keep], r)
  nearest[is.na(distance[keep])] <- NA
  cbind(rows, nearest, deparse.level = 0)
}
