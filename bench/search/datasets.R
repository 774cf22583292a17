# The data sets of the search's benchmarks: four generators of
# bench/common/data.R, two seeds each. "tuned" ones chose the parameters of
# the search; "held-out" ones only check them.
# dataset_points("hard-1", 2e5) gives the points of one.
source("bench/common/data.R")
search_datasets <- data.frame(
  name = c("hard-1", "hard-2", "separated-1", "separated-2",
           "manifold-1", "manifold-2", "counts-1", "counts-2"),
  generator = rep(c("hard_points", "pipeline_points", "manifold_points",
                    "count_points"), each = 2),
  d = rep(c(30L, 30L, 50L, 30L), each = 2),
  seed = rep(1:2, 4),
  role = c("tuned", "held-out", "tuned", "held-out", "held-out", "held-out",
           "held-out", "held-out"),
  what = rep(c(
    "30 overlapping anisotropic clusters, power-law sizes (smallest 0.3%)",
    "25 well-separated Gaussian clusters",
    "branching trajectory (9 branches, 5-D) lifted into 50-D with noise",
    "Poisson counts of 20 groups, whole numbers, 11% copied rows"
  ), each = 2)
)

# dataset_generated() gives the generator's whole list: the points and the
# populations they were drawn from (labels).
dataset_generated <- function(name, n) {
  row <- search_datasets[search_datasets$name == name, ]
  if (nrow(row) != 1) stop("unknown data set ", name)
  generate <- get(row$generator)
  generate(n, row$d, seed = row$seed)
}

dataset_points <- function(name, n) dataset_generated(name, n)$points
