# Fuzz of the functions over data matrices and weight matrices:
# neighbour_index(), jaccard_communities(), jaccard_adjacency() and
# jaccard_graph(), and of default_threads() under its option. Every input
# is valid or breaks one documented rule; the expected outcome is worked
# out here from the help pages alone: the name of the argument the error
# must start with, or NA for a result, which is then checked against a
# plain-R oracle.
source("tests/testthat/helper-neighbours.R")
source("tests/testthat/helper-communities.R")
oracle_neighbours <- reference_neighbours
oracle_by_size <- by_size
oracle_merge <- reference_merge
with_core_limit <- with_check_limit

# Values that break the rules of a data matrix, and some that keep them.
bad_numbers <- c(NA, NaN, Inf, -Inf, 1e101, -1e300)
edge_numbers <- c(1e100, -1e100, -1e10, 1e-300, -0, 2^53)

# A data matrix: mostly valid, often with duplicate rows; or of a wrong type
# or shape; or with one bad value.
random_points <- function() {
  n <- sample(c(0:3, sample(4:40, 1)), 1, prob = c(0.05, 0.05, 0.1, 0.1, 0.7))
  d <- sample(c(0, 1, 2, 3, 9), 1, prob = c(0.05, 0.2, 0.3, 0.3, 0.15))
  values <- round(rnorm(n * d) * sample(c(1, 4), 1))
  if (runif(1) < 0.2 && n * d > 0) {
    values[sample.int(n * d, 1)] <- sample(edge_numbers, 1)
  }
  x <- matrix(values, n, d)
  if (n > 2 && runif(1) < 0.5) x[sample.int(n, n %/% 2), ] <- x[1, ]
  kind <- sample(c("double", "bad value", "integer", "data frame",
                   "bad data frame", "character", "logical", "list",
                   "vector", "array", "NULL", "complex"), 1,
                 prob = c(0.35, 0.15, 0.1, 0.1, rep(0.3 / 8, 8)))
  switch(kind,
    double = x,
    "bad value" = {
      if (n * d > 0) x[sample.int(n * d, 1)] <- sample(bad_numbers, 1)
      x
    },
    integer = {
      # Values beyond the integer range become NA: bad values too.
      suppressWarnings(storage.mode(x) <- "integer")
      x
    },
    "data frame" = as.data.frame(x),
    "bad data frame" = {
      frame <- as.data.frame(x)
      if (ncol(frame) > 0) frame[[1]] <- as.character(frame[[1]])
      frame
    },
    character = matrix(as.character(values), n, d),
    logical = x > 0,
    list = as.list(values),
    vector = values,
    array = array(values, c(n, d, 1)),
    "NULL" = NULL,
    complex = x + 0i
  )
}

random_k <- function(n) {
  sample(list(2, n, sample(2:max(2, n), 1), 1, 0, -3, n + 1, 2.5, NA, "3",
              c(2, 3), 1e10, Inf, TRUE), 1,
         prob = c(0.25, 0.15, 0.3, rep(0.3 / 11, 11)))[[1]]
}

random_threads <- function() {
  sample(list(1, 2, 0, NA, 1.5, "2", -1), 1,
         prob = c(0.5, 0.3, rep(0.2 / 5, 5)))[[1]]
}

random_method <- function() {
  sample(list("exact", "auto", "approximate", "fastest", NA, 1), 1,
         prob = c(0.4, 0.3, 0.2, 0.1 / 3, 0.1 / 3, 0.1 / 3))[[1]]
}

is_whole <- function(v, low, high) {
  is.numeric(v) && length(v) == 1 && !is.na(v) && v == trunc(v) &&
    v >= low && v <= high
}

# The argument neighbour_index()'s help says is wrong, or NA.
expected_points_error <- function(x) {
  if (is.data.frame(x)) {
    if (!all(vapply(x, is.numeric, logical(1)))) return("x")
    x <- as.matrix(x)
    if (ncol(x) == 0) return("x")
  }
  if (!is.matrix(x) || !is.numeric(x) || nrow(x) < 2 || ncol(x) < 1) {
    return("x")
  }
  if (any(!is.finite(x)) || any(abs(x) > 1e100)) return("x")
  NA
}

