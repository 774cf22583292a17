# neighbour_index(): the point itself first in every row, then its nearest
# other points, whatever the duplicates and ties.

# Each fixture with the reason it was chosen; expected results come from the
# brute-force oracle in helper-neighbours.R.
set.seed(20261221)
neighbour_fixtures <- list(
  # 50 identical rows among 150: searches leave points out of their own
  # lists here; all 50 tie at distance 0 and go by row number.
  "50 identical rows in 150" = list(
    x = rbind(matrix(1, 50, 3), matrix(rnorm(300), 100)), k = 10
  ),
  # Real data with one duplicate: row 143 equals row 102.
  "iris, rows 102 and 143 equal" = list(
    x = scale(as.matrix(iris[, 1:4])), k = 10
  ),
  # A 6 x 6 integer grid: groups of 4 at equal distance, cut by the end of
  # the list (k - 1 = 6 takes 4 at distance 1 and 2 of the 4 at sqrt(2)).
  "ties cut at the end of the list" = list(
    x = as.matrix(expand.grid(1:6, 1:6)), k = 7
  ),
  # k = n: every point lists every other one.
  "k equal to the number of points" = list(
    x = matrix(c(0, 3, 1, 1, 7, 2, 2, 0), 4), k = 4
  ),
  # Every other point at distance 0 from each: the order is row order alone,
  # and the search must widen until it holds all of them.
  "all points the same" = list(x = matrix(2.5, 12, 3), k = 5),
  # A data frame of numbers, converted by as.matrix().
  "a data frame" = list(
    x = data.frame(a = c(1, 4, 2, 8, 5), b = c(0L, 1L, 0L, 3L, 1L)), k = 3
  ),
  # One dimension, integers with repeats: ties on both sides of a point.
  "one column of repeated integers" = list(
    x = matrix(c(3L, 1L, 2L, 2L, 4L, 3L, 1L, 5L), ncol = 1), k = 5
  ),
  # The smallest input: two points, each other's only neighbour.
  "two points" = list(x = rbind(c(0, 0), c(1, 1)), k = 2),
  # Rounded data in 12 dimensions (more than 8: the other exact engine),
  # with many duplicate rows.
  "rounded data in 12 dimensions" = list(
    x = round(matrix(rnorm(200 * 12), 200) / 2), k = 15
  )
)

# Each exact engine that is installed, forced through the option, and the
# default choice (NULL).
exact_engines <- Filter(
  function(engine) is.null(engine) || requireNamespace(engine, quietly = TRUE),
  list(NULL, "RANN", "nabor", "BiocNeighbors")
)

with_engine <- function(engine, code) {
  old <- options(bremolt.exact_engine = engine)
  on.exit(options(old), add = TRUE)
  code
}

test_that("exact neighbour index matrices equal the brute-force oracle", {
  skip_if_not_installed("RANN")
  for (engine in exact_engines) {
    for (name in names(neighbour_fixtures)) {
      case <- neighbour_fixtures[[name]]
      expect_identical(
        with_engine(engine, neighbour_index(case$x, case$k, method = "exact")),
        reference_neighbours(case$x, case$k),
        label = paste(name, "with", if (is.null(engine)) "the default" else engine)
      )
    }
  }
})

test_that("exact searches on random rounded data equal the oracle", {
  skip_if_not_installed("RANN")
  set.seed(3)
  for (trial in 1:30) {
    n <- sample(2:120, 1)
    d <- sample(c(1:4, 9:11), 1)
    # Coarse rounding makes duplicates and ties common.
    x <- round(matrix(rnorm(n * d), n) * sample(c(1, 3), 1))
    k <- sample(2:min(n, 25), 1)
    engine <- exact_engines[[1 + trial %% length(exact_engines)]]
    expect_identical(with_engine(engine, neighbour_index(x, k, method = "exact")),
                     reference_neighbours(x, k),
                     label = sprintf("trial %d (n %d, d %d, k %d)", trial, n,
                                     d, k))
  }
})

test_that("auto is exact on small data", {
  skip_if_not_installed("RANN")
  x <- neighbour_fixtures[["50 identical rows in 150"]]$x
  expect_identical(neighbour_index(x, 10), reference_neighbours(x, 10))
})

