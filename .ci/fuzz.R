# Seeded fuzz run: random inputs of every R type and shape, from the tests'
# generator, against the package's plain-R reference. Each input must give
# the identical result, or the identical error message and classes.
# Then count / 10 random, mostly bad, inputs each for neighbour_index(),
# jaccard_communities(), jaccard_adjacency(), jaccard_graph() and
# default_threads() (see .ci/fuzz-pipeline.R): each must give the error its
# help documents, naming the argument (or the option), or a correct result.
#   Rscript .ci/fuzz.R [count] [seed]
suppressPackageStartupMessages(library(bremolt))
source("tests/testthat/helper-reference.R")
source("tests/testthat/helper-random.R")
args <- commandArgs(trailingOnly = TRUE)
count <- if (length(args) >= 1) as.integer(args[1]) else 10000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 20261220L
set.seed(seed)
cat(sprintf("fuzz: %d inputs, seed %d\n", count, seed))

show_case <- function(x) paste(deparse(x, control = "all"), collapse = "\n")

failures <- 0L
kinds <- character(count)
for (trial in seq_len(count)) {
  x <- random_input()
  got <- outcome(jaccard_coeff, x)
  expected <- outcome(reference_jaccard, x)
  kinds[trial] <- if (is.matrix(expected)) "result" else expected$class[1]
  if (!identical(got, expected)) {
    failures <- failures + 1L
    if (failures <= 5) {
      cat(sprintf("MISMATCH at input %d:\nidx <- %s\n", trial, show_case(x)))
      cat("got:\n")
      str(got)
      cat("expected:\n")
      str(expected)
    }
  }
}
print(table(outcome = kinds))
cat(sprintf("fuzz: %d inputs, seed %d, %d mismatches\n", count, seed,
            failures))

source(".ci/fuzz-pipeline.R")
pipeline_failures <- fuzz_pipeline(ceiling(count / 10), seed)
source(".ci/fuzz-single-cell.R")
single_cell_failures <- fuzz_single_cell(ceiling(count / 20), seed, named_argument)
source(".ci/fuzz-stability.R")
stability_failures <- fuzz_stability(ceiling(count / 100), seed, named_argument)
quit(status = if (failures + pipeline_failures + single_cell_failures +
                  stability_failures > 0) 1 else 0)
