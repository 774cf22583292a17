# Benchmark of jaccard_coeff() against the per-cell baseline, the allocation
# floor and the tools users reach for today, on double input and on the
# same neighbours as an integer matrix, as kNN searches return them; the
# fragment says how it measures. From the repository root: `make
# bench-weights` (or `Rscript bench/weights/run.R`) runs every case and writes
# bench/results/weights.md and bench/scaling.png; `Rscript bench/weights/run.R 2e5
# 1e6` runs the cases named and writes bench/cache/weights-partial.md.
# Case 1e7 holds about 11 GB.

run_started <- Sys.time()
suppressPackageStartupMessages(library(bremolt))
inputs <- new.env()  # how the inputs are made, cached and checked
sys.source("bench/common/inputs.R", inputs)
tasks <- new.env()  # the ways of computing what we race
sys.source("bench/common/tasks.R", tasks)
Rcpp::sourceCpp("bench/weights/baseline.cpp")
Rcpp::sourceCpp("bench/weights/no_interrupts.cpp")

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
")
cases$case <- sprintf("%s n=%s k=%d", cases$input,
                      sub("e\\+0*", "e", format(cases$n, scientific = TRUE)), cases$k)
# `--collect` measures nothing: it writes the fragment from the cases that
# earlier runs of this script saved in bench/cache/weights-cases, for when
# the big case must wait its turn for the memory while the others run.
chosen <- commandArgs(trailingOnly = TRUE)
collect <- identical(chosen, "--collect")
if (collect) chosen <- character(0)
stopifnot(chosen %in% cases$id)
full_run <- length(chosen) == 0
if (!full_run) cases <- cases[cases$id %in% chosen, ]
saved_case <- function(id) file.path("bench/cache/weights-cases", paste0(id, ".rds"))
not_collected <- if (collect) cases$case[!file.exists(saved_case(cases$id))]
if (collect) cases <- cases[file.exists(saved_case(cases$id)), ]

# ---- timing -------------------------------------------------------------

kept <- new.env()  # the last value, or memory figures, of runs that keep them

elapsed <- function(expr) {  # to the microsecond; system.time() rounds to ms
  started <- Sys.time()
  force(expr)
  as.numeric(Sys.time() - started, units = "secs")
}

# A run in this process, and one in a fresh process (bench/common/peak.R); each
# returns its seconds. A fresh run's figures are kept under `key`.
in_process <- function(f, keep = NULL) {
  function() {
    invisible(gc())
    seconds <- elapsed(value <- f())
    if (!is.null(keep)) assign(keep, value, kept)
    seconds
  }
}
fresh <- function(task, path, key = task) {
  function() {
    out <- system2(file.path(R.home("bin"), "Rscript"), c("bench/common/peak.R", task, path),
                   stdout = TRUE)
    figures <- scan(text = tail(out, 1), quiet = TRUE)
    if (length(figures) != 3) {
      stop("bench/common/peak.R ", task, " failed: ", paste(out, collapse = "\n"))
    }
    assign(key, figures, kept)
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

# Above this many cells the double and integer results are not held
# together (two of 7.2 GB at n=1e7): each is checked against the lattice's
# closed form instead, which makes them identical to each other.
max_cells_held_twice <- 1e8

weights_case <- function(case, path, integer_path) {
  input <- readRDS(path)
  w <- jaccard_coeff(input$idx)
  row <- cbind(case[c("id", "case", "n", "k")], baseline = NA, dbscan = NA, matrix = NA,
               input_bytes = as.numeric(object.size(input$idx)),
               integer_input_bytes = NA)
  lattice <- case$input == "lattice"
  checks <- if (lattice) {
    sprintf("whole result equal to the lattice's closed form: %s",
            inputs$lattice_result_exact(w, input$idx))
  }
  for (name in setdiff(strsplit(case$compare, ",")[[1]], "-")) {
    found <- comparisons[[name]](input, w)
    if (!is.null(found$figure)) row[[name]] <- found$figure
    checks <- c(checks, found$check)
  }
  rm(list = ls(kept), envir = kept)
  integer_idx <- if (!is.null(integer_path)) readRDS(integer_path)$idx
  if (!is.null(integer_idx)) row$integer_input_bytes <- as.numeric(object.size(integer_idx))
  if (is.null(integer_idx)) {
    checks <- c(checks, "integer input: none, its cells are not all whole numbers")
  } else if (length(w) / 3 <= max_cells_held_twice) {
    checks <- c(checks, sprintf("integer input gives the identical result: %s",
                                identical(jaccard_coeff(integer_idx), w)))
  } else {
    rm(w)
    invisible(gc())  # R may otherwise keep it until it runs short
    checks <- c(checks, sprintf(
      "integer input: whole result equal to the closed form too, so identical: %s",
      lattice && inputs$lattice_result_exact(jaccard_coeff(integer_idx), input$idx)))
  }
  # At n=1e7 two results would not fit in memory beside the floor.
  if (exists("w", inherits = FALSE)) rm(w)
  warm <- list(in_process(function() jaccard_coeff(input$idx)),
               in_process(function() tasks$allocation_floor(input$idx)))
  if (!is.null(integer_idx)) warm[[3]] <- in_process(function() jaccard_coeff(integer_idx))
  seconds <- alternate(warm, case$reps)
  row[c("pkg", "floor")] <- seconds[1:2]
  row$pkg_integer <- if (is.null(integer_idx)) NA else seconds[3]
  rm(input, integer_idx, warm)
  invisible(gc())  # the children need the memory
  children <- list(fresh("jaccard_coeff", path), fresh("floor", path))
  if (!is.null(integer_path)) {
    children[[3]] <- fresh("jaccard_coeff", integer_path, "jaccard_coeff_integer")
  }
  seconds <- alternate(children, min(case$reps, 7))
  row[c("fresh_pkg", "fresh_floor")] <- seconds[1:2]
  row$fresh_pkg_integer <- if (is.null(integer_path)) NA else seconds[3]
  row$scratch <- kept$jaccard_coeff[2] - kept$jaccard_coeff[3]
  row$scratch_integer <- if (is.null(integer_path)) NA else
    kept$jaccard_coeff_integer[2] - kept$jaccard_coeff_integer[3]
  list(row = row, checks = checks)
}

found <- lapply(split(cases, seq_len(nrow(cases))), function(case) {
  if (collect) return(readRDS(saved_case(case$id)))
  message(format(Sys.time(), "%H:%M:%S "), case$case)
  path <- inputs[[paste0(case$input, "_input")]](case$n, case$k)
  out <- weights_case(case, path, inputs$integer_input(path))
  out$checks <- if (length(out$checks)) paste0(case$case, ": ", out$checks)
  out$finished <- Sys.time()
  dir.create(dirname(saved_case(case$id)), showWarnings = FALSE)
  saveRDS(out, saved_case(case$id))
  out
})
case_times <- vapply(found, function(out) format(out$finished, "%Y-%m-%d %H:%M"), "")
results <- do.call(rbind, lapply(found, `[[`, "row"))
checks <- unlist(lapply(found, `[[`, "checks"), use.names = FALSE)
source("bench/weights/report.R")
