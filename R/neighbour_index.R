# From a numeric data matrix to the neighbour index matrix that
# jaccard_coeff() takes: the point itself in column 1, then its nearest other
# points. The search engines are other packages; what is ours is the check of
# the input, the choice of engine and the fix-up of every row (the point
# first, then the others by distance and row number), which the engines get
# wrong on duplicate rows.

#' Neighbour index matrix of a data matrix
#'
#' Finds, for every point (row) of a numeric data matrix, its `k - 1`
#' nearest other points by Euclidean distance, and returns them as the
#' neighbour index matrix that [jaccard_coeff()] expects: the point itself
#' in column 1, in every row, whatever the duplicate rows and ties.
#'
#' Search engines list duplicate rows unreliably: a point may be missing
#' from its own list, or come after a copy of itself. `neighbour_index()`
#' removes the point from its own results, puts it first and keeps the
#' `k - 1` nearest others, so copies of a point (at distance 0) come right
#' after it.
#'
#' @section Methods:
#' * `"exact"`: exactly the `k - 1` nearest other points. Among equal
#'   distances the smaller row number comes first, also at the end of the
#'   list: when the distance of the last listed point is shared by points
#'   beyond it, the search is repeated for that point with more neighbours
#'   until the tie is settled. Distances are recomputed in R from `x`, so
#'   that ties are seen as ties whatever the engine. In up to 8 dimensions
#'   the engine is the kd-tree of package nabor when it is installed, else
#'   that of package RANN; above 8 dimensions, where kd-trees slow down
#'   sharply, the k-means based exact search of package BiocNeighbors
#'   (Bioconductor: `BiocManager::install("BiocNeighbors")`), on `threads`
#'   forked workers of package BiocParallel, when it is installed, else
#'   nabor's or RANN's kd-tree. The option `bremolt.exact_engine`
#'   (`"nabor"`, `"RANN"` or `"BiocNeighbors"`) names one instead. Rows are
#'   searched in chunks, so that no engine result for all rows is held.
#' * `"approximate"`: hierarchical navigable small world (HNSW) indices of
#'   package RcppHNSW. The rows are dealt into parts (row `i` into part
#'   `(i - 1) %% p + 1`, with `p` = one part for each 4096 rows, at most 8),
#'   each part gets its own index, built on one thread (the parts side by
#'   side in forked workers, on Unix), and every point is searched in all
#'   the indices on `threads` threads; the `k - 1` nearest of the points
#'   found are kept, in order of distance and row number. The parameters
#'   are `M = 24`, `ef_construction = 100`, `ef = 40` by default (change them
#'   through `...`; a larger `ef` finds more, more slowly), chosen by
#'   measurement on 30 overlapping clusters of unequal sizes with 1%
#'   duplicate rows in 30 dimensions, k = 30, 8 threads:
#'   at 2e5 points they found 99.57% of the `k - 1` nearest others in
#'   1.3 times the time of a single index with `M = 16`,
#'   `ef_construction = 100`, `ef = 100` built on 8 threads (98.4%, not
#'   reproducible); at 1e6 points, 98.36% in 2.4 times its time (95.4%);
#'   no sampled row had fewer than half of its neighbours (bench/results/search.md
#'   in the package's repository). The missed neighbours are replaced by
#'   slightly farther points.
#' * `"auto"` (the default): `"exact"` when the data have at most 8 columns
#'   or at most 20000 rows; otherwise `"approximate"` when RcppHNSW is
#'   installed, and `"exact"` with a message when it is not.
#'   On the overlapping clusters in 30 dimensions, 8 threads, the exact
#'   search (BiocNeighbors KMKNN) took 4.7 s for 2e4 points and 13.7 s for
#'   5e4, where the approximate one took 1.5 s and 4.5 s (recall 99.8% and
#'   99.9%); its VP tree took 2.4 s and 18.2 s (bench/results/search.md).
#'   So exact stays the default where it takes seconds.
#'
#' @section Reproducibility:
#' The exact search gives the same matrix on every run and any number of
#' threads: it is defined by the data alone. The approximate search gives
#' the same matrix on every run, in one session or across sessions, and for
#' any `threads`, given the same data (the same values in the same row
#' order), `k`, HNSW parameters and version of RcppHNSW: each index is built
#' by inserting its rows one after another in row order, with the fixed
#' seed of the HNSW library for the levels, and the search of one point
#' does not depend on the others or on the threads. It does not use R's
#' random numbers, and neither method changes R's random number stream.
#' Reordering the rows, or a different RcppHNSW, may change which
#' neighbours the approximate search misses. A single HNSW index built on
#' several threads is not reproducible (the threads insert the points in a
#' varying order), which is why the parts are built on one thread each.
#'
#' @param x Numeric data matrix, points in rows (a data frame whose columns
#'   are all numeric is accepted and converted with [as.matrix()]). At least
#'   2 rows and 1 column; every value finite and at most 1e100 in absolute
#'   value, so that squared distances cannot overflow.
#' @param k Number of columns of the result: the point itself and its
#'   `k - 1` nearest other points. A whole number from 2 to `nrow(x)`.
#' @param method `"auto"`, `"exact"` or `"approximate"`; see Methods.
#' @param threads Number of threads of the approximate search (the search
#'   of every index, and the number of forked workers building them) and of
#'   forked workers of BiocNeighbors' exact search (the kd-trees use one).
#'   It changes the time, never the result. The default is
#'   [default_threads()].
#' @param ... HNSW parameters of the approximate search: `M`,
#'   `ef_construction` and `ef` (see [RcppHNSW::hnsw_build()]), for every
#'   part's index. Anything else is an error.
#'
#' @return An integer matrix with `nrow(x)` rows and `k` columns of row
#'   numbers of `x`: row `i` is `i`, then its `k - 1` nearest other points,
#'   nearest first. No dimnames.
#'
#' @section Errors:
#' Invalid input fails before any search with an error naming the argument:
#' `x` not a numeric matrix or data frame of numbers, with fewer than 2 rows
#' or no column, or holding `NA`, `NaN`, an infinite value or one above
#' 1e100 in absolute value (the message gives the row and column of the
#' first, in row order); `k` not a whole number from 2 to `nrow(x)`;
#' `threads` not a whole number of at least 1; an unknown argument in
#' `...`. A method that needs a package which is not installed says how to
#' install it.
#'
#' @seealso [jaccard_coeff()] for the weights of the result;
#'   [jaccard_communities()] for the whole way to community labels.
#'
#' @examples
#' # Rows 1 and 2 are the same point: each lists itself first, then the other.
#' x <- rbind(c(0, 0), c(0, 0), c(1, 0), c(3, 0), c(3, 1))
#' neighbour_index(x, k = 3)
#'
#' # Iris, exactly: row 143 equals row 102, and each comes first in its own row.
#' idx <- neighbour_index(scale(as.matrix(iris[, 1:4])), k = 10)
#' idx[c(102, 143), ]
#' head(jaccard_coeff(idx))
#' @export
neighbour_index <- function(x, k = 30, method = c("auto", "exact", "approximate"),
                            threads = default_threads(), ...) {
  call <- sys.call()
  x <- checked_points(x, call)
  check_neighbour_count(k, nrow(x), call, defaulted = missing(k))
  method <- checked_method(method, call)
  check_threads(threads, call)
  hnsw <- hnsw_parameters(list(...), call)
  k <- as.integer(k)
  plan <- search_plan(x, method)
  if (method == "auto" && plan$method == "exact" && !exact_by_default(x)) {
    message("neighbour_index(): RcppHNSW is not installed, so the search is ",
            "exact, which is slow in ", ncol(x), " dimensions on ", nrow(x),
            " points; install.packages(\"RcppHNSW\") for the approximate ",
            "search")
  }
  if (plan$method == "approximate") {
    approximate_index(x, k, threads, hnsw, call)
  } else {
    exact_index(x, k, threads, call)
  }
}

