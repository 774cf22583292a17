#!/usr/bin/env bash
# CI lane for the documentation's printed output: every ```r block of the
# README, every chunk of the guide and every help page's examples run, and
# what they print must be the "#>" lines shown beside them, character for
# character (.ci/doc-output.R). bremolt is installed from this checkout
# into a library of the lane's own.
#   bash .ci/doc-output.sh
set -uo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
Rscript tools/install-deps.R Rcpp Matrix parallelly igraph nabor RANN RcppHNSW knitr || exit 1
mkdir -p "$work/lib"
R CMD INSTALL --no-test-load --library="$work/lib" . >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" Rscript .ci/doc-output.R README.md \
  vignettes/*.Rmd man/*.Rd
