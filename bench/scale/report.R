# Writes bench/results/scale.md from the runs of bench/scale/run.R kept in
# bench/cache/scale-<mode>-<n>.rds:
#   Rscript bench/scale/report.R
runs <- lapply(Sys.glob("bench/cache/scale-*-*.rds"), readRDS)
runs <- Filter(function(run) is.list(run) && !is.null(run$stages) &&
                 run$n >= 1e6, runs)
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
for (run in runs[order(vapply(runs, `[[`, numeric(1), "n"))]) {
  lines <- c(lines, sprintf("### n = %g, %s, %d threads", run$n,
                            mode_text[[run$mode]], run$threads), "",
             "| stage | seconds | held at start (GB) | peak above start (GB) | peak (GB) | peak with workers (GB) |",
             "|---|---|---|---|---|---|")
  for (s in seq_len(nrow(run$stages))) {
    st <- run$stages[s, ]
    lines <- c(lines, sprintf("| %s | %.1f | %.2f | %.2f | %.2f | %.2f |",
                              st$stage, st$seconds, st$start_gb,
                              st$peak_above_gb, st$peak_gb,
                              st$peak_with_workers_gb))
  }
  lines <- c(lines, "", sprintf(
    "Whole run: %.1f s (%.1f min); process peak %.2f GB (%.2f GB with workers); `x` %.2f GB; the process held %.2f GB before the run.",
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
