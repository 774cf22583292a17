# Benchmark of jaccard_coeff() against the per-cell baseline, the allocation
# floor and the tools users reach for today. Run from the repository root
# with `make bench`; writes bench/RESULTS.md and bench/scaling.png.
#
# These machines are shared and noisy: every figure that decides anything is
# a ratio of medians measured side by side in this one process.

suppressPackageStartupMessages({
  library(bremolt)
  library(Matrix)
})
dir.create("bench/cache", showWarnings = FALSE)
Rcpp::sourceCpp("bench/baseline.cpp")
Rcpp::sourceCpp("bench/no_interrupts.cpp")

# ---- inputs -------------------------------------------------------------

# Exact kNN (the point itself first) of 25 Gaussian clusters in 5
# dimensions, points in random order as they come off an instrument.
knn_input <- function(n, k) {
  path <- sprintf("bench/cache/knn-n%d-k%d.rds", as.integer(n), as.integer(k))
  if (file.exists(path)) return(path)
  set.seed(n + k)
  centres <- matrix(rnorm(25 * 5, sd = 6), 25)
  points <- centres[sample.int(25, n, replace = TRUE), ] + matrix(rnorm(n * 5), n)
  nn <- RANN::nn2(points, k = k)
  idx <- nn$nn.idx
  storage.mode(idx) <- "double"
  saveRDS(list(idx = idx, dist = nn$nn.dists), path, compress = FALSE)
  path
}

# The same neighbours with a fifth of the cells fractional (v + 0.25 names
# the same row) and a tenth repeating the cell before: the exact path.
exact_path_input <- function(n, k) {
  path <- sprintf("bench/cache/exact-n%d-k%d.rds", as.integer(n), as.integer(k))
  if (file.exists(path)) return(path)
  input <- readRDS(knn_input(n, k))
  idx <- input$idx
  set.seed(3)
  fractional <- runif(length(idx)) < 0.2
  idx[fractional] <- idx[fractional] + 0.25
  repeats <- which(runif(length(idx)) < 0.1 & col(idx) > 1)
  idx[repeats] <- idx[repeats - n]
  saveRDS(list(idx = idx, dist = input$dist), path, compress = FALSE)
  path
}

cases <- data.frame(
  name = c("n=2e4 k=30", "n=1e5 k=30", "n=2e5 k=30", "n=1e6 k=30",
           "n=1e5 k=15", "n=1e5 k=100", "exact path n=1e5 k=30"),
  n = c(2e4, 1e5, 2e5, 1e6, 1e5, 1e5, 1e5),
  k = c(30, 30, 30, 30, 15, 100, 30),
  exact = c(FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE),
  others = c(TRUE, FALSE, TRUE, FALSE, FALSE, FALSE, FALSE),
  baseline = c(TRUE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE)
)

# ---- the ways of computing it -------------------------------------------

allocation_floor <- function(idx) matrix(0, length(idx), 3)

# dbscan counts each point as part of its own neighbourhood, so its kNN is
# given without the self column. Its default sorts each row by the counts
# afterwards; unsorted, its columns stay those of the input, and it is
# spared work we do not do either.
dbscan_counts <- function(idx, dist) {
  knn <- structure(
    list(dist = dist[, -1, drop = FALSE], id = idx[, -1, drop = FALSE],
         k = ncol(idx) - 1L, sort = TRUE),
    class = c("kNN", "NN")
  )
  dbscan::sNN(knn, k = ncol(idx) - 1L, sort = FALSE)$shared
}

# Indicator matrix of the rows' values, tcrossprod for all shared counts,
# then the listed cells read out. Matrix's own `[` with a two-column index
# took over 20 s per 1e5 cells at n = 2e5, so the cells are read by matching
# their column-major keys against the stored entries: the fastest reading we
# found, which keeps the comparison fair to the idiom.
matrix_idiom <- function(idx) {
  n <- nrow(idx)
  k <- ncol(idx)
  indicator <- sparseMatrix(i = rep(seq_len(n), k), j = as.vector(idx),
                            x = 1, dims = c(n, n))
  shared <- as(tcrossprod(indicator), "generalMatrix")
  stored_column <- rep.int(seq_len(n), diff(shared@p))
  stored_key <- shared@i + 1 + (stored_column - 1) * n
  point <- rep(seq_len(n), each = k)
  neighbour <- as.vector(t(idx))
  u <- shared@x[match(point + (neighbour - 1) * n, stored_key)]
  cbind(point, neighbour, u / (2 * k - u) / 2, deparse.level = 0)
}

# Elapsed seconds of evaluating `expr`, to the microsecond: system.time()
# rounds to the millisecond, coarse beside the floor at n = 2e4.
elapsed <- function(expr) {
  started <- Sys.time()
  force(expr)
  as.numeric(Sys.time() - started, units = "secs")
}

