# The approximate searches: the parts' rule, the same result for any
# threads, recall, the fast search's reporting, weak parameters and the
# progress lines.

# The share of each row's k - 1 nearest others (by the exact search) that
# `found` lists, ties at the last distance counted as found.
recall_against <- function(x, found, exact) {
  k <- ncol(exact)
  hits <- 0
  for (i in seq_len(nrow(x))) {
    limit <- sum((x[i, ] - x[exact[i, k], ])^2) * (1 + 1e-9)
    d <- colSums((t(x[found[i, -1], , drop = FALSE]) - x[i, ])^2)
    hits <- hits + sum(d <= limit)
  }
  hits / (nrow(x) * (k - 1))
}

test_that("the rows are dealt into one part for each 4096, at most 8", {
  sizes <- data.frame(
    n = c(2, 4095, 4096, 8191, 8192, 12288, 32767, 32768, 1e6, 1e7),
    parts = c(1, 1, 1, 1, 2, 3, 7, 8, 8, 8)
  )
  expect_identical(vapply(sizes$n, bremolt:::hnsw_index_count, integer(1)),
                   as.integer(sizes$parts))
  expect_match(as_plain_build(bremolt:::search_plan(matrix(0, 12288, 9),
                                                    "approximate")$engine),
               "^RcppHNSW, 3 single-threaded HNSW indices$")
})

test_that("the HNSW parameters: measured ef unless given, a target recall", {
  x <- matrix(0, 1e6, 1)
  expect_identical(bremolt:::search_plan(x, "approximate")$parameters,
                   list(M = 24L, ef_construction = 100L, ef = NULL, recall = 0.995))
  # Parts of more than 250,000 points get the denser graph; given values
  # still hold, and the fast search's one index keeps its own.
  graphs <- data.frame(n = c(2e5, 2e6, 2e6 + 1, 1e7),
                       M = c(24L, 24L, 32L, 32L),
                       ef_construction = c(100L, 100L, 200L, 200L))
  for (row in seq_len(nrow(graphs))) {
    parameters <- bremolt:::hnsw_parameters(list(), NULL, "approximate", graphs$n[row])
    expect_identical(parameters[c("M", "ef_construction")],
                     as.list(graphs[row, c("M", "ef_construction")]),
                     label = format(graphs$n[row]))
  }
  expect_identical(bremolt:::hnsw_parameters(list(M = 16), NULL, "approximate",
                                             1e7)[c("M", "ef_construction")],
                   list(M = 16L, ef_construction = 200L))
  expect_identical(bremolt:::hnsw_parameters(list(), NULL, "fast", 1e7)$M, 24L)
  expect_identical(bremolt:::search_plan(matrix(0, 2e6 + 1, 1),
                                         "approximate")$parameters$M, 32L)
  given <- bremolt:::search_plan(x, "approximate", ef = 50, recall = 0.9)$parameters
  expect_identical(given[c("ef", "recall")], list(ef = 50L, recall = 0.9))
  bad <- list(0, 1.5, -1, NA, "0.9", c(0.9, 0.95), TRUE)
  for (value in bad) {
    expect_error(neighbour_index(matrix(rnorm(40), 20), 3, "approximate",
                                 recall = value),
                 "`recall` must be a single number above 0 and at most 1",
                 label = format(value))
  }
})

test_that("the two samples are disjoint, chosen from n alone, spread over the rows", {
  sizes <- data.frame(n = c(2, 7, 1199, 1200, 1201, 5e4, 1e6),
                      each = c(1, 3, 599, 600, 600, 600, 600))
  for (i in seq_len(nrow(sizes))) {
    n <- sizes$n[i]
    samples <- bremolt:::recall_samples(n)
    rows <- c(samples$tuning, samples$check)
    expect_identical(lengths(samples)[["check"]], as.integer(sizes$each[i]),
                     label = n)
    expect_true(all(rows >= 1 & rows <= n) && !anyDuplicated(rows), label = n)
    expect_identical(bremolt:::recall_samples(n), samples)
  }
  # Every tenth of the rows holds about a tenth of each sample.
  tenths <- tabulate(ceiling(bremolt:::recall_samples(1e6)$check / 1e5), 10)
  expect_true(all(abs(tenths - 60) <= 3))
})