test_that("the approximate search lists the point first and finds its neighbours", {
  skip_if_not_installed("RcppHNSW")
  # Fixed random input: 8 clusters in 10 dimensions, 2% duplicate rows.
  set.seed(11)
  x <- clustered_points(3000, 10, 8, spread = 4, copies = 60)
  k <- 15
  found <- neighbour_index(x, k, method = "approximate", threads = 2)
  truth <- reference_neighbours(x, k)
  expect_identical(dim(found), c(3000L, 15L))
  expect_type(found, "integer")
  expect_identical(found[, 1], seq_len(3000))
  expect_false(any(apply(found, 1, anyDuplicated) > 0))
  recall <- mean(vapply(seq_len(3000), function(i) {
    length(intersect(found[i, -1], truth[i, -1])) / (k - 1)
  }, numeric(1)))
  expect_gt(recall, 0.98)
})

test_that("invalid input fails with an error naming the argument", {
  x <- matrix(rnorm(20), 10)
  with_na <- x
  with_na[c(7, 4), 2] <- NA
  with_inf <- x
  with_inf[3, 1] <- -Inf
  huge <- x
  huge[5, 2] <- 1e200
  cases <- list(
    list(list(letters[1:4]), "`x` must be a numeric matrix .*character"),
    list(list(as.list(1:4)), "`x` must be a numeric matrix .*list"),
    list(list(NULL), "`x` must be a numeric matrix .*NULL"),
    list(list(1:10), "`x` must be a numeric matrix .*vector"),
    list(list(x > 0), "`x` must be a numeric matrix .*logical"),
    list(list(data.frame(a = 1:3, b = letters[1:3])),
         "`x` must be .*column \"b\" is of class character.*select the numeric columns"),
    list(list(data.frame(a = 1:3, f = factor(c("u", "v", "u")))),
         "column \"f\" is of class factor: select the numeric columns, e\\.g\\. x\\[vapply"),
    list(list(matrix(1, 1, 3)), "`x` must have at least 2 rows.*has 1"),
    list(list(matrix(numeric(0), 5, 0)), "`x` must have at least 1 column"),
    list(list(with_na), paste0("`x` must hold finite.*row 4, column 2 is NA: ",
                               "drop incomplete rows with x\\[complete\\.cases\\(x\\), \\]")),
    # scale() divides a constant column by its standard deviation, 0.
    list(list(scale(cbind(1:5, 2))),
         "row 1, column 2 is NaN: a constant column gives NaN under scale\\(\\)"),
    list(list(with_inf), "`x` must hold finite.*row 3, column 1 is -Inf"),
    # R's format() may print 1e200 with all its zeros where long double
    # arithmetic is emulated (under valgrind).
    list(list(huge), "`x` must hold finite.*row 5, column 2 is 1(\\.0+)?e\\+200"),
    list(list(x, 1), "`k` must be a single whole number from 2 to .*\\(10\\)"),
    list(list(x, 11), "`k` must be .*it is 11"),
    # The default k on fewer points: the message must not say the user gave it.
    list(list(x[1:5, ]), paste0("`k` \\(30 by default\\) must be a single whole ",
                                "number from 2 to the number of points \\(5\\).*give ",
                                "a smaller k$")),
    list(list(x, 2.5), "`k` must be"),
    list(list(x, NA), "`k` must be"),
    list(list(x, "3"), "`k` must be"),
    list(list(x, c(2, 3)), "`k` must be"),
    list(list(x, 3, "fastest"), "`method` must be one of"),
    list(list(x, 3, threads = 0), "`threads` must be"),
    list(list(x, 3, threads = NA), "`threads` must be"),
    list(list(x, 3, eps = 2), "`...` takes only .*eps"),
    list(list(x, 3, "approximate", 2, 16), "`...` takes only .*unnamed"),
    list(list(x, 3, M = -1), "`M` must be a single whole number"),
    # A data frame of no columns is a matrix of none, not of logicals.
    list(list(iris[, 0], 2), "^`x` must have at least 1 column; it has none$")
  )
  for (case in cases) {
    expect_error(do.call(neighbour_index, case[[1]]), case[[2]])
  }
})

test_that("coordinates of exactly 1e100 are taken, beyond it refused", {
  edge <- cbind(c(-1e100, 0, 1e100, 1e100))
  expect_identical(neighbour_index(edge, 2, method = "exact")[, 1], 1:4)
  expect_error(neighbour_index(edge * (1 + 2^-52), 2),
               "row 1, column 1 is -1e\\+100")
})

