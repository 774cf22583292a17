# The quality of a labelling against the known populations, for the
# studies of bench/communities/.

adjusted_rand <- function(a, b) igraph::compare(a, b, method = "adjusted.rand")

# The best F1 over communities of each of the `count` smallest populations.
smallest_f1 <- function(truth, found, count = 5) {
  crossed <- table(truth, found)
  population <- rowSums(crossed)
  community <- colSums(crossed)
  f1 <- 2 * crossed / outer(population, community, "+")
  best <- apply(f1, 1, max)
  best[order(population)[seq_len(min(count, length(population)))]]
}

quality <- function(truth, found) {
  sizes <- tabulate(found)
  f1 <- smallest_f1(truth, found)
  data.frame(communities = length(sizes), under_50 = sum(sizes < 50),
             ari = adjusted_rand(truth, found), f1_min = min(f1),
             f1_smallest = paste(sprintf("%.3f", f1), collapse = " "))
}
