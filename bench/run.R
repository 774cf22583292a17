# Benchmark of jaccard_coeff() against the per-cell baseline, the allocation
# floor and the tools users reach for today, and of the graph helpers against
# the classic igraph recipe; bench/RESULTS.md says how it measures. From the
# repository root: `make bench` runs every case and writes bench/RESULTS.md
# and bench/scaling.png; `Rscript bench/run.R 2e5 graph` runs the cases named
# and writes bench/cache/RESULTS-partial.md. Case 1e7 holds about 10 GB.

run_started <- Sys.time()
suppressPackageStartupMessages(library(bremolt))
inputs <- new.env()  # how the inputs are made, cached and checked
sys.source("bench/inputs.R", inputs)
tasks <- new.env()  # the ways of computing what we race
sys.source("bench/tasks.R", tasks)
Rcpp::sourceCpp("bench/baseline.cpp")
Rcpp::sourceCpp("bench/no_interrupts.cpp")

cases <- read.table(header = TRUE, stringsAsFactors = FALSE, text = "
  id     input    n    k    reps  compare
  2e4    knn      2e4  30   9     baseline,interrupts
  1e5    knn      1e5  30   9     -
  2e5    knn      2e5  30   9     dbscan,matrix,interrupts
  1e6    knn      1e6  30   5     -
  k15    knn      1e5  15   9     -
  k100   knn      1e5  100  9     -
  exact  exact    1e5  30   9     -
  lat2e5 lattice  2e5  30   9     -
  lat1e6 lattice  1e6  30   5     -
  1e7    lattice  1e7  30   3     -
  graph  knn      2e5  30   3     graph
")
cases$case <- sprintf("%s n=%s k=%d", cases$input,
                      sub("e\\+0*", "e", format(cases$n, scientific = TRUE)), cases$k)
chosen <- commandArgs(trailingOnly = TRUE)
stopifnot(chosen %in% cases$id)
full_run <- length(chosen) == 0
if (!full_run) cases <- cases[cases$id %in% chosen, ]

# ---- timing -------------------------------------------------------------

kept <- new.env()  # the last value, or memory figures, of runs that keep them

elapsed <- function(expr) {  # to the microsecond; system.time() rounds to ms
  started <- Sys.time()
  force(expr)
  as.numeric(Sys.time() - started, units = "secs")
}

# A run in this process, and one in a fresh process (bench/peak.R); each
# returns its seconds.
in_process <- function(f, keep = NULL) {
  function() {
    invisible(gc())
    seconds <- elapsed(value <- f())
    if (!is.null(keep)) assign(keep, value, kept)
    seconds
  }
}
fresh <- function(task, path) {
  function() {
    out <- system2(file.path(R.home("bin"), "Rscript"), c("bench/peak.R", task, path),
                   stdout = TRUE)
    figures <- scan(text = tail(out, 1), quiet = TRUE)
    if (length(figures) != 3) stop("bench/peak.R ", task, " failed: ", paste(out, collapse = "\n"))
    assign(task, figures, kept)
    figures[1]
  }
}

# Median seconds of each run, the runs made in turn `reps` times so that
# drift in the machine hits all alike. In each turn run j is made times[j]
# times and its median taken: a slow tool against several runs of ours.
alternate <- function(runs, reps, times = rep(1, length(runs))) {
  seconds <- matrix(0, reps, length(runs))
  for (r in seq_len(reps)) for (j in seq_along(runs)) {
    seconds[r, j] <- median(vapply(seq_len(times[j]), function(i) runs[[j]](), 0))
  }
  apply(seconds, 2, median)
}

# ---- the cases ----------------------------------------------------------

# A slower tool against jaccard_coeff(); its value is kept as kept$tool.
versus <- function(f, idx) {
  seconds <- alternate(list(in_process(f, "tool"), in_process(function() jaccard_coeff(idx))),
                       3, c(1, 3))
  seconds[1] / seconds[2]
}
# What a case can compare with, given its input and our result: a figure
# for the table and a check.
comparisons <- list(
  baseline = function(input, w) {
    list(figure = versus(function() baseline_weights(input$idx), input$idx),
         check = sprintf("result identical to the per-cell baseline's: %s",
                         identical(w, kept$tool)))
  },
  # Every cell is filled here (a point's own row holds the neighbour), so
  # row i * k + c belongs to cell (i, c); u comes back from the weight.
  # dbscan's shared count for (i, j) leaves out j, which is in both our
  # rows, so u = shared + 1.
  dbscan = function(input, w) {
    figure <- versus(function() tasks$dbscan_counts(input$idx, input$dist), input$idx)
    k <- ncol(input$idx)
    u <- matrix(round(4 * k * w[, 3] / (1 + 2 * w[, 3])), ncol = k, byrow = TRUE)
    list(figure = figure, check = sprintf(
      "overlap counts equal dbscan's shared counts plus one: %s",
      all(w[, 3] > 0) && identical(as.integer(u[, -1]), as.integer(kept$tool) + 1L)))
  },
  matrix = function(input, w) {
    list(figure = versus(function() tasks$matrix_idiom(input$idx), input$idx),
         check = sprintf("result identical to the Matrix idiom's: %s", identical(w, kept$tool)))
  },
  interrupts = function(input, w) {
    seconds <- alternate(list(in_process(function() jaccard_coeff(input$idx)),
                              in_process(function() weights_without_interrupts(input$idx))), 9)
    list(check = sprintf("with interrupt checks / without: %.3f", seconds[1] / seconds[2]))
  }
)

weights_case <- function(case, path) {
  input <- readRDS(path)
  w <- jaccard_coeff(input$idx)
  row <- cbind(case[c("id", "case", "n", "k")], baseline = NA, dbscan = NA, matrix = NA,
               input_bytes = as.numeric(object.size(input$idx)))
  checks <- if (case$input == "lattice") {
    sprintf("whole result equal to the lattice's closed form: %s",
            inputs$lattice_result_exact(w, input$idx))
  }
  for (name in setdiff(strsplit(case$compare, ",")[[1]], "-")) {
    found <- comparisons[[name]](input, w)
    if (!is.null(found$figure)) row[[name]] <- found$figure
    checks <- c(checks, found$check)
  }
  rm(w)  # at n=1e7 the two results would not fit in memory beside the floor
  rm(list = ls(kept), envir = kept)
  warm <- list(in_process(function() jaccard_coeff(input$idx)),
               in_process(function() tasks$allocation_floor(input$idx)))
  row[c("pkg", "floor")] <- alternate(warm, case$reps)
  rm(input, warm)
  invisible(gc())  # the children need the memory
  row[c("fresh_pkg", "fresh_floor")] <- alternate(
    list(fresh("jaccard_coeff", path), fresh("floor", path)), min(case$reps, 7))
  row$scratch <- kept$jaccard_coeff[2] - kept$jaccard_coeff[3]
  list(row = row, checks = checks)
}

graph_case <- function(case, path) {
  w <- jaccard_coeff(readRDS(path)$idx)
  path <- inputs$cache_path("weights", case$n, case$k)
  saveRDS(list(w = w), path, compress = FALSE)
  ways <- c("classic_graph", "jaccard_adjacency", "jaccard_graph")
  runs <- lapply(ways, function(way) in_process(function() tasks$fresh_tasks[[way]]$run(w), way))
  seconds <- alternate(runs, case$reps, c(1, 3, 3))
  classic <- tasks$graph_edges(kept$classic_graph)
  checks <- c(
    sprintf("jaccard_graph() equals the classic recipe, edge for edge: %s",
            igraph::is_simple(kept$jaccard_graph) &&
              tasks$same_edges(tasks$graph_edges(kept$jaccard_graph), classic)),
    sprintf("jaccard_adjacency() is symmetric and equals it too: %s",
            Matrix::isSymmetric(kept$jaccard_adjacency) &&
              tasks$same_edges(tasks$adjacency_edges(kept$jaccard_adjacency), classic)))
  rm(list = ls(kept), envir = kept)
  peak <- vapply(ways, function(way) {
    fresh(way, path)()
    kept[[way]][2]
  }, 0)
  list(graph = data.frame(id = ways, ms = 1e3 * seconds, ratio = seconds[1] / seconds,
                          peak_mb = peak / 2^20), checks = checks)
}

found <- lapply(split(cases, seq_len(nrow(cases))), function(case) {
  message(format(Sys.time(), "%H:%M:%S "), case$case)
  path <- inputs[[paste0(case$input, "_input")]](case$n, case$k)
  out <- if (case$compare == "graph") graph_case(case, path) else weights_case(case, path)
  out$checks <- if (length(out$checks)) paste0(case$case, ": ", out$checks)
  out
})
results <- do.call(rbind, lapply(found, `[[`, "row"))
graph <- do.call(rbind, lapply(found, `[[`, "graph"))
checks <- unlist(lapply(found, `[[`, "checks"), use.names = FALSE)
source("bench/report.R")