# The share of the k - 1 nearest others of each of rows `rows` that `found`
# lists, against the exact rows `exact` (ties at the last distance count as
# found).
row_recalls <- function(x, rows, found, exact) {
  k <- ncol(found)
  vapply(seq_along(rows), function(i) {
    row <- rows[i]
    limit <- sum((x[row, ] - x[exact[i, k], ])^2)
    d <- colSums((t(x[found[row, -1], , drop = FALSE]) - x[row, ])^2)
    sum(d <= limit) / (k - 1)
  }, numeric(1))
}
sampled_recall <- function(x, rows, found, exact) {
  mean(row_recalls(x, rows, found, exact))
}

test_that("the estimate is the check sample's recall, its interval holds the whole one", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  # 8200 rows: two parts; weak indices, so that many neighbours are missed.
  # A 95% interval misses now and then: of seeds 31, 36 and 40 at ef 10 and
  # 30, seed 36 at ef 10 fell 0.2 points outside.
  set.seed(40)
  x <- clustered_points(8200, 10, 5, spread = 2, copies = 100)
  exact <- neighbour_index(x, 15, "exact", threads = 2)
  check <- bremolt:::recall_samples(8200)$check
  for (ef in c(10, 30)) {
    found <- neighbour_index(x, 15, "approximate", threads = 2, M = 4,
                             ef_construction = 8, ef = ef)
    record <- attr(found, "search")
    expect_identical(record[c("method", "M", "ef_construction", "ef", "ef_chosen",
                              "sample")],
                     list(method = "approximate", M = 4L, ef_construction = 8L,
                          ef = as.integer(ef), ef_chosen = "given", sample = 600L))
    expect_equal(record$recall, sampled_recall(x, check, found, exact[check, ]),
                 tolerance = 1e-12)
    whole <- sampled_recall(x, seq_len(8200), found, exact)
    expect_lt(whole, 0.95)
    expect_true(record$recall_interval[1] <= whole && whole <= record$recall_interval[2],
                label = paste("ef", ef))
  }
})

test_that("the ladder stops at the smallest ef that reaches the target on the tuning rows", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  # One part (4000 rows) and a weak index: ef 16 misses 90%.
  set.seed(37)
  x <- clustered_points(4000, 12, 5, spread = 3)
  tuning <- bremolt:::recall_samples(4000)$tuning
  exact <- reference_rows(x, tuning, 15)
  weak <- function(...) {
    neighbour_index(x, 15, "approximate", threads = 1, M = 4, ef_construction = 10,
                    ...)
  }
  # The target is met with a margin of one standard error of the rows' mean.
  reaches <- function(ef) {
    shares <- row_recalls(x, tuning, weak(ef = ef), exact)
    mean(shares) - stats::sd(shares) / sqrt(length(shares)) >= 0.9
  }
  chosen <- weak(recall = 0.9)
  ef <- attr(chosen, "search")$ef
  rungs <- bremolt:::ladder_rungs(16)
  expect_gt(ef, 16L)
  expect_identical(attr(chosen, "search")$ef_chosen, "measured")
  expect_true(reaches(ef))
  expect_false(reaches(rungs[match(ef, rungs) - 1]))
  # The result is the search of all rows at that ef.
  expect_identical(unclass(chosen)[, ], unclass(weak(ef = ef))[, ])
  # The top of the ladder missing: a warning gives the recall reached there.
  expect_warning(
    top <- with_replaced("ef_ladder", c(16L, 20L), weak(recall = 0.999)),
    "reached a recall of [0-9.]+% on the sampled rows at ef = 20, the largest tried"
  )
  message <- tryCatch(with_replaced("ef_ladder", c(16L, 20L), weak(recall = 0.999)),
                      warning = conditionMessage)
  reached <- as.numeric(sub(".*recall of ([0-9.]+)%.*", "\\1", message))
  expect_equal(reached, 100 * sampled_recall(x, tuning, weak(ef = 20), exact),
               tolerance = 0.006)
  expect_identical(attr(top, "search")$ef, 20L)
})

