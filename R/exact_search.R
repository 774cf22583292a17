# The exact search: an engine of another package lists each row's nearest
# points, and the rows are settled in R (R/neighbour_order.R).

# The engine of the exact search, by the measured rule of the help page, or
# the one the option bremolt.exact_engine names.
exact_engine_name <- function(x) {
  forced <- getOption("bremolt.exact_engine")
  if (!is.null(forced)) return(forced)
  if (ncol(x) > 8 && requireNamespace("BiocNeighbors", quietly = TRUE)) {
    return("BiocNeighbors")
  }
  if (requireNamespace("nabor", quietly = TRUE)) return("nabor")
  "RANN"
}

# The exact search: a function of (query rows, number of neighbours)
# returning an integer matrix of row numbers, nearest first.
exact_engine <- function(x, threads, call) {
  engine <- exact_engine_name(x)
  if (!engine %in% names(exact_engine_names)) {
    stop(simpleError(paste0("unknown exact engine \"", engine, "\" in ",
                            "option bremolt.exact_engine"), call))
  }
  need_package(engine, "the exact search of neighbour_index()", call)
  switch(engine,
    BiocNeighbors = kmknn_engine(x, threads),
    # Their Rcpp entries seed R's generator when the caller has not: a
    # caller without a random state is left without one.
    nabor = function(rows, m) {
      keeping_random_stream(nabor::knn(x, query = x[rows, , drop = FALSE],
                                       k = m)$nn.idx)
    },
    RANN = function(rows, m) {
      keeping_random_stream(RANN::nn2(x, query = x[rows, , drop = FALSE],
                                      k = m)$nn.idx)
    }
  )
}

kmknn_engine <- function(x, threads) {
  # Its k-means draws random numbers, which change only its speed: the
  # caller's stream is left as it was, so that a Leiden run after the
  # search gives the same communities as one from a saved index.
  index <- keeping_random_stream(BiocNeighbors::buildKmknn(x))
  parallel <- if (threads > 1 && .Platform$OS.type == "unix" &&
                  requireNamespace("BiocParallel", quietly = TRUE)) {
    BiocParallel::MulticoreParam(threads)
  } else {
    NULL
  }
  function(rows, m) {
    arguments <- list(BNINDEX = index, query = x[rows, , drop = FALSE],
                      k = m, get.distance = FALSE, warn.ties = FALSE)
    # Forked workers pay off only on many rows.
    if (!is.null(parallel) && length(rows) >= 5000) {
      arguments$BPPARAM <- parallel
    }
    keeping_random_stream(do.call(BiocNeighbors::queryKNN, arguments)$index)
  }
}
# Rows `rows` of the exact neighbour index matrix.
exact_index <- function(x, k, threads, call, rows = seq_len(nrow(x)),
                        progress = FALSE) {
  search <- exact_engine(x, threads, call)
  result <- matrix(0L, length(rows), k)
  ticker <- search_ticker("exact search", length(rows), progress)
  for (chunk in row_chunks(length(rows))) {
    result[chunk, ] <- exact_rows(x, rows[chunk], k, search)
    ticker$add(length(chunk))
  }
  ticker$done()
  result
}

# The exact rows `rows`: k + 1 listed points leave room for one beyond the
# last one kept, even when the point itself is among them; rows whose list
# ends in a tie are searched again with twice as many.
exact_rows <- function(x, rows, k, search) {
  n <- nrow(x)
  result <- matrix(0L, length(rows), k)
  left <- seq_along(rows)
  m <- min(n, k + 1L)
  while (length(left) > 0) {
    listed <- search(rows[left], m)
    settled <- settle_rows(x, rows[left], listed, k, complete = m >= n)
    result[left[settled$done], ] <- settled$index[settled$done, , drop = FALSE]
    left <- left[!settled$done]
    m <- min(n, 2L * m)
  }
  result
}

# The value of `expression`, with the random number stream restored after it.
keeping_random_stream <- function(expression) {
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had_seed) saved <- get(".Random.seed", envir = globalenv())
  on.exit({
    if (had_seed) {
      assign(".Random.seed", saved, envir = globalenv())
    } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  })
  expression
}