expected_index_error <- function(x, k, method, threads) {
  wrong <- expected_points_error(x)
  if (!is.na(wrong)) return(wrong)
  if (!is_whole(k, 2, nrow(as.matrix(x)))) return("k")
  if (!(is.character(method) && length(method) == 1 && !is.na(method) &&
        method %in% c("auto", "exact", "approximate"))) return("method")
  if (!is_whole(threads, 1, 1024)) return("threads")
  NA
}

# The named argument an error message starts with: "`x` must ..." gives "x".
named_argument <- function(message) {
  found <- regmatches(message, regexpr("^`[^`]+`", message))
  if (length(found) == 0) {
    if (grepl("^give `x` [(]a data matrix[)] or `neighbours`", message)) {
      return("x or neighbours")
    }
    return(paste("no argument named in:", message))
  }
  gsub("`", "", found)
}

# A correct neighbour index matrix of x: the oracle's for an exact search;
# for the approximate one, the point first and k - 1 distinct others.
correct_index <- function(got, x, k, method) {
  x <- as.matrix(x)
  if (method != "approximate") {
    return(identical(got, oracle_neighbours(x, k)))
  }
  n <- nrow(x)
  is.integer(got) && identical(dim(got), c(n, as.integer(k))) &&
    identical(got[, 1], seq_len(n)) && all(got >= 1 & got <= n) &&
    !any(apply(got, 1, anyDuplicated) > 0)
}

fuzz_neighbour_index <- function() {
  x <- random_points()
  n <- if (is.matrix(x) || is.data.frame(x)) nrow(x) else length(x)
  k <- random_k(n)
  method <- random_method()
  threads <- random_threads()
  expected <- expected_index_error(x, k, method, threads)
  got <- tryCatch(bremolt::neighbour_index(x, k, method, threads),
                  error = function(e) e)
  case <- list(x = x, k = k, method = method, threads = threads)
  if (inherits(got, "error")) {
    ok <- identical(named_argument(conditionMessage(got)), expected)
    return(list(ok = ok, kind = paste("error", expected), case = case,
                got = conditionMessage(got)))
  }
  ok <- is.na(expected) && correct_index(got, x, k, method)
  list(ok = ok, kind = "result", case = case, got = got)
}