# A slower tool timed `reps` times, each run followed by three runs of
# jaccard_coeff() on the same input, so that the ratio compares the two in
# the same state of the machine. Returns the ratio of the tool's median to
# the package's (a median of per-run medians) and the tool's last value.
versus_package <- function(f, idx, reps) {
  tool <- package <- numeric(reps)
  for (r in seq_len(reps)) {
    value <- NULL
    invisible(gc())
    tool[r] <- elapsed(value <- f())
    package[r] <- median(vapply(1:3, function(i) {
      invisible(gc())
      elapsed(jaccard_coeff(idx))
    }, numeric(1)))
  }
  list(ratio = median(tool) / median(package), value = value)
}

# Median seconds of `first` and of `second`, run alternately `reps` times so
# that drift in the machine hits both alike.
interleaved <- function(first, second, reps) {
  times <- matrix(0, reps, 2)
  for (r in seq_len(reps)) {
    invisible(gc())
    times[r, 1] <- elapsed(first())
    invisible(gc())
    times[r, 2] <- elapsed(second())
  }
  apply(times, 2, median)
}

peak_scratch <- function(path) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("bench/peak.R", path), stdout = TRUE)
  as.numeric(tail(out, 1))
}

# ---- run ----------------------------------------------------------------

rows <- list()
checks <- character(0)
for (j in seq_len(nrow(cases))) {
  case <- cases[j, ]
  path <- if (case$exact) exact_path_input(case$n, case$k) else
    knn_input(case$n, case$k)
  input <- readRDS(path)
  idx <- input$idx
  reps <- if (case$n >= 1e6) 5 else 9
  message("case ", case$name)

  against_floor <- interleaved(function() jaccard_coeff(idx),
                               function() allocation_floor(idx), reps)
  row <- data.frame(case = case$name, n = case$n, k = case$k,
                    pkg = against_floor[1], floor = against_floor[2],
                    baseline = NA, dbscan = NA, matrix = NA)

  message("  bremolt and floor done")
  if (case$others) {
    # What the interrupt checks cost.
    checked_quiet <- interleaved(function() jaccard_coeff(idx),
                                 function() weights_without_interrupts(idx),
                                 reps)
    checks <- c(checks, sprintf(
      "%s: with interrupt checks / without: %.3f", case$name,
      checked_quiet[1] / checked_quiet[2]
    ))
  }
  if (case$baseline || case$others) weights <- jaccard_coeff(idx)
  if (case$baseline) {
    message("  per-cell baseline")
    baseline <- versus_package(function() baseline_weights(idx), idx, 3)
    row$baseline <- baseline$ratio
    checks <- c(checks, sprintf("%s: result identical to the baseline: %s",
                                case$name, identical(weights, baseline$value)))
    rm(baseline)
  }
  if (case$others) {
    message("  dbscan and Matrix")
    shared <- versus_package(function() dbscan_counts(idx, input$dist), idx, 3)
    row$dbscan <- shared$ratio
    idiom <- versus_package(function() matrix_idiom(idx), idx, 3)
    row$matrix <- idiom$ratio
    k <- case$k
    # Every cell is filled here (a point's own row holds the neighbour), so
    # row i * k + c belongs to cell (i, c); u recovered from the weight.
    # dbscan counts, for (i, j), the members of j's list (without the self
    # column) that are i or in i's list. That leaves out j itself, which is
    # in both of our rows, so u = shared + 1.
    u <- matrix(round(4 * k * weights[, 3] / (1 + 2 * weights[, 3])),
                ncol = k, byrow = TRUE)
    consistent <- all(weights[, 3] > 0) && identical(
      as.integer(u[, -1]), as.integer(shared$value) + 1L
    )
    checks <- c(checks, sprintf(
      "%s: overlap counts equal dbscan's shared counts plus one: %s", case$name,
      consistent
    ), sprintf(
      "%s: result identical to the Matrix idiom's: %s", case$name,
      identical(weights, idiom$value)
    ))
    rm(shared, idiom, u)
  }
  if (case$baseline || case$others) rm(weights)
  row$scratch <- peak_scratch(path)
  row$input <- as.numeric(object.size(idx))
  rows[[j]] <- row
  rm(idx, input)
}
results <- do.call(rbind, rows)

# ---- report -------------------------------------------------------------

lscpu <- system2("lscpu", stdout = TRUE)
cpu_field <- function(name) {
  line <- grep(paste0("^", name, ":"), lscpu, value = TRUE)
  if (length(line) == 0) return("unknown")
  trimws(sub("^[^:]*:", "", line[1]))
}
fmt <- function(x, digits = 1) {
  ifelse(is.na(x), "", formatC(x, format = "f", digits = digits))
}

table_lines <- c(
  paste("| case | bremolt ms | ns/cell | floor ms | bremolt / floor |",
        "baseline / bremolt | dbscan / bremolt | Matrix / bremolt |",
        "scratch MB | scratch / input |"),
  "|---|---|---|---|---|---|---|---|---|---|",
  sprintf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |",
          results$case, fmt(1e3 * results$pkg), fmt(1e9 * results$pkg /
          (results$n * results$k)), fmt(1e3 * results$floor),
          fmt(results$pkg / results$floor, 2),
          fmt(results$baseline, 0), fmt(results$dbscan, 0),
          fmt(results$matrix, 0),
          fmt(results$scratch / 2^20), fmt(results$scratch / results$input, 2))
)

