# Benchmark of the way from a data matrix to communities: neighbour_index(),
# jaccard_coeff(), the graph and Leiden, on 25 Gaussian clusters in 30
# dimensions with 1% duplicate rows (bench/common/data.R). From the
# repository root:
#   Rscript bench/pipeline/run.R              every case; writes bench/results/pipeline.md
#   Rscript bench/pipeline/run.R 2e5 memory   those cases; writes bench/cache/pipeline-partial.md
# Cases: 2e5 and 1e6 (the pipeline, stage by stage), memory (bytes per point
# of each stage at k = 30 and 100), engines (the kNN engine table, measured
# by bench/pipeline/engines.R), hnsw (the HNSW parameter grid of
# bench/pipeline/hnsw.R). Each case keeps its figures in
# bench/cache/pipeline-<case>.rds; with PIPELINE_REUSE=1 a case whose figures
# are there is not run again. Case 1e6 holds about 8 GB: run it under
# flock(1) when other big jobs may run. Threads: PIPELINE_THREADS (default 4).
run_started <- Sys.time()
suppressPackageStartupMessages(library(bremolt))
data_helpers <- new.env()  # the data, brute force and recall
sys.source("bench/common/data.R", data_helpers)
pipeline_points <- data_helpers$pipeline_points
brute_force_distances <- data_helpers$brute_force_distances
neighbour_recall <- data_helpers$neighbour_recall
all_cases <- c("engines", "hnsw", "2e5", "1e6", "memory")
chosen <- commandArgs(trailingOnly = TRUE)
# "small": the pipeline at 2e4 points, to try this script out.
stopifnot(chosen %in% c(all_cases, "small"))
full_run <- length(chosen) == 0
if (full_run) chosen <- all_cases
threads <- as.integer(Sys.getenv("PIPELINE_THREADS", "4"))
reuse <- identical(Sys.getenv("PIPELINE_REUSE"), "1")
k <- 30

# ---- measuring ------------------------------------------------------------

process_memory <- new.env()  # measured(): the seconds and peak of a stage
sys.source("bench/common/process-memory.R", process_memory)

adjusted_rand <- function(a, b) {
  pairs <- function(x) sum(choose(x, 2))
  table_ab <- table(a, b)
  index <- pairs(table_ab)
  expected <- pairs(rowSums(table_ab)) * pairs(colSums(table_ab)) /
    choose(length(a), 2)
  maximum <- (pairs(rowSums(table_ab)) + pairs(colSums(table_ab))) / 2
  (index - expected) / (maximum - expected)
}

leiden <- function(graph) {
  found <- igraph::cluster_leiden(graph, objective_function = "modularity",
                                  resolution_parameter = 1, n_iterations = -1,
                                  weights = igraph::E(graph)$weight)
  as.integer(igraph::membership(found))
}

# Labels by size, largest first, ties by first row, as jaccard_communities().
by_size <- function(membership) {
  ids <- unique(membership)
  match(match(membership, ids), order(-tabulate(match(membership, ids)),
                                      seq_along(ids)))
}

recall_of <- function(points, rows, truth, idx) {
  neighbour_recall(points, rows, idx[rows, -1, drop = FALSE], truth)
}

# ---- the pipeline at one size -----------------------------------------------

