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

# The exact search: `search`, a function of (query rows, number of
# neighbours) returning an integer matrix of row numbers, nearest first,
# and the number of forked workers its rows are spread over.
exact_engine <- function(x, threads, call) {
  engine <- exact_engine_name(x)
  if (!engine %in% names(exact_engine_names)) {
    stop(simpleError(paste0("unknown exact engine \"", engine, "\" in ",
                            "option bremolt.exact_engine"), call))
  }
  need_package(engine, "the exact search of neighbour_index()", call)
  search <- switch(engine,
    BiocNeighbors = kmknn_engine(x),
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
  # The kd-trees search in this process, as the cut between the exact and
  # the approximate search was measured (bench/results/switch.md).
  list(search = search, threads = if (engine == "BiocNeighbors") threads else 1L)
}

kmknn_engine <- function(x) {
  # Its k-means draws random numbers, which change only its speed: the
  # caller's stream is left as it was, so that a Leiden run after the
  # search gives the same communities as one from a saved index.
  index <- keeping_random_stream(BiocNeighbors::buildKmknn(x))
  function(rows, m) {
    keeping_random_stream(BiocNeighbors::queryKNN(
      BNINDEX = index, query = x[rows, , drop = FALSE], k = m,
      get.distance = FALSE, warn.ties = FALSE
    )$index)
  }
}

# Rows `rows` of the exact neighbour index matrix, block by block, the
# blocks in forked workers side by side where the engine spreads over them
# (R/workers.R).
exact_index <- function(x, k, threads, call, rows = seq_len(nrow(x)),
                        progress = FALSE) {
  engine <- exact_engine(x, threads, call)
  # Forked workers pay off only on many rows.
  workers <- if (length(rows) >= 5000) engine$threads else 1L
  blocks <- exact_blocks(length(rows), workers)
  result <- matrix(0L, length(rows), k)
  ticker <- search_ticker("exact search", length(rows), progress)
  # Each block goes into the result as it comes, the matrix filled in place.
  in_workers(length(blocks), function(job) {
    exact_rows(x, rows[blocks[[job]]], k, engine$search)
  }, workers, ticker, lengths(blocks), what = "the exact search",
  keep = function(job, value) result[blocks[[job]], ] <<- value)
  ticker$done()
  result
}

# Blocks of `count` query rows: chunks of chunk_rows in one process; for
# `workers` forked workers, about four blocks to a worker, so that the last
# ones end close together, of at most chunk_rows (what one worker holds of
# an engine's result, as in one process) and at least 1024 rows (each
# block costs a fork).
exact_blocks <- function(count, workers) {
  if (workers <= 1) return(row_chunks(count))
  size <- min(chunk_rows, max(1024, ceiling(count / (4 * workers))))
  row_chunks(count, as.integer(size))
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