#' Default number of threads
#'
#' The number of threads that [neighbour_index()] and
#' [jaccard_communities()] use unless told otherwise: the option
#' `bremolt.threads` when it is set (a whole number from 1 to 1024; any
#' other value is an error naming the option); otherwise 2 under
#' `R CMD check` (which sets the environment variable
#' `_R_CHECK_LIMIT_CORES_`); otherwise the number of cores less one, at
#' least 1 and at most 8 (1 when the number of cores is unknown).
#'
#' @return An integer from 1 to 1024.
#' @examples
#' default_threads()
#' @export
default_threads <- function() {
  option <- getOption("bremolt.threads")
  if (!is.null(option)) {
    # Checked here, where the message can name the option: the caller of
    # neighbour_index() gave no `threads`.
    if (!is_thread_count(option)) {
      stop(simpleError(paste0(
        "option bremolt.threads must be a single whole number from 1 to ",
        "1024; it is ", describe_object(option),
        ": set it with options(bremolt.threads = 4), or to NULL for the default"
      ), NULL))
    }
    return(as.integer(option))
  }
  if (nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))) return(2L)
  threads_for_cores(parallel::detectCores())
}

# One core is left to the rest of the machine; beyond 8 threads the
# searches gain little.
threads_for_cores <- function(cores) {
  if (length(cores) != 1 || is.na(cores)) return(1L)
  as.integer(max(1L, min(8L, cores - 1L)))
}

