#!/usr/bin/env bash
# Installs what is missing, builds and installs bremolt, then clusters iris
# through its neighbour-overlap graph. Pass --large for 2e5 simulated cells,
# --louvain for Louvain instead of Leiden. The picture is written to the
# directory this is called from (or to --out DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(
  cd "$root"
  Rscript tools/install-deps.R Rcpp Matrix parallelly RANN RcppHNSW igraph knitr rmarkdown
  bash tools/install-package.sh
)
Rscript "$root/inst/examples/neighbours-to-clusters.R" "$@"