test_that("the ladder's margin: one standard error, at most two rungs past the target", {
  # 100 rows of k - 1 = 10 neighbours; `misses[r]` rows find 9 of them at
  # rung r, the others all 10: a recall of 1 - misses / 1000 at target
  # 0.99, a standard error of 0.3% at 10 misses, 0.29% at 9, 0.27% at 8,
  # 0.26% at 7 and 0.22% at 5.
  rungs <- c(16L, 20L, 24L, 28L, 32L, 36L)
  climb_of <- function(misses) {
    vapply(misses, function(m) rep(c(9L, 10L), c(m, 100 - m)), integer(100))
  }
  cases <- data.frame(
    case = c("the margin met where the target is",
             "the margin met a rung later",
             "flat above the target: two rungs past it",
             "reached at the last rung but one: the top",
             "the margin met at once, split over two parts"),
    misses = c("20 5 5 0 0 0", "20 10 7 0 0 0", "20 10 9 9 8 8",
               "30 20 20 20 10 10", "12 5 5 5 5 5"),
    parts = c(1, 1, 1, 1, 2),
    ef = c(20L, 24L, 28L, 36L, 20L),
    stringsAsFactors = FALSE
  )
  for (i in seq_len(nrow(cases))) {
    hits <- climb_of(as.integer(strsplit(cases$misses[i], " ")[[1]]))
    climbs <- if (cases$parts[i] == 1) list(hits) else
      list(pmin(hits, 4L), hits - pmin(hits, 4L))
    chosen <- expect_silent(bremolt:::chosen_ef(climbs, rungs, 11L, 0.99, NULL))
    expect_identical(chosen$ef, cases$ef[i], label = cases$case[i])
    expect_identical(chosen$recall, mean(hits[, match(cases$ef[i], rungs)] / 10),
                     label = cases$case[i])
  }
  # Short of the target at every rung: the top, with a warning.
  expect_warning(
    top <- bremolt:::chosen_ef(list(climb_of(rep(20L, 6))), rungs, 11L, 0.99, NULL),
    "reached a recall of 98.00% on the sampled rows at ef = 36, the largest tried"
  )
  expect_identical(top$ef, 36L)
})

test_that("a part climbs until its rows have found their neighbours, not to a share", {
  skip_if_not_installed("RcppHNSW")
  # A weak index of one part, whose sampled rows find 99.75% of their
  # neighbours at ef 48 and all of them only at ef 192: each rung's figure
  # is that of searching the rows at its ef, but for the rows that found
  # all of theirs before, which keep that figure.
  set.seed(39)
  x <- clustered_points(3000, 8, 4, spread = 2)
  rows <- bremolt:::recall_samples(3000)$tuning
  members <- list(seq_len(3000))
  truth <- bremolt:::sample_truth(x, rows, 10L, members, 1L)
  index <- methods::new(RcppHNSW::HnswL2, 8, 3000, 6, 20)
  index$setNumThreads(0L)
  index$addItems(x)
  rungs <- bremolt:::ladder_rungs(11L)
  climb <- bremolt:::part_climb(x, index, members[[1]], rows, 11L,
                                truth$threshold, truth$true_counts[, 1], rungs)
  searched <- vapply(rungs, function(ef) {
    found <- bremolt:::index_search(index, x[rows, , drop = FALSE], 11L, ef, 1L)
    bremolt:::found_within(x, rows, matrix(found$item, length(rows)), truth$threshold)
  }, integer(length(rows)))
  complete <- searched >= truth$true_counts[, 1]
  done_before <- t(apply(complete, 1, cumsum)) > 0
  done_before <- cbind(FALSE, done_before[, -ncol(done_before), drop = FALSE])
  expected <- searched
  expected[done_before] <- matrix(truth$true_counts[, 1], length(rows),
                                  length(rungs))[done_before]
  expect_identical(climb, expected)
  share <- colSums(climb) / sum(truth$true_counts[, 1])
  # The old stop at half the target's misses would have ended where the
  # part first found 99.75%; the later rungs count what was found above it.
  expect_lt(which(share >= 0.9975)[1], which(share == 1)[1])
})

