# CI lane for labels that repeat: two fresh R processes, neither of which
# calls set.seed(), must give identical labels from each entry point:
# jaccard_communities() on a matrix and on a neighbour index,
# seurat_communities(), sce_communities() and
# bluster::clusterRows(x, BremoltParam()), on 2e4 points in 20 dimensions
# of 8 overlapping clusters. The data is made once, in a process of its own,
# and saved. Labels are compared whole with identical(), their attributes
# with them, less the time each stage took. The Seurat and Bioconductor
# entry points are skipped, with a note, when their packages are missing.
#   Rscript .ci/repeat.R
# Within the lane each process is started as
#   Rscript .ci/repeat.R --data FILE      the data, saved to FILE
#   Rscript .ci/repeat.R --run DATA OUT   every entry point, saved to OUT
args <- commandArgs(trailingOnly = TRUE)

make_data <- function(file) {
  set.seed(30)
  n <- 2e4
  dimensions <- 20
  clusters <- 8
  centres <- matrix(rnorm(clusters * dimensions, sd = 0.6), clusters)
  x <- centres[sample(clusters, n, replace = TRUE), ] +
    matrix(rnorm(n * dimensions), n)
  cell_names <- sprintf("cell%05d", seq_len(n))
  dimnames(x) <- list(cell_names, paste0("PC_", seq_len(dimensions)))
  neighbours <- bremolt::neighbour_index(x)
  saveRDS(list(x = x, neighbours = neighbours), file)
}

# The labels without the time of each stage, which differs from run to run.
without_times <- function(labels) {
  settings <- attr(labels, "settings")
  if (!is.null(settings)) {
    settings$seconds <- NULL
    attr(labels, "settings") <- settings
  }
  labels
}

# Each entry point's labels, or the reason it was skipped (a string).
entry_points <- function(x, neighbours) {
  counts <- Matrix::sparseMatrix(
    i = rep(1:3, length.out = nrow(x)), j = seq_len(nrow(x)), x = 1,
    dims = c(3, nrow(x)), dimnames = list(paste0("gene", 1:3), rownames(x))
  )
  missing <- function(package) {
    if (requireNamespace(package, quietly = TRUE)) NULL else paste(package, "is not installed")
  }
  list(
    "jaccard_communities(x)" = function() {
      without_times(bremolt::jaccard_communities(x, verbose = FALSE))
    },
    "jaccard_communities(neighbours = idx)" = function() {
      without_times(bremolt::jaccard_communities(neighbours = neighbours, verbose = FALSE))
    },
    "seurat_communities(cells)" = function() {
      if (!is.null(why <- missing("SeuratObject"))) return(why)
      cells <- suppressWarnings(SeuratObject::CreateSeuratObject(counts))
      cells[["pca"]] <- SeuratObject::CreateDimReducObject(
        embeddings = x, key = "PC_", assay = "RNA"
      )
      cells <- bremolt::seurat_communities(cells, verbose = FALSE)
      list(clusters = cells[["bremolt_clusters", drop = TRUE]],
           identities = SeuratObject::Idents(cells))
    },
    "sce_communities(sce)" = function() {
      if (!is.null(why <- missing("SingleCellExperiment"))) return(why)
      sce <- SingleCellExperiment::SingleCellExperiment(
        assays = list(counts = counts), reducedDims = list(PCA = x)
      )
      # Its factor carries its settings, with their times.
      without_times(bremolt::sce_communities(sce, verbose = FALSE))
    },
    "bluster::clusterRows(x, BremoltParam())" = function() {
      if (!is.null(why <- missing("bluster"))) return(why)
      bluster::clusterRows(x, bremolt::BremoltParam())
    }
  )
}

run_all <- function(data_file, out) {
  if (exists(".Random.seed", envir = globalenv())) {
    stop("this process has a random state before any call")
  }
  data <- readRDS(data_file)
  found <- lapply(entry_points(data$x, data$neighbours), function(call) {
    tryCatch(list(labels = call()),
             error = function(e) list(error = conditionMessage(e)))
  })
  saveRDS(found, out)
}

# The labels as a plain vector: of a factor, labels, a data frame of
# them (the first resolution's) or a list (the first element's).
plain <- function(labels) {
  if (is.list(labels) && !is.data.frame(labels)) labels <- labels[[1]]
  if (is.data.frame(labels)) labels <- labels[[1]]
  as.vector(labels)
}

# The number of entry points whose labels differ between the two runs, or
# failed; a line for each.
compare <- function(first, second) {
  failed <- 0
  for (name in names(first)) {
    a <- first[[name]]
    b <- second[[name]]
    communities <- function(run) length(unique(plain(run$labels)))
    if (!is.null(a$error) || !is.null(b$error)) {
      cat(sprintf("repeat: %s FAILED with an error: %s\n", name,
                  paste(unique(c(a$error, b$error)), collapse = "; ")))
      failed <- failed + 1
    } else if (is.character(a$labels) && length(a$labels) == 1) {
      cat(sprintf("repeat: %s skipped: %s\n", name, a$labels))
    } else if (identical(a$labels, b$labels)) {
      cat(sprintf("repeat: %s: identical in both processes (%d communities)\n",
                  name, communities(a)))
    } else {
      differing <- sum(plain(a$labels) != plain(b$labels))
      cat(sprintf(paste("repeat: %s FAILED: the processes differ: %d and %d",
                        "communities, a different label on %d of %d points%s\n"),
                  name, communities(a), communities(b), differing,
                  length(plain(a$labels)),
                  if (differing == 0) " (their attributes differ)" else ""))
      failed <- failed + 1
    }
  }
  failed
}

if (identical(args[1], "--data")) {
  make_data(args[2])
} else if (identical(args[1], "--run")) {
  run_all(args[2], args[3])
} else {
  work <- tempfile("repeat")
  dir.create(work)
  rscript <- file.path(R.home("bin"), "Rscript")
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  run <- function(...) {
    log <- file.path(work, "log")
    status <- system2(rscript, c(shQuote(script), ...), stdout = log, stderr = log)
    if (status != 0) {
      cat(readLines(log), sep = "\n")
      stop("repeat: Rscript ", paste(c(...), collapse = " "), " ended with status ", status)
    }
  }
  data_file <- file.path(work, "data.rds")
  outs <- file.path(work, c("first.rds", "second.rds"))
  run("--data", shQuote(data_file))
  for (out in outs) run("--run", shQuote(data_file), shQuote(out))
  failed <- compare(readRDS(outs[1]), readRDS(outs[2]))
  unlink(work, recursive = TRUE)
  cat(if (failed > 0) sprintf("repeat: %d entry points FAILED\n", failed) else
    "repeat: every entry point repeats\n")
  quit(status = if (failed > 0) 1 else 0)
}