pipeline_case <- function(n, exact) {
  data <- pipeline_points(n, 30)
  points <- data$points
  set.seed(7)
  rows <- sort(sample.int(n, 2000))
  truth <- brute_force_distances(points, rows, k)
  stages <- list()
  engines <- list()

  defaults <- process_memory$measured(RcppHNSW::hnsw_knn(points, k = k + 1, n_threads = threads,
                                          progress = "none")$idx)
  listed <- defaults$value
  others <- t(vapply(rows, function(r) {
    l <- listed[r, ]
    l[l != r][seq_len(k - 1)]
  }, numeric(k - 1)))
  engines[["HNSW, RcppHNSW defaults (M = 16, ef_construction = 200, ef = 10)"]] <-
    list(seconds = defaults$seconds, threads = threads,
         recall = neighbour_recall(points, rows, others, truth))
  rm(listed, defaults)

  knn <- process_memory$measured(neighbour_index(points, k, method = "approximate",
                                  threads = threads))
  idx <- knn$value
  chosen_name <- paste0("neighbour_index(method = \"approximate\") ",
                        "(M = 16, ef_construction = 100, ef = 100)")
  engines[[chosen_name]] <- list(seconds = knn$seconds, threads = threads,
         recall = recall_of(points, rows, truth, idx))
  stages$kNN <- knn[c("seconds", "peak")]
  if (exact) {
    exact_run <- process_memory$measured(neighbour_index(points, k, method = "exact",
                                          threads = 1))
    engines[["neighbour_index(method = \"exact\") (BiocNeighbors KMKNN)"]] <-
      list(seconds = exact_run$seconds, threads = 1,
           recall = recall_of(points, rows, truth, exact_run$value))
    rm(exact_run)
  }
  weights <- process_memory$measured(jaccard_coeff(idx))
  stages$weights <- weights[c("seconds", "peak")]
  w <- weights$value
  rm(weights)
  pruned <- process_memory$measured(bremolt:::jaccard_graph_kept(w, n, 1 / k, NULL))
  stages$graph <- pruned[c("seconds", "peak")]
  full <- process_memory$measured(jaccard_graph(w, n = n))
  set.seed(1)
  leiden_pruned <- process_memory$measured(leiden(pruned$value))
  stages$Leiden <- leiden_pruned[c("seconds", "peak")]
  set.seed(1)
  leiden_full <- process_memory$measured(leiden(full$value))
  leiden_rows <- list(
    list(min_weight = "0 (jaccard_graph())", edges = igraph::ecount(full$value),
         graph_seconds = full$seconds, seconds = leiden_full$seconds,
         ari = adjusted_rand(leiden_full$value, data$labels),
         communities = length(unique(leiden_full$value))),
    list(min_weight = sprintf("1/%d, the default (jaccard_graph_kept())", k),
         edges = igraph::ecount(pruned$value),
         graph_seconds = pruned$seconds, seconds = leiden_pruned$seconds,
         ari = adjusted_rand(leiden_pruned$value, data$labels),
         communities = length(unique(leiden_pruned$value)))
  )
  for (extra in c(1 / 60, 1 / 20, 1 / 15)) {
    graph <- bremolt:::jaccard_graph_kept(w, n, extra, NULL)
    set.seed(1)
    run <- process_memory$measured(leiden(graph))
    leiden_rows[[length(leiden_rows) + 1]] <- list(
      min_weight = sprintf("1/%d", round(1 / extra)),
      edges = igraph::ecount(graph), graph_seconds = NA, seconds = run$seconds,
      ari = adjusted_rand(run$value, data$labels),
      communities = length(unique(run$value)))
  }
  hand_labels <- by_size(leiden_pruned$value)
  rm(full, pruned, w)
  # jaccard_communities() in one call, against the hand-written pipeline
  # above (same index, same seed before Leiden).
  set.seed(1)
  whole <- process_memory$measured(jaccard_communities(neighbours = idx, verbose = FALSE))
  list(n = n, stages = stages, engines = engines, leiden = leiden_rows,
       communities_seconds = whole$seconds,
       same_as_handwritten = identical(as.vector(whole$value), hand_labels))
}

# ---- memory per stage ---------------------------------------------------------

memory_case <- function() {
  n <- 1e5
  data <- pipeline_points(n, 30)
  out <- list()
  agreement <- list()
  for (kk in c(30, 100)) {
    knn <- process_memory$measured(neighbour_index(data$points, kk, method = "approximate",
                                    threads = threads))
    weights <- process_memory$measured(jaccard_coeff(knn$value))
    graph <- process_memory$measured(bremolt:::jaccard_graph_kept(weights$value, n, 1 / kk, NULL))
    set.seed(1)
    communities <- process_memory$measured(leiden(graph$value))
    # The same without pruning, for the agreement of min_weight = 1/k at
    # this k.
    unpruned <- jaccard_graph(weights$value, n = n)
    set.seed(1)
    unpruned_labels <- leiden(unpruned)
    agreement[[as.character(kk)]] <- c(
      edges_pruned = igraph::ecount(graph$value),
      edges_full = igraph::ecount(unpruned),
      ari_pruned = adjusted_rand(communities$value, data$labels),
      ari_full = adjusted_rand(unpruned_labels, data$labels),
      communities_pruned = length(unique(communities$value)),
      communities_full = length(unique(unpruned_labels)))
    rm(unpruned)
    out[[as.character(kk)]] <- c(
      kNN = knn$peak, weights = weights$peak, graph = graph$peak,
      Leiden = communities$peak,
      index_bytes = as.numeric(object.size(knn$value)),
      weight_bytes = as.numeric(object.size(weights$value)),
      edges = igraph::ecount(graph$value)
    ) / c(rep(n, 6), 1)
    rm(knn, weights, graph)
  }
  list(n = n, per_point = out, agreement = agreement)
}

