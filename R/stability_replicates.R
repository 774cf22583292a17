# The replicates of community_stability(): their seeds and subsamples, the
# neighbour lists of each subsample read from the longer lists, and the
# runs of jaccard_communities() on them, side by side in forked workers.

# One seed per replicate, the first `r` the same whatever the number of
# replicates, drawn with R's default generators.
replicate_seeds <- function(seed, replicates) {
  keeping_random_stream({
    set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
             sample.kind = "Rejection")
    sample.int(2147483647L, replicates, replace = TRUE)
  })
}

# The kept points of a replicate, in row order; the random stream is left
# where the replicate's seed of Leiden is drawn from.
replicate_subsample <- function(n, size, seed) {
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
  sort(sample.int(n, size))
}

# Every replicate's kept points and labels: list(kept, labels, short,
# filled) each, in replicate order, run in `workers` forked workers side by
# side. `index_of(kept)` gives the replicate's
# neighbour index matrix and its counts of rows searched again and filled.
# On futures or BiocParallel, the lists (`data$long`, and `data$x` when
# given) wait in a file of the task directory, which each replicate reads.
stability_replicates <- function(n, size, seeds, index_of, settings, workers,
                                 ticker, data = NULL, call = NULL) {
  force(ticker)
  remote <- NULL
  if (!is.null(data) && task_engine()$kind != "forked") {
    file <- file.path(task_directory(call), "lists.rds")
    saveRDS(list(long = data$long, x = data$x), file, compress = FALSE)
    remote <- list(task = replicate_job, input = function(r) {
      list(file = file, r = r, n = n, size = size, seeds = seeds,
           settings = settings, call = call)
    })
  }
  keeping_random_stream(
    in_workers(length(seeds), replicate_run(n, size, seeds, index_of, settings),
               workers, ticker, what = replicates_what, remote = remote)
  )
}

# A replicate in a worker of futures or BiocParallel.
replicate_job <- function(input) {
  data <- readRDS(input$file)
  index_of <- function(kept) {
    subsample_index(data$long, kept, input$settings$k, data$x, input$call)
  }
  keeping_random_stream(
    replicate_run(input$n, input$size, input$seeds, index_of, input$settings)(input$r)
  )
}

replicates_what <- "community_stability()'s replicates"

# The run of replicate r, in a worker.
replicate_run <- function(n, size, seeds, index_of, settings) {
  function(r) {
    kept <- replicate_subsample(n, size, seeds[r])
    # Leiden's seed, from the replicate's stream after its subsample.
    seed <- sample.int(2147483647L, 1L)
    index <- index_of(kept)
    found <- suppressWarnings(jaccard_communities(
      neighbours = index$index, resolution = settings$resolution,
      min_weight = settings$min_weight, min_size = settings$min_size,
      algorithm = settings$algorithm, top_edges = settings$top_edges,
      seed = seed, verbose = FALSE
    ))
    list(kept = kept, labels = as.matrix(plain_labels(found)),
         short = index$short, filled = index$filled)
  }
}

# Replicates run side by side: `threads` of them, or as many as half the
# memory the system can still give holds, at least one. Each forked worker
# holds its replicate's lists, weights, graph and Leiden's memory (about
# 2400 bytes a kept point for k = 30 when run in the process) and the pages
# of the parent's that its collections touch (another 1200 or so): 130 * k
# bytes a kept point and 150 MB is a little above what one measured.
# Without the bound, 8 workers at 1e6 points would ask for some 26 GB.
replicate_workers <- function(threads, replicates, size, k,
                              available = available_memory()) {
  workers <- min(threads, replicates)
  if (is.na(available)) return(as.integer(workers))
  each <- 130 * k * size + 150e6
  as.integer(max(1, min(workers, floor(available / 2 / each))))
}

# The neighbour index matrix of the points `kept` (row numbers in row
# order) from the longer lists `long`: each kept point, then the first
# k - 1 kept points of its list, renumbered among the kept. Rows whose list
# holds fewer are searched exactly among the kept points of `x`, or without
# `x` filled with the kept points of their kept neighbours' lists.
subsample_index <- function(long, kept, k, x, call) {
  position <- integer(nrow(long))
  position[kept] <- seq_along(kept)
  size <- length(kept)
  index <- matrix(0L, size, k)
  index[, 1] <- seq_len(size)
  count <- integer(size)
  for (column in seq_len(ncol(long))[-1]) {
    listed <- position[long[kept, column]]
    take <- which(listed > 0L & count < k - 1L)
    count[take] <- count[take] + 1L
    index[cbind(take, count[take] + 1L)] <- listed[take]
  }
  short <- which(count < k - 1L)
  filled <- 0L
  if (length(short) > 0 && !is.null(x)) {
    index[short, ] <- exact_index(x[kept, , drop = FALSE], k, 1L, call,
                                  rows = short)
  } else if (length(short) > 0) {
    for (row in short) {
      index[row, ] <- filled_row(long, kept, position, row, k, call)
    }
    filled <- length(short)
  }
  list(index = index, short = if (is.null(x)) 0L else length(short),
       filled = filled)
}

# Row `row` of a replicate (the kept point kept[row]): its kept neighbours,
# then the kept points of their lists, nearest neighbour's list first, then
# of those points' lists in turn, none twice.
filled_row <- function(long, kept, position, row, k, call) {
  listed <- position[long[kept[row], ]]
  listed <- listed[listed > 0L]
  frontier <- listed[-1]
  while (length(listed) < k && length(frontier) > 0) {
    found <- position[as.vector(t(long[kept[frontier], -1, drop = FALSE]))]
    found <- unique(found[found > 0L & !found %in% listed])
    listed <- c(listed, found)
    frontier <- found
  }
  if (length(listed) < k) {
    stop(simpleError(paste0(
      "`neighbours` has too few columns for `fraction`: a replicate's row ",
      kept[row], " reaches only ", length(listed) - 1, " kept points through ",
      "the lists, of the ", k - 1, " needed; give `x` too, or more columns"),
      call))
  }
  listed[seq_len(k)]
}
