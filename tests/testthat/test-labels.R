# What users see of the labels of jaccard_communities(): printing, summary,
# data frames, and the settings that record the run.

iris_labels <- function(...) {
  arguments <- utils::modifyList(
    list(x = scale(as.matrix(iris[, 1:4])), k = 20, resolution = 0.3,
         method = "exact", threads = 1, verbose = FALSE),
    list(...)
  )
  set.seed(1)
  do.call(jaccard_communities, arguments)
}

test_that("labels print their account first, then a screen of labels", {
  skip_if_not_installed("igraph")
  labels <- iris_labels()
  printed <- capture.output(print(labels))
  sizes <- tabulate(labels)
  expect_identical(printed[1], sprintf(
    "%d communities (sizes %s) of 150 points, modularity %.4f at resolution 0.3",
    max(labels), paste(sizes, collapse = ", "), attr(labels, "modularity")
  ))
  first <- capture.output(print(c(labels)[1:20]))
  expect_identical(printed[-1], c(
    first, "# ... 130 more labels: c(labels) or labels[] has them all"))
  expect_identical(capture.output(print(labels, n = 150))[-1],
                   capture.output(print(c(labels))))
  expect_false(any(grepl("attr", printed)))
  # The table of the README's first snippet keeps its header.
  expect_identical(capture.output(table(labels, iris$Species))[1:2],
                   c("      ", "labels setosa versicolor virginica"))
  # Several resolutions: each line its own modularity and sizes, the five
  # largest and ", ..." for the rest; then rows.
  several <- iris_labels(k = 10, resolution = c(0.3, 3), min_size = 1)
  sizes <- apply(several, 2, tabulate, simplify = FALSE)
  expect_gt(length(sizes[[2]]), 5)
  printed <- capture.output(print(several))
  expect_identical(printed[1:2], sprintf(
    "%d communities (sizes %s) of 150 points, modularity %.4f at resolution %s",
    lengths(sizes),
    vapply(sizes, function(s) {
      paste0(paste(utils::head(s, 5), collapse = ", "),
             if (length(s) > 5) ", ..." else "")
    }, ""),
    attr(several, "modularity"), c("0.3", "3")))
  expect_identical(printed[length(printed)],
                   "# ... 130 more rows: c(labels) or labels[] has them all")
})

test_that("an edited labelling is plain labels, whatever the edit", {
  skip_if_not_installed("igraph")
  labels <- iris_labels()
  plain <- c(labels)
  edits <- list(
    "one label" = function(l) {
      l[1] <- 99L
      l
    },
    "a community merged" = function(l) {
      l[l == 3] <- 1L
      l
    },
    "[[<-" = function(l) {
      l[[2]] <- 1L
      l
    },
    "levels<-" = function(l) {
      levels(l) <- c("a", "b", "c")
      l
    },
    "length<-" = function(l) {
      length(l) <- 10
      l
    },
    "dim<-" = function(l) {
      dim(l) <- c(75, 2)
      l
    },
    "labels on the left" = function(l) l == 1,
    "labels on the right" = function(l) 1 == l,
    "arithmetic on the right" = function(l) 2L * l,
    "negation" = function(l) -l,
    "a Math function" = function(l) abs(l)
  )
  for (name in names(edits)) {
    edited <- edits[[name]](labels)
    expect_identical(edited, edits[[name]](plain), label = name)
  }
})

test_that("what is taken from the labels is plain labels", {
  skip_if_not_installed("igraph")
  labels <- iris_labels()
  plain <- c(labels)
  expect_identical(attributes(plain), NULL)
  expect_identical(labels[1:10], plain[1:10])
  expect_identical(labels == 1, plain == 1)
  expect_identical(labels + 0L, plain)
  expect_identical(format(labels), format(plain))
  expect_identical(as.factor(labels), as.factor(plain))
  expect_identical(split(1:150, labels), split(1:150, plain))
  flowers <- data.frame(iris, community = labels)
  expect_identical(flowers$community, plain)
  expect_identical(as.data.frame(labels), data.frame(labels = plain))
  # `$<-` keeps the value whole, but the frame prints, subsets and
  # summarises as with plain labels.
  with_plain <- iris
  with_plain$community <- plain
  with_labels <- iris
  with_labels$community <- labels
  expect_identical(capture.output(print(with_labels)),
                   capture.output(print(with_plain)))
  expect_identical(head(with_labels), head(with_plain))
  expect_identical(capture.output(str(with_labels)),
                   capture.output(str(with_plain)))
  expect_identical(summary(with_labels)[, 6],
                   summary(transform(with_plain,
                             community = factor(community)))[, 6])
  # More communities than summary.data.frame() lists (7): the largest 6,
  # then the rest as "(Other)", as for a factor.
  many <- iris_labels(k = 10, resolution = 3, min_size = 1)
  expect_gt(max(many), 7)
  with_labels$community <- many
  shown <- summary(with_labels)[, 6]
  expect_identical(shown, summary(transform(
    with_labels, community = factor(c(many))
  ))[, 6])
  expect_match(shown[7], "^\\(Other\\):", all = FALSE)
  several <- iris_labels(resolution = c(0.3, 1))
  expect_identical(several[, "1"], unclass(several)[, "1"])
  expect_identical(apply(several, 2, max), apply(unclass(several), 2, max))
  expect_identical(as.data.frame(several),
                   as.data.frame(matrix(c(several), 150,
                                        dimnames = list(NULL, c("0.3", "1")))))
})

