# Time and peak of jaccard_adjacency() and jaccard_graph() by the number of
# column bands the upper triangle is summed in (option bremolt.band_rows),
# alternated with jaccard_coeff() in one process, at n = 1e6 on the lattice:
#   Rscript bench/studies/graph-bands.R [lattice|hnsw]
# Table to bench/cache/graph-bands-INPUT.md, which bench/graph/run.R adds.
suppressPackageStartupMessages(library(bremolt))
inputs <- new.env()
sys.source("bench/common/inputs.R", envir = inputs)
sys.source("bench/graph/inputs.R", envir = inputs)
source("bench/graph/measure.R")
which_input <- commandArgs(trailingOnly = TRUE)
if (length(which_input) == 0) which_input <- "lattice"
idx <- readRDS(if (which_input == "lattice") inputs$lattice_input(1e6, 30) else
  inputs$hnsw_input(1e6, 30))$idx
w <- jaccard_coeff(idx)
w_bytes <- as.numeric(object.size(w))
settings <- c(1, 2, 4, 8)
band_rows <- ceiling(nrow(w) / settings)
steps <- c("coeff", paste0("adjacency_", settings), paste0("graph_", settings))
seconds <- matrix(NA, 3, length(steps), dimnames = list(NULL, steps))
peaks <- seconds
for (r in 1:3) {
  for (s in steps) {
    bands <- suppressWarnings(as.numeric(sub(".*_", "", s)))
    options(bremolt.band_rows = if (is.na(bands)) NULL else
      band_rows[match(bands, settings)])
    f <- switch(sub("_.*", "", s), coeff = function(x) jaccard_coeff(idx),
                adjacency = jaccard_adjacency, graph = jaccard_graph)
    m <- measured(f, w)
    seconds[r, s] <- m$seconds
    peaks[r, s] <- m$peak
    rm(m)
  }
}
options(bremolt.band_rows = NULL)
coeff <- median(seconds[, "coeff"])
table <- sprintf("| %s | %s | %.2f s | %.2fx | %.2f |", which_input, steps,
                 apply(seconds, 2, median), apply(seconds, 2, median) / coeff,
                 apply(peaks, 2, median) / w_bytes)
writeLines(table, sprintf("bench/cache/graph-bands-%s.md", which_input))
cat(table, sep = "\n")
