# Timing, peak memory and checks of the graph benchmark (bench/graph/run.R).

tasks <- new.env()
sys.source("bench/common/tasks.R", envir = tasks)

status_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

available_bytes <- function() {
  line <- grep("^MemAvailable:", readLines("/proc/meminfo"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

# One call: elapsed seconds and the peak resident memory above what the
# process held before it (VmHWM after resetting it, as bench/common/peak.R does).
measured <- function(f, x) {
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")
  before <- status_bytes("VmRSS")
  started <- Sys.time()
  result <- f(x)
  seconds <- as.numeric(Sys.time() - started, units = "secs")
  list(seconds = seconds, peak = status_bytes("VmHWM") - before,
       result = result)
}

# The plain igraph route a user would write: the filled rows as an edge
# list, the weights attached, then loops dropped and multiple edges merged.
plain_igraph <- function(w) {
  filled <- w[, 3] > 0
  graph <- igraph::graph_from_edgelist(
    cbind(as.integer(w[filled, 1]), as.integer(w[filled, 2])),
    directed = FALSE
  )
  igraph::E(graph)$weight <- w[filled, 3]
  igraph::simplify(graph, edge.attr.comb = list(weight = "sum"))
}

# Whether a helper's peak, estimated in bytes, fits the memory available
# now; a run that does not fit is recorded, not attempted.
fits <- function(needed, helper) {
  available <- available_bytes()
  if (needed >= available) {
    note <- sprintf("about %.1f GB needed, %.1f GB available", needed / 1e9,
                    available / 1e9)
    message(helper, " not run: ", note)
    skip_notes[[helper]] <<- note
  }
  needed < available
}

# Estimated peaks at 1e7: jaccard_adjacency about 1.1 x w, measured with
# its column bands; jaccard_graph about 100 bytes per edge, for igraph's
# build (about 82 bytes per edge above its input, measured at 16e6 edges)
# besides the integer edge vector and the weights.
adjacency_estimate <- function(w) 1.2 * as.numeric(object.size(w))
graph_estimate <- function(edges) 1.1 * 100 * edges
skip_notes <- list()

run_case <- function(idx, reps, others) {
  # The first timed call gives w, so that a 1e7 case never holds two.
  first <- measured(bremolt::jaccard_coeff, idx)
  w <- first$result
  w_bytes <- as.numeric(object.size(w))
  big <- nrow(idx) >= 5e6
  times <- list(coeff = numeric(0), adjacency = numeric(0), graph = numeric(0))
  peaks <- list(adjacency = numeric(0), graph = numeric(0))
  edges <- NA
  same <- list()
  skipped <- character(0)
  for (r in seq_len(reps)) {
    coeff <- if (r == 1) first else measured(bremolt::jaccard_coeff, idx)
    times$coeff <- c(times$coeff, coeff$seconds)
    rm(coeff)
    if (r == 1) rm(first)
    if (!big || fits(adjacency_estimate(w), "adjacency")) {
      adjacency <- measured(bremolt::jaccard_adjacency, w)
      times$adjacency <- c(times$adjacency, adjacency$seconds)
      peaks$adjacency <- c(peaks$adjacency, adjacency$peak)
      if (r == 1 && !big) adjacency_list <- tasks$adjacency_edges(adjacency$result)
      if (r == 1) edges <- length(adjacency$result@x)
      if (r == 1 && !big) {
        # The same sums in four column bands, to the bit.
        options(bremolt.band_rows = ceiling(nrow(w) / 4))
        same$bands <- identical(bremolt::jaccard_adjacency(w), adjacency$result)
        options(bremolt.band_rows = NULL)
      }
      rm(adjacency)
    } else {
      skipped <- c(skipped, "jaccard_adjacency")
    }
    if (!big || (!is.na(edges) && fits(graph_estimate(edges), "graph"))) {
      graph <- measured(bremolt::jaccard_graph, w)
      times$graph <- c(times$graph, graph$seconds)
      peaks$graph <- c(peaks$graph, graph$peak)
      if (r == 1 && !big) {
        graph_list <- tasks$graph_edges(graph$result)
        same$adjacency <- tasks$same_edges(graph_list, adjacency_list)
        rm(adjacency_list)
      }
      if (r == 1 && is.na(edges)) edges <- igraph::ecount(graph$result)
      rm(graph)
    } else {
      skipped <- c(skipped, "jaccard_graph")
    }
  }
  other <- list()
  if (others) {
    classic <- measured(tasks$classic_graph, w)
    same$classic <- tasks$same_edges(graph_list, tasks$graph_edges(classic$result))
    other$classic <- classic$seconds
    rm(classic)
    plain <- measured(plain_igraph, w)
    same$plain <- tasks$same_edges(graph_list, tasks$graph_edges(plain$result))
    other$plain <- plain$seconds
    rm(plain)
  } else if (!big) {
    plain <- measured(plain_igraph, w)
    same$plain <- tasks$same_edges(graph_list, tasks$graph_edges(plain$result))
    other$plain <- plain$seconds
    rm(plain)
  }
  list(n = nrow(idx), type = typeof(idx), w_bytes = w_bytes, edges = edges,
       times = times, peaks = peaks, other = other, same = same,
       skipped = unique(skipped), notes = skip_notes, reps = reps)
}

# The markdown fragment: ratios to jaccard_coeff() (medians of alternated
# runs), peaks against the size of w, the checks, and the targets.
graph_report <- function(rows, missing = character(0)) {
  med <- function(x) if (length(x) == 0) NA else stats::median(x)
  ratio <- function(x, y) sprintf("%.2fx", med(x) / med(y))
  gb <- function(x) sprintf("%.2f GB", x / 1e9)
  lines <- c(
    "## Graph helpers",
    "",
    paste("Each helper against `jaccard_coeff(idx)` on the same input, in one",
          "process, calls alternated (medians of the runs given); peak is the",
          "resident memory above what the process held before the call",
          "(VmHWM after resetting it), against `object.size(w)`. k = 30.",
          "Command: `Rscript bench/graph/run.R` (the 1e7 case under",
          "`flock /work/notes/bigmem.lock`)."),
    "",
    paste("| case | runs | w | edges | jaccard_coeff | jaccard_adjacency |",
          "jaccard_graph | adjacency peak / w | graph peak / w |",
          "plain igraph route | data-frame recipe | graphs equal |"),
    "|---|---|---|---|---|---|---|---|---|---|---|---|"
  )
  targets <- character(0)
  for (row in rows) {
    t <- row$times
    p <- row$peaks
    against_graph <- function(seconds) {
      if (is.null(seconds)) "-" else
        sprintf("%.2fx jaccard_graph", seconds / med(t$graph))
    }
    plain <- against_graph(row$other$plain)
    classic <- against_graph(row$other$classic)
    same <- if (length(row$same) == 0) "-" else
      paste(sprintf("%s %s", names(row$same),
                    ifelse(unlist(row$same), "yes", "NO")), collapse = ", ")
    cell <- function(x, y) if (length(x) == 0) "not run" else ratio(x, y)
    peak <- function(x) {
      if (length(x) == 0) "not run" else
        sprintf("%.2f (%s)", med(x) / row$w_bytes, gb(med(x)))
    }
    lines <- c(lines, sprintf(
      "| %s | %d | %s | %s | %.2f s | %s | %s | %s | %s | %s | %s | %s |",
      row$label, row$reps, gb(row$w_bytes), format(row$edges, big.mark = ","),
      med(t$coeff), cell(t$adjacency, t$coeff), cell(t$graph, t$coeff),
      peak(p$adjacency), peak(p$graph), plain, classic, same
    ))
    verdict <- function(ok) if (isTRUE(ok)) "met" else "MISSED"
    if (row$n >= 1e6 && row$n < 5e6) {
      targets <- c(targets,
        sprintf("- %s: jaccard_adjacency at most 2x jaccard_coeff: %s (%s)",
                row$id, verdict(med(t$adjacency) <= 2 * med(t$coeff)),
                cell(t$adjacency, t$coeff)),
        sprintf("- %s: jaccard_graph at most 3x jaccard_coeff: %s (%s)",
                row$id, verdict(med(t$graph) <= 3 * med(t$coeff)),
                cell(t$graph, t$coeff)),
        sprintf("- %s: jaccard_adjacency peak at most 1x w: %s (%s)", row$id,
                verdict(med(p$adjacency) <= row$w_bytes), peak(p$adjacency)),
        sprintf("- %s: jaccard_graph peak at most 1x w: %s (%s)", row$id,
                verdict(med(p$graph) <= row$w_bytes), peak(p$graph)))
    }
    if (row$n >= 5e6) {
      for (h in c("adjacency", "graph")) {
        done <- length(t[[h]]) > 0
        targets <- c(targets, sprintf(
          "- %s: jaccard_%s completes beside idx and w: %s (%s; peak %s)",
          row$id, h, verdict(done),
          if (done) sprintf("%.1f s", med(t[[h]])) else
            paste("not run, not enough memory:", row$notes[[h]]),
          peak(p[[h]])))
      }
    }
  }
  targets <- c(targets, sprintf("- %s: not measured (no figures from a run)",
                                missing))
  runs <- vapply(rows, function(row) {
    sprintf("- %s: jaccard_adjacency %s; jaccard_graph %s", row$id,
            paste(sprintf("%.2f", row$peaks$adjacency / 1e9), collapse = ", "),
            paste(sprintf("%.2f", row$peaks$graph / 1e9), collapse = ", "))
  }, character(1))
  fresh <- unlist(lapply(rows, function(row) {
    path <- sprintf("bench/cache/graph-fresh-%s.rds", row$id)
    if (!file.exists(path)) return(NULL)
    f <- readRDS(path)
    sprintf("- %s: jaccard_adjacency %.2f GB (%.2f x w), jaccard_graph %.2f GB (%.2f x w)",
            row$id, f$jaccard_adjacency[["peak"]] / 1e9,
            f$jaccard_adjacency[["peak"]] / f$w_bytes,
            f$jaccard_graph[["peak"]] / 1e9,
            f$jaccard_graph[["peak"]] / f$w_bytes)
  }))
  if (length(fresh) > 0) {
    lines <- c(lines, "",
               paste("Peak as the first call in a fresh process holding only",
                     "w (`Rscript bench/graph/fresh.R`, through bench/common/peak.R):"),
               "", fresh)
  }
  bands <- Sys.glob("bench/cache/graph-bands-*.md")
  if (length(bands) > 0) {
    lines <- c(lines, "",
               paste("The column bands (1 is the default at 1e6; at 1e7 the",
                     "default is ceiling(rows / 2^25) = 9), each side by side",
                     "with jaccard_coeff (`Rscript bench/studies/graph-bands.R",
                     "lattice|hnsw`, 1e6, medians of 3 alternated runs; peak",
                     "in-process, so only a rough guide):"),
               "", "| input | step | time | against jaccard_coeff | peak / w |",
               "|---|---|---|---|---|", unlist(lapply(bands, readLines)))
  }
  if (file.exists("bench/cache/graph-igraph.md")) {
    lines <- c(lines, "",
               paste("igraph's own build of a graph of 16e6 edges on 1e6",
                     "vertices, each route in a fresh process, the peak above",
                     "the edge vector and weights already held",
                     "(`Rscript bench/studies/graph-igraph.R`):"),
               "", "| route | time | peak bytes / edge | graph bytes / edge |",
               "|---|---|---|---|", readLines("bench/cache/graph-igraph.md"))
  }
  c(lines, "",
    paste("Peak of each run in GB, in run order (the first call in a process",
          "can reuse memory the process already holds, so the median is the",
          "figure above):"),
    "", runs, "", "Targets:", "", targets, "",
    paste("The igraph table is a floor for jaccard_graph: igraph's build",
          "alone, from an edge vector it is handed, takes more time than",
          "3x jaccard_coeff at 1e6 and more memory than w, and at 1e7 (160e6",
          "edges, about 100 bytes each with the edges and weights handed to",
          "it) more than the machine has beside idx and w."))
}
