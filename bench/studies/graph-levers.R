# What each change to the graph helpers bought, at n = 1e6 on the lattice,
# in one process, alternated with jaccard_coeff() (medians of 3 runs):
#   Rscript bench/studies/graph-levers.R
# The helpers before the change are read from git (commit df79e04), so the
# comparison is side by side on the same input and machine load. The table
# goes to bench/cache/graph-levers.md.
suppressPackageStartupMessages(library(bremolt))
inputs <- new.env()
sys.source("bench/common/inputs.R", envir = inputs)
source("bench/graph/measure.R")

before <- new.env(parent = asNamespace("bremolt"))
eval(parse(text = system2("git", c("show", "df79e04:R/graph.R"), stdout = TRUE)),
     envir = before)

idx <- readRDS(inputs$lattice_input(1e6, 30))$idx
w <- jaccard_coeff(idx)
rows <- nrow(w)

steps <- list(
  jaccard_coeff = function(x) jaccard_coeff(idx),
  before_adjacency = function(x) before$jaccard_adjacency(x),
  adjacency = function(x) jaccard_adjacency(x),
  before_checks = function(x) {
    weight <- x[, 3]
    bad <- which(!is.finite(weight) | weight < 0)
    filled <- which(weight > 0)
    before$check_point_numbers(x[filled, 1], x[filled, 2], filled, stop)
  },
  before_sparse_matrix = function(x) {
    p <- as.integer(x[, 1])
    q <- as.integer(x[, 2])
    off <- p != q
    Matrix::sparseMatrix(i = pmin.int(p, q)[off], j = pmax.int(p, q)[off],
                         x = x[off, 3], dims = c(1e6, 1e6), symmetric = TRUE)
  },
  matrix_conversion = function(x) {
    p <- as.integer(x[, 1])
    q <- as.integer(x[, 2])
    other <- p != q
    triplets <- methods::new(
      methods::getClassDef("dsTMatrix", where = asNamespace("Matrix")),
      i = (pmin.int(p, q) - 1L) * other, j = (pmax.int(p, q) - 1L) * other,
      x = x[, 3], Dim = c(1e6L, 1e6L), uplo = "U"
    )
    rm(p, q, other)
    started <- Sys.time()
    upper <- methods::as(triplets, "CsparseMatrix")
    as.numeric(Sys.time() - started, units = "secs")
  },
  before_graph = function(x) before$jaccard_graph(x),
  graph = function(x) jaccard_graph(x),
  igraph_make_graph = function(x) {
    a <- jaccard_adjacency(x)
    ends <- rbind(a@i + 1, rep.int(seq_len(ncol(a)), diff(a@p)))
    rm(a)
    started <- Sys.time()
    g <- igraph::make_graph(ends, n = 1e6, directed = FALSE)
    as.numeric(Sys.time() - started, units = "secs")
  }
)
seconds <- matrix(NA, 3, length(steps), dimnames = list(NULL, names(steps)))
peaks <- seconds
for (r in 1:3) {
  for (s in names(steps)) {
    m <- measured(steps[[s]], w)
    seconds[r, s] <- if (is.numeric(m$result) && length(m$result) == 1) {
      m$result
    } else {
      m$seconds
    }
    peaks[r, s] <- m$peak
    rm(m)
  }
}
coeff <- median(seconds[, "jaccard_coeff"])
table <- sprintf("| %s | %.2f s | %.2fx | %.2f |", names(steps),
                 apply(seconds, 2, median), apply(seconds, 2, median) / coeff,
                 apply(peaks, 2, median) / as.numeric(object.size(w)))
writeLines(table, "bench/cache/graph-levers.md")
cat(table, sep = "\n")
