# The recall of the HNSW searches, measured on sampled rows: their exact
# neighbours by blocked brute force, the smallest ef of a ladder that
# reaches the target on one sample, and the estimate of the result's recall
# with a 95% interval on another.

# Rows in each of the two samples: the one that chooses ef and the one that
# estimates the recall of the result. Their brute force is most of what the
# measurement costs: 800 rows each cost about 5.5% of the search at 2e5
# rows, 600 a quarter less, for an interval about 15% wider.
recall_sample_rows <- 600L

# The ef tried, in turn, until the target is reached: each 1.14 to 1.25
# times the one before, so that the ef chosen is at most a quarter above the
# smallest that would do. A part's climb searches the sampled rows at each
# rung until they have found their neighbours, a few in a thousand of the
# search of all rows at 2e5 rows.
ef_ladder <- as.integer(c(16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80, 96,
                          112, 128, 160, 192, 224, 256, 320, 384, 448, 512,
                          640, 768, 896, 1024))

# Two disjoint samples of the rows 1 to n, chosen from n alone: `tuning`
# and `check`, of at most `size` rows each (half the rows each when n <
# 2 * size). The positions follow the golden-ratio sequence, which spreads
# them over the whole row order with no random numbers, so the caller's
# random state is not touched and the same rows come in every session; the
# rows alternate between the samples.
recall_samples <- function(n, size = recall_sample_rows) {
  if (n < 2 * size) {
    rows <- seq_len(n)
  } else {
    golden <- (sqrt(5) - 1) / 2
    rows <- integer(0)
    step <- 0
    # Positions falling on a row already taken are skipped (possible only
    # when 2 * size is near n).
    while (length(rows) < 2 * size) {
      more <- seq.int(step + 1, step + 2 * size)
      rows <- unique(c(rows, as.integer(floor((more * golden) %% 1 * n)) + 1L))
      step <- step + 2 * size
    }
    rows <- rows[seq_len(2 * size)]
  }
  turn <- seq_along(rows) %% 2 == 1
  list(tuning = sort(rows[turn]), check = sort(rows[!turn]))
}

# The brute force goes through the rows of `x` in 16 spans (fewer below
# 65536 rows), one job of a forked worker each, so that 8 workers share it
# evenly; within a span, a block of 1024 rows at a time has its distances to
# the sampled rows held (10 MB for 1200 sampled rows: smaller blocks than
# 4096 took a fifth less time, in fewer page faults). The spans depend on n
# alone, so the candidates do not depend on `threads`.
brute_force_block <- 1024L
brute_force_collect <- 4L
brute_force_spans <- function(n, d = 1L) {
  size <- max(brute_force_block, ceiling(n / 16 / brute_force_block) * brute_force_block)
  # A span's coordinates are what a job of futures or BiocParallel carries:
  # at most 128 MiB (future refuses globals above 500 MiB by default). The
  # nearest of a span are its keep nearest by distance and row number, so
  # the candidates do not depend on where the spans end.
  most <- max(brute_force_block, floor(2^27 / (8 * d) / brute_force_block) * brute_force_block)
  row_chunks(n, as.integer(min(size, most)))
}

# A job of sample_truth() in a worker: the span's points travel with it,
# numbered among themselves, and are reported by their rows of `x`.
span_job <- function(input) {
  nearest_in_span(input$query, input$points, seq_len(nrow(input$points)),
                  input$keep, ids = input$span)
}

