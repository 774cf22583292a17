# Writes what bench/run.R measured (results, graph, checks, full_run) as
# bench/RESULTS.md and bench/scaling.png, or, on a partial run, as
# bench/cache/RESULTS-partial.md only.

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
fresh_ratio <- function(ids) at(results, ids, "fresh_pkg") / at(results, ids, "fresh_floor")
goal <- function(text, values, bound) {
  ok <- if (startsWith(text, "at least")) all(values >= bound) else all(values <= bound)
  if (anyNA(values)) return(sprintf("- %s: not run", text))
  sprintf("- %s: %s, %s", text, paste(sprintf("%.2fx", values), collapse = " and "),
          if (ok) "met" else "MISSED")
}

cells <- results$n * results$k
targets <- c(
  goal("at least 300x faster than the per-cell baseline at n=2e4, k=30",
       at(results, "2e4", "baseline"), 300),
  goal("at least 50x faster than dbscan and the Matrix idiom at n=2e5, k=30",
       c(at(results, "2e5", "dbscan"), at(results, "2e5", "matrix")), 50),
  goal("at most 4x the fresh floor at n=2e5 and n=1e6, k=30", fresh_ratio(c("2e5", "1e6")), 4),
  goal("at most 3x the fresh floor at n=1e6, k=30", fresh_ratio("1e6"), 3),
  goal("at most 3.5x the fresh floor at n=1e7, k=30 (lattice)", fresh_ratio("1e7"), 3.5),
  goal("at most 4x the fresh floor at n=1e5, k=100", fresh_ratio("k100"), 4),
  goal("at most 1x the input's size in scratch memory, in every case run",
       if (is.null(results)) NA else max(results$scratch / results$input_bytes), 1),
  goal(paste("at least 5x faster than the classic recipe at n=2e5, k=30:",
             "jaccard_adjacency(w) and jaccard_graph(w)"),
       at(graph, c("jaccard_adjacency", "jaccard_graph"), "ratio"), 5)
)

lscpu <- system2("lscpu", stdout = TRUE)
cpu <- function(name) {
  trimws(sub("^[^:]*:", "", grep(paste0("^", name, ":"), lscpu, value = TRUE)[1]))
}
versions <- vapply(c("Rcpp", "bremolt", "dbscan", "Matrix", "igraph", "RANN"),
                   function(p) paste(p, packageVersion(p)), "")
report <- c(
  "# Benchmark results", "",
  if (full_run) "Made by `make bench`; do not edit by hand." else
    sprintf("PARTIAL RUN, not the benchmark's results: `Rscript bench/run.R %s`.",
            paste(chosen, collapse = " ")), "",
  sprintf("- %s, a run of %.0f min; R %s, %s", format(Sys.time(), "%Y-%m-%d %H:%M %Z"),
          as.numeric(Sys.time() - run_started, units = "mins"), getRversion(),
          paste(versions, collapse = ", ")),
  sprintf("- CPU: %s, %s CPUs; caches L1d %s, L2 %s, L3 %s", cpu("Model name"), cpu("CPU\\(s\\)"),
          cpu("L1d cache"), cpu("L2 cache"), cpu("L3 cache")),
  "- inputs: `knn`, the exact kNN (RANN, the point itself first) of 25 Gaussian clusters",
  "  in 5 dimensions, points in random order; `exact`, the same with 20% of the cells",
  "  fractional and 10% repeating their row's previous cell; `lattice`, the kNN of a 3-D",
  "  torus lattice (the k nearest offsets, the point itself first) with shuffled labels,",
  "  whose every weight is known in closed form, so its whole result is checked; sides",
  sprintf("  %s at n=1e7.", paste(inputs$lattice_sides(1e7), collapse = " x ")),
  "- the floor is `matrix(0, n * k, 3)`, timed two ways. In process, alternately with",
  "  bremolt (medians of 9 runs, 5 at n=1e6, 3 at n=1e7), its cost depends on what the",
  "  process freed before: glibc serves a block under its mmap threshold (which grows to the",
  "  largest mapped block freed so far, up to 32 MB) from its heap, whose pages may be",
  "  mapped already, so that no page faults are paid; a larger block is a fresh mapping that",
  "  takes a fault for every page it writes, yet successive calls in one process can still",
  "  differ twofold. Fresh: each run is a new `Rscript bench/peak.R` that loads the input,",
  "  makes one tiny call and times one call, as a user's first call; floor and bremolt",
  "  children alternate (medians of 7, 5 at n=1e6, 3 at n=1e7). There the floor always",
  "  pays its page faults, and the targets use this ratio.",
  "- bremolt asks Linux to map a large result's pages before writing them",
  "  (MADV_POPULATE_WRITE); the floor takes them fault by fault. ns/cell is fresh.",
  "- a slower tool runs 3 times, each run followed by 3 runs of ours; ratios are of medians.",
  "- scratch: the fresh process's peak resident size during the call, minus its size",
  "  before and minus the result; memory it holds already and reuses does not show, so",
  "  small figures are lower bounds. The graph helpers' peak counts their result too.", "",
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
  if (!is.null(graph)) c(
    "## Graph helpers, n=2e5 k=30", "",
    "From the same weights `w`. The classic recipe, on the filled rows `w[w[, 3] > 0, ]`:",
    "`igraph::simplify(igraph::graph_from_data_frame(data.frame(from, to, weight),",
    "directed = FALSE), edge.attr.comb = list(weight = \"sum\"))`.", ""),
  markdown_table(list(
    way = ifelse(graph$id == "classic_graph", "classic recipe", paste0(graph$id, "(w)")),
    ms = fmt(graph$ms),
    "classic / this" = fmt(graph$ratio), "peak MB, fresh process" = fmt(graph$peak_mb))),
  "## Targets", "", targets, "", "## Checks", "", paste("-", checks), "")
writeLines(report, if (full_run) "bench/RESULTS.md" else "bench/cache/RESULTS-partial.md")
cat(report, sep = "\n")

if (full_run) {
  png("bench/scaling.png", width = 900, height = 600, res = 110)
  input <- cases$input[match(results$id, cases$id)]
  per_cell <- 1e9 * as.matrix(results[c("fresh_pkg", "fresh_floor", "floor")]) / cells
  series <- data.frame(
    legend = c("bremolt, kNN", "bremolt, lattice", "floor", "floor, in process (unstable)"),
    column = c("fresh_pkg", "fresh_pkg", "fresh_floor", "floor"),
    inputs = c("knn", "lattice", "knn|lattice", "knn|lattice"),
    colour = c("#1b9e77", "#7570b3", "grey30", "grey65"), lty = c(1, 1, 2, 3),
    pch = c(19, 17, 1, 4))
  plot(NULL, log = "xy", xlim = range(results$n),
       ylim = range(per_cell[results$k == 30, ]) * c(0.8, 2.5),  # room for the legend
       xlab = "points n (k = 30)", ylab = "time per cell (ns)",
       main = "jaccard_coeff() and the allocation floor, fresh processes unless said")
  for (s in split(series, seq_len(nrow(series)))) {
    sel <- which(grepl(s$inputs, input) & results$k == 30)
    sel <- sel[order(results$n[sel])]
    sel <- sel[!duplicated(results$n[sel])]  # the floor is the same for both inputs
    lines(results$n[sel], per_cell[sel, s$column], type = "b", col = s$colour, lty = s$lty,
          pch = s$pch)
  }
  legend("topleft", bty = "n", legend = series$legend, col = series$colour, lty = series$lty,
         pch = series$pch)
  invisible(dev.off())
}