fuzz_communities <- function() {
  from_index <- runif(1) < 0.3
  x <- random_points()
  n <- if (is.matrix(x) || is.data.frame(x)) nrow(x) else length(x)
  k <- random_k(n)
  resolution <- sample(list(1, 0.5, 0, -1, NA, Inf, "1"), 1,
                       prob = c(0.5, 0.3, rep(0.2 / 5, 5)))[[1]]
  min_weight <- sample(list(0, 0.05, 1 / 3, -0.1, NA, Inf), 1,
                       prob = c(0.3, 0.3, 0.2, rep(0.2 / 3, 3)))[[1]]
  min_size <- sample(list(10, 1, 3, 0, 2.5, NA), 1,
                     prob = c(0.35, 0.3, 0.2, rep(0.15 / 3, 3)))[[1]]
  # "default" leaves top_edges out of the call.
  top_edges <- sample(list("default", NULL, 1, 3, 0, 2.5, NA), 1,
                      prob = c(0.3, 0.2, 0.15, 0.2, rep(0.15 / 3, 3)))[[1]]
  verbose <- sample(list(FALSE, NA, "no"), 1, prob = c(0.9, 0.05, 0.05))[[1]]
  # "default" leaves seed out of the call; NULL takes the caller's state.
  seed <- sample(list("default", NULL, 7, -3, 1.5, NA, 2^31, "1"), 1,
                 prob = c(0.4, 0.2, 0.15, 0.05, rep(0.2 / 4, 4)))[[1]]
  threads <- random_threads()
  neighbours <- NULL
  if (from_index) {
    neighbours <- if (is.na(expected_points_error(x)) && is_whole(k, 2, n)) {
      oracle_neighbours(as.matrix(x), k)
    } else {
      x
    }
    if (is.matrix(neighbours) && runif(1) < 0.3 && length(neighbours) > 0) {
      neighbours[sample.int(length(neighbours), 1)] <-
        sample(c(0, -1, NA, 1.5, n + 1, 1e10), 1)
    }
    x <- if (runif(1) < 0.1) neighbours else NULL
  }
  args <- list(x = x, k = k, resolution = resolution, min_weight = min_weight,
               min_size = min_size, method = "exact", threads = threads, verbose = verbose,
               neighbours = neighbours)
  if (!identical(top_edges, "default")) args["top_edges"] <- list(top_edges)
  if (!identical(seed, "default")) args["seed"] <- list(seed)
  # The seed Leiden starts from: the given one, the documented default, or
  # with NULL the caller's state, set.seed(9) below.
  leiden_seed <- if (identical(seed, "default")) {
    formals(bremolt::jaccard_communities)$seed
  } else if (is.null(seed)) {
    9
  } else {
    seed
  }
  # The fuzz data are far smaller than the size from which the default prunes.
  kept_top <- if (identical(top_edges, "default")) NULL else top_edges
  expected <- if (is.null(x) == is.null(neighbours)) {
    "x or neighbours"
  } else if (!is.null(neighbours)) {
    nb <- neighbours
    if (!is.matrix(nb) || !is.numeric(nb) || nrow(nb) < 2 || ncol(nb) < 2 ||
        anyNA(nb) || any(nb < 1 | nb > nrow(nb) | nb != trunc(nb)) ||
        any(nb[, 1] != seq_len(nrow(nb)))) {
      "neighbours"
    } else {
      NA
    }
  } else {
    expected_index_error(x, k, "exact", 1)
  }
  if (is.na(expected)) {
    if (!is_whole(threads, 1, 1024)) {
      expected <- "threads"
    } else if (!(is.numeric(resolution) && is.finite(resolution) &&
                 resolution > 0)) {
      expected <- "resolution"
    } else if (!(is.numeric(min_weight) && is.finite(min_weight) &&
                 min_weight >= 0)) {
      expected <- "min_weight"
    } else if (!is.null(kept_top) && !is_whole(kept_top, 1, 2147483647)) {
      expected <- "top_edges"
    } else if (!is_whole(min_size, 1, 2147483647)) {
      expected <- "min_size"
    } else if (!(is.logical(verbose) && !is.na(verbose))) {
      expected <- "verbose"
    } else if (!is.null(seed) && !identical(seed, "default") &&
               !is_whole(seed, -.Machine$integer.max, .Machine$integer.max)) {
      expected <- "seed"
    }
  }
  set.seed(9)
  before <- get(".Random.seed", globalenv())
  # Its warnings about min_size are checked by the tests, not here.
  got <- tryCatch(suppressWarnings(do.call(bremolt::jaccard_communities, args)),
                  error = function(e) e)
  # With a seed, the caller's random state is left as it was.
  state_kept <- is.null(seed) || identical(get(".Random.seed", globalenv()), before)
  if (inherits(got, "error")) {
    ok <- identical(named_argument(conditionMessage(got)), expected)
    return(list(ok = ok, kind = paste("error", expected), case = args,
                got = conditionMessage(got)))
  }
  ok <- is.na(expected)
  if (ok) {
    idx <- if (is.null(neighbours)) oracle_neighbours(as.matrix(x), k) else neighbours
    w <- bremolt::jaccard_coeff(idx)
    g <- bremolt:::jaccard_graph_kept(w, nrow(idx), min_weight, NULL,
                                      kept_top)
    # jaccard_communities() sets its seed just before Leiden.
    set.seed(leiden_seed)
    found <- igraph::cluster_leiden(g, objective_function = "modularity",
                                    resolution_parameter = resolution,
                                    n_iterations = 1,
                                    weights = igraph::E(g)$weight)
    expected_labels <- oracle_by_size(as.integer(igraph::membership(found)))
    if (min_size > 1) {
      edges <- igraph::as_edgelist(g, names = FALSE)
      expected_labels <- oracle_merge(edges[, 1], edges[, 2],
                                      igraph::E(g)$weight,
                                      expected_labels, min_size)
    }
    # Row names name the labels, except a data frame's automatic ones.
    named_by <- if (is.null(neighbours)) x else neighbours
    if (!(is.data.frame(named_by) && .row_names_info(named_by) < 0)) {
      names(expected_labels) <- rownames(named_by)
    }
    labels <- got
    attributes(labels) <- if (is.null(names(got))) NULL else list(names = names(got))
    ok <- identical(labels, expected_labels) &&
      identical(attr(got, "settings")$min_size, as.integer(min_size)) && state_kept
  }
  list(ok = ok, kind = "result", case = args, got = got)
}

