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
#'   (Bioconductor: `BiocManager::install("BiocNeighbors")`), its blocks of
#'   rows in `threads` forked workers side by side (on Unix), when it is
#'   installed, else nabor's or RANN's kd-tree. The option
#'   `bremolt.exact_engine` (`"nabor"`, `"RANN"` or `"BiocNeighbors"`) names
#'   one instead. Rows are searched in chunks, so that no engine result for
#'   all rows is held.
#' * `"approximate"`: hierarchical navigable small world (HNSW) indices of
#'   package RcppHNSW. The rows are dealt into parts (row `i` into part
#'   `(i - 1) %% p + 1`, with `p` = one part for each 4096 rows, at most 8),
#'   each part gets its own index, built on one thread (the parts side by
#'   side in forked workers, on Unix), and every point is searched in all
#'   the indices, a block of rows in one index a job of a forked worker on
#'   one thread, `threads` side by side; the `k - 1` nearest of the points
#'   found are kept, in order of distance and row number. The parameters
#'   are `M = 24` and `ef_construction = 100` while the parts hold at most
#'   250,000 points (up to 2 million rows), and the denser graph of
#'   `M = 32` and `ef_construction = 200` beyond, where the sparser one
#'   falls short of the target at any `ef`; `ef` is chosen by
#'   measurement (see Recall), or given through `...`. The indices wait in
#'   files, which each job reads, and the rows go a block at a time, each
#'   block of points near each other (by the nearest of 64 rows spread
#'   over the data), so that a search walks links still in the processor's
#'   cache; an order changes no result. The
#'   missed neighbours are replaced by slightly farther points. Rows that an
#'   index cannot fill (possible with very small `M` or `ef`) are searched
#'   exactly.
#' * `"fast"`: one HNSW index of package RcppHNSW, built and searched on
#'   `threads` threads, with `M = 24` and `ef_construction = 150`, `ef`
#'   chosen as for `"approximate"`. **Not reproducible:** the threads
#'   insert the points in an order that changes from run to run, so the
#'   result can differ between two runs with the same data and `threads`.
#'   Choose it where time matters more than repeating a result;
#'   [jaccard_communities()] records the method in its settings.
#' * `"auto"` (the default): `"exact"` when the data have at most 8 columns
#'   or at most 1.5 million values (rows times columns: 150,000 rows in 10
#'   dimensions, 50,000 in 30, 30,000 in 50); otherwise `"approximate"`
#'   when RcppHNSW is installed, and `"exact"` with a message when it is
#'   not. The cut was measured on both sides (bench/results/switch.md in
#'   the package's repository; k = 30, 2 and 8 threads): which search is
#'   faster depends on the data as much as on their shape (the exact one's
#'   time over the approximate one's ran from 0.3 to 1.8 at the same shape),
#'   and this cut kept the worse choice within 1.9 times the better on the
#'   data it was tuned on, where the former cut of 20,000 rows lost up to
#'   3.4 times (2.3 against 2.6 on data kept aside). The two searches
#'   list the same neighbours but for the few the approximate one misses
#'   (99.4% to 100% found there), so labels of data near the cut can
#'   change slightly from one side of it to the other; give `method` to
#'   keep one search for data of every size.
#'
#' @section Recall:
#' The approximate and fast searches measure what they find. Two disjoint
#' samples of 600 rows each (all rows, split in two, below 1200) are chosen
#' from the number of rows alone, by the golden-ratio sequence over the row
#' order (no random numbers: the same rows in every session, and the
#' caller's random state untouched), and their exact `k - 1` nearest other
#' points found by brute force, in blocks, on `threads` forked workers.
#' After the indices are built, the first sample is searched at a ladder
#' of `ef` (from the list length a part searches for, 16 at k = 30 with 8
#' parts, to 1024, each rung 1.14 to 1.25 times the one before; each part
#' climbs until its rows have found all of their neighbours in it), and
#' the smallest `ef` whose recall on it, less one standard error, reaches
#' the target `recall` (0.995 by default, given through `...`) searches
#' all rows once; but no `ef` more than two rungs above the first whose
#' recall alone reaches the target: past that the recall has stopped
#' rising with `ef` (points the graphs hardly reach, as copied rows can
#' be, hold it below 1), and the margin would take `ef` far up the
#' ladder for little recall. When the top of the ladder misses, a warning
#' gives the recall reached there, and the search goes on at the top. An
#' `ef` given in `...` skips the ladder. The recall of the result is then estimated on
#' the second sample, which played no part in the choice: the share of its
#' rows' `k - 1` nearest others found (ties at the last distance count as
#' found), with a 95% Wilson score interval over those sampled neighbours,
#' their number divided by the design effect of their grouping in rows (a
#' row's neighbours are found or missed together). The figures go with the
#' result as `attr(index, "search")` (see Value), into the settings of
#' [jaccard_communities()], and into the last progress line.
#'
#' What the target buys the labels: [jaccard_communities()] with its
#' defaults on this search's neighbours against the same on the exact
#' search's, at 2e5 points of the eight data sets of the package's search
#' benchmarks, 7 threads (`Rscript bench/search/targets.R run 2e5 7
#' 0.95,0.98,0.99,0.995,0.999 NAME...`; bench/results/targets.md in the
#' package's repository). The labels of the two sets of separated clusters
#' were the exact search's at every target, those of the others at none;
#' the table gives the points of the two sets of overlapping clusters
#' whose community changed, and the adjusted Rand index of the labels of
#' the two sets of counts to the exact search's; the last row is the exact
#' search's graph with Leiden's `seed = 2`:
#'
#' | `recall` | `ef` | search (s) | overlapping: points relabelled | counts: ARI to exact |
#' |---|---|---|---|---|
#' | 0.95 | 16 | 18.5 to 20.9 | 26, 43 | 0.9987, 0.9991 |
#' | 0.98 | 16 to 24 | 17.8 to 21.9 | 17, 31 | 0.9987, 0.9991 |
#' | 0.99 | 16 to 32 | 18.7 to 23.1 | 11, 23 | 0.9987, 0.9991 |
#' | 0.995 | 16 to 40 | 19.5 to 25.0 | 8, 19 | 0.9987, 0.9991 |
#' | 0.999 | 24 to 72 | 20.6 to 27.9 | 2, 14 | 0.9991, 0.9995 |
#' | exact, seed 2 | - | 12.2 to 70.0 (exact) | 0, 5 | 0.9991, 0.9993 |
#'
#' The branching trajectories' labels moved as far with Leiden's seed
#' (ARI 0.70 and 0.76 to the exact labels) as with the search (0.73 to
#' 0.84). At 1e6 separated points, `recall = 0.95` to 0.995 all gave the
#' exact search's labels (`ef` 24 to 72, 172 to 281 s; the exact search
#' 136 s); on the first overlapping set at 1e6, 0.99 and 0.995 changed
#' the community of 188 and 152 points (`ef` 56 and 64, 266 and 271 s),
#' Leiden's `seed = 2` 194. The default stays 0.995: no target gave the exact search's
#' labels on every data set, and those of the overlapping clusters came
#' nearer them at every step of the target.
#'
#' @section Reproducibility:
#' The exact search gives the same matrix on every run and any number of
#' threads: it is defined by the data alone. The approximate search gives
#' the same matrix on every run, in one session or across sessions, and for
#' any `threads`, given the same data (the same values in the same row
#' order), `k`, HNSW parameters and version of RcppHNSW: each index is built
#' by inserting its rows one after another in row order, with the fixed
#' seed of the HNSW library for the levels, and the search of one point
#' does not depend on the others or on the threads; the samples that choose
#' `ef` depend on the number of rows alone, and their measurement on the
#' data alone, so the `ef` chosen repeats as well. It does not use R's
#' random numbers, and no method changes R's random number stream.
#' Reordering the rows, or a different RcppHNSW, may change which
#' neighbours the approximate search misses. A single HNSW index built on
#' several threads is not reproducible (the threads insert the points in a
#' varying order), which is why the parts are built on one thread each; it
#' is what `method = "fast"` does, whose result can change from run to run.
#'
#' @section Where the jobs run:
#' The approximate search's part builds, its searches, the exact
#' neighbours of its recall samples and the replicates of
#' [community_stability()] are independent jobs. By default they run in
#' forked workers of this R session, at most `threads` at a time (on Unix;
#' in turn elsewhere), the search of a block of rows in one part on one
#' thread. They go elsewhere only when the user says so:
#' * a [future][future::plan] plan other than `sequential` (for instance
#'   `future::plan(future::multisession, workers = 8)`, or
#'   `future.batchtools::batchtools_slurm` on a cluster): each job is a
#'   future on that plan, as many at once as it has workers, and a search
#'   job searches on the worker's cores (at most `threads`);
#' * a `BPPARAM` given to [sce_communities()], [BremoltParam()] or
#'   [community_stability()] of a SingleCellExperiment: the jobs run with
#'   `BiocParallel::bplapply()` on it, in rounds of twice its workers.
#'
#' A job carries its own rows, not the whole matrix, and at most 128 MiB
#' of them (future refuses more than 500 MiB by default): larger blocks of
#' rows, the indices and the replicates' lists travel as files of a
#' directory of the call's own, in the option `bremolt.task_dir`
#' (by default [tempdir()]; on a cluster, a directory every node reads):
#' it is checked to be writable before the search, and removed when the
#' call ends, on success, error or interrupt. The results are the same on
#' every engine and for any number of workers. Progress is reported here,
#' as the jobs end. A job that fails, or whose worker dies, stops the call
#' with an error naming the job and the engine. On an interrupt the jobs
#' not begun are dropped, and a message says what became of those running:
#' a plan of R sessions (multisession, cluster) has its workers started
#' again, since Ctrl-C at a terminal interrupts them too and an interrupted
#' worker drops its job unanswered, which would leave the next call waiting
#' for ever; a scheduler's jobs and BiocParallel's are left to finish, their
#' results dropped. The exact search,
#' the fast search's one index, the weights, the graph and Leiden run on
#' the calling machine whatever the engine. The `jobs` of the settings of
#' [jaccard_communities()] records which engine ran the search's jobs.
#'
#' @section Builds of RcppHNSW:
#' CRAN's and Debian's builds of RcppHNSW compute each distance in a plain
#' loop, and RcppHNSW 0.4.1 (Debian's) and 0.7.0 (CRAN's) give the same
#' matrices (the package's tests compare one with a stored matrix); 0.7.0
#' searched in 0.86 to 1.00 times 0.4.1's time (medians of 4 to 6 rounds at
#' 2e5 points in 30 and 50 dimensions, 8 threads; bench/results/search.md
#' in the package's repository). `bash tools/install-fast-search.sh`, run in that
#' repository, rebuilds RcppHNSW from CRAN's source with its own vectorized
#' distances for the processor of the machine (`--plain` goes back). There
#' the search took 0.90 to 0.96 times the plain build's time, but its float
#' sums round otherwise, so that where distances tie or nearly tie it can
#' follow other links and list other neighbours, and results may then
#' differ between machines with other vector units as well. On the three
#' data sets measured (2e5 points of Gaussian clusters and a branching
#' trajectory in 30 and 50 dimensions) it gave the very same matrices, and
#' so the same labels; on a grid of tenths with many tied distances, 0.03%
#' of the listed neighbours (in 0.3% of the rows) changed with the default
#' parameters, 11% with a weak index. The search finds the build once per session, from one distance
#' whose rounding tells the two apart: a vectorized build is named in the
#' engine of the progress lines, in their closing line, in
#' `attr(index, "search")$build` and in the `build` of the settings of
#' [jaccard_communities()].
#'
#' @param x Numeric data matrix, points in rows (a data frame whose columns
#'   are all numeric is accepted and converted with [as.matrix()]). At least
#'   2 rows and 1 column, at most 1000 columns; every value finite and at
#'   most 1e100 in absolute value, so that squared distances cannot
#'   overflow.
#' @param k Number of columns of the result: the point itself and its
#'   `k - 1` nearest other points. A whole number from 2 to `nrow(x)`.
#' @param method `"auto"`, `"exact"`, `"approximate"` or `"fast"`; see
#'   Methods.
#' @param threads Number of threads of the approximate search (the forked
#'   workers building the indices and searching them), of the
#'   fast search and of forked workers of BiocNeighbors' exact search (the
#'   kd-trees use one). It changes the time, never the result, except with
#'   `method = "fast"`. The default is
#'   [default_threads()].
#' @param distances `FALSE` (the default) for the neighbour index matrix
#'   alone; `TRUE` for a list of it and the distances, `idx` and `dist`,
#'   the form that `uwot::umap(nn_method = )` takes, so that one search
#'   serves both the communities and a UMAP layout (see the guide's
#'   section on UMAP). The distances are Euclidean, recomputed from `x` in
#'   double precision after the search, whatever the engine.
#' @param ... HNSW parameters of the approximate and fast searches: `M`,
#'   `ef_construction` and `ef` (see [RcppHNSW::hnsw_build()]), for every
#'   part's index, and `recall`, the target share of the true neighbours
#'   that chooses `ef` (a number above 0 and at most 1, 0.995 by default;
#'   see Recall). Anything else is an error.
#' @param progress `TRUE` to show the progress of the search: in an
#'   interactive session where package cli is installed, a status line with
#'   the share done and the time left, replaced by the search's time when
#'   it ends; elsewhere (Rscript, a log, a knitted document) one message
#'   with the search's time when it ends, and in a search that runs longer
#'   a line a minute with the share done and the time left. A search that
#'   ends within a second shows nothing. `FALSE` (the default) shows
#'   nothing; [jaccard_communities()] passes its `verbose`.
#'
#' @return An integer matrix with `nrow(x)` rows and `k` columns of row
#'   numbers of `x`: row `i` is `i`, then its `k - 1` nearest other points,
#'   nearest first. No dimnames. With `distances = TRUE`, a list of that
#'   matrix, `idx`, and `dist`, a double matrix of the same shape: the
#'   Euclidean distance from the point of each row to each point listed in
#'   it (0 in column 1, nondecreasing along the row).
#'
#'   After an approximate or fast search the matrix has the attribute
#'   `"search"`: a list of `method`, `M`, `ef_construction`, `ef` (the one
#'   searched with), `ef_chosen` (`"measured"` by the ladder or `"given"`),
#'   `target` (the `recall` asked for), `recall` (the estimate on the
#'   check sample), `recall_interval` (its 95% interval), `sample` (the
#'   number of rows it was measured on) and `build` (`"plain"` or
#'   `"vectorized"`, the build of RcppHNSW); see Recall and Builds of
#'   RcppHNSW.
#'
#' @section Errors:
#' Invalid input fails before any search with an error naming the argument:
#' `x` not a numeric matrix or data frame of numbers, with fewer than 2 rows
#' or no column, or holding `NA`, `NaN`, an infinite value or one above
#' 1e100 in absolute value (the message gives the row and column of the
#' first, in row order); `x` a sparse matrix (or another S4 matrix) or
#' one of more than 1000 columns, which is most often a counts matrix given
#' in place of an embedding: the message says to pass the cells' PCA
#' (`Embeddings(obj, "pca")[, 1:30]`, `reducedDim(sce, "PCA")`) or the
#' object to [seurat_communities()] or [sce_communities()], and to reduce
#' other wide data first; `k` not a whole number from 2 to `nrow(x)`;
#' `threads` not a whole number of at least 1; `distances` or `progress`
#' not `TRUE` or
#' `FALSE`; an unknown argument in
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
#'
#' # With the distances, for uwot::umap(nn_method = found) as well.
#' found <- neighbour_index(scale(as.matrix(iris[, 1:4])), k = 10,
#'                          distances = TRUE)
#' round(found$dist[1:3, ], 3)
#' @export
neighbour_index <- function(x, k = 30,
                            method = c("auto", "exact", "approximate", "fast"),
                            threads = default_threads(), ...,
                            distances = FALSE, progress = FALSE) {
  call <- sys.call()
  x <- checked_points(x, call)
  check_neighbour_count(k, nrow(x), call, defaulted = missing(k))
  method <- checked_method(method, call)
  check_threads(threads, call)
  if (!isTRUE(distances) && !isFALSE(distances)) {
    stop(simpleError(paste0("`distances` must be TRUE or FALSE; it is ",
                            describe_object(distances)), call))
  }
  # A pipeline's own reporter comes in as `progress`, so that the search
  # reports under the name of the function the user called.
  if (!is_reporter(progress) &&
      (!is.logical(progress) || length(progress) != 1 || is.na(progress))) {
    stop(simpleError(paste0("`progress` must be TRUE or FALSE; it is ",
                            describe_object(progress)), call))
  }
  plan <- search_plan(x, method)
  hnsw <- hnsw_parameters(list(...), call, plan$method, nrow(x))
  k <- as.integer(k)
  if (method == "auto" && plan$method == "exact" && !exact_by_default(x)) {
    message("neighbour_index(): RcppHNSW is not installed, so the search is ",
            "exact, which is slow in ", ncol(x), " dimensions on ", nrow(x),
            " points; install.packages(\"RcppHNSW\") for the approximate ",
            "search")
  }
  index <- if (isTRUE(progress)) {
    report <- call_reporter("neighbour_index()", TRUE)
    report$stage("search", search_description(x, k, plan, threads),
                 searched_index(x, k, plan, hnsw, threads, call, report))
  } else {
    searched_index(x, k, plan, hnsw, threads, call, progress)
  }
  if (distances) list(idx = index, dist = index_distances(x, index)) else index
}

