# Writes what bench/weights/run.R measured (results, checks, full_run) as the
# weights fragment bench/results/weights.md and bench/scaling.png, or, on a
# partial run, as bench/cache/weights-partial.md only. bench/common/assemble.R puts
# the fragments together under one header.

fmt <- function(x, digits = 1) ifelse(is.na(x), "", formatC(x, format = "f", digits = digits))
markdown_table <- function(columns) {
  if (length(columns[[1]]) == 0) return(NULL)
  c(paste("|", paste(names(columns), collapse = " | "), "|"),
    paste0("|", strrep("---|", length(columns))),
    paste("|", do.call(paste, c(unname(columns), sep = " | ")), "|"), "")
}
at <- function(table, ids, column) {
  value <- table[[column]][match(ids, table$id)]
  if (is.null(value)) rep(NA_real_, length(ids)) else value
}
fresh_ratio <- function(ids, column = "fresh_pkg", table = results) {
  at(table, ids, column) / at(table, ids, "fresh_floor")
}
integer_ratio <- function(ids) fresh_ratio(ids, "fresh_pkg_integer")
goal <- function(text, values, bound) {
  ok <- if (startsWith(text, "at least")) all(values >= bound) else all(values <= bound)
  if (length(values) == 0 || anyNA(values)) return(sprintf("- %s: not run", text))
  sprintf("- %s: %s, %s", text, paste(sprintf("%.2fx", values), collapse = " and "),
          if (ok) "met" else "MISSED")
}
both_inputs <- function(text, ids, bound) {
  c(goal(paste0(text, ", double input"), fresh_ratio(ids), bound),
    goal(paste0(text, ", integer input"), integer_ratio(ids), bound))
}

cells <- results$n * results$k
with_integer <- results$id[!is.na(results$fresh_pkg_integer)]
first_call_ratio <- results$fresh_pkg_integer / results$fresh_pkg
targets <- c(
  goal("at least 300x faster than the per-cell baseline at n=2e4, k=30",
       at(results, "2e4", "baseline"), 300),
  goal("at least 50x faster than dbscan and the Matrix idiom at n=2e5, k=30",
       c(at(results, "2e5", "dbscan"), at(results, "2e5", "matrix")), 50),
  both_inputs("at most 4x the fresh floor at n=2e5 and n=1e6, k=30", c("2e5", "1e6"), 4),
  both_inputs("at most 3x the fresh floor at n=1e6, k=30", "1e6", 3),
  both_inputs("at most 3.5x the fresh floor at n=1e7, k=30 (lattice)", "1e7", 3.5),
  both_inputs("at most 4x the fresh floor at n=1e5, k=100", "k100", 4),
  goal(sprintf("integer input's first call at most 1.1x double input's, every case (%s)",
               paste(with_integer, collapse = ", ")),
       at(results, with_integer, "fresh_pkg_integer") / at(results, with_integer, "fresh_pkg"),
       1.1),
  goal("at most 1x the input's size in scratch memory, in every case run, double input",
       if (is.null(results)) NA else max(results$scratch / results$input_bytes), 1),
  goal("the same, integer input (against the integer matrix's size)",
       if (length(with_integer) == 0) NA else
         max(results$scratch_integer / results$integer_input_bytes, na.rm = TRUE), 1)
)

