# Resident memory at the inner steps of the graph stage and at Leiden, in
# one call of jaccard_communities(x, k = 30, threads = 8) on the data of
# bench/scale/stages.R with its search's index read from the cache that
# `stages.R search N` left:
#   Rscript bench/scale/steps.R N [LIB]
# At each step's entry and exit: the resident memory and the kernel's
# high-water mark since the step before (reset at each), and the seconds.
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(args[1])
source("bench/common/package.R")
attach_bremolt(args[2])
source("bench/common/data.R")
x <- pipeline_points(n, 30)$points
index <- readRDS(sprintf("bench/cache/stages-index-%g.rds", n))
status <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}
last <- new.env()
last$time <- proc.time()[["elapsed"]]
mark <- function(label) {
  cat(sprintf("%-26s held %6.0f MB  peak since the last %6.0f MB  %5.1f s\n", label,
              status("VmRSS") / 1e6, status("VmHWM") / 1e6,
              proc.time()[["elapsed"]] - last$time))
  writeLines("5", "/proc/self/clear_refs")
  last$time <- proc.time()[["elapsed"]]
}
ns <- asNamespace("bremolt")
steps <- c("upper_triangle", "band_pieces", "assembled", "prune", "release_memory",
           "communities_of")
invisible(lapply(steps, function(f) {
  trace(f, where = ns, print = FALSE, tracer = bquote(mark(.(paste(f, "in")))),
        exit = bquote(mark(.(paste(f, "out")))))
}))
suppressMessages(trace("add_edges", where = asNamespace("igraph"), print = FALSE,
                       tracer = quote(mark("add_edges in"))))
saved_search <- function(x, k, method, threads, ..., progress) {
  index
}
utils::assignInNamespace("neighbour_index", saved_search, "bremolt")
invisible(gc())
mark("before the call")
labels <- suppressMessages(jaccard_communities(x, k = 30, threads = 8, verbose = FALSE))
mark("end")
cat(sprintf("%d communities, modularity %.6f\n", max(labels), attr(labels, "modularity")))