test_that("the recall's interval is Wilson's 95% one, over the neighbours less their grouping", {
  # The bounds of Wilson's score interval for a share p of n are the r with
  # (p - r)^2 = z^2 r (1 - r) / n, the roots of a quadratic; n is the number
  # of sampled neighbours over the design effect, the variance of the mean
  # of the rows' shares over that of as many independent neighbours (at
  # least 1).
  wilson <- function(p, n, z = stats::qnorm(0.975)) {
    sort(Re(polyroot(c(p^2, -(2 * p + z^2 / n), 1 + z^2 / n))))
  }
  k <- 11L
  cases <- list(
    "every row finds 9 of 10" = rep(9L, 50),
    "rows find all or little" = c(rep(10L, 40), rep(2L, 10)),
    "a few misses spread" = c(rep(10L, 45), 9L, 8L, 9L, 7L, 10L),
    "more than k - 1 count as k - 1" = c(rep(12L, 20), rep(5L, 5)),
    "every neighbour found" = rep(10L, 30)
  )
  for (name in names(cases)) {
    hits <- cases[[name]]
    share <- pmin(hits, k - 1L) / (k - 1)
    p <- mean(share)
    pairs <- length(hits) * (k - 1)
    independent <- p * (1 - p) / pairs
    effect <- if (independent > 0) max(1, stats::var(share) / length(hits) / independent) else 1
    estimate <- bremolt:::recall_estimate(hits, k)
    expect_identical(estimate$recall, p, label = name)
    expect_equal(estimate$interval, wilson(p, pairs / effect), tolerance = 1e-9,
                 label = name)
  }
  expect_identical(bremolt:::recall_estimate(integer(0), k),
                   list(recall = NA_real_, interval = c(NA_real_, NA_real_)))
})

test_that("the settings take ef and the recall from the search's result", {
  skip_if_not_installed("RcppHNSW")
  set.seed(38)
  x <- clustered_points(3000, 10, 4, spread = 2)
  plan <- bremolt:::search_plan(x, "approximate")
  found <- neighbour_index(x, 10, "approximate", threads = 2, distances = TRUE)
  record <- attr(found$idx, "search")
  settings <- bremolt:::search_settings(x, plan, 2, found)
  expect_identical(settings$search_parameters,
                   list(M = 24L, ef_construction = 100L, ef = record$ef))
  expect_identical(settings$recall,
                   list(target = 0.995, estimate = record$recall,
                        interval = record$recall_interval, sampled_rows = 600L,
                        ef = "measured"))
  expect_identical(bremolt:::search_settings(x, plan, 2)$search_parameters,
                   list(M = 24L, ef_construction = 100L))
})

test_that("the search of several parts repeats for 1 and 2 threads, finds the neighbours", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  # 8200 rows: two parts, built in two forked workers on 2 threads and in
  # this process on 1; overlapping clusters in 10 dimensions with copies.
  set.seed(31)
  x <- clustered_points(8200, 10, 5, spread = 2, copies = 100)
  one <- neighbour_index(x, 15, "approximate", threads = 1)
  expect_identical(neighbour_index(x, 15, "approximate", threads = 2), one)
  expect_identical(one[, 1], seq_len(8200))
  exact <- neighbour_index(x, 15, "exact", threads = 1)
  expect_gt(recall_against(x, one, exact), 0.995)
  # Large inputs go through the indices in blocks of rows; blocks of 1000
  # (a last one of 200) must give the matrix that one block gives.
  expect_identical(bremolt:::job_block_rows(8200), 131072L)
  expect_identical(bremolt:::job_block_rows(1e7), 312500L)
  blocks <- with_replaced("job_block_rows", function(n) 1000L,
                          neighbour_index(x, 15, "approximate", threads = 2))
  expect_identical(blocks, one)
  # The blocks are points near each other, every row once; the rows in
  # turn give the same matrix.
  local <- bremolt:::local_blocks(x, 1000L)
  expect_identical(lengths(local), c(rep(1000L, 8), 200L))
  expect_identical(sort(unlist(local)), seq_len(8200))
  expect_false(identical(unlist(local), seq_len(8200)))
  in_turn <- function(x, size) bremolt:::row_chunks(nrow(x), size)
  turned <- with_replaced("local_blocks", in_turn, with_replaced(
    "job_block_rows", function(n) 1000L,
    neighbour_index(x, 15, "approximate", threads = 2)
  ))
  expect_identical(turned, one)
  fast <- neighbour_index(x, 15, "fast", threads = 1)
  expect_identical(with_replaced("local_blocks", in_turn,
                                 neighbour_index(x, 15, "fast", threads = 1)),
                   fast)
})