# ---- running ------------------------------------------------------------------

cache_file <- function(id) sprintf("bench/cache/pipeline-%s.rds", id)
results <- list()
for (id in chosen) {
  path <- cache_file(id)
  if (reuse && file.exists(path)) {
    results[[id]] <- readRDS(path)
    next
  }
  cat("pipeline case", id, "\n")
  results[[id]] <- switch(id,
    engines = {
      if (!file.exists("bench/cache/engines.tsv") || !reuse) {
        system2(file.path(R.home("bin"), "Rscript"),
                c("bench/pipeline/engines.R", "150", threads))
      }
      read.delim("bench/cache/engines.tsv")
    },
    hnsw = {
      hnsw_file <- "bench/cache/hnsw-n200000-d30.tsv"
      if (!file.exists(hnsw_file) || !reuse) {
        system2(file.path(R.home("bin"), "Rscript"),
                c("bench/pipeline/hnsw.R", "2e5", "30", threads))
      }
      read.delim(hnsw_file)
    },
    "2e5" = pipeline_case(2e5, exact = TRUE),
    "1e6" = pipeline_case(1e6, exact = FALSE),
    small = pipeline_case(2e4, exact = TRUE),
    memory = memory_case()
  )
  saveRDS(results[[id]], path)
}

# ---- the fragment ----------------------------------------------------------------

fmt_s <- function(s) ifelse(is.na(s), "-", sprintf("%.1f", s))
fmt_mb <- function(b) ifelse(is.na(b), "-", sprintf("%.0f", b / 2^20))
lines <- c("## From a data matrix to communities", "",
           sprintf(paste0(
             "Run of %s, %s. Data: 25 Gaussian clusters (centres sd 6, noise ",
             "sd 1) in 30 dimensions, points in random order, 1%% of the rows ",
             "copies of others (bench/common/data.R); k = 30. Every figure ",
             "is one run, on a machine shared with other work: compare rows ",
             "of one table, which were measured in one process, roughly. ",
             "Recall is the share of the k - 1 nearest other points found, ",
             "on 2000 sampled rows against brute force (ties at the last ",
             "distance count as found). Peak memory is the resident memory a ",
             "stage added to what the process held before it (a lower bound: ",
             "memory already held and reused does not show)."),
             format(Sys.time(), "%Y-%m-%d"),
             if (full_run) "all cases" else paste("cases", paste(chosen, collapse = ", "))),
           "")

pipelines <- intersect(c("small", "2e5", "1e6"), names(results))
if (length(pipelines) > 0) {
  lines <- c(lines, "### Stages", "",
             sprintf(paste0("neighbour_index(method = \"approximate\") with %d ",
                            "threads; the graph with min_weight = 1/30 ",
                            "(jaccard_graph_kept(), as jaccard_communities()); ",
                            "Leiden, modularity, resolution 1, iterated until ",
                            "stable, one thread."), threads), "",
             paste0("| stage | ", paste(sprintf("n = %s: s | n = %s: peak MB",
                                                pipelines, pipelines),
                                        collapse = " | "), " |"),
             paste0("|---|", strrep("---:|", 2 * length(pipelines))))
  for (stage in c("kNN", "weights", "graph", "Leiden")) {
    cells <- unlist(lapply(pipelines, function(id) {
      s <- results[[id]]$stages[[stage]]
      c(fmt_s(s$seconds), fmt_mb(s$peak))
    }))
    lines <- c(lines, paste0("| ", stage, " | ", paste(cells, collapse = " | "), " |"))
  }
  lines <- c(lines, "", paste0(
    "jaccard_communities(neighbours = idx) in one call: ",
    paste(vapply(pipelines, function(id) {
      sprintf("%s s at n = %s, labels %s the hand-written pipeline's",
              fmt_s(results[[id]]$communities_seconds), id,
              if (isTRUE(results[[id]]$same_as_handwritten)) "identical to" else "DIFFERENT from")
    }, character(1)), collapse = "; "), "."), "")

  lines <- c(lines, "### kNN engines in the pipeline", "",
             "| n | engine | threads | s | recall |", "|---|---|---:|---:|---:|")
  for (id in pipelines) {
    for (name in names(results[[id]]$engines)) {
      e <- results[[id]]$engines[[name]]
      lines <- c(lines, sprintf("| %s | %s | %d | %s | %.4f |", id, name,
                                as.integer(e$threads), fmt_s(e$seconds), e$recall))
    }
  }
  lines <- c(lines, "", paste0(
    "The exact search (BiocNeighbors KMKNN, one thread) was not run at ",
    "n = 1e6: extrapolated from n = 2e5 as n^2, it would take over half an ",
    "hour."), "")

  lines <- c(lines, "### Leiden with and without min_weight", "",
             "| n | min_weight | edges | graph s | Leiden s | ARI | communities |",
             "|---|---|---:|---:|---:|---:|---:|")
  for (id in pipelines) {
    for (row in results[[id]]$leiden) {
      lines <- c(lines, sprintf("| %s | %s | %.2f million | %s | %s | %.4f | %d |",
                                id, row$min_weight, row$edges / 1e6,
                                fmt_s(row$graph_seconds), fmt_s(row$seconds),
                                row$ari, as.integer(row$communities)))
    }
  }
  lines <- c(lines, "")
}