at <- function(name) results[results$case == name, ]
verdict <- function(ok) if (isTRUE(ok)) "met" else "MISSED"
targets <- c(
  sprintf("- at least 300x faster than the per-cell baseline at n=2e4, k=30: %.0fx, %s",
          at("n=2e4 k=30")$baseline,
          verdict(at("n=2e4 k=30")$baseline >= 300)),
  sprintf("- at most 4x the allocation floor at n=2e5 and n=1e6, k=30: %.2fx and %.2fx, %s",
          at("n=2e5 k=30")$pkg / at("n=2e5 k=30")$floor,
          at("n=1e6 k=30")$pkg / at("n=1e6 k=30")$floor,
          verdict(max(at("n=2e5 k=30")$pkg / at("n=2e5 k=30")$floor,
                      at("n=1e6 k=30")$pkg / at("n=1e6 k=30")$floor) <= 4)),
  sprintf(paste("- at least 50x faster than dbscan and the Matrix idiom at",
                "n=2e5, k=30: %.0fx and %.0fx, %s"),
          at("n=2e5 k=30")$dbscan, at("n=2e5 k=30")$matrix,
          verdict(min(at("n=2e5 k=30")$dbscan,
                      at("n=2e5 k=30")$matrix) >= 50)),
  sprintf("- scratch memory at most the input's size: largest ratio %.2f, %s",
          max(results$scratch / results$input),
          verdict(max(results$scratch / results$input) <= 1))
)

report <- c(
  "# Benchmark results",
  "",
  "Made by `make bench`; do not edit by hand.",
  "",
  sprintf("- date: %s", format(Sys.time(), "%Y-%m-%d %H:%M %Z")),
  sprintf("- R %s, Rcpp %s, bremolt %s, dbscan %s, Matrix %s, RANN %s",
          getRversion(), packageVersion("Rcpp"), packageVersion("bremolt"),
          packageVersion("dbscan"), packageVersion("Matrix"),
          packageVersion("RANN")),
  sprintf("- CPU: %s, %s CPUs; caches L1d %s, L2 %s, L3 %s",
          cpu_field("Model name"), cpu_field("CPU\\(s\\)"),
          cpu_field("L1d cache"), cpu_field("L2 cache"), cpu_field("L3 cache")),
  "- inputs: exact kNN (RANN, point itself first) of 25 Gaussian clusters in",
  "  5 dimensions, points in random order; the exact-path input has 20% of",
  "  its cells fractional and 10% repeating their row's previous cell.",
  "- times are medians of 9 runs (5 at n=1e6); each slower tool ran 3",
  "  times, each run followed by 3 runs of bremolt, and its ratio is of",
  "  the two medians;",
  "  the floor is `matrix(0, n * k, 3)`, run interleaved with bremolt;",
  "  scratch is the peak resident size of a fresh process during the call",
  "  minus its size before and minus the result (memory the process holds",
  "  already and reuses does not show, so small figures are lower bounds);",
  "- on Linux, bremolt maps the pages of a result of 32 MB or more ahead",
  "  of writing them (MADV_POPULATE_WRITE); the floor takes them fault by",
  "  fault, so some of its cost is one bremolt avoids.",
  "",
  table_lines,
  "",
  "## Targets",
  "",
  targets,
  "",
  "## Checks",
  "",
  paste("-", checks),
  ""
)
writeLines(report, "bench/RESULTS.md")

png("bench/scaling.png", width = 900, height = 600, res = 110)
per_cell <- 1e9 * results$pkg / (results$n * results$k)
floor_cell <- 1e9 * results$floor / (results$n * results$k)
plain <- !grepl("exact", results$case)
ks <- sort(unique(results$k[plain]))
colours <- c("#1b9e77", "#d95f02", "#7570b3")[seq_along(ks)]
plot(results$n[plain], per_cell[plain], log = "xy", type = "n",
     ylim = range(c(per_cell, floor_cell)) * c(0.7, 1.4),
     xlab = "points n", ylab = "time per cell (ns)",
     main = "jaccard_coeff(): time per cell against n")
for (j in seq_along(ks)) {
  sel <- plain & results$k == ks[j]
  lines(results$n[sel], per_cell[sel], type = "b", pch = 19, col = colours[j])
}
sel <- plain & results$k == 30
lines(results$n[sel], floor_cell[sel], type = "b", lty = 2, col = "grey40")
legend("topleft", bty = "n",
       legend = c(paste("bremolt, k =", ks), "allocation floor, k = 30"),
       col = c(colours, "grey40"), lty = c(rep(1, length(ks)), 2),
       pch = c(rep(19, length(ks)), 1))
invisible(dev.off())
cat(report, sep = "\n")