test_that("the fast search says that it does not repeat, and finds the neighbours", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  x <- matrix(0, 5e5, 30)
  fast <- bremolt:::search_plan(x, "fast")
  expect_identical(fast[c("method", "reproducible")],
                   list(method = "fast", reproducible = FALSE))
  expect_match(fast$engine, "not reproducible")
  expect_identical(fast$parameters,
                   list(M = 24L, ef_construction = 150L, ef = NULL, recall = 0.995))
  expect_identical(bremolt:::search_plan(x, "fast", ef = 60)$parameters$ef, 60L)
  for (method in c("auto", "approximate", "exact")) {
    expect_true(bremolt:::search_plan(x, method)$reproducible, label = method)
  }
  expect_null(bremolt:::search_plan(x, "exact")$parameters)
  set.seed(32)
  y <- clustered_points(3000, 10, 4, spread = 2, copies = 30)
  found <- neighbour_index(y, 10, "fast", threads = 2)
  expect_identical(found[, 1], seq_len(3000))
  # The fast search builds with its own parameters, not the approximate one's.
  expect_identical(attr(found, "search")[c("method", "M", "ef_construction")],
                   list(method = "fast", M = 24L, ef_construction = 150L))
  # Its ef meets the target on a sample; on all rows, and from run to run
  # (its index differs), a little less at worst.
  expect_gt(recall_against(y, found, neighbour_index(y, 10, "exact")), 0.99)
})

test_that("rows a weak index cannot fill are searched exactly", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  # With two links a node and a search list of 2 the engine stops with
  # "Unable to find nnbrs results" on these data.
  set.seed(33)
  x <- matrix(rnorm(600 * 12), 600)
  for (method in c("approximate", "fast")) {
    found <- neighbour_index(x, 15, method, threads = 2, M = 2,
                             ef_construction = 2, ef = 2)
    expect_identical(found[, 1], seq_len(600))
    expect_false(anyNA(found))
    expect_true(all(apply(found, 1, anyDuplicated) == 0))
  }
})

test_that("the searches leave the random number stream as it was", {
  skip_if_not_installed("RcppHNSW")
  # L'Ecuyer's generator is the one forked workers could advance.
  old <- RNGkind("L'Ecuyer-CMRG")
  on.exit(RNGkind(old[1]))
  set.seed(34)
  x <- clustered_points(8200, 10, 5, spread = 2)
  seed <- .Random.seed
  neighbour_index(x, 10, "approximate", threads = 2)
  neighbour_index(x[1:2000, ], 10, "fast", threads = 2)
  expect_identical(.Random.seed, seed)
})