if (!is.null(results$engines)) {
  e <- results$engines
  engine_cell <- function(engine, n, d) {
    row <- e[e$engine == engine & e$n == n & e$d == d, ]
    if (nrow(row) == 0) return("not run")
    if (is.na(row$seconds[1])) return("-")
    sprintf("%.1f s, %.4f", row$seconds[1], row$recall[1])
  }
  engine_table <- function(sizes) {
    header <- sprintf("%s, d = %d", format(sizes$n, scientific = TRUE), sizes$d)
    header <- sub("e\\+0*", "e", header)
    rows <- vapply(unique(e$engine), function(engine) {
      th <- unique(stats::na.omit(e$threads[e$engine == engine]))
      cells <- vapply(seq_len(nrow(sizes)), function(r) {
        engine_cell(engine, sizes$n[r], sizes$d[r])
      }, character(1))
      sprintf("| %s | %s | %s |", engine, paste(th, collapse = ","),
              paste(cells, collapse = " | "))
    }, character(1))
    c(paste0("| engine | threads | ", paste(header, collapse = " | "), " |"),
      paste0("|---|---:|", strrep("---:|", nrow(sizes))), unname(rows))
  }
  lines <- c(lines, "### kNN engines", "",
             paste0("Each engine alone on the same data (bench/pipeline/engines.R), ",
                    "k = 30 (the point and 29 others); cells give seconds and ",
                    "recall. '-': not run, because the time extrapolated from the ",
                    "engine's previous size exceeded the budget (150 s; 400 s ",
                    "for HNSW at 1e6), as n^1.3 in 5 dimensions, n^2.4 above ",
                    "(RANN's growth from 1e4 to 1e5) and n^1.2 for HNSW. Exact ",
                    "engines run on one thread, HNSW on 4. An exact engine's ",
                    "recall below 1 is the duplicate rows: its first column, ",
                    "taken as the point itself, was sometimes a copy of it, so ",
                    "the point stayed in its own list and a neighbour was lost ",
                    "(neighbour_index() puts that right). The first call of an ",
                    "engine includes loading its package (BiocNeighbors at ",
                    "1e4, d = 5). HNSW M = 16, ",
                    "ef_construction = 100, ef = 100 is neighbour_index()'s ",
                    "approximate search."), "",
             engine_table(expand.grid(n = c(1e5, 1e6), d = c(5, 30))), "",
             "All sizes measured:", "",
             engine_table(expand.grid(n = c(1e4, 1e5, 1e6), d = c(5, 15, 30))), "")
}

