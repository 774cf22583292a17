# A design of the approximate search measured against the parts
# (bench/results/search.md). The benchmarks designs.R and shard-grid.R of
# bench/search source it, after spatial.R (whose centres and centre
# distances it uses), into an environment whose parent is bremolt's
# namespace.
#
# Sharded search: the rows split into shards of nearly equal size around
# the centres of a k-means on an evenly spaced sample (part_centres() of
# spatial.R: plain arithmetic in a fixed order, no random numbers, no
# BLAS), a point near a boundary held also by its next shard, one HNSW
# index per shard built on one thread (the builds side by side in forked
# workers), and every point searched in its own shard and the shards of
# its next nearest centres. The shards depend on the data and n alone, so
# the result does not depend on `threads`.

# Each row's shard, the rows taken by the nearest centre with room: every
# round each row not yet placed asks the nearest centre not yet full for
# it, and each centre takes those nearest to it (the smaller row number
# among equals) up to its capacity, ceiling(balance * n / count). A centre
# that turns a row away is full, so at most `count` rounds. `distances` is
# the n x count matrix of squared distances to the centres.
balanced_shards <- function(distances, balance = 1.05) {
  n <- nrow(distances)
  count <- ncol(distances)
  capacity <- rep(ceiling(balance * n / count), count)
  shard <- integer(n)
  open <- rep(TRUE, count)
  left <- seq_len(n)
  while (length(left) > 0) {
    near <- distances[left, , drop = FALSE]
    near[, !open] <- Inf
    asked <- max.col(-near, ties.method = "first")
    d <- near[cbind(seq_along(left), asked)]
    o <- order(asked, d, left, method = "radix")
    # The rank of each asking row among those asking the same centre.
    rank <- integer(length(left))
    rank[o] <- sequence(tabulate(asked, count)[unique(asked[o])])
    taken <- rank <= capacity[asked]
    shard[left[taken]] <- asked[taken]
    capacity <- capacity - tabulate(asked[taken], count)
    open <- open & capacity > 0
    left <- left[!taken]
  }
  shard
}

# The shards of n rows: each row's own shard, the rows each shard holds (its
# own, then those it also holds, in row order), the centres, and for each
# row its probe order (its own shard first, then the other centres nearest
# first, the smaller number among equals), `probes` of them. A row is held
# also by the first shard after its own when that shard's centre is within
# `factor` times the distance of the nearest centre.
shard_layout <- function(x, count, factor, probes, balance = 1.05) {
  n <- nrow(x)
  # part_centres() and centre_distances() come from bench/search/spatial.R.
  centres <- part_centres(x, count) # nolint
  count <- nrow(centres)
  probes <- min(probes, count)
  own <- integer(n)
  order_of <- matrix(0L, n, probes)
  second <- integer(n)
  near_enough <- logical(n)
  distances <- matrix(0, n, count)
  for (chunk in row_chunks(n, 65536L)) {
    distances[chunk, ] <- centre_distances(x, chunk, centres) # nolint
  }
  own <- balanced_shards(distances, balance)
  for (chunk in row_chunks(n, 65536L)) {
    d <- distances[chunk, , drop = FALSE]
    r <- length(chunk)
    nearest <- sqrt(d[cbind(seq_len(r), max.col(-d, ties.method = "first"))])
    d[cbind(seq_len(r), own[chunk])] <- Inf
    order_of[chunk, 1] <- own[chunk]
    for (slot in seq_len(count - 1L)) {
      pick <- max.col(-d, ties.method = "first")
      if (slot == 1) {
        second[chunk] <- pick
        near_enough[chunk] <- sqrt(d[cbind(seq_len(r), pick)]) <= factor * nearest
      }
      if (slot < probes) order_of[chunk, slot + 1L] <- pick
      if (slot >= probes - 1L) break
      d[cbind(seq_len(r), pick)] <- Inf
    }
  }
  rm(distances)
  held <- c(seq_len(n), which(near_enough))
  in_shard <- c(own, second[near_enough])
  members <- lapply(split(held, factor(in_shard, levels = seq_len(count))), sort)
  names(members) <- NULL
  list(own = own, members = members, centres = centres, probes = order_of)
}

# The index of each shard, built on one thread each (row order of its
# members) in forked workers, saved to `files` and read back here.
shard_indices <- function(x, members, hnsw, threads, files) {
  sizes <- lengths(members)
  build <- function(shard) {
    index <- methods::new(RcppHNSW::HnswL2, ncol(x), max(1L, sizes[shard]),
                          hnsw$M, hnsw$ef_construction)
    index$setNumThreads(0L)
    if (sizes[shard] > 0) index$addItems(x[members[[shard]], , drop = FALSE])
    index$save(files[shard])
    TRUE
  }
  in_workers(length(members), build, threads, search_ticker("", 0, FALSE), sizes)
  lapply(seq_along(members), function(shard) {
    methods::new(RcppHNSW::HnswL2, ncol(x), files[shard])
  })
}