# For each of `rows`: the squared distance of its (k - 1)-th nearest other
# point (`threshold`), and how many points within it each part of `members`
# holds (`true_counts`, a matrix of rows by parts); the first `tuning` rows
# choose ef, the rest measure the recall (for the progress line).
# Candidates come from matrix products, block by block, in forked workers;
# their distances are then recomputed here in the order of
# squared_distances(), so that the threshold compares exactly with the
# distances the searches recompute.
sample_truth <- function(x, rows, k, members, threads, progress = FALSE,
                         tuning = 0L) {
  r <- length(rows)
  count <- length(members)
  if (r == 0) {
    return(list(threshold = numeric(0), true_counts = matrix(0L, 0, count)))
  }
  n <- nrow(x)
  keep <- min(n, k + 8L)
  spans <- brute_force_spans(n, ncol(x))
  ticker <- search_ticker(sprintf(
    "exact neighbours of %d sampled rows (%s%d to measure the recall)", r,
    if (tuning > 0) sprintf("%d to choose ef, ", tuning) else "", r - tuning
  ), n, progress)
  listed <- in_workers(length(spans), function(job) {
    nearest_in_span(x[rows, , drop = FALSE], x, spans[[job]], keep)
  }, threads, ticker, lengths(spans),
  what = "the exact neighbours of the sampled rows", remote = list(
    task = span_job,
    input = function(job) {
      list(query = x[rows, , drop = FALSE], points = x[spans[[job]], , drop = FALSE],
           span = spans[[job]], keep = keep)
    }
  ))
  ticker$done()
  # The keep nearest of all spans by the products' distances.
  item <- do.call(cbind, lapply(listed, `[[`, "item"))
  approximate <- do.call(cbind, lapply(listed, `[[`, "distance"))
  o <- order(rep.int(seq_len(r), ncol(item)), approximate, item,
             method = "radix")
  top <- matrix(o, r, byrow = TRUE)[, seq_len(keep), drop = FALSE]
  item <- matrix(item[as.vector(top)], r)
  point <- rep.int(rows, keep)
  distance <- squared_distances(x, point, as.vector(item))
  distance[as.vector(item) == point] <- Inf
  distance <- matrix(distance, r)
  threshold <- apply(distance, 1, function(d) sort.int(d, partial = k - 1L)[k - 1L])
  within <- distance <= threshold
  part <- part_of_rows(item, count)
  true_counts <- matrix(0L, r, count)
  for (p in seq_len(count)) {
    true_counts[, p] <- as.integer(rowSums(within & part == p))
  }
  list(threshold = threshold, true_counts = true_counts)
}

# The part of each row number (R/approximate_search.R deals row i into
# part (i - 1) %% count + 1).
part_of_rows <- function(rows, count) {
  (rows - 1L) %% count + 1L
}

# The `keep` nearest points of rows `span` of `x` to each row of `query`,
# by squared distances from matrix products: |p|^2 - 2 q.p in one product
# (the query's |q|^2 added at the end), and each block's entries compared
# with the keep-th nearest so far, so that only a few of them are sorted.
# The points are reported by `ids` (their numbers, in the order of `span`).
nearest_in_span <- function(query, x, span, keep, ids = span) {
  r <- nrow(query)
  query_norms <- rowSums(query^2)
  query <- cbind(-2 * query, 1, deparse.level = 0)
  item <- matrix(NA_integer_, r, keep)
  distance <- matrix(Inf, r, keep)
  blocks <- split(seq_along(span), (seq_along(span) - 1L) %/% brute_force_block)
  for (b in seq_along(blocks)) {
    block_at <- blocks[[b]]
    block <- span[block_at]
    # A forked worker collects as seldom as its parent, whose heap may have
    # held far more: without a collection every few blocks, each block's
    # products (10 MB) pile up, and 8 workers took 20 GB at 4e6 rows. A
    # minor collection frees them (they are young) in a few milliseconds.
    if (b %% brute_force_collect == 0L) invisible(gc(verbose = FALSE, full = FALSE))
    points <- x[block, , drop = FALSE]
    partial <- tcrossprod(query, cbind(points, rowSums(points^2),
                                       deparse.level = 0))
    limit <- distance[, keep] - query_norms
    if (all(is.infinite(limit))) {
      # The first block: the keep-th nearest of its first 1024 points bounds
      # what is kept (a few percent of the block).
      probe <- t(partial[, seq_len(min(ncol(partial), 1024L)), drop = FALSE])
      at <- min(keep, nrow(probe))
      limit <- apply(probe, 2, function(d) sort.int(d, partial = at)[at])
    }
    hit <- which(partial <= limit)
    hit_distance <- partial[hit]
    # Unbound before the next collection, which would otherwise keep the
    # products it finds still bound, and age them past minor collections.
    partial <- NULL
    if (length(hit) == 0) next
    at <- (hit - 1L) %% r + 1L
    all_row <- c(rep.int(seq_len(r), keep), at)
    all_item <- c(as.vector(item), ids[block_at[(hit - 1L) %/% r + 1L]])
    all_distance <- c(as.vector(distance), hit_distance + query_norms[at])
    o <- order(all_row, all_distance, method = "radix")
    starts <- c(0L, cumsum(tabulate(all_row, r)))[seq_len(r)]
    picked <- o[rep(starts, each = keep) + rep.int(seq_len(keep), r)]
    item <- matrix(all_item[picked], r, byrow = TRUE)
    distance <- matrix(all_distance[picked], r, byrow = TRUE)
  }
  list(item = item, distance = distance)
}

