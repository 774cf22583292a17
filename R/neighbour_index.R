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
#'   that ties are seen as ties whatever the engine. The engine is chosen
#'   by measurement (see the benchmark in the package sources,
#'   `bench/results/pipeline.md`): in up to 8 dimensions the kd-tree of
#'   package nabor when it is installed, else that of package RANN; above 8
#'   dimensions, where kd-trees slow down sharply, the k-means based exact
#'   search of package BiocNeighbors (Bioconductor, installed with
#'   `BiocManager::install("BiocNeighbors")`) when it is installed, else
#'   nabor's or RANN's kd-tree. The option `bremolt.exact_engine`
#'   (`"nabor"`, `"RANN"` or `"BiocNeighbors"`) names one instead.
#' * `"approximate"`: a hierarchical navigable small world (HNSW) index of
#'   package RcppHNSW, with parameters `M = 16`, `ef_construction = 100`,
#'   `ef = 100` by default, chosen by measurement: at 2e5 points in 30
#'   dimensions and k = 30 they found 98.3% and 98.8% of the `k - 1`
#'   nearest others in two runs, in about the time RcppHNSW's own defaults
#'   take to find 90.6%; at 1e6 points, 94.3% (the defaults: 82.6%). The
#'   missed neighbours are replaced by slightly farther points. Change the
#'   parameters through `...` (a larger `ef` finds more, more slowly).
#'   Equal distances keep the smaller row number first.
#' * `"auto"` (the default): `"exact"` when the data have at most 8 columns
#'   or at most 20000 rows; otherwise `"approximate"` when RcppHNSW is
#'   installed, and `"exact"` with a message when it is not. Measured on
#'   clustered data: in 5 dimensions nabor's exact kd-tree takes about a
#'   minute for 1e6 points on one thread; in 30 dimensions an exact search
#'   takes about a second for 1e4 points, 21 s for 1e5 and 85 s for 2e5,
#'   where the approximate one takes 32 s with 4 threads, and kd-trees are
#'   slower still.
#'
#' @param x Numeric data matrix, points in rows (a data frame whose columns
#'   are all numeric is accepted and converted with [as.matrix()]). At least
#'   2 rows and 1 column; every value finite and at most 1e100 in absolute
#'   value, so that squared distances cannot overflow.
#' @param k Number of columns of the result: the point itself and its
#'   `k - 1` nearest other points. A whole number from 2 to `nrow(x)`.
#' @param method `"auto"`, `"exact"` or `"approximate"`; see Methods.
#' @param threads Number of threads of the approximate search and of
#'   BiocNeighbors' exact search (the kd-trees use one). The default is
#'   the option `bremolt.threads` when set, otherwise 2 under `R CMD check`
#'   (which sets `_R_CHECK_LIMIT_CORES_`) and elsewhere the number of cores
#'   less one, at most 8.
#' @param ... HNSW parameters of the approximate search: `M`,
#'   `ef_construction` and `ef` (see [RcppHNSW::hnsw_build()]). Anything
#'   else is an error.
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
  check_neighbour_count(k, nrow(x), call)
  method <- checked_method(method, call)
  check_threads(threads, call)
  hnsw <- hnsw_parameters(list(...), call)
  k <- as.integer(k)
  if (method == "auto") method <- auto_method(x, call)
  if (method == "approximate") {
    approximate_index(x, k, threads, hnsw, call)
  } else {
    exact_index(x, k, threads, call)
  }
}

# The default number of threads: see neighbour_index()'s help.
default_threads <- function() {
  option <- getOption("bremolt.threads")
  if (!is.null(option)) return(option)
  if (nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))) return(2L)
  cores <- parallel::detectCores()
  if (is.na(cores)) return(1L)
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
           " is of class ", class(x[[which(!numeric_columns)[1]]])[1])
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
  bad <- !is.finite(x) | abs(x) > max_coordinate
  if (any(bad, na.rm = TRUE) || anyNA(bad)) {
    where <- which(bad | is.na(bad), arr.ind = TRUE)
    first <- where[order(where[, 1], where[, 2])[1], ]
    value <- x[first[1], first[2]]
    fail("`x` must hold finite values of at most 1e100 in absolute value; ",
         "row ", first[1], ", column ", first[2], " is ",
         format(value, digits = 15))
  }
  storage.mode(x) <- "double"
  dimnames(x) <- NULL
  x
}

