# Writes bench/results/scale.md from the runs of bench/scale/run.R kept in
# bench/cache/scale-<mode>-<n>.rds:
#   Rscript bench/scale/report.R
runs <- lapply(Sys.glob("bench/cache/scale-*-*.rds"), readRDS)
runs <- Filter(function(run) {
  is.list(run) && !is.null(run$stages) && run$n >= 1e6
}, runs)
mode_text <- c(whole = "the whole call", search = "its search, alone",
               rest = "the call from that index (`neighbours =`)")
lines <- c(
  "## The whole path at scale",
  "",
  paste("`jaccard_communities(x, k = 30)` with its defaults on the 25",
        "well-separated clusters of `pipeline_points()` (bench/common/data.R)",
        "in 30 dimensions, `x` held by the caller throughout. Each stage's",
        "peak is what the process's resident memory rose above what it held",
        "when the stage began, sampled twice a second from outside",
        "(bench/common/watch.R); \"with workers\" adds the search's forked",
        "index builders, shared pages counted once. Command:",
        "`Rscript bench/scale/run.R MODE N THREADS`."),
  ""
)
size_name <- function(n) {
  if (n == 10^round(log10(n))) sprintf("1e%d", round(log10(n))) else format(n)
}
modes <- c("search", "rest", "whole")
sizes <- vapply(runs, `[[`, numeric(1), "n")
runs <- runs[order(sizes, match(vapply(runs, `[[`, "", "mode"), modes))]
for (n in unique(sort(sizes))) {
  at <- Filter(function(run) run$n == n, runs)
  parts <- Filter(function(run) run$mode %in% c("search", "rest"), at)
  if (length(parts) == 2) {
    lines <- c(lines, sprintf(paste(
      "At %s the search and the rest ran as two processes, each holding `x`:",
      "together %.1f min, and the larger of their peaks %.2f GB (%.2f GB",
      "with workers)."), size_name(n),
      sum(vapply(parts, `[[`, 0, "seconds")) / 60,
      max(vapply(parts, `[[`, 0, "peak_gb")),
      max(vapply(parts, `[[`, 0, "peak_with_workers_gb"))), "")
  }
}
for (run in runs) {
  lines <- c(lines, sprintf("### n = %s, %s, %d threads", size_name(run$n),
                            mode_text[[run$mode]], run$threads), "",
             paste("| stage | seconds | held at start (GB) |",
                   "peak above start (GB) | peak (GB) |",
                   "peak with workers (GB) |"),
             "|---|---|---|---|---|---|")
  for (s in seq_len(nrow(run$stages))) {
    st <- run$stages[s, ]
    lines <- c(lines, sprintf("| %s | %.1f | %.2f | %.2f | %.2f | %.2f |",
                              st$stage, st$seconds, st$start_gb,
                              st$peak_above_gb, st$peak_gb,
                              st$peak_with_workers_gb))
  }
  lines <- c(lines, "", sprintf(
    paste("Whole run: %.1f s (%.1f min); process peak %.2f GB (%.2f GB",
          "with workers); `x` %.2f GB; the process held %.2f GB before",
          "the run."),
    run$seconds, run$seconds / 60, run$peak_gb, run$peak_with_workers_gb,
    run$x_gb, run$start_gb))
  if (!is.null(run$communities)) {
    lines <- c(lines, "", sprintf(
      "Result: %d communities (25 populations), ARI %.4f, smallest community %d points.",
      run$communities, run$ari, run$smallest))
  }
  lines <- c(lines, "")
}
writeLines(lines, "bench/results/scale.md")
graphs <- lapply(Sys.glob("bench/cache/scale-graph-*.rds"), readRDS)
if (length(graphs) > 0) {
  lines <- c("### jaccard_graph() beside the weights", "",
             paste("`jaccard_graph(w, n, top_edges = 10)` from the index of",
                   "the search above, `w` held by the caller; the peak is",
                   "what the process rose above what it held with `w`",
                   "(`Rscript bench/scale/graph.R N`)."), "",
             "| n | seconds | w (GB) | peak above w (GB) | edges | graph (GB) |",
             "|---|---|---|---|---|---|")
  for (g in graphs[order(vapply(graphs, `[[`, 0, "n"))]) {
    lines <- c(lines, sprintf("| %s | %.1f | %.2f | %.2f | %.0f | %.2f |",
                              size_name(g$n), g$seconds, g$w_gb,
                              g$peak_above_gb, g$edges, g$graph_gb))
  }
  cat(c(lines, ""), file = "bench/results/scale.md", sep = "\n", append = TRUE)
}