# The number of CPUs in a list such as "0-3,8,10-11".
cpu_count <- function(cpus) {
  ranges <- strsplit(strsplit(trimws(cpus), ",")[[1]], "-")
  sum(vapply(ranges, function(range) {
    ends <- as.integer(range)
    if (length(ends) == 2) ends[2] - ends[1] + 1L else 1L
  }, integer(1)))
}

# The first line of a file, or NA where there is none.
first_line <- function(path) {
  if (!file.exists(path)) return(NA_character_)
  line <- tryCatch(readLines(path, n = 1, warn = FALSE), error = function(e) character(0))
  if (length(line) == 0) NA_character_ else line
}

# A cgroup's CPU quota in cores, to the nearest whole core (at least 1), or
# NA for none: v2's cpu.max ("max 100000" for none, "200000 100000" for 2),
# v1's cpu.cfs_quota_us (-1 for none) over cpu.cfs_period_us. The cgroup is
# the one /proc/self/cgroup names, or the nearest of its parents that the
# mount shows.
cgroup_quota <- function() {
  if (!file.exists("/proc/self/cgroup")) return(NA_real_)
  groups <- strsplit(readLines("/proc/self/cgroup", warn = FALSE), ":")
  # v2's line is "0::/path", v1's "4:cpu,cpuacct:/path".
  directory <- function(root, controller) {
    for (group in groups) {
      if (length(group) < 3) next
      controllers <- strsplit(group[2], ",")[[1]]
      if (if (is.null(controller)) group[2] != "" else !controller %in% controllers) next
      path <- group[3]
      repeat {
        if (dir.exists(file.path(root, path))) return(file.path(root, path))
        if (path %in% c("/", ".")) break
        path <- dirname(path)
      }
    }
    NA_character_
  }
  quota <- function(value, period) {
    if (is.na(value) || is.na(period) || value <= 0 || period <= 0) return(NA_real_)
    max(1, floor(value / period + 0.5))
  }
  found <- numeric(0)
  for (root in c("/sys/fs/cgroup", "/sys/fs/cgroup/unified")) {
    at <- directory(root, NULL)
    line <- if (is.na(at)) NA_character_ else first_line(file.path(at, "cpu.max"))
    if (!is.na(line)) {
      parts <- strsplit(line, " ")[[1]]
      found <- c(found, quota(suppressWarnings(as.numeric(parts[1])),
                              as.numeric(parts[2])))
    }
  }
  at <- directory("/sys/fs/cgroup/cpu", "cpu")
  if (is.na(at)) at <- directory("/sys/fs/cgroup/cpu,cpuacct", "cpu")
  if (!is.na(at)) {
    found <- c(found, quota(as.numeric(first_line(file.path(at, "cpu.cfs_quota_us"))),
                            as.numeric(first_line(file.path(at, "cpu.cfs_period_us")))))
  }
  found <- found[!is.na(found)]
  if (length(found) == 0) NA_real_ else min(found)
}

# What limits the cores of this process, read plainly from where each is
# set, as default_threads()'s help lists them: the affinity mask (the CPUs
# of /proc/self/status), a cgroup's CPU quota, the variables of the Slurm,
# PBS, SGE and LSF schedulers, the option mc.cores (or MC_CORES, which
# sets it), and 2 under R CMD check's limit. The ones in force, possibly
# none.
core_limits <- function(limited) {
  limits <- numeric(0)
  if (file.exists("/proc/self/status")) {
    mask <- grep("^Cpus_allowed_list:", readLines("/proc/self/status"), value = TRUE)
    if (length(mask) == 1) limits <- c(limits, cpu_count(sub("^[^:]*:", "", mask)))
  }
  limits <- c(limits, cgroup_quota())
  variables <- c("SLURM_CPUS_PER_TASK", "NCPUS", "PBS_NUM_PPN", "NSLOTS",
                 "LSB_DJOB_NUMPROC", "MC_CORES")
  values <- suppressWarnings(as.numeric(Sys.getenv(variables, unset = NA)))
  limits <- c(limits, values)
  mc_cores <- getOption("mc.cores")
  if (is.numeric(mc_cores) && length(mc_cores) == 1) limits <- c(limits, max(1, mc_cores))
  if (limited) limits <- c(limits, 2)
  limits[!is.na(limits) & limits >= 1]
}

