# Checks of the data and of the search's arguments, each failing with an
# error that names the argument.

# Largest absolute value of a coordinate: squared differences of larger ones
# could overflow to Inf, which would tie every such distance.
max_coordinate <- 1e100

# The most columns `x` may have: neighbours by Euclidean distance in
# thousands of dimensions, as in a matrix of counts, say little, and such a
# matrix is most often passed by mistake (the cells in its columns).
max_columns <- 1000

embedding_advice <- paste0(
  "Pass the cells' embedding, cells in rows: the PCA, e.g. ",
  "Embeddings(obj, \"pca\")[, 1:30] of a Seurat object or ",
  "reducedDim(sce, \"PCA\") of a SingleCellExperiment, or give the object ",
  "itself to seurat_communities() or sce_communities()"
)

# `x` as a double matrix, or an error that names it.
checked_points <- function(x, call) {
  fail <- function(...) stop(simpleError(paste0(...), call))
  if (isS4(x) && length(dim(x)) == 2) {
    # A sparse matrix here is most often a genes-by-cells count matrix:
    # as.matrix() of it would densify it and cluster the genes.
    fail("`x` must be a dense numeric matrix of points in rows, such as ",
         "an embedding; it is a ", class(x)[1], " object (", nrow(x), " x ",
         ncol(x), "). ", embedding_advice)
  }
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
  if (ncol(x) > max_columns) {
    fail("`x` has ", ncol(x), " columns, more than ", max_columns,
         ": a counts or expression matrix rather than an embedding? ",
         embedding_advice, "; reduce other wide data first, e.g. with ",
         "prcomp(x, rank. = 50)$x")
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
  warn_unlike_points(x, call, parent.frame())
  # Changed only where needed: a change would copy the caller's matrix.
  if (!is.double(x)) storage.mode(x) <- "double"
  if (!is.null(dimnames(x))) dimnames(x) <- NULL
  x
}

# From this many columns, a matrix of non-negative whole numbers alone is
# taken for counts: markers, components and other embeddings are not whole.
counts_min_columns <- 20

# A warning for data that looks like the usual mistakes: the points in
# columns (more columns than rows: an embedding has a few dozen columns for
# thousands of rows), or counts (non-negative whole numbers in many
# columns). Either can be meant, so neither fails. The caller's frame
# `checker` is marked when it warns, so that a search it then runs on the
# same data (jaccard_communities() calls neighbour_index()) does not warn
# again.
warn_unlike_points <- function(x, call, checker) {
  marked <- vapply(sys.frames(), exists, logical(1), x = ".points_warned",
                   inherits = FALSE)
  if (any(marked)) return(invisible())
  warn <- function(...) {
    assign(".points_warned", TRUE, envir = checker)
    warning(simpleWarning(paste0(...), call))
  }
  if (ncol(x) > nrow(x)) {
    warn("`x` has more columns (", ncol(x), ") than rows (", nrow(x),
         "): are the points (cells) in its columns? The rows are the ",
         "points: give t(x) if so. ", embedding_advice)
  }
  if (ncol(x) >= counts_min_columns && looks_like_counts(x)) {
    warn("`x` holds only non-negative whole numbers, in ", ncol(x),
         " columns, as counts do: cluster an embedding, not counts. ",
         embedding_advice, "; reduce other counts first, e.g. with ",
         "prcomp(log1p(x), rank. = 30)$x")
  }
}

# Every value a non-negative whole number; column by column, so that the
# check holds no copy of `x` and stops at the first column of other values
# (the first column of an embedding).
looks_like_counts <- function(x) {
  for (column in seq_len(ncol(x))) {
    values <- x[, column]
    if (any(values < 0 | values != trunc(values))) return(FALSE)
  }
  TRUE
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
  choices <- c("auto", "exact", "approximate", "fast")
  if (identical(method, choices) || identical(method, choices[1:3])) return("auto")
  if (!is.character(method) || length(method) != 1 || !(method %in% choices)) {
    stop(simpleError(paste0(
      "`method` must be one of \"auto\", \"exact\", \"approximate\" or ",
      "\"fast\"; it is ",
      describe_object(method)
    ), call))
  }
  method
}

# The names of `...` of an entry point, checked before community_arguments():
# an argument of the other ecosystem's functions (`counterparts`, named by
# it, saying what to use instead) or one that no function here takes fails
# naming what to use.
check_sibling_arguments <- function(arguments, counterparts, whose, call) {
  named <- names(arguments)
  named <- named[!is.na(named) & named != ""]
  takes <- c(setdiff(names(formals(jaccard_communities)),
                     c("x", "neighbours", "...")),
             "M", "ef_construction", "ef")
  for (name in setdiff(named, c(takes, "x", "neighbours"))) {
    stop(simpleError(paste0(
      "`", name, "` ",
      if (name %in% names(counterparts)) {
        paste0("is an argument of ", whose, " functions; use ",
               counterparts[[name]], " here")
      } else {
        "is not an argument here"
      },
      "; `...` takes the arguments of jaccard_communities() (",
      paste(setdiff(takes, c("k", "resolution")), collapse = ", "),
      ")"
    ), call))
  }
}