# Largest absolute value of a coordinate: squared differences of larger ones
# could overflow to Inf, which would tie every such distance.
max_coordinate <- 1e100

# `x` as a double matrix, or an error that names it.
checked_points <- function(x, call) {
  fail <- function(...) stop(simpleError(paste0(...), call))
  if (is.data.frame(x)) {
    numeric_columns <- vapply(x, is.numeric, logical(1))
    if (!all(numeric_columns)) {
      fail("`x` must be a numeric matrix or a data frame of numbers; its ",
           "column ", encodeString(names(x)[!numeric_columns][1], quote = "\""),
           " is of class ", class(x[[which(!numeric_columns)[1]]])[1],
           ": select the numeric columns, e.g. ",
           "x[vapply(x, is.numeric, logical(1))]")
    }
    x <- as.matrix(x)
    if (ncol(x) == 0) storage.mode(x) <- "double"
  }
  if (!is.matrix(x) || !is.numeric(x)) {
    fail("`x` must be a numeric matrix (points in rows) or a data frame of ",
         "numbers; it is ", describe_object(x))
  }
  if (nrow(x) < 2) {
    fail("`x` must have at least 2 rows (points); it has ", nrow(x))
  }
  if (ncol(x) < 1) {
    fail("`x` must have at least 1 column; it has none")
  }
  # Column by column, so that the check holds no copy of `x`; the first bad
  # value in row order is the one named.
  first <- NULL
  for (column in seq_len(ncol(x))) {
    values <- x[, column]
    bad <- which(!is.finite(values) | abs(values) > max_coordinate)
    if (length(bad) > 0 && (is.null(first) || bad[1] < first[1])) {
      first <- c(bad[1], column)
    }
  }
  if (!is.null(first)) {
    value <- x[first[1], first[2]]
    advice <- if (is.nan(value)) {
      ": a constant column gives NaN under scale(), so drop constant columns"
    } else if (is.na(value)) {
      ": drop incomplete rows with x[complete.cases(x), ]"
    } else {
      ""
    }
    fail("`x` must hold finite values of at most 1e100 in absolute value; ",
         "row ", first[1], ", column ", first[2], " is ",
         format(value, digits = 15), advice)
  }
  # Changed only where needed: a change would copy the caller's matrix.
  if (!is.double(x)) storage.mode(x) <- "double"
  if (!is.null(dimnames(x))) dimnames(x) <- NULL
  x
}

# `defaulted`: k was not given, so the message must not read as if it were.
check_neighbour_count <- function(k, n, call, defaulted = FALSE) {
  if (!is.numeric(k) || length(k) != 1 || is.na(k) || k != trunc(k) ||
      k < 2 || k > n) {
    stop(simpleError(paste0(
      if (defaulted) paste0("`k` (", k, " by default)") else "`k`",
      " must be a single whole number from 2 to the number of points (",
      n, "): the point itself and at least one other; ",
      if (defaulted) "give a smaller k" else paste("it is", describe_object(k))
    ), call))
  }
}

checked_method <- function(method, call) {
  choices <- c("auto", "exact", "approximate")
  if (identical(method, choices)) return("auto")
  if (!is.character(method) || length(method) != 1 || !(method %in% choices)) {
    stop(simpleError(paste0(
      "`method` must be one of \"auto\", \"exact\" or \"approximate\"; it is ",
      describe_object(method)
    ), call))
  }
  method
}

is_thread_count <- function(threads) {
  is.numeric(threads) && length(threads) == 1 && !is.na(threads) &&
    threads == trunc(threads) && threads >= 1 && threads <= 1024
}

check_threads <- function(threads, call) {
  if (!is_thread_count(threads)) {
    stop(simpleError(paste0(
      "`threads` must be a single whole number from 1 to 1024; it is ",
      describe_object(threads)
    ), call))
  }
}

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

