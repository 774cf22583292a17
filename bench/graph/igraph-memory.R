# What igraph's build of a weighted graph takes above its inputs, as the
# graph stage builds it: igraph::add_edges() on an empty graph, the edges an
# integer matrix of 2 rows, the weights a double vector. Random edges among
# N vertices, E edges:
#   Rscript bench/graph/igraph-memory.R [N] [E] [add_edges|make_graph|double]
# "make_graph" builds with make_graph() and sets the weight after; "double"
# gives add_edges() the edges as doubles. Peak resident memory (VmHWM) above
# what the process held with the inputs made.
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e6
e <- if (length(args) >= 2) as.numeric(args[2]) else 2e7
how <- if (length(args) >= 3) args[3] else "add_edges"
suppressPackageStartupMessages(library(igraph))
status <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}
set.seed(1)
ends <- rbind(sample.int(n, e, TRUE), sample.int(n, e, TRUE))
if (how == "double") storage.mode(ends) <- "double"
weight <- runif(e)
invisible(gc())
writeLines("5", "/proc/self/clear_refs")
start <- status("VmRSS")
seconds <- system.time({
  if (how == "make_graph") {
    g <- make_graph(ends, n = n, directed = FALSE)
    g <- set_edge_attr(g, "weight", value = weight)
  } else {
    g <- add_edges(make_empty_graph(n, directed = FALSE), ends, weight = weight)
  }
})[["elapsed"]]
peak <- status("VmHWM")
rm(ends)
invisible(gc())
cat(sprintf(paste("igraph %s, %s: peak %.0f MB above the inputs (%.1f bytes an edge),",
                  "%.0f MB held after with the weights, %.1f s\n"),
            as.character(packageVersion("igraph")), how, (peak - start) / 1e6,
            (peak - start) / e, (status("VmRSS") - start) / 1e6, seconds))
