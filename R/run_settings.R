# What a run of jaccard_communities() did, for its settings: the search as
# planned, the parameters of the community algorithm and the versions of
# the packages that ran.

# The search's part of the settings: the method and engine that ran, the
# threads, the HNSW parameters of an approximate or fast search (as
# search_plan() gives them for the data's size), whether the result
# repeats, and the packages whose versions are recorded.
search_settings <- function(x, plan, threads) {
  if (plan$method %in% c("approximate", "fast")) {
    parameters <- plan$parameters
    packages <- "RcppHNSW"
  } else {
    parameters <- list()
    packages <- exact_engine_name(x)
    if (packages == "BiocNeighbors") packages <- c(packages, "BiocParallel")
  }
  list(method = plan$method, engine = plan$engine,
       threads = as.integer(threads), search_parameters = parameters,
       reproducible = plan$reproducible, packages = packages)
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