report <- c(
  "## Weights: `jaccard_coeff()`", "",
  if (collect) paste(
    "Collected by `Rscript bench/weights/run.R --collect` from cases run",
    "separately (bench/weights/run.R with case ids), each case's figures",
    "measured side by side in one run; cases",
    sprintf("finished: %s.", paste(sprintf("%s %s", results$id, case_times), collapse = ", ")),
    if (length(not_collected)) {
      sprintf("Not run: %s.", paste(not_collected, collapse = ", "))
    }
  ) else if (full_run) sprintf(
    "Made by `make bench-weights` (bench/weights/run.R), a run of %.0f min ending %s.",
    as.numeric(Sys.time() - run_started, units = "mins"), format(Sys.time(), "%Y-%m-%d %H:%M %Z")
  ) else
    sprintf("PARTIAL RUN, not the benchmark's results: `Rscript bench/weights/run.R %s`, %s.",
            paste(chosen, collapse = " "), format(Sys.time(), "%Y-%m-%d %H:%M %Z")), "",
  "- inputs: `knn`, the exact kNN (RANN, the point itself first) of 25 Gaussian clusters",
  "  in 5 dimensions, points in random order; `exact`, the same with 20% of the cells",
  "  fractional and 10% repeating their row's previous cell; `lattice`, the kNN of a 3-D",
  "  torus lattice (the k nearest offsets, the point itself first) with shuffled labels,",
  "  whose every weight is known in closed form, so its whole result is checked; sides",
  sprintf("  %s at n=1e7.", paste(inputs$lattice_sides(1e7), collapse = " x ")),
  "- double and integer input: every input is timed as a double matrix and as the same",
  "  cells in an integer matrix, which is what RANN, RcppHNSW and BiocNeighbors return",
  "  and which `jaccard_coeff()` reads in place; `exact`, whose cells are not all whole,",
  "  has no integer form.",
  "- the floor is `matrix(0, n * k, 3)`, timed two ways. In process, alternately with",
  "  bremolt (medians of 9 runs, 5 at n=1e6, 3 at n=1e7), its cost depends on what the",
  "  process freed before: glibc serves a block under its mmap threshold (which grows to the",
  "  largest mapped block freed so far, up to 32 MB) from its heap, whose pages may be",
  "  mapped already, so that no page faults are paid; a larger block is a fresh mapping that",
  "  takes a fault for every page it writes, yet successive calls in one process can still",
  "  differ twofold. Fresh: each run is a new `Rscript bench/common/peak.R` that loads the input,",
  "  makes one tiny call of the same input type and times one call, as a user's first",
  "  call; bremolt on double input, the floor and bremolt on integer input alternate",
  "  (medians of 7, 5 at n=1e6, 3 at n=1e7). There the floor always pays its page faults,",
  "  and the targets use this ratio.",
  "- bremolt asks Linux to map a large result's pages before writing them",
  "  (MADV_POPULATE_WRITE); the floor takes them fault by fault. ns/cell is fresh.",
  "- a slower tool runs 3 times, each run followed by 3 runs of ours; ratios are of medians.",
  "- scratch: the fresh process's peak resident size during the call, minus its size",
  "  before and minus the result; memory it holds already and reuses does not show, so",
  "  small figures are lower bounds.", "",
  "### Double input", "",
  markdown_table(list(
    case = results$case, "bremolt ms" = fmt(1e3 * results$pkg),
    "floor ms" = fmt(1e3 * results$floor), "bremolt / floor" = fmt(results$pkg / results$floor, 2),
    "fresh: bremolt ms" = fmt(1e3 * results$fresh_pkg), "floor ms" = fmt(1e3 * results$fresh_floor),
    "bremolt / floor" = fmt(results$fresh_pkg / results$fresh_floor, 2),
    "ns/cell" = fmt(1e9 * results$fresh_pkg / cells),
    "baseline / bremolt" = fmt(results$baseline, 0),
    "dbscan / bremolt" = fmt(results$dbscan, 0), "Matrix / bremolt" = fmt(results$matrix, 0),
    "scratch MB" = fmt(results$scratch / 2^20),
    "scratch / input" = fmt(results$scratch / results$input_bytes, 2))),
  "### Integer input, beside double", "",
  "The same cells as an integer matrix; the double columns repeat the table above.", "",
  markdown_table(list(
    case = results$case,
    "integer ms" = fmt(1e3 * results$pkg_integer),
    "integer / double" = fmt(results$pkg_integer / results$pkg, 2),
    "fresh: integer ms" = fmt(1e3 * results$fresh_pkg_integer),
    "double ms" = fmt(1e3 * results$fresh_pkg), "floor ms" = fmt(1e3 * results$fresh_floor),
    "integer / floor" = fmt(results$fresh_pkg_integer / results$fresh_floor, 2),
    "double / floor" = fmt(results$fresh_pkg / results$fresh_floor, 2),
    "integer / double" = fmt(first_call_ratio, 2),
    "ns/cell" = fmt(1e9 * results$fresh_pkg_integer / cells),
    "scratch MB" = fmt(results$scratch_integer / 2^20))),
  "### Targets", "", targets, "", "### Checks", "", paste("-", checks), "")
out <- if (full_run) "bench/results/weights.md" else "bench/cache/weights-partial.md"
dir.create(dirname(out), showWarnings = FALSE, recursive = TRUE)
writeLines(report, out)
cat(report, sep = "\n")

if (full_run) {
  png("bench/scaling.png", width = 900, height = 600, res = 110)
  par(mar = c(4.5, 4.5, 4, 1))
  input <- cases$input[match(results$id, cases$id)]
  per_cell <- 1e9 * as.matrix(results[c("fresh_pkg", "fresh_pkg_integer", "fresh_floor",
                                        "floor")]) / cells
  series <- data.frame(
    legend = c("bremolt, kNN, double", "bremolt, kNN, integer", "bremolt, lattice, double",
               "bremolt, lattice, integer", "floor", "floor, in process (unstable)"),
    column = c("fresh_pkg", "fresh_pkg_integer", "fresh_pkg", "fresh_pkg_integer",
               "fresh_floor", "floor"),
    inputs = c("knn", "knn", "lattice", "lattice", "knn|lattice", "knn|lattice"),
    colour = c("#1b9e77", "#66c2a5", "#7570b3", "#b3a9e0", "grey30", "grey65"),
    lty = c(1, 2, 1, 2, 2, 3), pch = c(19, 1, 17, 2, 1, 4))
  k30 <- results$k == 30
  plot(NULL, log = "xy", xlim = range(results$n), xaxt = "n",
       ylim = range(per_cell[k30, ], na.rm = TRUE) * c(0.8, 2.5),  # room for the legend
       xlab = "points n (k = 30)", ylab = "time per cell (ns)")
  ticks <- c(1e5, 1e6, 1e7)
  axis(1, at = ticks, labels = formatC(ticks, format = "d", big.mark = ","))
  title(main = "jaccard_coeff() and the allocation floor", line = 2.2)
  title(main = "first calls in fresh processes unless said", line = 1, font.main = 1,
        cex.main = 0.9)
  for (s in split(series, seq_len(nrow(series)))) {
    sel <- which(grepl(s$inputs, input) & k30 & !is.na(per_cell[, s$column]))
    sel <- sel[order(results$n[sel])]
    sel <- sel[!duplicated(results$n[sel])]  # the floor is the same for both inputs
    lines(results$n[sel], per_cell[sel, s$column], type = "b", col = s$colour, lty = s$lty,
          pch = s$pch)
  }
  legend("topleft", bty = "n", legend = series$legend, col = series$colour, lty = series$lty,
         pch = series$pch, ncol = 2, cex = 0.9)
  invisible(dev.off())
}