check_neighbour_count <- function(k, n, call) {
  if (!is.numeric(k) || length(k) != 1 || is.na(k) || k != trunc(k) ||
      k < 2 || k > n) {
    stop(simpleError(paste0(
      "`k` must be a single whole number from 2 to the number of points (",
      n, "): the point itself and at least one other; it is ",
      describe_object(k)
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

check_threads <- function(threads, call) {
  if (!is.numeric(threads) || length(threads) != 1 || is.na(threads) ||
      threads != trunc(threads) || threads < 1 || threads > 1024) {
    stop(simpleError(paste0(
      "`threads` must be a single whole number from 1 to 1024; it is ",
      describe_object(threads)
    ), call))
  }
}

# HNSW parameters from `...`, measured defaults for those not given.
hnsw_parameters <- function(given, call) {
  defaults <- list(M = 16L, ef_construction = 100L, ef = 100L)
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

# Exact where the benchmark found it takes seconds (few columns or few
# rows), approximate elsewhere.
auto_method <- function(x, call) {
  if (ncol(x) <= 8 || nrow(x) <= 20000) return("exact")
  if (requireNamespace("RcppHNSW", quietly = TRUE)) return("approximate")
  message("neighbour_index(): RcppHNSW is not installed, so the search is ",
          "exact, which is slow in ", ncol(x), " dimensions; ",
          "install.packages(\"RcppHNSW\") for the approximate search")
  "exact"
}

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
  low <- ncol(x) <= 8
  if (!low && requireNamespace("BiocNeighbors", quietly = TRUE)) {
    return("BiocNeighbors")
  }
  if (requireNamespace("nabor", quietly = TRUE)) return("nabor")
  "RANN"
}

# The exact search: a function of (query rows, number of neighbours)
# returning an integer matrix of row numbers, nearest first.
exact_engine <- function(x, threads, call) {
  engine <- exact_engine_name(x)
  need_package(engine, "the exact search of neighbour_index()", call)
  switch(engine,
    BiocNeighbors = kmknn_engine(x, threads),
    nabor = function(rows, m) {
      nabor::knn(x, query = x[rows, , drop = FALSE], k = m)$nn.idx
    },
    RANN = function(rows, m) {
      RANN::nn2(x, query = x[rows, , drop = FALSE], k = m)$nn.idx
    },
    stop(simpleError(paste0("unknown exact engine \"", engine, "\" in ",
                            "option bremolt.exact_engine"), call))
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
    if (!is.null(parallel) && length(rows) >= 20000) {
      arguments$BPPARAM <- parallel
    }
    do.call(BiocNeighbors::queryKNN, arguments)$index
  }
}

# Rows `rows` of the exact neighbour index matrix.
exact_index <- function(x, k, threads, call, rows = seq_len(nrow(x))) {
  n <- nrow(x)
  search <- exact_engine(x, threads, call)
  result <- matrix(0L, n, k)
  wanted <- rows
  # k + 1 listed points leave room for one beyond the last one kept, even
  # when the point itself is among them.
  m <- min(n, k + 1L)
  while (length(rows) > 0) {
    listed <- search(rows, m)
    settled <- settle_rows(x, rows, listed, k, complete = m >= n)
    result[rows[settled$done], ] <- settled$index[settled$done, , drop = FALSE]
    rows <- rows[!settled$done]
    m <- min(n, 2L * m)
  }
  result[wanted, , drop = FALSE]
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

approximate_index <- function(x, k, threads, hnsw, call) {
  need_package("RcppHNSW", "the approximate search of neighbour_index()", call)
  n <- nrow(x)
  m <- min(n, k + 1L)
  index <- RcppHNSW::hnsw_build(x, M = hnsw$M, ef = hnsw$ef_construction,
                                n_threads = threads, progress = "none")
  found <- RcppHNSW::hnsw_search(x, index, k = m, ef = max(hnsw$ef, m),
                                 n_threads = threads, progress = "none")
  listed <- found$idx
  storage.mode(listed) <- "integer"
  distance <- found$dist
  rows <- seq_len(n)
  result <- listed[, seq_len(k), drop = FALSE]
  # Most rows list the point first and no two equal distances: they are
  # right as they come. The others are put in order here.
  fix <- listed[, 1] != rows | is.na(listed[, 1])
  for (column in seq_len(m - 1)) {
    fix <- fix | !(distance[, column] < distance[, column + 1]) |
      is.na(distance[, column + 1])
  }
  fix <- which(fix)
  if (length(fix) > 0) {
    result[fix, ] <- ordered_rows(listed[fix, , drop = FALSE],
                                  distance[fix, , drop = FALSE], fix, k, n)
  }
  # A row the index filled short (possible in tiny or degenerate data) is
  # searched exactly.
  short <- which(rowSums(is.na(result)) > 0)
  if (length(short) > 0) {
    result[short, ] <- exact_index(x, k, threads, call, rows = short)
  }
  result
}

# The point first, then the other listed points by distance and row number;
# the point itself and anything the index could not fill are dropped.
ordered_rows <- function(listed, distance, rows, k, n) {
  r <- length(rows)
  dropped <- listed == rows | listed < 1 | listed > n |
    is.na(listed) | is.na(distance)
  listed[dropped] <- NA
  distance[dropped] <- NA
  o <- order(rep.int(seq_len(r), ncol(listed)), distance, listed,
             na.last = TRUE)
  sorted <- matrix(listed[o], r, byrow = TRUE)
  index <- cbind(rows, sorted[, seq_len(k - 1), drop = FALSE],
                 deparse.level = 0)
  storage.mode(index) <- "integer"
  index
}
