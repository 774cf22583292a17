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
  centres <- matrix(rnorm(8 * 10, sd = 4), 8)
  x <- centres[sample.int(8, 3000, replace = TRUE), ] +
    matrix(rnorm(3000 * 10), 3000)
  x[1:60, ] <- x[61:120, ]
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
         "`x` must be .*column \"b\" is of class character"),
    list(list(matrix(1, 1, 3)), "`x` must have at least 2 rows.*has 1"),
    list(list(matrix(numeric(0), 5, 0)), "`x` must have at least 1 column"),
    list(list(with_na), "`x` must hold finite.*row 4, column 2 is NA"),
    list(list(with_inf), "`x` must hold finite.*row 3, column 1 is -Inf"),
    # R's format() may print 1e200 with all its zeros where long double
    # arithmetic is emulated (under valgrind).
    list(list(huge), "`x` must hold finite.*row 5, column 2 is 1(\\.0+)?e\\+200"),
    list(list(x, 1), "`k` must be a single whole number from 2 to .*\\(10\\)"),
    list(list(x, 11), "`k` must be .*it is 11"),
    list(list(x, 2.5), "`k` must be"),
    list(list(x, NA), "`k` must be"),
    list(list(x, "3"), "`k` must be"),
    list(list(x, c(2, 3)), "`k` must be"),
    list(list(x, 3, "fast"), "`method` must be one of"),
    list(list(x, 3, threads = 0), "`threads` must be"),
    list(list(x, 3, threads = NA), "`threads` must be"),
    list(list(x, 3, eps = 2), "`...` takes only .*eps"),
    list(list(x, 3, "approximate", 2, 16), "`...` takes only .*unnamed"),
    list(list(x, 3, M = -1), "`M` must be a single whole number")
  )
  for (case in cases) {
    expect_error(do.call(neighbour_index, case[[1]]), case[[2]])
  }
})

test_that("the default number of threads follows the option", {
  withr_option <- options(bremolt.threads = 2L)
  on.exit(options(withr_option), add = TRUE)
  expect_identical(bremolt:::default_threads(), 2L)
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