# The search of checked arguments, by `plan` (search_plan()), with the
# HNSW parameters `hnsw`; the recall of an approximate or fast search goes
# on the line of the search's time. `hnsw$recall_k`, set by the callers
# that list more neighbours than their labels use, measures the recall
# (and chooses ef) on the first `recall_k` columns only.
searched_index <- function(x, k, plan, hnsw, threads, call, progress) {
  index <- switch(plan$method,
    approximate = approximate_index(x, k, threads, hnsw, call, progress),
    fast = fast_index(x, k, threads, hnsw, call, progress),
    exact_index(x, k, threads, call, progress = progress)
  )
  record <- attr(index, "search")
  if (!is.null(record) && is_reporter(progress)) progress$note(recall_text(record))
  index
}

# Euclidean distances from each row's point to the points of its row of
# `index`, chunk by chunk so that no vector of all n * k pairs is held but
# the result.
index_distances <- function(x, index) {
  dist <- matrix(0, nrow(index), ncol(index))
  for (rows in row_chunks(nrow(index))) {
    point <- rep.int(rows, ncol(index))
    dist[rows, ] <- sqrt(squared_distances(x, point,
                                           as.vector(index[rows, , drop = FALSE])))
  }
  dist
}

# Where "auto" searches exactly: few columns (nabor's kd-tree is faster
# there at every n measured) or data of at most 1.5 million values, where
# KMKNN's time over the approximate search's was at most 1.9 and mostly
# below 1 (k = 30, 2 and 8 threads: bench/results/switch.md).
exact_by_default <- function(x) {
  ncol(x) <= 8 || as.double(nrow(x)) * ncol(x) <= exact_value_limit
}
exact_value_limit <- 1.5e6

