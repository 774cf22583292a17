# RcppHNSW's versions and builds side by side: the default search,
# neighbour_index(x, 30, "approximate"), in fresh processes, each with one
# library of RcppHNSW first in .libPaths(), the builds taking turns (the
# order rotates from round to round). Each run appends a line to
# bench/cache/builds.tsv (seconds, ef, the recall estimate, the MD5 of the
# matrix) and keeps its first round's matrix in bench/cache/builds/.
#   Rscript bench/search/builds.R run LABEL=LIB,... DATA,... N THREADS ROUNDS
# (ROUNDS: a count, or FIRST:LAST to add rounds to an earlier run's)
#   Rscript bench/search/builds.R report BASE=OTHER,... DATA,... N
# LIB is the library that holds the build (a path; the first with
# RcppHNSW wins). DATA are names of bench/search/datasets.R. The report
# prints, for each pair, the median ratio of OTHER's time to BASE's over
# the rounds (each ratio from one round), whether the matrices are
# identical, the share of neighbour-list entries (columns 2 to k) that
# differ, and the labels of jaccard_communities(neighbours = ) from each
# (their number of communities and the adjusted Rand index between them).
# "grid" searches the grid of tenths of the tests' fixture (1000 rows, 30
# columns, k = 10, many tied distances), with the default parameters and
# with a weak index (M 4, ef_construction 10, ef 10), in a fresh process
# for each build, and prints the share of list entries that differ from
# the first build's:
#   Rscript bench/search/builds.R grid LABEL=LIB,...
# "one" runs a single search (what "run" starts):
#   Rscript bench/search/builds.R one LABEL LIB DATA N THREADS ROUND
args <- commandArgs(trailingOnly = TRUE)
mode <- args[1]
k <- 30L
out <- "bench/cache/builds.tsv"
index_file <- function(label, data, n) {
  sprintf("bench/cache/builds/%s-%g-%s.rds", data, n, label)
}
pairs_of <- function(text) {
  parts <- strsplit(strsplit(text, ",")[[1]], "=")
  stats::setNames(vapply(parts, `[`, "", 2), vapply(parts, `[`, "", 1))
}

