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
  expect_match(bremolt:::search_plan(matrix(0, 12288, 9), "approximate")$engine,
               "^RcppHNSW, 3 single-threaded HNSW indices$")
})

test_that("the approximate search's ef grows from 40 to 80 above 5e5 rows", {
  plans <- data.frame(n = c(2e4, 5e5, 5e5 + 1, 1e7), ef = c(40, 40, 80, 80))
  for (i in seq_len(nrow(plans))) {
    # Only the shape counts; a matrix of one column's worth of memory will do.
    x <- matrix(0, plans$n[i], 1)
    expect_identical(bremolt:::search_plan(x, "approximate")$parameters,
                     list(M = 24L, ef_construction = 100L, ef = as.integer(plans$ef[i])),
                     label = format(plans$n[i]))
  }
  given <- bremolt:::search_plan(matrix(0, 1e6, 1), "approximate", ef = 50)
  expect_identical(given$parameters$ef, 50L)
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
  expect_identical(bremolt:::search_block_rows(8200), 131072L)
  expect_identical(bremolt:::search_block_rows(1e7), 1250000L)
  blocks <- with_replaced("search_block_rows", function(n) 1000L,
                          neighbour_index(x, 15, "approximate", threads = 2))
  expect_identical(blocks, one)
})

test_that("the fast search says that it does not repeat, and finds the neighbours", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  x <- matrix(0, 5e5, 30)
  fast <- bremolt:::search_plan(x, "fast")
  expect_identical(fast[c("method", "reproducible")],
                   list(method = "fast", reproducible = FALSE))
  expect_match(fast$engine, "not reproducible")
  expect_identical(fast$parameters, list(M = 24L, ef_construction = 150L, ef = 150L))
  expect_identical(bremolt:::search_plan(matrix(0, 5e5 + 1, 1), "fast")$parameters,
                   list(M = 32L, ef_construction = 200L, ef = 120L))
  expect_identical(bremolt:::search_plan(x, "fast", ef = 60)$parameters$ef, 60L)
  for (method in c("auto", "approximate", "exact")) {
    expect_true(bremolt:::search_plan(x, method)$reproducible, label = method)
  }
  expect_null(bremolt:::search_plan(x, "exact")$parameters)
  set.seed(32)
  y <- clustered_points(3000, 10, 4, spread = 2, copies = 30)
  found <- neighbour_index(y, 10, "fast", threads = 2)
  expect_identical(found[, 1], seq_len(3000))
  expect_gt(recall_against(y, found, neighbour_index(y, 10, "exact")), 0.995)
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
  found <- withCallingHandlers(
    neighbour_index(x, 5, "approximate", threads = 1, progress = TRUE),
    message = function(m) {
      lines <<- c(lines, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  expect_identical(found, neighbour_index(x, 5, "approximate", threads = 1))
  expect_match(lines, paste0(
    "^neighbour_index\\(\\): search done in [0-9.]+ s: 300 points, k = 5, ",
    "approximate \\(RcppHNSW, 1 single-threaded HNSW indices\\), 1 thread\n$"))
  expect_message(neighbour_index(x, 5, "exact", progress = TRUE),
                 "^neighbour_index\\(\\): search done in .*: 300 points, k = 5, exact")
  expect_silent(neighbour_index(x, 5, "exact"))
  expect_error(neighbour_index(x, 5, progress = NA),
               "`progress` must be TRUE or FALSE; it is NA")
})