# Of the candidates `item` at squared distances `distance` (one row of each
# for each of `rows`, several shards' lists side by side): the nearest
# `keep` others by distance and row number, a point listed by two shards
# once, NA where there are too few.
merged_candidates <- function(rows, item, distance, keep) {
  r <- length(rows)
  columns <- ncol(item)
  line <- rep.int(seq_len(r), columns)
  distance[which(item == rows)] <- NA
  o <- order(line, distance, item, na.last = TRUE, method = "radix")
  item <- item[o]
  distance <- distance[o]
  # A point held by two shards comes twice at the same distance, so next
  # to itself: the second is dropped.
  kept <- !is.na(distance)
  last <- length(item)
  again <- item[-1] == item[-last] & (seq_len(last - 1L) %% columns != 0L)
  kept[-1] <- kept[-1] & !(again %in% TRUE)
  # The place of each kept candidate in its row's list (the lines are runs
  # of `columns` entries).
  place <- cumsum(kept)
  place <- place - c(0L, place)[(seq_along(place) - 1L) %/% columns * columns + 1L]
  take <- kept & place <= keep
  out <- matrix(NA_integer_, r, keep)
  out[cbind(line[o][take], place[take])] <- item[take]
  out
}

# The sharded search of the k nearest (the point first) of every row of x:
# `count` shards, a row held also by its next shard within `factor` times
# its nearest centre's distance, each row searched in `probes` shards at
# ef `hnsw$ef` (the first, its own) and `extra_ef` (the others; ef
# by default), the m nearest asked of the own and `extra_size` (m by
# default) of each other. The record of the layout comes
# as attribute "shards": the points held and the sizes of the shards, and
# the seconds of the layout, the builds and the search.
shard_index <- function(x, k, threads, hnsw, count = 16L, factor = 1.3,
                        probes = 3L, extra_ef = NULL, balance = 1.05,
                        extra_size = NULL) {
  n <- nrow(x)
  m <- min(n, k + 1L)
  if (is.null(extra_ef)) extra_ef <- hnsw$ef
  if (is.null(extra_size)) extra_size <- m
  extra_size <- min(m, extra_size)
  started <- Sys.time()
  layout <- shard_layout(x, count, factor, probes, balance)
  laid <- Sys.time()
  members <- layout$members
  count <- length(members)
  files <- tempfile(sprintf("bremolt-shard-%d-", seq_len(count)))
  on.exit(unlink(files), add = TRUE)
  indices <- shard_indices(x, members, hnsw, threads, files)
  built <- Sys.time()
  sizes <- lengths(members)
  probes <- ncol(layout$probes)
  result <- matrix(0L, n, k)
  again <- logical(n)
  widths <- c(m, rep(extra_size, probes - 1L))
  starts <- cumsum(c(0L, widths))
  in_hnsw <- 0
  for (block in row_chunks(n, 131072L)) {
    r <- length(block)
    item <- matrix(NA_integer_, r, sum(widths))
    distance <- matrix(NA_real_, r, sum(widths))
    failed <- logical(r)
    for (slot in seq_len(probes)) {
      columns <- starts[slot] + seq_len(widths[slot])
      asked <- layout$probes[block, slot]
      for (shard in unique(asked)) {
        at <- which(asked == shard)
        size <- min(widths[slot], sizes[shard])
        if (size == 0) next
        before <- Sys.time()
        found <- index_search(indices[[shard]], x[block[at], , drop = FALSE], size,
                              if (slot == 1) hnsw$ef else extra_ef, threads)
        in_hnsw <- in_hnsw + as.numeric(Sys.time() - before, units = "secs")
        item[at, columns[seq_len(size)]] <- members[[shard]][found$item]
        distance[at, columns[seq_len(size)]] <- found$distance
        failed[at] <- failed[at] | found$failed
      }
    }
    for (at in row_chunks(r)) {
      rows <- block[at]
      kept <- merged_candidates(rows, item[at, , drop = FALSE],
                                distance[at, , drop = FALSE], m - 1L)
      listed <- cbind(rows, kept, deparse.level = 0)
      result[rows, ] <- settle_rows(x, rows, listed, k, complete = TRUE)$index
    }
    again[block] <- failed
    rm(item, distance)
  }
  rm(indices)
  invisible(gc(verbose = FALSE))
  result <- exactly_where_short(x, k, threads, NULL, result, again)
  searched <- Sys.time()
  seconds <- function(a, b) as.numeric(b - a, units = "secs")
  attr(result, "shards") <- list(
    held = sum(sizes), sizes = range(sizes),
    seconds = c(layout = seconds(started, laid), build = seconds(laid, built),
                search = seconds(built, searched), hnsw = in_hnsw)
  )
  result
}