# How many of the points `found` lists for each of `rows` (a matrix of row
# numbers, NA for none) lie within the row's threshold, the row itself left
# out.
found_within <- function(x, rows, found, threshold) {
  point <- rep.int(rows, ncol(found))
  other <- as.vector(found)
  listed <- !is.na(other) & other != point
  distance <- rep(Inf, length(other))
  distance[listed] <- squared_distances(x, point[listed], other[listed])
  as.integer(rowSums(matrix(distance <= rep.int(threshold, ncol(found)),
                            length(rows))))
}

# The ladder of ef for searches that list `size` points: the ef below size
# search as size does, so the ladder starts there.
ladder_rungs <- function(size) {
  c(as.integer(size), ef_ladder[ef_ladder > size])
}

# One part's climb up the ladder: the sampled rows `rows` searched in its
# index at each rung in turn, listing `size` points, until every row has
# found its share of its neighbours (`true_count`, its column of
# sample_truth()) or the ladder ends; the search of one row does not depend
# on the others or on `threads`. A part does not stop at a share of its
# own: a part stopped early would add nothing at the rungs above, and the
# parts' sum would then need the others to climb far past the ef the
# target needs (chosen_ef()). The rows still open at the high rungs are few
# (those missing a point the graph hardly reaches), so the whole climb
# costs little more. A matrix of rows by rungs of the neighbours found; a
# row, once it has found all of its neighbours, repeats the figure.
part_climb <- function(x, index, part_rows, rows, size, threshold, true_count,
                       rungs, threads = 1L) {
  hits <- matrix(0L, length(rows), length(rungs))
  open <- seq_along(rows)
  for (rung in seq_along(rungs)) {
    if (rung > 1) hits[, rung] <- hits[, rung - 1]
    if (length(open) == 0) {
      hits[, -seq_len(rung)] <- hits[, rung]
      break
    }
    found <- index_search(index, x[rows[open], , drop = FALSE], size,
                          rungs[rung], threads)
    item <- matrix(part_rows[found$item], length(open))
    hits[open, rung] <- found_within(x, rows[open], item, threshold[open])
    # A row that has all of its neighbours in the part keeps them at a
    # larger ef; it is not searched again.
    open <- open[hits[open, rung] < true_count[open]]
  }
  hits
}

# How many rungs above the first that reaches the target on the tuning
# sample the margin of chosen_ef() may take the ef: two rungs are 1.3 to 1.6
# times the ef.
ladder_margin_rungs <- 2L

