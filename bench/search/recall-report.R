# The lines of bench/cache/recall.tsv (bench/search/recall.R) as Markdown,
# one table per n, the data sets in the order of bench/search/datasets.R
# with their role: the anchor's settings, then the methods of
# neighbour_index(), each with its ratio to the anchor (the cheaper setting
# tuned to the best recall the methods of its process reached).
#   Rscript bench/search/recall-report.R [TSV]
source("bench/search/datasets.R")
args <- commandArgs(trailingOnly = TRUE)
runs <- utils::read.delim(if (length(args) >= 1) args[1] else "bench/cache/recall.tsv",
                          quote = "", stringsAsFactors = FALSE)
percent <- function(x) ifelse(is.na(x), "-", sprintf("%.2f%%", 100 * x))
for (n in unique(runs$n)) {
  cat(sprintf("\n#### n = %g, %d threads\n\n", n, runs$threads[runs$n == n][1]))
  cat("| data set | role | candidate | s | ratio to anchor | ef | recall (2000 rows) |",
      "estimate (interval) | measuring cost |\n")
  cat("|---|---|---|---:|---:|---:|---:|---|---:|\n")
  for (name in search_datasets$name) {
    rows <- runs[runs$n == n & runs$data == name, ]
    role <- search_datasets$role[search_datasets$name == name]
    for (i in seq_len(nrow(rows))) {
      r <- rows[i, ]
      estimate <- if (is.na(r$estimate)) "-" else
        sprintf("%s (%s-%s)", percent(r$estimate), percent(r$low), percent(r$high))
      cost <- if (is.na(r$measuring_cost)) "-" else sprintf("%.0f%%", 100 * r$measuring_cost)
      cat(sprintf("| %s | %s | %s | %.1f | %.2f | %d | %s | %s | %s |\n", name, role,
                  r$candidate, r$seconds, r$ratio_to_anchor, r$ef, percent(r$recall),
                  estimate, cost))
    }
  }
}
