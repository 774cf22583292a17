# Writes bench/RESULTS.md: one header (date, run length, machine, versions),
# then the fragments of the groups and studies in order. `make bench` runs the groups, then
# this; `make bench-assemble` runs only this. A missing fragment gets a line
# saying so.
# The last five are studies that make bench does not run; their fragments
# name the commands that made them.
groups <- data.frame(
  group = c("weights", "graph", "pipeline", "search", "targets", "engines",
            "communities", "scale"),
  title = c("Weights", "Graph helpers", "Pipeline", "The kNN search",
            "The recall target and the labels", "The jobs on other engines",
            "Communities", "At scale"),
  script = c("bench/weights/run.R", "bench/graph/run.R", "bench/pipeline/run.R",
             "bench/search/compare.R", "bench/search/targets.R",
             "bench/search/engines-report.R", "bench/communities/report.R",
             "bench/scale/report.R")
)
groups$path <- file.path("bench/results", paste0(groups$group, ".md"))
present <- file.exists(groups$path)
made <- file.mtime(groups$path)

# The run length is that of `make bench` when it made every fragment there
# is; fragments made by separate runs get their own times.
started_file <- "bench/cache/bench-started"
started <- if (file.exists(started_file)) {
  as.POSIXct(as.numeric(readLines(started_file, n = 1)), origin = "1970-01-01")
}
one_run <- !is.null(started) && any(present) && all(made[present] >= started)
run_line <- if (one_run) {
  sprintf("a run of %.0f min by `make bench`",
          as.numeric(max(made[present]) - started, units = "mins"))
} else if (any(present)) {
  paste("fragments made by separate runs:",
        paste(sprintf("%s %s", basename(groups$path[present]),
                      format(made[present], "%Y-%m-%d %H:%M %Z")), collapse = ", "))
} else {
  "no fragment made yet"
}

lscpu <- system2("lscpu", stdout = TRUE)
cpu <- function(name) {
  trimws(sub("^[^:]*:", "", grep(paste0("^", name, ":"), lscpu, value = TRUE)[1]))
}
memory_gb <- as.numeric(gsub("[^0-9]", "", grep("^MemTotal:", readLines("/proc/meminfo"),
                                                value = TRUE))) / 2^20
packages <- c("Rcpp", "bremolt", "dbscan", "Matrix", "igraph", "RANN", "RcppHNSW",
              "BiocNeighbors")
installed <- packages[vapply(packages, function(p) nzchar(system.file(package = p)), NA)]
versions <- vapply(installed, function(p) paste(p, packageVersion(p)), "")
commit <- suppressWarnings(tryCatch(
  system2("git", c("rev-parse", "--short", "HEAD"), stdout = TRUE, stderr = FALSE),
  error = function(e) character(0)))

header <- c(
  "# Benchmark results", "",
  "Made by `make bench` (or its groups and `make bench-assemble`); do not edit by hand.", "",
  sprintf("- %s; %s", format(Sys.time(), "%Y-%m-%d %H:%M %Z"), run_line),
  sprintf("- machine: %s, %s CPUs, %.0f GB of memory; caches L1d %s, L2 %s, L3 %s",
          cpu("Model name"), cpu("CPU\\(s\\)"), memory_gb, cpu("L1d cache"),
          cpu("L2 cache"), cpu("L3 cache")),
  sprintf("- R %s; %s%s", getRversion(), paste(versions, collapse = ", "),
          if (length(commit) == 1) sprintf(" (checkout %s)", commit) else ""), "")
body <- unlist(lapply(seq_len(nrow(groups)), function(g) {
  if (present[g]) return(c(readLines(groups$path[g]), ""))
  c(sprintf("## %s", groups$title[g]), "",
    sprintf("Not in this report: %s is missing (`Rscript %s` writes it).",
            groups$path[g], groups$script[g]), "")
}))
report <- c(header, body)
while (length(report) > 0 && report[length(report)] == "") report <- report[-length(report)]
writeLines(report, "bench/RESULTS.md")
cat(sprintf("bench/RESULTS.md: %s\n", paste(ifelse(present, "", "no "), groups$group,
                                             sep = "", collapse = ", ")))
