# The tables of bench/search/shard-grid.R's runs, from bench/cache/shards.tsv,
# as markdown, numbered by process (the rows of one process are consecutive;
# one that ran the parts begins with them).
#   Rscript bench/search/shard-report.R [N] [final]
# "final": only the processes that ran the parts (whose rows start with the
# parts' and carry the ratios), not the shards-only tuning runs.
args <- commandArgs(trailingOnly = TRUE)
runs <- utils::read.delim("bench/cache/shards.tsv", check.names = FALSE,
                          stringsAsFactors = FALSE)
start <- grepl("^parts:", runs$candidate)
set <- paste(runs$data, runs$n)
runs$process <- cumsum(start | c(TRUE, set[-1] != set[-length(set)]))
if ("final" %in% args) runs <- runs[runs$process %in% unique(runs$process[start]), ]
if (length(args) >= 1 && args[1] != "final") runs <- runs[runs$n == as.numeric(args[1]), ]
# The parts with ef given and no sample, of the same process: the search
# without the measurement of its recall, which the shards do not make.
plain <- runs$seconds[grepl("^parts plain:", runs$candidate)]
names(plain) <- runs$process[grepl("^parts plain:", runs$candidate)]
runs$ratio_to_plain <- runs$seconds / plain[as.character(runs$process)]
runs <- runs[order(match(runs$data, unique(runs$data)), runs$n, runs$process), ]
number <- function(value, format) ifelse(is.na(value), "-", sprintf(format, value))
cat("| data set | n | process | candidate | s | ratio to parts | ratio to parts plain |",
    "ratio to anchor at own recall | recall | points held / n | shard sizes |",
    "layout / builds / search (HNSW) s |\n")
cat("|---|---:|---:|---|---:|---:|---:|---:|---:|---:|---|---|\n")
for (i in seq_len(nrow(runs))) {
  r <- runs[i, ]
  cat(sprintf("| %s | %g | %d | %s | %.1f | %s | %s | %s | %.2f%% | %.2f | %s | %s |\n",
              r$data, r$n, r$process, r$candidate, r$seconds, number(r$ratio_to_parts, "%.2f"),
              number(r$ratio_to_plain, "%.2f"),
              number(r$ratio_to_anchor, "%.2f"), 100 * r$recall, r$held,
              if (is.na(r$smallest)) "-" else sprintf("%d-%d", r$smallest, r$largest),
              if (is.na(r$layout)) "-" else sprintf("%.1f / %.1f / %.1f (%.1f)", r$layout,
                                                    r$build, r$search, r$hnsw_search)))
}