test_that("the default number of threads follows the option", {
  withr_option <- options(bremolt.threads = 2L)
  on.exit(options(withr_option), add = TRUE)
  expect_identical(default_threads(), 2L)
  options(bremolt.threads = 3)
  expect_identical(default_threads(), 3L)
  # A bad option fails naming it, in default_threads() and in a search
  # that takes the default.
  for (bad in list(0, -1, 2.5, NA, "2", c(2, 3), Inf, TRUE, 1025)) {
    options(bremolt.threads = bad)
    expect_error(default_threads(), "^option bremolt.threads must be")
    expect_error(neighbour_index(matrix(1:4, 2), k = 2),
                 "^option bremolt.threads must be")
  }
})

test_that("the default number of threads is what the process may use, at most 8", {
  # A machine's own cores leave one to the rest of the machine; a
  # scheduler's or an affinity mask's are the process's own.
  cases <- data.frame(
    cores = c(15, 9, 4, 2, 1, NA, 15, 8, 2, 1),
    source = c(rep("system", 6), "Slurm", "nproc", "mc.cores", "nproc"),
    threads = c(8L, 8L, 3L, 1L, 1L, 1L, 8L, 8L, 2L, 1L)
  )
  for (i in seq_len(nrow(cases))) {
    expect_identical(bremolt:::threads_for_cores(cases$cores[i], cases$source[i]),
                     cases$threads[i],
                     label = paste(cases$cores[i], "cores of", cases$source[i]))
  }
  # Only the option and R CMD check's variable are read, so that a machine
  # of fewer cores than 3 gives the same figures.
  old_option <- options(bremolt.threads = NULL, mc.cores = 3,
                        parallelly.availableCores.methods =
                          c("mc.cores", "_R_CHECK_LIMIT_CORES_"))
  on.exit(options(old_option), add = TRUE)
  # Under R CMD check, 2 whatever the machine.
  expect_identical(with_check_limit(TRUE, default_threads()), 2L)
  expect_identical(with_check_limit(FALSE, default_threads()), 3L)
  expect_identical(with_check_limit(FALSE, bremolt:::threads_source(TRUE)),
                   "parallelly::availableCores(): mc.cores")
  options(bremolt.threads = 5)
  expect_identical(bremolt:::threads_source(TRUE), "option bremolt.threads")
  expect_identical(bremolt:::threads_source(FALSE), "the threads argument")
})

test_that("the first bad value in row order is the one named", {
  # Column order would name row 5, column 1 first; row 2 is bad in two
  # columns, of which the first is named.
  x <- matrix(1, 6, 3)
  x[2, 2] <- Inf
  x[2, 3] <- NaN
  x[5, 1] <- NA
  expect_error(neighbour_index(x, 3), "row 2, column 2 is Inf$")
})

test_that("auto chooses the method by the shape of the data", {
  skip_if_not_installed("RcppHNSW")
  # Shapes on both sides of each cut: 8 or 9 columns, 1.5e6 values or one
  # row more.
  shapes <- data.frame(
    n = c(20001, 1e6, 150000, 150001, 100, 50000, 50001, 30000, 30001),
    d = c(8, 5, 10, 10, 50, 30, 30, 50, 50),
    method = c("exact", "exact", "exact", "approximate", "exact", "exact",
               "approximate", "exact", "approximate")
  )
  for (i in seq_len(nrow(shapes))) {
    # Only the shape counts: a data frame of no columns' worth of memory
    # would do, but a matrix is what the callers pass.
    x <- matrix(0, shapes$n[i], shapes$d[i])
    expect_identical(bremolt:::search_plan(x, "auto")$method, shapes$method[i],
                     label = sprintf("%g x %g", shapes$n[i], shapes$d[i]))
  }
  expect_identical(bremolt:::search_plan(matrix(0, 10, 30), "approximate")$method,
                   "approximate")
  expect_identical(bremolt:::search_plan(matrix(0, 1e5, 30), "exact")$method,
                   "exact")
})

test_that("auto: up to 8 columns exact at any size, 9 approximate past 1.5e6 values", {
  skip_if_not_installed("RcppHNSW")
  # 187,501 x 8 and 166,667 x 9 are both just past 1.5e6 values.
  shapes <- data.frame(
    n = c(187500, 187501, 166666, 166667),
    d = c(8, 8, 9, 9),
    method = c("exact", "exact", "exact", "approximate")
  )
  for (i in seq_len(nrow(shapes))) {
    x <- matrix(0, shapes$n[i], shapes$d[i])
    label <- sprintf("%g x %g", shapes$n[i], shapes$d[i])
    expect_identical(bremolt:::search_plan(x, "auto")$method, shapes$method[i],
                     label = label)
    expect_identical(bremolt:::exact_by_default(x), shapes$method[i] == "exact",
                     label = label)
  }
})

