# jaccard_graph() beside the weights it is given, with jaccard_communities()'s
# pruning (top_edges = 10), from the index that `bench/scale/run.R search N`
# keeps: the weights are made, then the graph, each measured as the peak
# the process's resident memory rose above what it held before. From the
# repository root:
#   Rscript bench/scale/graph.R N
# Saves bench/cache/scale-graph-<N>.rds and prints its line.
suppressPackageStartupMessages(library(bremolt))
process_memory <- new.env()
sys.source("bench/common/process-memory.R", process_memory)
n <- as.numeric(commandArgs(trailingOnly = TRUE)[1])
tiny <- jaccard_coeff(cbind(1:3000, matrix(sample.int(3000, 3000 * 29, TRUE), 3000)))
invisible(jaccard_graph(tiny, top_edges = 10))
w <- jaccard_coeff(readRDS(sprintf("bench/cache/scale-index-%g.rds", n)))
invisible(gc())
held <- as.numeric(object.size(w))
run <- process_memory$measured(jaccard_graph(w, n = n, top_edges = 10))
result <- list(n = n, seconds = run$seconds, w_gb = held / 1e9,
               peak_above_gb = run$peak / 1e9,
               edges = igraph::ecount(run$value),
               graph_gb = as.numeric(object.size(run$value)) / 1e9)
saveRDS(result, sprintf("bench/cache/scale-graph-%g.rds", n))
cat(sprintf(paste("jaccard_graph(w, top_edges = 10) at n = %g: %.1f s, peak",
                  "%.2f GB above w (%.2f GB), %d edges, graph %.2f GB\n"),
            n, result$seconds, result$peak_above_gb, result$w_gb,
            result$edges, result$graph_gb))