# The rung of the ladder chosen from the parts' climbs (a list of their hit
# matrices): the first at which they together find the target share of the
# k - 1 nearest others of the sampled rows with a margin of one standard
# error (of the mean of the rows' recalls), since the first rung that
# reaches the target on this sample would favour rungs whose sample
# happened to do well; but at most `ladder_margin_rungs` above that rung.
# Where the margin takes more, the recall has stopped rising with ef (it is
# held below 1 by points the graphs hardly reach, as in data with copied
# rows), and the climb for a margin the sample cannot resolve would take
# the ef far up the ladder, or to its top, for little recall. The estimate
# on the check sample, independent of this one, says what the ef chosen
# found. The top rung, with a warning giving the recall it reached, when
# none reaches the target.
chosen_ef <- function(climbs, rungs, k, target, call) {
  share <- pmin(Reduce(`+`, climbs), k - 1L) / (k - 1)
  recall <- colMeans(share)
  error <- if (nrow(share) > 1) apply(share, 2, stats::sd) / sqrt(nrow(share)) else 0
  reached <- which(recall >= target)
  if (length(reached) > 0) {
    confident <- which(recall - error >= target)
    at <- min(reached[1] + ladder_margin_rungs, confident, length(rungs))
    return(list(ef = rungs[at], recall = recall[at]))
  }
  top <- length(rungs)
  warning(simpleWarning(sprintf(paste0(
    "the search reached a recall of %.2f%% on the sampled rows at ef = %d, ",
    "the largest tried, short of the target `recall` = %s: give a larger ",
    "`M` or `ef_construction`, a lower `recall`, or method = \"exact\""
  ), 100 * recall[top], rungs[top], format(target)), call))
  list(ef = rungs[top], recall = recall[top])
}

# The recall of a result on the sampled rows `rows`: `hits` of each row's k
# - 1 nearest others found. The 95% interval is Wilson's score interval
# over the sampled neighbours, whose number is divided by the design effect
# of their grouping in rows (the variance of the mean of the rows' recalls
# over that of as many independent neighbours, at least 1), since the
# neighbours of one row are found or missed together.
recall_estimate <- function(hits, k) {
  r <- length(hits)
  if (r == 0) return(list(recall = NA_real_, interval = c(NA_real_, NA_real_)))
  share <- pmin(hits, k - 1L) / (k - 1)
  p <- mean(share)
  pairs <- r * (k - 1)
  independent <- p * (1 - p) / pairs
  grouped <- if (r > 1) stats::var(share) / r else 0
  effect <- if (independent > 0) max(1, grouped / independent) else 1
  size <- pairs / effect
  z <- stats::qnorm(0.975)
  centre <- (p + z^2 / (2 * size)) / (1 + z^2 / size)
  half <- z / (1 + z^2 / size) * sqrt(p * (1 - p) / size + z^2 / (4 * size^2))
  list(recall = p, interval = c(max(0, centre - half), min(1, centre + half)))
}

# What the search did, kept with its result as attr(index, "search"): the
# method, the HNSW parameters (ef as chosen by the ladder or given), the
# target recall, the recall estimated on the check sample with its
# interval and the number of rows it was measured on, and the build of
# RcppHNSW (R/hnsw_build.R).
search_record <- function(x, index, method, hnsw, ef, measured, check, truth) {
  k <- recall_columns(ncol(index), hnsw)
  hits <- found_within(x, check, index[check, -1, drop = FALSE], truth$threshold)
  estimate <- recall_estimate(hits, k)
  list(method = method, M = hnsw$M, ef_construction = hnsw$ef_construction,
       ef = as.integer(ef), ef_chosen = if (measured) "measured" else "given",
       target = hnsw$recall, recall = estimate$recall,
       recall_interval = estimate$interval, sample = length(check),
       build = hnsw_build())
}

# The closing line of a search's progress: the recall and its interval,
# and a word on the build when it is the vectorized one, whose neighbours
# are not those of the default build.
recall_text <- function(record) {
  paste0(sprintf(paste0(
    "recall %.2f%% (95%% interval %.2f%% to %.2f%%, %d sampled rows), ",
    "ef = %d (%s)"
  ), 100 * record$recall, 100 * record$recall_interval[1],
  100 * record$recall_interval[2], record$sample, record$ef, record$ef_chosen),
  if (identical(record$build, "vectorized")) {
    "; RcppHNSW's vectorized build: some neighbours differ from the default build's"
  })
}
