# neighbour_index(distances = TRUE): the indices with their distances, in
# the form uwot::umap(nn_method = ) takes, so that one search serves both
# the communities and a UMAP layout.

# Random normal points: no two distances from a point tie, so that every
# search, uwot's own included, must list the same neighbours in one order.
tie_free <- function(n = 300, d = 5) {
  set.seed(7)
  matrix(rnorm(n * d), n)
}

test_that("the distances are those of the listed points, exactly", {
  cases <- list(
    tie_free = list(x = tie_free(), method = "exact"),
    # Iris has duplicate rows: distance 0 right after the point itself.
    iris = list(x = scale(as.matrix(iris[, 1:4])), method = "exact"),
    approximate = list(x = tie_free(), method = "approximate")
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    if (case$method == "approximate" &&
        !requireNamespace("RcppHNSW", quietly = TRUE)) next
    found <- neighbour_index(case$x, k = 12, method = case$method,
                             threads = 1, distances = TRUE)
    expect_named(found, c("idx", "dist"))
    expect_identical(found$idx, neighbour_index(case$x, k = 12,
                                                method = case$method,
                                                threads = 1))
    # The oracle: R's own dist() of all pairs, read at the listed ones.
    all_pairs <- as.matrix(dist(case$x))
    expected <- matrix(all_pairs[cbind(rep(seq_len(nrow(case$x)), 12),
                                       as.vector(found$idx))],
                       nrow(case$x))
    expect_identical(found$dist, expected, label = name)
    expect_true(all(found$dist[, 1] == 0))
    expect_true(all(apply(found$dist, 1, function(row) !is.unsorted(row))))
  }
  expect_true(any(neighbour_index(cases$iris$x, 12, distances = TRUE)$dist[, 2] == 0))
})

test_that("uwot lays out from them as from its own exact search", {
  skip_if_not_installed("uwot")
  skip_if_not_installed("FNN")
  x <- tie_free()
  found <- neighbour_index(x, k = 15, method = "exact", distances = TRUE)
  set.seed(1)
  ours <- uwot::umap(x, n_neighbors = 15, nn_method = found, n_threads = 1,
                     ret_nn = TRUE)
  set.seed(1)
  theirs <- uwot::umap(x, n_neighbors = 15, nn_method = "fnn", n_threads = 1,
                       ret_nn = TRUE)
  expect_identical(found$idx, theirs$nn$euclidean$idx)
  expect_equal(found$dist, theirs$nn$euclidean$dist, tolerance = 1e-12)
  expect_identical(ours$embedding, theirs$embedding)
})

test_that("jaccard_communities() takes the list as its neighbours", {
  skip_if_not_installed("igraph")
  x <- scale(as.matrix(iris[, 1:4]))
  found <- neighbour_index(x, k = 20, distances = TRUE)
  set.seed(1)
  from_list <- jaccard_communities(neighbours = found, verbose = FALSE)
  set.seed(1)
  from_index <- jaccard_communities(neighbours = found$idx, verbose = FALSE)
  expect_identical(without_times(from_list), without_times(from_index))
})

test_that("`distances` must be TRUE or FALSE", {
  for (bad in list(NA, 1, "yes", c(TRUE, TRUE))) {
    expect_error(neighbour_index(iris[, 1:4], 5, distances = bad),
                 "^`distances` must be TRUE or FALSE; it is ")
  }
})
