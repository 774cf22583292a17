# What a run of jaccard_communities() did, for its settings: the search as
# planned, the parameters of the community algorithm and the versions of
# the packages that ran.

# The search's part of the settings: the method and engine that ran, the
# threads, the HNSW parameters of an approximate or fast search, whether
# the result repeats, the packages whose versions are recorded, and the
# build of RcppHNSW of an approximate or fast search. Given
# the search's result `index` (its neighbour index matrix, or the list of
# neighbour_index(distances = TRUE)), the ef it searched with and its
# recall, as neighbour_index() recorded them in attr(index, "search"):
# `recall`, a list of the target, the estimate, its 95% interval, the
# sampled rows it was measured on and whether ef was "measured" or
# "given". Without it, ef is the one given in `...`, or absent.
search_settings <- function(x, plan, threads, index = NULL) {
  recall <- NULL
  if (plan$method %in% c("approximate", "fast")) {
    parameters <- plan$parameters[c("M", "ef_construction", "ef")]
    parameters <- parameters[!vapply(parameters, is.null, logical(1))]
    packages <- "RcppHNSW"
    if (is.list(index) && !is.null(index$idx)) index <- index$idx
    record <- attr(index, "search")
    if (!is.null(record)) {
      parameters <- list(M = record$M, ef_construction = record$ef_construction,
                         ef = record$ef)
      recall <- list(target = record$target, estimate = record$recall,
                     interval = record$recall_interval,
                     sampled_rows = record$sample, ef = record$ef_chosen)
    }
  } else {
    parameters <- list()
    packages <- exact_engine_name(x)
  }
  settings <- list(method = plan$method, engine = plan$engine,
                   threads = as.integer(threads), search_parameters = parameters,
                   reproducible = plan$reproducible, packages = packages)
  if (plan$method %in% c("approximate", "fast")) settings$build <- hnsw_build()
  # The exact search's jobs are forked whatever the engine.
  settings$jobs <- engine_description(if (plan$method != "exact") {
    task_engine()
  } else {
    forked_engine
  })
  if (!is.null(recall)) settings$recall <- recall
  settings
}

algorithm_parameters <- function(algorithm) {
  if (algorithm == "leiden") {
    list(objective_function = "modularity",
         n_iterations = as.integer(leiden_iterations))
  } else {
    list()
  }
}

# Versions as text, named by package; NA for one that is not installed.
package_versions <- function(packages) {
  packages <- unique(packages)
  versions <- vapply(packages, function(package) {
    if (requireNamespace(package, quietly = TRUE)) {
      as.character(utils::packageVersion(package))
    } else {
      NA_character_
    }
  }, character(1))
  names(versions) <- packages
  versions
}
