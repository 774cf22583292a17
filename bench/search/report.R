# The tables of bench/cache/designs.tsv (bench/search/designs.R) as
# Markdown, one per size, the data sets in the order of
# bench/search/datasets.R, each with its role:
#   Rscript bench/search/report.R
source("bench/search/datasets.R")
runs <- utils::read.delim("bench/cache/designs.tsv", quote = "", stringsAsFactors = FALSE)
for (n in unique(runs$n)) {
  cat(sprintf("\n#### n = %g, %d threads\n\n", n, runs$threads[runs$n == n][1]))
  cat("| data set | role | candidate | s | ratio to former | recall |",
      "rows below half (of 2000) |\n")
  cat("|---|---|---|---:|---:|---:|---:|\n")
  for (name in search_datasets$name) {
    rows <- runs[runs$n == n & runs$data == name, ]
    role <- search_datasets$role[search_datasets$name == name]
    for (i in seq_len(nrow(rows))) {
      cat(sprintf("| %s | %s | %s | %.1f | %.2f | %.2f%% | %d |\n", name, role,
                  rows$candidate[i], rows$seconds[i], rows$ratio[i],
                  100 * rows$recall[i], rows$below_half[i]))
    }
  }
}