test_that("the exact engine changes from a kd-tree to BiocNeighbors above 8 columns", {
  skip_if_not_installed("nabor")
  skip_if_not_installed("BiocNeighbors")
  expect_identical(bremolt:::search_plan(matrix(0, 50, 8), "exact")$engine,
                   "nabor kd-tree")
  expect_identical(bremolt:::search_plan(matrix(0, 50, 9), "exact")$engine,
                   "BiocNeighbors KMKNN")
  expect_match(as_plain_build(bremolt:::search_plan(matrix(0, 1e5, 9),
                                                    "approximate")$engine),
               "^RcppHNSW, 8 single-threaded HNSW indices$")
})

test_that("settle_rows() puts the point first and settles only strict lists", {
  # Points on a line; row 3 and row 4 are the same point.
  x <- matrix(c(0, 1, 3, 3, 7, 20))
  rows <- c(1, 5, 6, 3)
  listed <- rbind(
    c(1, 2, 3, 4),  # the 2nd other (row 3) ties with the farthest (row 4)
    c(5, 3, 4, 2),  # strict: rows 3 and 4 at 4, the farthest listed at 6
    c(6, 5, 4, 3),  # tie at the end, listed out of row order
    c(4, 3, 2, 1)   # the point after its copy, as engines list duplicates
  )
  index <- rbind(c(1, 2, 3), c(5, 3, 4), c(6, 5, 3), c(3, 4, 2))
  storage.mode(index) <- "integer"
  settled <- bremolt:::settle_rows(x, rows, listed, 3, complete = FALSE)
  expect_identical(settled$index, index)
  expect_identical(settled$done, c(FALSE, TRUE, FALSE, TRUE))
  # A list of every point settles every row.
  complete <- bremolt:::settle_rows(x, rows, listed, 3, complete = TRUE)
  expect_identical(complete$index, index)
  expect_identical(complete$done, rep(TRUE, 4))
})

test_that("a weak approximate search still leads every row with its point", {
  skip_if_not_installed("RcppHNSW")
  # Two links a node and a search list of 2: graphs this poor miss points,
  # the point itself included.
  set.seed(5)
  x <- matrix(rnorm(5000 * 20), 5000)
  x[1:50, ] <- x[51:100, ]
  found <- neighbour_index(x, 2, "approximate", threads = 2, M = 2,
                           ef_construction = 2, ef = 2)
  expect_type(found, "integer")
  expect_identical(found[, 1], seq_len(5000))
  expect_false(anyNA(found))
  expect_true(all(found[, 2] != found[, 1]))
})

test_that("each method gives the same matrix on 1 and 2 threads", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  # 8200 rows in 190 columns, past 1.5e6 values: auto is approximate (2
  # indices of 4100 points, so the parts are built in forked workers on 2
  # threads); a 3000-row subset is exact.
  set.seed(9)
  x <- clustered_points(8200, 190, 6, spread = 3, copies = 200)
  expect_identical(bremolt:::search_plan(x, "auto")$method, "approximate")
  one <- neighbour_index(x, 10, threads = 1)
  expect_identical(neighbour_index(x, 10, threads = 2), one)
  small <- x[1:3000, ]
  expect_identical(bremolt:::search_plan(small, "auto")$method, "exact")
  expect_identical(neighbour_index(small, 10, threads = 2),
                   neighbour_index(small, 10, threads = 1))
})

test_that("the exact search in forked workers gives the matrix of one process", {
  skip_if_not_installed("BiocNeighbors")
  # 7000 rows, past the 5000 from which the exact search forks workers (in
  # blocks of 1024 rows on 2 and 3 threads); the coarse rounding and the
  # copies make ties at the end of lists, which are searched again within
  # their block.
  set.seed(14)
  x <- round(clustered_points(7000, 12, 5, spread = 3, copies = 300))
  one <- with_engine("BiocNeighbors", neighbour_index(x, 15, method = "exact",
                                                      threads = 1))
  rows <- sort(sample.int(nrow(x), 300))
  expect_identical(one[rows, ], reference_rows(x, rows, 15))
  for (threads in 2:3) {
    expect_identical(
      with_engine("BiocNeighbors", neighbour_index(x, 15, method = "exact",
                                                   threads = threads)),
      one, label = sprintf("the exact search on %d threads", threads)
    )
  }
})

