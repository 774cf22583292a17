# What igraph's own build of a graph costs, apart from the helpers: 16e6
# edges on 1e6 vertices (the size of the 1e6 lattice graph), each route in a
# fresh process (the peak is the resident memory it adds above the edge
# vector and the weights already held). With no argument it runs every
# route and writes the table to bench/cache/graph-igraph.md; with a route
# name it runs that one and prints its line.
args <- commandArgs(trailingOnly = TRUE)
routes <- c("double_add_edges", "integer_add_edges", "integer_make_graph",
            "integer_graph_from_edgelist")
if (length(args) == 0) {
  lines <- vapply(routes, function(route) {
    output <- system2(file.path(R.home("bin"), "Rscript"),
                      c("bench/studies/graph-igraph.R", route), stdout = TRUE)
    output[length(output)]
  }, character(1))
  dir.create("bench/cache", showWarnings = FALSE)
  writeLines(lines, "bench/cache/graph-igraph.md")
  cat(lines, sep = "\n")
  quit(save = "no")
}
route <- args[1]
n <- 1e6
m <- 16e6
set.seed(1)
# Edges ordered by their larger end, the smaller one at most 3000 below.
high <- sort(sample.int(n, m, replace = TRUE))
low <- pmax(1L, high - sample.int(3000L, m, replace = TRUE))
weight <- stats::runif(m)
status_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}
ends <- rbind(low, high)
if (startsWith(route, "double")) storage.mode(ends) <- "double"
rm(low, high)
invisible(gc())
writeLines("5", "/proc/self/clear_refs")
before <- status_bytes("VmRSS")
started <- Sys.time()
graph <- switch(
  route,
  double_add_edges = ,
  integer_add_edges = igraph::add_edges(
    igraph::make_empty_graph(n, directed = FALSE), ends, weight = weight
  ),
  integer_make_graph = igraph::set_edge_attr(
    igraph::make_graph(ends, n = n, directed = FALSE), "weight", value = weight
  ),
  integer_graph_from_edgelist = igraph::set_edge_attr(
    igraph::graph_from_edgelist(t(ends), directed = FALSE), "weight",
    value = weight
  )
)
seconds <- as.numeric(Sys.time() - started, units = "secs")
cat(sprintf("| %s | %.2f s | %.0f | %.0f |\n", route, seconds,
            (status_bytes("VmHWM") - before) / m,
            as.numeric(object.size(graph)) / m))