# default_threads() with the option unset, as its help gives it: the fewest
# cores that something limits the process to, or, where nothing limits it
# below the machine's own cores, those less one; from 1 to 8.
expected_default_threads <- function(limited) {
  machine <- parallel::detectCores()
  limits <- core_limits(limited)
  cores <- if (length(limits) > 0 && (is.na(machine) || min(limits) < machine)) {
    min(limits)
  } else if (!is.na(machine)) {
    machine - 1
  } else {
    1
  }
  as.integer(min(8, max(1, cores)))
}

# default_threads() under a random option bremolt.threads (often bad), with
# and without R CMD check's limit, called alone or as the default `threads`
# of a search. Expected, from its help: the option as an integer when it is
# a whole number from 1 to 1024, an error naming the option for any other
# value, and when the option is unset expected_default_threads().
fuzz_default_threads <- function() {
  option <- sample(list(NULL, 1, 3L, 8, 1024, 0, -2, 2.5, NA, NaN, "2",
                        c(2, 3), Inf, TRUE, 1025, list(2)), 1,
                   prob = c(0.25, 0.1, 0.1, 0.05, 0.05, rep(0.45 / 11, 11)))[[1]]
  limited <- runif(1) < 0.5
  in_search <- runif(1) < 0.3
  saved_option <- options(bremolt.threads = option)
  on.exit(options(saved_option))
  valid <- is.null(option) || is_whole(option, 1, 1024)
  expected <- if (!valid) {
    NA
  } else if (!is.null(option)) {
    as.integer(option)
  } else {
    expected_default_threads(limited)
  }
  case <- list(option = option, limited = limited, in_search = in_search)
  got <- tryCatch(
    with_core_limit(limited, if (in_search) {
      bremolt::neighbour_index(matrix(c(0, 1, 3), 3), k = 2)
    } else {
      bremolt::default_threads()
    }),
    error = function(e) e
  )
  if (inherits(got, "error")) {
    message <- conditionMessage(got)
    ok <- !valid && grepl("^option bremolt.threads must be", message)
    return(list(ok = ok, kind = "error option", case = case, got = message))
  }
  ok <- valid && if (in_search) {
    identical(got, matrix(c(1L, 2L, 3L, 2L, 1L, 2L), 3))
  } else {
    identical(got, expected)
  }
  list(ok = ok, kind = "result", case = case, got = got)
}

# A weight matrix: jaccard_coeff() of a small index, then perhaps broken.
random_weights <- function() {
  n <- sample(1:12, 1)
  idx <- matrix(sample.int(n, n * sample(1:4, 1), replace = TRUE), n)
  w <- bremolt::jaccard_coeff(idx)
  kind <- sample(c("valid", "valid", "valid", "weight", "point", "shape",
                   "type", "extra rows"), 1)
  r <- sample.int(nrow(w), 1)
  switch(kind,
    valid = w,
    weight = replace(w, cbind(r, 3), sample(c(NA, NaN, Inf, -Inf, -1e-300,
                                             -5), 1)),
    point = {
      w[r, 3] <- 0.25
      w[r, sample(1:2, 1)] <- sample(c(0, -1, 1.5, NA, 2^31, 1e300, -Inf), 1)
      w
    },
    shape = sample(list(w[, 1:2], cbind(w, 1), as.vector(w), NULL), 1)[[1]],
    type = sample(list(w > 0, as.data.frame(w), matrix(as.character(w), ncol = 3),
                       w + 0i), 1)[[1]],
    "extra rows" = rbind(w, c(n + 3, 1, 0.1), c(7e5, 7e5, 0))
  )
}

expected_graph_error <- function(w, n, min_weight) {
  if (!is.matrix(w) || !is.numeric(w) || ncol(w) != 3) return("w")
  if (!is.null(n) && !is_whole(n, 0, 2147483647)) return("n")
  if (!(is.numeric(min_weight) && length(min_weight) == 1 &&
        is.finite(min_weight) && min_weight >= 0)) return("min_weight")
  if (any(!is.finite(w[, 3]) | w[, 3] < 0)) return("w")
  filled <- w[w[, 3] > 0, 1:2, drop = FALSE]
  if (any(is.na(filled) | filled < 1 | filled > 2147483647 |
          filled != trunc(filled))) return("w")
  if (!is.null(n) && length(filled) > 0 && max(filled) > n) return("n")
  NA
}

