# jaccard_communities() on an embedding taken from a single-cell object,
# for the Seurat and Bioconductor entry points: the labels, and when asked
# the graph they were found on, from one search.

# `arguments`: a named list of arguments of jaccard_communities() other
# than `x` and `neighbours` (unnamed ones are not allowed there). Returns
# list(labels, graph), `graph` the igraph graph that the communities were
# found on, or NULL when `graph` is FALSE.
embedding_communities <- function(x, arguments, graph, caller, call) {
  if (!graph) {
    labels <- do.call(jaccard_communities, c(list(x = x), arguments))
    return(list(labels = labels, graph = NULL))
  }
  fail <- function(...) stop(simpleError(paste0(...), call))
  all <- with_defaults(arguments)
  search <- all[setdiff(names(all), names(formals(jaccard_communities)))]
  # Named as jaccard_communities() names them: not by automatic row names.
  row_names <- if (is.data.frame(x) && .row_names_info(x) < 0) NULL else rownames(x)
  x <- checked_points(x, call)
  check_neighbour_count(all$k, nrow(x), call)
  method <- checked_method(all$method, call)
  hnsw_parameters(search, call)
  check_threads(all$threads, call)
  check_resolution(all$resolution, fail)
  check_min_weight(all$min_weight, fail)
  check_top_edges_choice(all$top_edges, fail)
  check_min_size(all$min_size, fail)
  checked_algorithm(all$algorithm, fail)
  verbose <- all$verbose
  if (!is.logical(verbose) || length(verbose) != 1 || is.na(verbose)) {
    fail("`verbose` must be TRUE or FALSE; it is ", describe_object(verbose))
  }
  need_package("igraph", caller, call)

  report <- stage_reporter(verbose, caller)
  plan <- do.call(search_plan, c(list(x, method), search))
  idx <- report(
    "neighbour index",
    sprintf("n = %d, k = %d, %s search (%s), threads = %d", nrow(x),
            as.integer(all$k), plan$method, plan$engine,
            as.integer(all$threads)),
    do.call(neighbour_index, c(list(x, all$k, method, all$threads), search))
  )
  rownames(idx) <- row_names
  given <- all[intersect(names(all), c("resolution", "min_weight", "min_size",
                                        "algorithm", "top_edges", "verbose"))]
  labels <- do.call(jaccard_communities, c(list(neighbours = idx), given))
  settings <- attr(labels, "settings")
  # The pruning the communities were found with ("auto" resolved).
  found <- report("graph", "kept for the object",
                  jaccard_graph_kept(jaccard_coeff(idx), nrow(idx),
                                     all$min_weight, call, settings$top_edges))
  searched <- search_settings(x, plan, all$threads)
  seconds <- stage_seconds(report)
  attr(labels, "settings") <- c(
    settings[c("k", "min_weight", "top_edges", "min_size", "algorithm",
               "resolution")],
    list(method = searched$method, n = settings$n, engine = searched$engine,
         threads = searched$threads,
         search_parameters = searched$search_parameters,
         algorithm_parameters = settings$algorithm_parameters,
         versions = package_versions(c("bremolt", searched$packages,
                                       "igraph")),
         seconds = c(seconds["neighbour index"], settings$seconds,
                     "kept graph" = seconds[["graph"]]))
  )
  list(labels = labels, graph = found)
}

# The arguments of jaccard_communities() as a call with `given` would see
# them: each one not given takes its default, evaluated where the given
# ones and the defaults before it are seen (a default may use `k`).
with_defaults <- function(given) {
  defaults <- formals(jaccard_communities)
  defaults <- defaults[setdiff(names(defaults), c("x", "neighbours", "..."))]
  values <- new.env(parent = asNamespace("bremolt"))
  for (name in names(given)) assign(name, given[[name]], values)
  for (name in setdiff(names(defaults), names(given))) {
    assign(name, eval(defaults[[name]], values), values)
  }
  all <- mget(c(names(defaults), setdiff(names(given), names(defaults))),
              values)
  if (identical(all$algorithm, c("leiden", "louvain"))) all$algorithm <- "leiden"
  all
}

# The arguments of `...` of an entry point, for jaccard_communities(): all
# named, and neither `x` nor `neighbours`, which the entry point sets.
community_arguments <- function(arguments, call) {
  named <- names(arguments)
  if (length(arguments) > 0 && (is.null(named) || any(named == ""))) {
    stop(simpleError(paste0(
      "`...` goes to jaccard_communities(): name each argument, as in ",
      "min_size = 5"
    ), call))
  }
  taken <- intersect(named, c("x", "neighbours"))
  if (length(taken) > 0) {
    stop(simpleError(paste0(
      "`", taken[1], "` is set from the object: leave it out"
    ), call))
  }
  arguments
}