test_that("neighbour_index(progress = TRUE) reports the search, under its own name", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  set.seed(35)
  x <- matrix(rnorm(300 * 5), 300)
  old <- options(bremolt.progress_quiet = 0)
  on.exit(options(old), add = TRUE)
  lines <- character(0)
  found <- as_plain_build(withCallingHandlers(
    neighbour_index(x, 5, "approximate", threads = 1, progress = TRUE),
    message = function(m) {
      lines <<- c(lines, conditionMessage(m))
      invokeRestart("muffleMessage")
    }))
  expect_identical(found, as_plain_build(neighbour_index(x, 5, "approximate",
                                                         threads = 1)))
  # One line, the search's time and then its recall.
  expect_length(lines, 1)
  expect_match(lines, paste0(
    "^neighbour_index\\(\\): search done in [0-9.]+ s: 300 points, k = 5, ",
    "approximate \\(RcppHNSW, 1 single-threaded HNSW indices\\), 1 thread; ",
    "recall [0-9.]+% \\(95% interval [0-9.]+% to [0-9.]+%, 150 sampled rows\\), ",
    "ef = [0-9]+ \\(measured\\)\n$"))
  expect_message(neighbour_index(x, 5, "exact", progress = TRUE),
                 "^neighbour_index\\(\\): search done in .*: 300 points, k = 5, exact")
  expect_silent(neighbour_index(x, 5, "exact"))
  expect_error(neighbour_index(x, 5, progress = NA),
               "`progress` must be TRUE or FALSE; it is NA")
})

test_that("on 2 threads the parent alone reports the workers' progress, each job once", {
  skip_if_not_installed("RcppHNSW")
  skip_on_os("windows")
  # 8200 rows: two parts built in forked workers, and the sampled rows'
  # brute force in 9 spans, also forked. A reporter that writes each step
  # and each tick, with the process that made it, to a file the workers
  # could write to as well.
  log <- tempfile()
  on.exit(unlink(log), add = TRUE)
  write_line <- function(...) cat(..., "\n", file = log, append = TRUE)
  reporter <- structure(list(
    step = function(what, total) write_line("step", total),
    add = function(amount) write_line(Sys.getpid(), amount),
    poll = function() invisible(NULL),
    note = function(text) invisible(NULL),
    verbose = TRUE
  ), class = "bremolt_reporter")
  set.seed(35)
  x <- clustered_points(8200, 5, 4, spread = 2)
  found <- neighbour_index(x, 5, "approximate", threads = 2, progress = reporter)
  expect_identical(found, neighbour_index(x, 5, "approximate", threads = 1))
  lines <- strsplit(trimws(readLines(log)), " ")
  step <- cumsum(vapply(lines, `[`, "", 1) == "step")
  ticks <- !vapply(lines, `[`, "", 1) == "step"
  expect_identical(unique(vapply(lines[ticks], `[`, "", 1)),
                   as.character(Sys.getpid()))
  totals <- as.numeric(vapply(lines[!ticks], `[`, "", 2))
  done <- tapply(as.numeric(vapply(lines[ticks], `[`, "", 2)), step[ticks], sum)
  # Building the parts, the brute force, the ladder's searches: every step
  # counts its whole total, no more.
  expect_gte(length(totals), 3)
  expect_identical(as.vector(done), totals[as.integer(names(done))])
})

test_that("equal distances from different parts are kept by row number", {
  # Two kept of row 1's points: the ones found so far (an earlier part) and
  # a later part's, all at distance 0 but one. The smaller row numbers win,
  # whichever part found them.
  cases <- list(
    list(item = c(9L, 7L), new = c(2L, 4L), new_distance = c(0, 0), kept = c(2L, 4L)),
    list(item = c(3L, 9L), new = c(2L, 4L), new_distance = c(0, 1), kept = c(2L, 3L)),
    list(item = c(9L, NA), new = c(8L, 1L), new_distance = c(0, 0), kept = c(8L, 9L))
  )
  for (case in cases) {
    merged <- bremolt:::nearer_of(1L, matrix(case$item, 1),
                                  matrix(ifelse(is.na(case$item), NA, 0), 1),
                                  matrix(case$new, 1), matrix(case$new_distance, 1))
    expect_identical(as.vector(merged$item), case$kept,
                     label = paste(c(case$item, case$new), collapse = " "))
  }
})