# The method and engine neighbour_index() will use for data `x` (a matrix
# or data frame; only its shape counts), `method` and the HNSW parameters
# in `...`: the method, a short name of the engine for progress messages,
# the HNSW parameters (NULL for the exact search) and whether the result is
# the same on every run and for any threads (FALSE for "fast" alone).
search_plan <- function(x, method, ...) {
  method <- match.arg(method, c("auto", "exact", "approximate", "fast"))
  if (method == "auto") {
    method <- if (exact_by_default(x) ||
                  !requireNamespace("RcppHNSW", quietly = TRUE)) {
      "exact"
    } else {
      "approximate"
    }
  }
  engine <- switch(method,
    approximate = sprintf("%s, %d single-threaded HNSW indices",
                          hnsw_engine_name(), hnsw_index_count(nrow(x))),
    fast = paste(hnsw_engine_name(),
                 "one HNSW index built on all threads, not reproducible",
                 sep = ", "),
    exact_engine_names[[exact_engine_name(x)]]
  )
  parameters <- if (method == "exact") NULL else
    hnsw_parameters(list(...), NULL, method, nrow(x))
  list(method = method, engine = engine, parameters = parameters,
       reproducible = method != "fast")
}

# What a search does, for its progress lines: "20,000 points, k = 30,
# approximate (RcppHNSW, 4 single-threaded HNSW indices), 8 threads".
search_description <- function(x, k, plan, threads) {
  sprintf("%s points, k = %d, %s (%s), %d thread%s",
          format(nrow(x), big.mark = ",", scientific = FALSE), as.integer(k),
          plan$method, plan$engine, as.integer(threads),
          if (threads == 1) "" else "s")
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