test_that("summary gives the sizes and every setting, versions and times", {
  skip_if_not_installed("igraph")
  labels <- iris_labels(min_size = 3)
  s <- summary(labels)
  expect_identical(unname(c(unclass(s))), tabulate(labels))
  expect_identical(names(s), as.character(seq_len(max(labels))))
  top <- summary(labels, maxsum = 2)
  expect_identical(names(top), c("1", "(Other)"))
  expect_identical(sum(top), 150L)
  # "(Other)" holds communities, it is not one.
  expect_match(capture.output(print(top))[1],
               sprintf("^resolution 0.3: %d communities, ", max(labels)))
  settings <- attr(labels, "settings")
  expect_identical(settings$threads, 1L)
  expect_identical(settings$n, 150L)
  expect_identical(settings$engine, bremolt:::search_plan(iris, "exact")$engine)
  expect_identical(settings$search_parameters, list())
  expect_identical(settings$algorithm_parameters,
                   list(objective_function = "modularity", n_iterations = 1L))
  expect_identical(names(settings$versions)[c(1, length(settings$versions))],
                   c("bremolt", "igraph"))
  expect_identical(settings$versions[["bremolt"]],
                   as.character(utils::packageVersion("bremolt")))
  expect_identical(names(settings$seconds),
                   c("neighbour index", "weights", "graph", "communities",
                     "merging"))
  expect_true(all(settings$seconds >= 0))
  printed <- capture.output(print(s))
  expect_match(printed[1], sprintf(
    "^resolution 0.3: %d communities, modularity 0[.][0-9]{4}; sizes:$",
    max(labels)))
  expect_true(all(c("points: 150, k = 20",
                    "graph: min_weight = 0, top_edges = NULL") %in% printed))
  expect_match(printed, "^search: exact, .*, threads = 1$", all = FALSE)
  expect_match(printed, "^versions: bremolt [0-9.]+, .*igraph", all = FALSE)
  expect_match(printed, "^time \\(s\\): neighbour index [0-9.]+, weights",
               all = FALSE)
  given <- jaccard_communities(neighbours = neighbour_index(iris[, 1:4], 10),
                               verbose = FALSE)
  expect_null(attr(given, "settings")$engine)
  expect_false("neighbour index" %in% names(attr(given, "settings")$seconds))
  expect_match(capture.output(summary(given)), "^search: none", all = FALSE)
})

test_that("an approximate search records its HNSW parameters", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RcppHNSW")
  labels <- iris_labels(method = "approximate", ef = 50)
  settings <- attr(labels, "settings")
  expect_identical(settings$search_parameters,
                   list(M = 24L, ef_construction = 100L, ef = 50L))
  expect_identical(names(settings$versions)[2], "RcppHNSW")
  expect_match(capture.output(summary(labels)),
               "M = 24, ef_construction = 100, ef = 50$", all = FALSE)
})

test_that("a batch job sees one line per stage, with its time, after the first second", {
  skip_if_not_installed("igraph")
  lines_of <- function(...) {
    lines <- character(0)
    withCallingHandlers(
      iris_labels(verbose = TRUE, ...),
      message = function(m) {
        lines <<- c(lines, conditionMessage(m))
        invokeRestart("muffleMessage")
      }
    )
    lines
  }
  # A call that ends within the quiet time prints nothing (the time is
  # long here, so that a loaded machine gives the same; the default second
  # is tested on a clock of the test's own).
  old <- options(bremolt.progress_quiet = 60)
  expect_identical(lines_of(), character(0))
  options(bremolt.progress_quiet = 0)
  on.exit(options(old), add = TRUE)
  lines <- lines_of()
  # Whole lines, each its own message, for logs read while a job runs, each
  # named by the function the user called.
  expect_true(all(grepl("^jaccard_communities\\(\\): [^\n]*\n$", lines)))
  expect_identical(sub(" done in [0-9]+[.][0-9] s:.*", "", lines[1:5]), paste(
    "jaccard_communities():",
    c("neighbour index", "weights", "graph", "communities", "merging")
  ))
  expect_match(lines[6], paste0("^jaccard_communities\\(\\): resolution 0.3: ",
                                "3 communities, modularity 0[.][0-9]{4}\n$"))
})
