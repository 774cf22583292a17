# Peak memory of each graph helper as the first call in a fresh process that
# holds only w (bench/common/peak.R), where no memory freed by earlier calls can
# hide part of it: Rscript bench/graph/fresh.R [CASE ...] (default the two
# 1e6 cases). Figures go to bench/cache/graph-fresh-ID.rds, which
# `Rscript bench/graph/run.R --report` adds to the fragment.
suppressPackageStartupMessages(library(bremolt))
inputs <- new.env()
sys.source("bench/common/inputs.R", envir = inputs)
sys.source("bench/graph/inputs.R", envir = inputs)
inputs_of <- list(
  "1e6-lattice" = function() readRDS(inputs$lattice_input(1e6, 30))$idx,
  "1e6-hnsw" = function() readRDS(inputs$hnsw_input(1e6, 30))$idx
)
args <- commandArgs(trailingOnly = TRUE)
ids <- if (length(args) > 0) args else names(inputs_of)
for (id in ids) {
  w <- jaccard_coeff(inputs_of[[id]]())
  w_bytes <- as.numeric(object.size(w))
  path <- sprintf("bench/cache/graph-w-%s.rds", id)
  saveRDS(list(w = w), path, compress = FALSE)
  rm(w)
  invisible(gc())
  figures <- list(w_bytes = w_bytes)
  for (task in c("jaccard_adjacency", "jaccard_graph")) {
    output <- system2(file.path(R.home("bin"), "Rscript"),
                      c("bench/common/peak.R", task, path), stdout = TRUE)
    numbers <- as.numeric(strsplit(trimws(output[length(output)]), " +")[[1]])
    figures[[task]] <- c(seconds = numbers[1], peak = numbers[2])
    message(id, " ", task, ": ", paste(signif(numbers, 4), collapse = " "))
  }
  unlink(path)
  saveRDS(figures, sprintf("bench/cache/graph-fresh-%s.rds", id))
}