# Plain-R oracle of the adjacency: a dense matrix summed row by row, pairs
# below min_weight left out.
reference_graph <- function(w, n, min_weight) {
  filled <- w[w[, 3] > 0, , drop = FALSE]
  if (is.null(n)) n <- if (nrow(filled) > 0) max(filled[, 1:2]) else 0
  adjacency <- matrix(0, n, n)
  for (r in seq_len(nrow(filled))) {
    i <- filled[r, 1]
    j <- filled[r, 2]
    if (i != j) {
      adjacency[i, j] <- adjacency[i, j] + filled[r, 3]
      adjacency[j, i] <- adjacency[i, j]
    }
  }
  adjacency[adjacency < min_weight] <- 0
  adjacency
}

fuzz_graph <- function() {
  w <- random_weights()
  largest <- if (is.matrix(w) && is.numeric(w) && ncol(w) == 3) {
    filled <- w[is.finite(w[, 3]) & w[, 3] > 0, 1:2]
    suppressWarnings(max(c(0, filled[is.finite(filled)])))
  } else {
    5
  }
  n <- sample(list(NULL, NULL, min(largest, 60) + sample(0:2, 1),
                   max(0, largest - 1), -1, NA, 2.5, "4", 3e9), 1)[[1]]
  min_weight <- sample(list(0, 0, 0.1, 0.3, -1, NA, Inf, "0"), 1)[[1]]
  helper <- sample(c("jaccard_adjacency", "jaccard_graph"), 1)
  expected <- expected_graph_error(w, n, min_weight)
  # Valid point numbers so large that the matrix itself would not fit are
  # not drawn (n is at most 62, point numbers of valid rows at most 12).
  helper_function <- getExportedValue("bremolt", helper)
  got <- tryCatch(helper_function(w, n = n, min_weight = min_weight),
                  error = function(e) e)
  case <- list(helper = helper, w = w, n = n, min_weight = min_weight)
  if (inherits(got, "error")) {
    ok <- identical(named_argument(conditionMessage(got)), expected)
    return(list(ok = ok, kind = paste("error", expected), case = case,
                got = conditionMessage(got)))
  }
  ok <- is.na(expected)
  if (ok) {
    dense <- if (helper == "jaccard_graph" && igraph::ecount(got) == 0) {
      matrix(0, igraph::vcount(got), igraph::vcount(got))
    } else if (helper == "jaccard_graph") {
      as.matrix(igraph::as_adjacency_matrix(got, attr = "weight",
                                            sparse = FALSE))
    } else {
      as.matrix(got)
    }
    dimnames(dense) <- NULL
    ok <- isTRUE(all.equal(dense, reference_graph(w, n, min_weight),
                           tolerance = 1e-12))
  }
  list(ok = ok, kind = "result", case = case, got = got)
}

fuzz_pipeline <- function(count, seed) {
  set.seed(seed + 1L)
  have_hnsw <- requireNamespace("RcppHNSW", quietly = TRUE)
  runs <- list(neighbour_index = fuzz_neighbour_index,
               jaccard_communities = fuzz_communities,
               graph_helpers = fuzz_graph,
               default_threads = fuzz_default_threads)
  failures <- 0L
  for (name in names(runs)) {
    kinds <- character(count)
    # A seed per input, as Leiden's runs reseed the generator.
    seeds <- sample.int(1e9, count)
    for (trial in seq_len(count)) {
      set.seed(seeds[trial])
      result <- runs[[name]]()
      if (!have_hnsw && identical(result$case$method, "approximate")) next
      kinds[trial] <- result$kind
      if (!isTRUE(result$ok)) {
        failures <- failures + 1L
        if (failures <= 5) {
          cat(sprintf("MISMATCH in %s, input %d:\n", name, trial))
          str(result$case)
          cat("got:\n")
          str(result$got)
        }
      }
    }
    cat(sprintf("fuzz %s: %d inputs\n", name, count))
    print(table(outcome = kinds))
  }
  cat(sprintf("fuzz pipeline: %d inputs per function, seed %d, %d mismatches\n",
              count, seed, failures))
  failures
}
