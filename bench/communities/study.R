# The defaults of jaccard_communities(): pruning (min_weight), merging of
# small communities (min_size) and Leiden's iterations, measured on the
# cached exact neighbour indexes of bench/communities/indexes.R. From the
# repository root, with bremolt installed:
#   Rscript bench/communities/study.R grid hard:2e5:1
#   Rscript bench/communities/study.R iterations hard:2e5:1
# Each run saves its rows in bench/cache/communities-<study>-<data>.rds;
# bench/communities/report.R turns them into tables. Leiden runs on one
# thread; the studies of different data sets run as separate processes.
suppressPackageStartupMessages(library(bremolt))
data_helpers <- new.env()
sys.source("bench/common/data.R", data_helpers)
index_helpers <- new.env()
sys.source("bench/communities/indexes.R", index_helpers)
k <- 30

quality_helpers <- new.env()
sys.source("bench/communities/quality.R", quality_helpers)
quality <- quality_helpers$quality

timed <- function(expression) {
  started <- proc.time()[["elapsed"]]
  value <- force(expression)
  list(value = value, seconds = proc.time()[["elapsed"]] - started)
}

leiden <- function(graph, resolution, iterations) {
  found <- igraph::cluster_leiden(
    graph, objective_function = "modularity",
    resolution_parameter = resolution, n_iterations = iterations,
    weights = igraph::E(graph)$weight
  )
  bremolt:::labels_by_size(as.integer(igraph::membership(found)))
}

modularity_of <- function(graph, labels, resolution) {
  igraph::modularity(graph, labels, weights = igraph::E(graph)$weight,
                     resolution = resolution)
}

# Every min_weight with Leiden as it ran before (iterated until no change,
# resolution 1), then each min_size merge of its labels.
grid_study <- function(truth, w, n) {
  rows <- list()
  for (min_weight in c(0, 0.25 / k, 0.5 / k, 1 / k)) {
    graph <- timed(bremolt:::jaccard_graph_kept(w, n, min_weight, NULL))
    set.seed(1)
    run <- timed(leiden(graph$value, 1, -1))
    for (min_size in c(1, 5, 10, 20, 30, 50)) {
      merged <- timed(bremolt:::merge_small(graph$value, run$value, min_size))
      rows[[length(rows) + 1]] <- cbind(
        data.frame(min_weight = min_weight * k, min_size = min_size,
                   edges = igraph::ecount(graph$value),
                   graph_s = graph$seconds, leiden_s = run$seconds,
                   merge_s = merged$seconds,
                   modularity = modularity_of(graph$value, merged$value, 1)),
        quality(truth, merged$value)
      )
      cat(sprintf("min_weight %.2f/k, min_size %d: %d communities, ARI %.4f\n",
                  min_weight * k, min_size, rows[[length(rows)]]$communities,
                  rows[[length(rows)]]$ari))
    }
    rm(graph)
    invisible(gc())
  }
  do.call(rbind, rows)
}

# Leiden's iterations at resolutions 1 and 2 on the unpruned graph (and the
# graph pruned at 1/k, the former default), candidates alternated.
iteration_study <- function(truth, w, n, long) {
  rows <- list()
  for (min_weight in c(0, 1 / k)) {
    graph <- bremolt:::jaccard_graph_kept(w, n, min_weight, NULL)
    for (resolution in c(1, 2)) {
      counts <- c(2, 3, 5, if (long || resolution == 1) -1)
      for (iterations in counts) {
        set.seed(1)
        run <- timed(leiden(graph, resolution, iterations))
        rows[[length(rows) + 1]] <- cbind(
          data.frame(min_weight = min_weight * k, resolution = resolution,
                     iterations = iterations, leiden_s = run$seconds,
                     modularity = modularity_of(graph, run$value, resolution)),
          quality(truth, run$value)
        )
        cat(sprintf("min_weight %.0f/k, resolution %g, iterations %d: %.1f s\n",
                    min_weight * k, resolution, iterations, run$seconds))
      }
    }
  }
  do.call(rbind, rows)
}

arguments <- commandArgs(trailingOnly = TRUE)
study <- arguments[1]
stopifnot(study %in% c("grid", "iterations", "iterations-long"))
for (case in arguments[-1]) {
  inputs <- index_helpers$case_weights(case)
  n <- inputs$n
  truth <- inputs$truth
  w <- inputs$w
  rm(inputs)
  result <- if (study == "grid") {
    grid_study(truth, w, n)
  } else {
    iteration_study(truth, w, n, long = study == "iterations-long")
  }
  result <- cbind(data = case, result)
  saveRDS(result, sprintf("bench/cache/communities-%s-%s.rds", study,
                          gsub(":", "-", case)))
  print(result)
}
