# The pruning jaccard_communities() applies by default (top_edges = "auto").
#
# Pruning each point to its heaviest pairs is what lets the graph of 1e7
# points fit in memory, and it halves Leiden's time from 1e6 points up with
# the same communities; on small data, where a point's neighbours are a
# large share of its community, it splits communities that the whole graph
# keeps (iris at k = 20: setosa in two). So small data keep every pair and
# large data keep each point's max(10, k / 3) heaviest, the value measured
# at k = 30 (bench/results/communities.md).

# Points from which "auto" prunes.
auto_pruning_points <- 5e5

# The top_edges that "auto" stands for at n points and k neighbour columns:
# NULL (every pair) or a whole number.
auto_top_edges <- function(n, k) {
  if (n < auto_pruning_points) return(NULL)
  as.integer(max(10, ceiling(k / 3)))
}

# "auto", or what jaccard_graph() accepts; the message names the argument.
check_top_edges_choice <- function(top_edges, fail) {
  if (identical(top_edges, "auto")) return(invisible())
  if (!is.null(top_edges) && (!is_count(top_edges) || top_edges < 1)) {
    fail("`top_edges` must be \"auto\" (the default), NULL (keep every pair) ",
         "or a single whole number of at least 1; it is ",
         describe_object(top_edges))
  }
}
