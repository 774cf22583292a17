#!/usr/bin/env bash
# Installs what is missing, builds and installs bremolt, runs its tests.
# The last line of output is "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
Rscript tools/install-deps.R Rcpp testthat Matrix parallelly igraph RANN RcppHNSW RcppEigen BH nabor \
  BiocParallel BiocNeighbors SeuratObject Seurat SingleCellExperiment bluster scran uwot \
  cli FNN processx future future.batchtools
bash tools/install-package.sh
NOT_CRAN=true Rscript tools/run-tests.R
