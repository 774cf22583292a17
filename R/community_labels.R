# The labels that jaccard_communities() returns: the integer labels (a
# vector, or a matrix with one column per resolution) of class
# "bremolt_communities", with the modularity and the settings as
# attributes. They print as labels with a one-line account; a subset, a
# format, a data frame or arithmetic of them is the plain labels, because
# the modularity and the settings describe the whole labelling only.

new_communities <- function(labels, modularity, settings) {
  attr(labels, "modularity") <- modularity
  attr(labels, "settings") <- settings
  class(labels) <- "bremolt_communities"
  labels
}

# The labels alone: integers with their names or dimnames.
plain_labels <- function(x) {
  attr(x, "modularity") <- NULL
  attr(x, "settings") <- NULL
  attr(x, "stability") <- NULL
  unclass(x)
}

#' Printing, summaries and data frames of community labels
#'
#' The result of [jaccard_communities()] is an integer vector (with several
#' resolutions, a matrix) of class `"bremolt_communities"`. It prints as one
#' line per resolution (the number of communities, the sizes of the largest
#' and the modularity), then the first `n` labels (or rows) and the count of
#' the rest, so that a million labels print in a screen. `summary()` adds what was
#' done: every setting, the search's method, engine, threads and
#' parameters, the versions of bremolt and of the packages that ran, and the
#' time of each stage (all of it is `attr(labels, "settings")`).
#'
#' Whatever is taken from the labels is plain labels, without the modularity
#' and settings: a subset (`labels[1:10]`, `labels[, "1"]`), `c(labels)`,
#' comparisons and arithmetic (`labels == 2`, `1 + labels`), `format()`,
#' an edited copy (`labels[1] <- 3L`, `labels[labels == 6] <- 1L`,
#' `levels(labels) <- ...`), which no longer is the labelling that the
#' modularity and the settings describe, and the column of
#' a data frame made by `data.frame(x, community = labels)` or
#' `as.data.frame(labels)`. A column assigned with
#' `df$community <- labels` keeps the attributes (R's `$<-` does not let the
#' value change itself), but it prints, subsets (`head(df)`) and summarises
#' (`summary(df)`: the sizes of the largest communities, as for a factor)
#' as plain labels; `df$community <- c(labels)` stores the plain labels.
#'
#' @param x,object Labels returned by [jaccard_communities()].
#' @param maxsum The number of community sizes `summary()` lists: the
#'   largest `maxsum - 1` and the rest together as `"(Other)"` when there
#'   are more, as [summary.factor()] does.
#' @param ... Passed on to the method for plain integers.
#' @return `print()` returns `x` invisibly; `format()` a character vector or
#'   matrix; `summary()` an object of class
#'   `"summary.bremolt_communities"`: the community sizes (a named integer
#'   vector; with several resolutions a list of them) with attributes
#'   `modularity` and `settings`, which prints them.
#' @examplesIf requireNamespace("igraph", quietly = TRUE)
#' set.seed(1)
#' labels <- jaccard_communities(scale(iris[, 1:4]), k = 20,
#'                               resolution = 0.3, verbose = FALSE)
#' labels[1:10]
#' summary(labels)
#' flowers <- data.frame(iris, community = labels)
#' head(flowers, 3)
#' @name community_labels
NULL

#' @rdname community_labels
#' @param n The number of labels (with several resolutions, of rows) that
#'   `print()` shows; the rest are counted.
#' @method print bremolt_communities
#' @export
print.bremolt_communities <- function(x, ..., n = 20L) {
  cat(communities_line(x), sep = "\n")
  labels <- plain_labels(x)
  count <- NROW(labels)
  shown <- min(count, n)
  if (is.matrix(labels)) {
    print(labels[seq_len(shown), , drop = FALSE], ...)
  } else {
    print(labels[seq_len(shown)], ...)
  }
  if (count > shown) {
    cat(sprintf("# ... %s more %s: c(labels) or labels[] has them all\n",
                format(count - shown, big.mark = ",", scientific = FALSE),
                if (is.matrix(labels)) "rows" else "labels"))
  }
  invisible(x)
}

# One line per labelling: its communities, the largest sizes, modularity.
communities_line <- function(x) {
  labels <- as.matrix(plain_labels(x))
  modularity <- attr(x, "modularity")
  resolution <- attr(x, "settings")$resolution
  vapply(seq_len(ncol(labels)), function(r) {
    sizes <- tabulate(labels[, r])
    shown <- paste(utils::head(sizes, 5), collapse = ", ")
    if (length(sizes) > 5) shown <- paste0(shown, ", ...")
    sprintf("%d communities (sizes %s) of %d points, modularity %.4f at resolution %s",
            length(sizes), shown, nrow(labels), modularity[r],
            resolution_name(resolution[r]))
  }, character(1))
}

#' @rdname community_labels
#' @method format bremolt_communities
#' @export
format.bremolt_communities <- function(x, ...) {
  format(plain_labels(x), ...)
}

#' @export
`[.bremolt_communities` <- function(x, ...) {
  plain_labels(x)[...]
}

#' @export
`[[.bremolt_communities` <- function(x, ...) {
  plain_labels(x)[[...]]
}

# An edited labelling is no longer the one the modularity and the settings
# describe: every replacement gives the plain labels.

#' @export
`[<-.bremolt_communities` <- function(x, ..., value) {
  x <- plain_labels(x)
  x[...] <- value
  x
}

#' @export
`[[<-.bremolt_communities` <- function(x, ..., value) {
  x <- plain_labels(x)
  x[[...]] <- value
  x
}