test_that("a row one part cannot fill is searched exactly, whatever the other parts", {
  skip_if_not_installed("RcppHNSW")
  # 8201 rows: two parts of 4101 and 4100 points. The first part's index
  # fails the rows 2 and 3 of x; the second part fills them, so only the
  # first part's failure sends them to the exact search.
  set.seed(39)
  x <- clustered_points(8201, 6, 4, spread = 2)
  failing <- c(2L, 3L)
  search <- bremolt:::index_search
  found <- with_replaced("index_search", function(index, query, ...) {
    listed <- search(index, query, ...)
    if (index$size() == 4101) {
      asked <- match(do.call(paste, as.data.frame(query)),
                     do.call(paste, as.data.frame(x[failing, ])))
      listed$item[!is.na(asked), ] <- NA
      listed$distance[!is.na(asked), ] <- NA
      listed$failed[!is.na(asked)] <- TRUE
    }
    listed
  }, neighbour_index(x, 12, "approximate", threads = 1, ef = 30))
  expect_identical(unclass(found)[failing, ], reference_rows(x, failing, 12))
})

# A search whose matrix the plain builds of RcppHNSW (CRAN's and Debian's,
# 0.4.1 to 0.7.0) all give, stored in fixtures/plain-hnsw-index.rds by
# saveRDS(hnsw_fixture_index(), compress = "xz") on such a build. The
# coordinates are tenths on a grid, so that many distances tie, and their
# float squares sum to other roundings in another order; with a weak index
# the ties send the search along other links. So a build that computes its
# distances otherwise (the vectorized one of tools/install-fast-search.sh:
# 11% of the listed neighbours change) gives another matrix.
hnsw_fixture_index <- function() {
  x <- outer(seq_len(1000), seq_len(30), function(i, j) {
    ((i * (j %% 3 + 1) + j) %% c(5, 7, 11, 13)[j %% 4 + 1]) / 10
  })
  unclass(neighbour_index(x, 10, "approximate", threads = 1, M = 4,
                          ef_construction = 10, ef = 10))[, ]
}

test_that("the approximate search gives the plain build's matrix of the fixture", {
  skip_if_not_installed("RcppHNSW")
  expected <- readRDS(test_path("fixtures", "plain-hnsw-index.rds"))
  found <- hnsw_fixture_index()
  expect_identical(dim(found), c(1000L, 10L))
  expect_true(identical(found, expected), label = sprintf(paste0(
    "RcppHNSW %s (%s build) gives the plain build's matrix (%.2f%% of its ",
    "cells differ)"), utils::packageVersion("RcppHNSW"), bremolt:::hnsw_build(),
    100 * mean(found != expected)))
  # The build found at the first search says the same.
  expect_identical(bremolt:::hnsw_build(),
                   if (identical(found, expected)) "plain" else "vectorized")
})

test_that("a vectorized build is named in the engine, record, settings and closing line", {
  skip_if_not_installed("RcppHNSW")
  seen <- bremolt:::hnsw_build_seen
  forget <- function() rm(list = ls(seen), envir = seen)
  forget()
  on.exit(forget(), add = TRUE)
  probes <- 0
  set.seed(41)
  x <- clustered_points(3000, 10, 4, spread = 2)
  with_replaced("probed_hnsw_build", function() {
    probes <<- probes + 1
    "vectorized"
  }, {
    plan <- bremolt:::search_plan(x, "approximate")
    found <- neighbour_index(x, 10, "approximate", threads = 1, ef = 20)
    fast <- bremolt:::search_plan(x, "fast")$engine
    settings <- bremolt:::search_settings(x, plan, 1, found)
  })
  # Probed once in the session, however many searches.
  expect_identical(probes, 1)
  expect_identical(plan$engine,
                   "RcppHNSW (vectorized build), 1 single-threaded HNSW indices")
  expect_match(fast, "^RcppHNSW \\(vectorized build\\), one HNSW index")
  expect_identical(attr(found, "search")$build, "vectorized")
  expect_identical(settings$build, "vectorized")
  expect_match(bremolt:::recall_text(attr(found, "search")), paste0(
    "ef = 20 \\(given\\); RcppHNSW's vectorized build: some neighbours ",
    "differ from the default build's$"))
  # A plain build says nothing in the closing line; an exact search has no
  # build.
  plain <- attr(found, "search")
  plain$build <- "plain"
  expect_match(bremolt:::recall_text(plain), "ef = 20 \\(given\\)$")
  expect_null(bremolt:::search_settings(x, bremolt:::search_plan(x, "exact"), 1)$build)
})