# Where "auto" searches exactly: few columns (kd-trees are fast there) or
# few rows; the cuts are measured, see the help page.
exact_by_default <- function(x) {
  ncol(x) <= 8 || nrow(x) <= exact_row_limit
}
exact_row_limit <- 20000

# The method and engine neighbour_index() will use for data `x` (a matrix
# or data frame; only its shape counts) and `method`, with a short name of
# the engine for progress messages.
search_plan <- function(x, method) {
  method <- match.arg(method, c("auto", "exact", "approximate"))
  if (method == "auto") {
    method <- if (exact_by_default(x) ||
                  !requireNamespace("RcppHNSW", quietly = TRUE)) {
      "exact"
    } else {
      "approximate"
    }
  }
  engine <- if (method == "approximate") {
    sprintf("RcppHNSW, %d single-threaded HNSW indices",
            hnsw_index_count(nrow(x)))
  } else {
    exact_engine_names[[exact_engine_name(x)]]
  }
  list(method = method, engine = engine)
}

exact_engine_names <- c(BiocNeighbors = "BiocNeighbors KMKNN",
                        nabor = "nabor kd-tree", RANN = "RANN kd-tree")

need_package <- function(package, why, call) {
  if (!requireNamespace(package, quietly = TRUE)) {
    # BiocNeighbors comes from Bioconductor, not CRAN.
    install <- if (package == "BiocNeighbors") {
      "BiocManager::install(\"BiocNeighbors\")"
    } else {
      paste0("install.packages(\"", package, "\")")
    }
    stop(simpleError(paste0(
      why, " needs the ", package, " package, which is not installed: ",
      "install it with ", install
    ), call))
  }
}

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
    nabor = function(rows, m) {
      nabor::knn(x, query = x[rows, , drop = FALSE], k = m)$nn.idx
    },
    RANN = function(rows, m) {
      RANN::nn2(x, query = x[rows, , drop = FALSE], k = m)$nn.idx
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

# Rows are searched and settled this many at a time, so that the engines'
# results and the distances of the fix-up are held for one chunk only.
chunk_rows <- 16384L

# Row numbers 1 to n in chunks of at most `size`.
row_chunks <- function(n, size = chunk_rows) {
  starts <- seq.int(1L, n, by = size)
  lapply(starts, function(start) start:min(n, start + size - 1L))
}

# Rows `rows` of the exact neighbour index matrix.
exact_index <- function(x, k, threads, call, rows = seq_len(nrow(x))) {
  search <- exact_engine(x, threads, call)
  result <- matrix(0L, length(rows), k)
  for (chunk in row_chunks(length(rows))) {
    result[chunk, ] <- exact_rows(x, rows[chunk], k, search)
  }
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

# Rows `rows` of the result from the points an engine listed for them: the
# point first, then the other listed points by distance and row number,
# distances recomputed here so that equal distances are equal whatever the
# engine's arithmetic. A row is done when the last point it keeps is nearer
# than the farthest one listed (by a margin above rounding) or the list
# holds every point: no point left out can then come before it.
settle_rows <- function(x, rows, listed, k, complete) {
  r <- length(rows)
  m <- ncol(listed)
  point <- rep.int(rows, m)
  other <- as.vector(listed)
  distance <- squared_distances(x, point, other)
  distance[other == point] <- NA
  o <- order(rep.int(seq_len(r), m), distance, other, na.last = TRUE)
  sorted_other <- matrix(other[o], r, byrow = TRUE)
  sorted_distance <- matrix(distance[o], r, byrow = TRUE)
  index <- cbind(rows, sorted_other[, seq_len(k - 1), drop = FALSE],
                 deparse.level = 0)
  storage.mode(index) <- "integer"
  if (complete) return(list(index = index, done = rep(TRUE, r)))
  kept <- sorted_distance[, k - 1]
  farthest <- numeric(r)
  for (column in seq_len(m)) {
    farthest <- pmax(farthest, sorted_distance[, column], na.rm = TRUE)
  }
  done <- !is.na(kept) & kept < farthest * (1 - 1e-6)
  list(index = index, done = done)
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

# Squared Euclidean distances between rows `a` and `b` of `x`, pair by pair,
# the columns added in order.
squared_distances <- function(x, a, b) {
  total <- numeric(length(a))
  for (column in seq_len(ncol(x))) {
    total <- total + (x[a, column] - x[b, column])^2
  }
  total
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