test_that("the default finds the neighbours on clustered data with copies", {
  skip_if_not_installed("RANN")
  # Overlapping clusters of unequal sizes in 12 dimensions with 5% copies:
  # the default is exact here, so its recall is 1.
  set.seed(12)
  x <- clustered_points(600, 12, 4, copies = 30, prob = c(8, 4, 2, 1))
  expect_identical(neighbour_index(x, 12), reference_neighbours(x, 12))
})

test_that("the search leaves the random number stream as it was", {
  skip_if_not_installed("RANN")
  # 12 columns: the engine that runs k-means where BiocNeighbors is installed.
  x <- neighbour_fixtures[["rounded data in 12 dimensions"]]$x
  set.seed(8)
  neighbour_index(x, 10, method = "exact")
  after_search <- runif(1)
  set.seed(8)
  expect_identical(runif(1), after_search)
})

test_that("the approximate search orders by exact distances, not the index's", {
  skip_if_not_installed("RcppHNSW")
  # Rows 2 and 3 lie 1 + 1e-9 and 1 from row 1: one distance in the single
  # precision the index computes in, two in double precision.
  x <- matrix(c(0, 1 + 1e-9, 1, 5, 6, 7, 8, 9))
  found <- neighbour_index(x, 3, method = "approximate", threads = 1)
  expect_identical(found[1, ], c(1L, 3L, 2L))
})

test_that("threads from 1 to 1024 are accepted", {
  skip_if_not_installed("RANN")
  # One column: a kd-tree, which runs on one thread whatever `threads`.
  x <- matrix(c(0, 1, 3, 6, 10))
  for (threads in c(1, 2, 1024)) {
    expect_identical(neighbour_index(x, 3, "exact", threads = threads),
                     reference_neighbours(x, 3), label = threads)
  }
  old <- options(bremolt.threads = 1024)
  on.exit(options(old), add = TRUE)
  expect_identical(default_threads(), 1024L)
  for (threads in c(0, 1025)) {
    expect_error(neighbour_index(x, 3, threads = threads),
                 "`threads` must be a single whole number from 1 to 1024")
  }
})

test_that("the approximate search has one part per 4096 rows, at most 8", {
  # Each side of every cut, and the sizes the tests and the help name.
  parts <- data.frame(
    n = c(2, 4095, 4096, 5000, 8191, 8192, 12287, 12288, 20001, 32767, 32768,
          1e5, 1e7),
    count = c(1, 1, 1, 1, 1, 2, 2, 3, 4, 7, 8, 8, 8)
  )
  for (i in seq_len(nrow(parts))) {
    expect_identical(bremolt:::hnsw_index_count(parts$n[i]),
                     as.integer(parts$count[i]), label = parts$n[i])
  }
  expect_identical(as_plain_build(bremolt:::search_plan(matrix(0, 5000, 9),
                                                        "approximate")$engine),
                   "RcppHNSW, 1 single-threaded HNSW indices")
})

# 8195 rows of 3 columns: 2 parts, the rows past the last whole round making
# the parts unequal, and weak HNSW parameters to build them fast.
parted_points <- local({
  set.seed(41)
  matrix(rnorm(8195 * 3), 8195)
})
quick_hnsw <- list(M = 8L, ef_construction = 20L, ef = 10L)

# The parts' indices of `x` as the approximate search builds them, read
# back from their files.
built_parts <- function(x, hnsw, threads) {
  members <- bremolt:::part_members(nrow(x))
  files <- tempfile(sprintf("part-%d-", seq_along(members)))
  on.exit(unlink(files))
  bremolt:::part_indices(x, members, hnsw, threads, FALSE, files)
  indices <- lapply(files, function(file) {
    methods::new(RcppHNSW::HnswL2, ncol(x), file)
  })
  list(members = members, indices = indices)
}

