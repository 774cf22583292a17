# Sourced first in the interactive R that .ci/console.sh drives in a
# terminal: it makes the data the typed calls use, then records every
# warning and error that reaches the console, and each call's end, in the
# file BREMOLT_CONSOLE_STATUS, one line each:
#   skip NAME: why        a call that cannot run here (its package missing)
#   pid N                 the session's process, whose children are its
#                         forked workers
#   ready                 the data is made; calls may be typed
#   warning: ...          a warning the session showed
#   error: ...            an error the session showed
#   done NAME             a typed call ended without error
#   same NAME, differs NAME
#                         a call typed again after an interrupt gave its
#                         reference's result (the time of each stage
#                         aside), or another
# `x`: BREMOLT_CONSOLE_POINTS points (default 1e5) in 20 dimensions, five
# gaussian clusters; `cells`, a Seurat object with `x` as its "pca"
# reduction, and `sce`, a SingleCellExperiment with `x` as its "PCA", when
# their packages are installed. For the calls that are interrupted:
# `small`, the first 20,000 rows of `x`, and `wide`, 9000 rows of 1000
# neighbours drawn at random (each point first), whose weights take a few
# seconds, as does their graph.
local({
  status <- Sys.getenv("BREMOLT_CONSOLE_STATUS")
  if (!nzchar(status)) stop("BREMOLT_CONSOLE_STATUS names no file")
  record <- function(...) {
    cat(..., "\n", file = status, append = TRUE, sep = "")
  }
  n <- as.numeric(Sys.getenv("BREMOLT_CONSOLE_POINTS", "1e5"))
  dimensions <- 20
  clusters <- 5
  set.seed(20)
  centres <- matrix(rnorm(clusters * dimensions, sd = 4), clusters)
  member <- sample(clusters, n, replace = TRUE)
  x <- centres[member, ] + matrix(rnorm(n * dimensions), n)
  cell_names <- sprintf("cell%06d", seq_len(n))
  dimnames(x) <- list(cell_names, paste0("PC_", seq_len(dimensions)))
  assign("x", x, envir = globalenv())
  assign("small", x[seq_len(min(n, 2e4)), ], envir = globalenv())
  wide <- t(vapply(seq_len(9000), function(i) {
    others <- sample.int(8999L, 999L)
    c(i, others + (others >= i))
  }, integer(1000)))
  assign("wide", wide, envir = globalenv())
  # A few genes of counts: the objects need an assay beside the reduction.
  counts <- Matrix::sparseMatrix(
    i = rep(1:3, length.out = n), j = seq_len(n), x = 1, dims = c(3, n),
    dimnames = list(paste0("gene", 1:3), cell_names)
  )
  if (requireNamespace("SeuratObject", quietly = TRUE)) {
    cells <- suppressWarnings(SeuratObject::CreateSeuratObject(counts))
    cells[["pca"]] <- SeuratObject::CreateDimReducObject(
      embeddings = x, key = "PC_", assay = "RNA"
    )
    assign("cells", cells, envir = globalenv())
  } else {
    record("skip seurat_communities: SeuratObject is not installed")
  }
  if (requireNamespace("SingleCellExperiment", quietly = TRUE)) {
    sce <- SingleCellExperiment::SingleCellExperiment(
      assays = list(counts = counts), reducedDims = list(PCA = x)
    )
    assign("sce", sce, envir = globalenv())
  } else {
    record("skip sce_communities: SingleCellExperiment is not installed")
  }
  library(bremolt)
  assign("console_call_done", function(name) record("done ", name),
         envir = globalenv())
  # Labels record the time of each stage in their settings: all else must
  # be the same.
  untimed <- function(value) {
    settings <- attr(value, "settings")
    if (is.list(settings)) {
      settings$seconds <- NULL
      attr(value, "settings") <- settings
    }
    value
  }
  outcome <- function(value, reference) {
    if (identical(untimed(value), untimed(reference))) "same " else "differs "
  }
  assign("console_same",
         function(name, value, reference) record(outcome(value, reference), name),
         envir = globalenv())
  where <- function(condition) {
    call <- conditionCall(condition)
    if (is.null(call)) "" else paste0(" (in ", deparse(call, nlines = 1), ")")
  }
  one_line <- function(text) gsub("[[:space:]]+", " ", text)
  globalCallingHandlers(
    warning = function(w) {
      record("warning: ", one_line(conditionMessage(w)), where(w))
    },
    error = function(e) {
      record("error: ", one_line(conditionMessage(e)), where(e))
    }
  )
  record("pid ", Sys.getpid())
  record("ready")
})