if (!is.null(results$hnsw)) {
  h <- results$hnsw
  lines <- c(lines, "### HNSW parameters at n = 2e5, d = 30, k = 30", "",
             sprintf(paste0("RcppHNSW with %d threads, searching k + 1 = 31 ",
                            "(bench/pipeline/hnsw.R). Rows with recall of at ",
                            "least 0.98, fastest first; the chosen default in ",
                            "bold."), h$threads[1]), "",
             "| M | ef_construction | ef | build s | search s | total s | recall |",
             "|---:|---:|---:|---:|---:|---:|---:|")
  h$total <- h$build + h$search
  good <- h[h$recall >= 0.98, ]
  good <- good[order(good$total), ]
  for (r in seq_len(nrow(good))) {
    chosen_row <- good$M[r] == 16 && good$ef_construction[r] == 100 && good$ef[r] == 100
    cells <- sprintf("%d | %d | %d | %.1f | %.1f | %.1f | %.4f", good$M[r],
                     good$ef_construction[r], good$ef[r], good$build[r],
                     good$search[r], good$total[r], good$recall[r])
    if (chosen_row) cells <- paste0("**", gsub(" \\| ", "** | **", cells), "**")
    lines <- c(lines, paste0("| ", cells, " |"))
  }
  lines <- c(lines, "", sprintf(
    "Below 0.98: %s.", paste(sprintf("M %d, ef_construction %d, ef %d: %.3f",
                                     h$M[h$recall < 0.98], h$ef_construction[h$recall < 0.98],
                                     h$ef[h$recall < 0.98], h$recall[h$recall < 0.98]),
                             collapse = "; ")), "")
}

if (!is.null(results$memory)) {
  m <- results$memory$per_point
  lines <- c(lines, "### Memory per stage", "",
             paste0("Peak resident memory each stage adds, in bytes per point, ",
                    "measured at n = 1e5 (d = 30, approximate kNN, min_weight ",
                    "1/k); totals are those bytes per point times n: measured ",
                    "at 1e5, computed at 1e6 and 1e7. The peaks measured at ",
                    "1e6 (stage table above, k = 30) are lower than the ",
                    "computed ones: the 1e5 figures hold fixed costs (threads, ",
                    "loaded code) and each peak misses memory that an earlier ",
                    "stage freed and this one reused (hence Leiden's 4 bytes ",
                    "at k = 30), so read the computed totals as rough upper ",
                    "figures and the measured peaks as lower bounds. The ",
                    "results themselves (last row) are exact: 4k bytes per ",
                    "point for the index, 24k for the weights."), "",
             paste("| stage | k = 30: bytes/point | k = 100: bytes/point |",
                   "k = 30: 1e5 / 1e6 / 1e7 | k = 100: 1e5 / 1e6 / 1e7 |"),
             "|---|---:|---:|---:|---:|")
  human <- function(b) {
    if (b >= 2^30) sprintf("%.1f GB", b / 2^30) else sprintf("%.0f MB", b / 2^20)
  }
  for (stage in c("kNN", "weights", "graph", "Leiden")) {
    a <- m[["30"]][[stage]]
    b <- m[["100"]][[stage]]
    lines <- c(lines, sprintf("| %s | %.0f | %.0f | %s | %s |", stage, a, b,
                              paste(vapply(c(1e5, 1e6, 1e7) * a, human, ""), collapse = " / "),
                              paste(vapply(c(1e5, 1e6, 1e7) * b, human, ""), collapse = " / ")))
  }
  lines <- c(lines, sprintf(
    "| results: index / weights | %.0f / %.0f | %.0f / %.0f | | |",
    m[["30"]][["index_bytes"]], m[["30"]][["weight_bytes"]],
    m[["100"]][["index_bytes"]], m[["100"]][["weight_bytes"]]), "")
  a <- results$memory$agreement
  lines <- c(lines, "min_weight = 1/k at n = 1e5 (same runs), against no pruning:", "",
             paste("| k | edges, 1/k | edges, 0 | ARI, 1/k | ARI, 0 |",
                   "communities, 1/k | communities, 0 |"),
             "|---:|---:|---:|---:|---:|---:|---:|")
  for (kk in names(a)) {
    v <- a[[kk]]
    lines <- c(lines, sprintf("| %s | %.2f million | %.2f million | %.4f | %.4f | %d | %d |",
                              kk, v[["edges_pruned"]] / 1e6, v[["edges_full"]] / 1e6,
                              v[["ari_pruned"]], v[["ari_full"]],
                              as.integer(v[["communities_pruned"]]),
                              as.integer(v[["communities_full"]])))
  }
  lines <- c(lines, "")
}

lines <- c(lines, if (reuse) {
  paste0("Assembled with PIPELINE_REUSE=1 from the figures of cases run ",
         "earlier, each in a fresh process (bench/cache/pipeline-<case>.rds).")
} else {
  sprintf("Run length: %.0f min.", as.numeric(Sys.time() - run_started, units = "mins"))
})
dir.create("bench/results", showWarnings = FALSE)
out <- if (full_run) "bench/results/pipeline.md" else "bench/cache/pipeline-partial.md"
writeLines(lines, out)
cat("wrote", out, "\n")
