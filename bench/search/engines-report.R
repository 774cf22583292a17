# Writes bench/results/engines.md from the runs of bench/search/engines.R
# (bench/cache/engines.tsv and engine-jobs.tsv): for each data set, size
# and threads, each engine's median seconds over its rounds, the median of
# its ratios to the forked workers' in the same rounds, and whether its
# labels were identical; then the largest input of a job of each stage and
# the peak a worker held.
#   Rscript bench/search/engines-report.R
runs <- utils::read.delim("bench/cache/engines.tsv", stringsAsFactors = FALSE)
jobs <- utils::read.delim("bench/cache/engine-jobs.tsv", stringsAsFactors = FALSE)
megabytes <- function(bytes) sprintf("%.1f MB", bytes / 1e6)
lines <- c(
  "## The jobs on other engines",
  "",
  paste("`jaccard_communities(x, k = 30)` with its jobs on future's plans",
        "against the default forked workers, in one process, the engines",
        "taking turns round by round (`bench/search/engines.R`; this page by",
        "`bench/search/engines-report.R`). \"multisession\" is",
        "`plan(multisession, workers = THREADS)`, \"nodes\" two local PSOCK",
        "workers (`plan(cluster, workers = c(\"localhost\", \"localhost\"))`),",
        "\"batchtools\" `plan(batchtools_local)`. Ratios are to the forked",
        "workers' time in the same round; the machine was shared with other",
        "work, so read the ratios, not the seconds."),
  ""
)
for (key in unique(paste(runs$data, runs$n, runs$threads))) {
  these <- runs[paste(runs$data, runs$n, runs$threads) == key, ]
  lines <- c(lines, sprintf("### %s, n = %s, %d threads", these$data[1],
                            format(these$n[1], scientific = TRUE), these$threads[1]),
             "", paste("| engine | rounds | seconds (median) | search s |",
                       "ratio to forked (median; range) | labels identical |"),
             "|---|---:|---:|---:|---|---|")
  forked <- these[these$engine == "forked", ]
  for (engine in unique(these$engine)) {
    mine <- these[these$engine == engine, ]
    base <- forked$seconds[match(mine$round, forked$round)]
    ratio <- mine$seconds / base
    ratio_text <- if (all(is.na(ratio))) "" else if (engine == "forked") "1" else
      sprintf("%.2f; %.2f-%.2f", stats::median(ratio, na.rm = TRUE),
              min(ratio, na.rm = TRUE), max(ratio, na.rm = TRUE))
    lines <- c(lines, sprintf("| %s | %d | %.1f | %.1f | %s | %s |", engine,
                              nrow(mine), stats::median(mine$seconds),
                              stats::median(mine$search_seconds), ratio_text,
                              if (all(mine$identical)) "yes" else "NO"))
  }
  lines <- c(lines, "")
}
lines <- c(lines, "### What a job carries and a worker holds", "",
           paste("The largest input of a job of each stage, serialized as it",
                 "is sent; the peak resident memory of a worker above what it",
                 "held before the call (the largest over the workers; one figure",
                 "for all stages)."), "",
           "| data set | n | threads | engine | stage | largest input | worker's peak |",
           "|---|---|---:|---|---|---:|---:|")
index_rows <- jobs$engine == "one part"
for (row in which(!index_rows)) {
  lines <- c(lines, sprintf("| %s | %s | %d | %s | %s | %s | %s |", jobs$data[row],
                            format(jobs$n[row], scientific = TRUE), jobs$threads[row],
                            jobs$engine[row], jobs$stage[row],
                            megabytes(jobs$largest_input_bytes[row]),
                            megabytes(jobs$worker_peak_bytes[row])))
}
if (any(index_rows)) {
  lines <- c(lines, "", paste("One part's HNSW index (an eighth of the points, M 24,",
                              "ef_construction 100, built on one thread), bytes a point:"),
             "", "| data set | n | in memory | in its file |", "|---|---|---:|---:|")
  for (row in which(index_rows)) {
    lines <- c(lines, sprintf("| %s | %s | %.0f | %.0f |", jobs$data[row],
                              format(jobs$n[row], scientific = TRUE),
                              jobs$largest_input_bytes[row], jobs$worker_peak_bytes[row]))
  }
}
# The default search before and after its search of all rows became jobs
# of forked workers: bench/search/builds.R's runs labelled "before" and
# "forkedjobs" (each a fresh process, the two alternating).
builds <- "bench/cache/builds.tsv"
if (file.exists(builds)) {
  runs <- utils::read.delim(builds, stringsAsFactors = FALSE)
  runs <- runs[runs$label %in% c("before", "forkedjobs"), ]
  for (key in unique(paste(runs$data, runs$n))) {
    these <- runs[paste(runs$data, runs$n) == key, ]
    if (length(unique(these$label)) < 2) next
    report <- system2(file.path(R.home("bin"), "Rscript"), c(
      "bench/search/builds.R", "report", "before=forkedjobs", these$data[1],
      format(these$n[1], scientific = FALSE)), stdout = TRUE)
    lines <- c(lines, "", sprintf(paste(
      "### The search of all rows as jobs of forked workers, %s, n = %s, %d threads"),
      these$data[1], format(these$n[1], scientific = TRUE), these$threads[1]), "",
      paste("`neighbour_index(x, 30, \"approximate\")` with the forked default,",
            "before (the search of all rows in this process on the threads) and",
            "after (a job per block of rows and part, on one thread in a forked",
            "worker each), fresh processes alternating: `Rscript",
            "bench/search/builds.R run before=LIB,forkedjobs=LIB DATA N THREADS",
            "ROUNDS`. \"other / base\" is the time after over the time before."),
      "", grep("^\\|", report, value = TRUE))
  }
}
writeLines(lines, "bench/results/engines.md")