if (mode == "one") {
  label <- args[2]
  .libPaths(c(args[3], .libPaths()))
  data <- args[4]
  n <- as.numeric(args[5])
  threads <- as.integer(args[6])
  round <- as.integer(args[7])
  source("bench/search/datasets.R")
  x <- dataset_points(data, n)
  suppressPackageStartupMessages(library(bremolt))
  # Loading the packages and forking the first workers are not timed.
  invisible(neighbour_index(x[seq_len(6000), ], k, "approximate", threads = threads))
  invisible(gc())
  started <- proc.time()[["elapsed"]]
  index <- neighbour_index(x, k, "approximate", threads = threads)
  seconds <- proc.time()[["elapsed"]] - started
  record <- attr(index, "search")
  file <- tempfile()
  writeBin(as.vector(index), file)
  md5 <- unname(tools::md5sum(file))
  dir.create("bench/cache/builds", recursive = TRUE, showWarnings = FALSE)
  if (round == 1) saveRDS(index, index_file(label, data, n))
  if (!file.exists(out)) {
    cat("label\tversion\tbuild\tlibrary\tdata\tn\tthreads\tround\tseconds\tef\t",
        "recall\tlower\tupper\tmd5\n", sep = "", file = out)
  }
  line <- sprintf("%s\t%s\t%s\t%s\t%s\t%g\t%d\t%d\t%.2f\t%d\t%.5f\t%.5f\t%.5f\t%s\n",
                  label, utils::packageVersion("RcppHNSW"),
                  if (is.null(record$build)) "-" else record$build,
                  dirname(find.package("RcppHNSW")), data, n, threads, round,
                  seconds, record$ef, record$recall, record$recall_interval[1],
                  record$recall_interval[2], md5)
  cat(line, file = out, append = TRUE)
  cat(line)
} else if (mode == "grid-one") {
  .libPaths(c(args[2], .libPaths()))
  suppressPackageStartupMessages(library(bremolt))
  x <- outer(seq_len(1000), seq_len(30), function(i, j) {
    ((i * (j %% 3 + 1) + j) %% c(5, 7, 11, 13)[j %% 4 + 1]) / 10
  })
  found <- list(
    default = neighbour_index(x, 10, "approximate", threads = 1),
    weak = neighbour_index(x, 10, "approximate", threads = 1, M = 4,
                           ef_construction = 10, ef = 10)
  )
  saveRDS(lapply(found, function(index) unclass(index)[, ]), args[3])
} else if (mode == "grid") {
  libraries <- pairs_of(args[2])
  found <- lapply(names(libraries), function(label) {
    file <- tempfile(fileext = ".rds")
    status <- system2("Rscript", c("bench/search/builds.R", "grid-one",
                                   libraries[[label]], file))
    if (status != 0) stop("the grid search of ", label, " failed")
    readRDS(file)
  })
  names(found) <- names(libraries)
  cat("| build | against | parameters | cells of columns 2 to k changed | rows changed |\n")
  cat("|---|---|---|---:|---:|\n")
  for (label in names(libraries)[-1]) {
    for (parameters in c("default", "weak")) {
      a <- found[[1]][[parameters]]
      b <- found[[label]][[parameters]]
      cat(sprintf("| %s | %s | %s | %.3f%% | %.1f%% |\n", label, names(libraries)[1],
                  parameters, 100 * mean(a[, -1] != b[, -1]),
                  100 * mean(rowSums(a != b) > 0)))
    }
  }
} else if (mode == "run") {
  libraries <- pairs_of(args[2])
  datasets <- strsplit(args[3], ",")[[1]]
  n <- args[4]
  threads <- args[5]
  rounds <- as.integer(strsplit(args[6], ":")[[1]])
  rounds <- if (length(rounds) == 1) seq_len(rounds) else seq(rounds[1], rounds[2])
  for (round in rounds) {
    for (data in datasets) {
      turn <- (seq_along(libraries) + round - 2) %% length(libraries) + 1
      for (label in names(libraries)[turn]) {
        status <- system2("Rscript", c("bench/search/builds.R", "one", label,
                                       libraries[[label]], data, n, threads, round))
        if (status != 0) stop("the run of ", label, " on ", data, " failed")
      }
    }
  }
} else if (mode == "report") {
  compared <- pairs_of(args[2])
  datasets <- strsplit(args[3], ",")[[1]]
  n <- as.numeric(args[4])
  suppressPackageStartupMessages(library(bremolt))
  source("bench/common/data.R")
  # Entries of `a`'s lists (the point itself left out) that `b`'s list of
  # the same row does not hold.
  changed_share <- function(a, b) {
    key <- function(index) {
      (rep.int(seq_len(nrow(index)), k - 1L) - 1) * nrow(index) +
        as.vector(index[, -1L, drop = FALSE])
    }
    mean(!key(a) %in% key(b))
  }
  runs <- utils::read.delim(out, quote = "", stringsAsFactors = FALSE)
  runs <- runs[runs$n == n, ]
  # Labels by the matrix's MD5: jaccard_communities() gives the same labels
  # for the same matrix, so identical matrices are clustered once.
  labels_of <- list()
  communities <- function(label, data) {
    key <- runs$md5[runs$label == label & runs$data == data & runs$round == 1]
    if (is.null(labels_of[[key]])) {
      index <- readRDS(index_file(label, data, n))
      labels_of[[key]] <<- as.integer(jaccard_communities(neighbours = index,
                                                          verbose = FALSE))
    }
    labels_of[[key]]
  }
  cat("| data set | base | other | rounds | other / base (median; range) |",
      "identical | list entries changed | rows changed | ef | recall (estimate) |",
      "communities | ARI |\n")
  cat("|---|---|---|---:|---|---|---:|---:|---|---|---|---:|\n")
  for (data in datasets) {
    for (base in names(compared)) {
      other <- compared[[base]]
      a <- runs[runs$data == data & runs$label == base, ]
      b <- runs[runs$data == data & runs$label == other, ]
      together <- merge(a, b, by = "round")
      ratio <- together$seconds.y / together$seconds.x
      first <- readRDS(index_file(base, data, n))
      second <- readRDS(index_file(other, data, n))
      same <- identical(unclass(first)[, ], unclass(second)[, ])
      rows <- mean(rowSums(first != second) > 0)
      one <- communities(base, data)
      two <- communities(other, data)
      cat(sprintf(paste0("| %s | %s | %s | %d | %.3f; %.3f-%.3f | %s | %.4f%% | ",
                         "%.3f%% | %s | %s | %d / %d | %.4f |\n"),
                  data, base, other, nrow(together), stats::median(ratio),
                  min(ratio), max(ratio),
                  if (same) "yes" else "no", 100 * changed_share(first, second),
                  100 * rows,
                  paste(unique(c(a$ef, b$ef)), collapse = " / "),
                  sprintf("%.2f%% / %.2f%%", 100 * a$recall[1], 100 * b$recall[1]),
                  max(one), max(two), adjusted_rand(one, two)))
      # Every round of a build must give its first round's matrix.
      for (runs_of in list(a, b)) {
        if (length(unique(runs_of$md5)) != 1) {
          cat(sprintf("  (%s on %s: the rounds' matrices differ)\n",
                      runs_of$label[1], data))
        }
      }
    }
  }
}
