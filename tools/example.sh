#!/usr/bin/env bash
# Installs what is missing, builds and installs bremolt, then clusters iris
# through its neighbour-overlap graph. Pass --large for 2e5 simulated cells.
set -euo pipefail
cd "$(dirname "$0")/.."
Rscript tools/install-deps.R Rcpp RANN igraph knitr rmarkdown
bash tools/install-package.sh
Rscript inst/examples/neighbours-to-clusters.R "$@"
