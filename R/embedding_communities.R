# jaccard_communities() on an embedding taken from a single-cell object,
# for the Seurat and Bioconductor entry points: the labels, and when asked
# the graph they were found on, from one search.

# `arguments`: a named list of arguments of jaccard_communities() other
# than `x` and `neighbours` (unnamed ones are not allowed there). Returns
# list(labels, graph, neighbours), `graph` the igraph graph that the
# communities were found on, or NULL when `graph` is FALSE, and
# `neighbours` the search's index and distances when `neighbours` is TRUE.
# The stages are those of jaccard_communities(), run once: one search, one
# graph.
embedding_communities <- function(x, arguments, graph, caller, call,
                                  neighbours = FALSE) {
  all <- with_defaults(arguments)
  stages <- setdiff(names(formals(community_pipeline)),
                    c("search", "defaulted", "caller", "call", "keep_graph",
                      "keep_neighbours"))
  search <- all[setdiff(names(all), names(formals(jaccard_communities)))]
  given <- all[intersect(names(all), stages)]
  # Quoted: `call` is a call, which do.call() would otherwise evaluate.
  do.call(community_pipeline, c(
    list(x = x, neighbours = NULL), given,
    list(search = search,
         defaulted = c(k = !"k" %in% names(arguments),
                       threads = !"threads" %in% names(arguments)),
         caller = caller, call = call, keep_graph = graph,
         keep_neighbours = neighbours)
  ), quote = TRUE)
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