test_that("row i goes to part (i - 1) %% p + 1, whose index holds it", {
  skip_if_not_installed("RcppHNSW")
  x <- parted_points
  n <- nrow(x)
  parts <- built_parts(x, quick_hnsw, threads = 2)
  dealt <- unname(split(seq_len(n), (seq_len(n) - 1) %% 2 + 1))
  expect_true(identical(parts$members, dealt))
  # Each index finds each of its rows at distance 0 as its own item.
  for (part in 1:2) {
    index <- parts$indices[[part]]
    index$setEf(50)
    nearest <- index$getAllNNsList(x[dealt[[part]], ], 1, TRUE)
    expect_true(identical(parts$members[[part]][nearest$item], dealt[[part]]),
                label = paste("part", part))
    expect_true(all(nearest$distance == 0))
  }
})

test_that("each part's index is the one a single thread builds in row order", {
  skip_if_not_installed("RcppHNSW")
  # An index built on several threads depends on the order in which they
  # happen to insert the points: compared byte for byte with one built point
  # by point, a single run shows it, whatever run it is.
  x <- parted_points
  bytes <- function(index) {
    file <- tempfile()
    on.exit(unlink(file))
    index$save(file)
    readBin(file, "raw", file.size(file))
  }
  members <- unname(split(seq_len(nrow(x)), (seq_len(nrow(x)) - 1) %% 2 + 1))
  expected <- lapply(members, function(rows) {
    index <- methods::new(RcppHNSW::HnswL2, ncol(x), length(rows),
                          quick_hnsw$M, quick_hnsw$ef_construction)
    for (row in rows) index$addItem(x[row, ])
    bytes(index)
  })
  # On 2 threads the parts are built in forked workers, on 1 in turn.
  for (threads in 1:2) {
    parts <- built_parts(x, quick_hnsw, threads)
    # identical(), not a diff of a megabyte of bytes when they differ.
    expect_true(identical(lapply(parts$indices, bytes), expected),
                label = paste(threads, "threads"))
  }
})

# 20001 rows in 5 columns: 4 parts, and three chunks of rows (8192, 8192
# and 3617) for the search; rows at the ends of the chunks are checked.
many_points <- local({
  set.seed(43)
  x <- clustered_points(20001, 5, 10, spread = 3)
  list(x = x, rows = c(1, 8191:8193, 16383:16385, 20001,
                       sample.int(20001, 300)))
})

test_that("past 8192 rows every row of the approximate search leads with its point", {
  skip_if_not_installed("RcppHNSW")
  found <- neighbour_index(many_points$x, 5, "approximate", threads = 2)
  n <- nrow(many_points$x)
  expect_identical(which(found[, 1] != seq_len(n)), integer(0))
  expect_true(all(found >= 1 & found <= n))
  expect_false(any(apply(found, 1, anyDuplicated) > 0))
})

test_that("the approximate search finds the neighbours when the rows are in parts", {
  skip_if_not_installed("RcppHNSW")
  # Each part holds a quarter of the rows but may hold most of a point's
  # nearest: each must list more than its share of them.
  x <- many_points$x
  expect_identical(bremolt:::hnsw_index_count(nrow(x)), 4L)
  k <- 15
  rows <- many_points$rows
  found <- neighbour_index(x, k, "approximate", threads = 2)[rows, ]
  truth <- reference_rows(x, rows, k)
  recall <- mean(vapply(seq_along(rows), function(i) {
    length(intersect(found[i, -1], truth[i, -1])) / (k - 1)
  }, numeric(1)))
  expect_gt(recall, 0.98)
})

test_that("rows the indices fill short are searched exactly", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  # The indices hold every point of data this small, so the rows are made
  # short here: rows 5, 77 and 140 come back with no neighbour. They are
  # not the first rows, where a search of the wrong rows would look right.
  # ef is given: the rows made short would change the ef the ladder chooses.
  set.seed(44)
  x <- matrix(rnorm(150 * 4), 150)
  short <- c(5, 77, 140)
  search <- bremolt:::index_search
  found <- with_replaced("index_search", function(index, query, ...) {
    listed <- search(index, query, ...)
    # The queries are rows of x: those of the short rows find nothing.
    asked <- match(do.call(paste, as.data.frame(query)),
                   do.call(paste, as.data.frame(x)))
    listed$item[asked %in% short, ] <- NA
    listed$distance[asked %in% short, ] <- NA
    listed
  }, neighbour_index(x, 8, "approximate", threads = 1, ef = 20))
  expect_identical(found[short, ], reference_neighbours(x, 8)[short, ])
  expect_identical(found[-short, ],
                   neighbour_index(x, 8, "approximate", threads = 1, ef = 20)[-short, ])
})