#' @export
`levels<-.bremolt_communities` <- function(x, value) {
  x <- plain_labels(x)
  levels(x) <- value
  x
}

#' @export
`length<-.bremolt_communities` <- function(x, value) {
  x <- plain_labels(x)
  length(x) <- value
  x
}

#' @export
`dim<-.bremolt_communities` <- function(x, value) {
  x <- plain_labels(x)
  dim(x) <- value
  x
}

#' @export
Ops.bremolt_communities <- function(e1, e2) {
  if (inherits(e1, "bremolt_communities")) e1 <- plain_labels(e1)
  if (missing(e2)) return(get(.Generic)(e1)) # nolint: object_usage_linter.
  if (inherits(e2, "bremolt_communities")) e2 <- plain_labels(e2)
  get(.Generic)(e1, e2) # nolint: object_usage_linter.
}

#' @export
Math.bremolt_communities <- function(x, ...) {
  get(.Generic)(plain_labels(x), ...) # nolint: object_usage_linter.
}

#' @rdname community_labels
#' @param row.names,optional As for [as.data.frame()].
#' @param nm The column's name when `x` is a vector of labels.
#' @export
as.data.frame.bremolt_communities <- function(x, row.names = NULL, # nolint: object_name_linter.
                                              optional = FALSE, ...,
                                              nm = deparse1(substitute(x))) {
  labels <- plain_labels(x)
  if (is.matrix(labels)) {
    return(as.data.frame(labels, row.names = row.names, optional = optional,
                         ...))
  }
  as.data.frame.vector(labels, row.names = row.names, optional = optional,
                       ..., nm = nm)
}

#' @importFrom utils str
#' @export
str.bremolt_communities <- function(object, ...) {
  str(plain_labels(object), ...)
}

#' @rdname community_labels
#' @method summary bremolt_communities
#' @export
summary.bremolt_communities <- function(object, maxsum = 100L, ...) {
  labels <- as.matrix(plain_labels(object))
  sizes <- lapply(seq_len(ncol(labels)), function(r) {
    counts <- tabulate(labels[, r])
    names(counts) <- seq_along(counts)
    # Labels are numbered by size, so the first are the largest.
    if (length(counts) > maxsum) {
      counts <- c(counts[seq_len(maxsum - 1)],
                  "(Other)" = sum(counts[-seq_len(maxsum - 1)]))
    }
    counts
  })
  if (length(sizes) == 1) {
    sizes <- sizes[[1]]
  } else {
    names(sizes) <- colnames(labels)
  }
  structure(sizes, communities = apply(labels, 2, max),
            modularity = attr(object, "modularity"),
            settings = attr(object, "settings"),
            class = "summary.bremolt_communities")
}

#' @exportS3Method format summary.bremolt_communities
format.summary.bremolt_communities <- function(x, ...) {
  format(unclass(x)[seq_along(x)], ...)
}

#' @exportS3Method print summary.bremolt_communities
print.summary.bremolt_communities <- function(x, ...) {
  settings <- attr(x, "settings")
  modularity <- attr(x, "modularity")
  sizes <- if (is.list(x)) unclass(x)[seq_along(x)] else list(unclass(x))
  for (r in seq_along(sizes)) {
    counts <- sizes[[r]]
    attributes(counts) <- list(names = names(counts))
    cat(sprintf("resolution %s: %d communities, modularity %.4f; sizes:\n",
                resolution_name(settings$resolution[r]),
                attr(x, "communities")[r],
                modularity[r]))
    print(counts)
  }
  cat(settings_lines(settings), sep = "\n")
  invisible(x)
}

# What was done, as lines of text: the search, graph and communities'
# settings, the versions and the time of each stage.
settings_lines <- function(settings) {
  search <- if (identical(settings$method, "given")) {
    "search: none (a neighbour index matrix was given)"
  } else {
    parameters <- settings$search_parameters
    sprintf("search: %s, %s, threads = %d%s", settings$method,
            settings$engine, settings$threads,
            if (length(parameters) > 0) {
              paste0(", ", paste(names(parameters), "=", unlist(parameters),
                                 collapse = ", "))
            } else {
              ""
            })
  }
  recall <- settings$recall
  if (!is.null(recall)) {
    search <- c(search, sprintf(paste(
      "recall: %.2f%% (95%% interval %.2f%% to %.2f%%, %d sampled rows);",
      "ef %s, for a target of %s%%"),
      100 * recall$estimate, 100 * recall$interval[1], 100 * recall$interval[2],
      as.integer(recall$sampled_rows), recall$ef, format(100 * recall$target)))
  }
  top_edges <- if (is.null(settings$top_edges)) "NULL" else settings$top_edges
  algorithm <- settings$algorithm_parameters
  c(
    sprintf("points: %d, k = %d", settings$n, settings$k),
    search,
    sprintf("graph: min_weight = %s, top_edges = %s",
            format(settings$min_weight), top_edges),
    sprintf("communities: %s%s, min_size = %d",
            algorithm_names[[settings$algorithm]],
            if (length(algorithm) > 0) {
              paste0(" (", paste(names(algorithm), "=", unlist(algorithm),
                                 collapse = ", "), ")")
            } else {
              ""
            },
            settings$min_size),
    paste0("versions: ", paste(names(settings$versions), settings$versions,
                               collapse = ", ")),
    paste0("time (s): ", paste(names(settings$seconds),
                               sprintf("%.2f", settings$seconds),
                               collapse = ", "))
  )
}
