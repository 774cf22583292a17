#!/usr/bin/env bash
# CI lane for SeuratObject 5 and Seurat 5: the library that
# tools/seurat5-library.R makes of them (once; it is kept outside the
# checkout, and later runs find it ready) comes first in .libPaths(), R's
# own libraries, with their Seurat 4, after it. bremolt is built with its
# vignette, whose chunks then run on SeuratObject 5, installed into a
# library of the lane's own, and the whole test suite runs; every test
# must pass.
#   bash .ci/seurat5.sh
set -uo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
Rscript tools/install-deps.R Rcpp testthat Matrix parallelly igraph RANN RcppHNSW RcppEigen \
  BH nabor BiocParallel BiocNeighbors SeuratObject Seurat SingleCellExperiment bluster \
  scran uwot cli FNN processx knitr rmarkdown || exit 1
command -v pandoc >/dev/null || {
  echo "seurat5: pandoc is needed to build the vignette"
  exit 1
}

Rscript tools/seurat5-library.R | tee "$work/seurat5-library.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
seurat5=$(tail -1 "$work/seurat5-library.log")
mkdir -p "$work/library"
with_seurat5() {
  env R_LIBS="$seurat5:$work/library${R_LIBS:+:$R_LIBS}" NOT_CRAN=true "$@"
}

with_seurat5 Rscript -e 'for (p in c("SeuratObject", "Seurat")) {' \
  -e '  cat("seurat5:", p, format(packageVersion(p)), "from",' \
  -e '      dirname(find.package(p)), "\n")' \
  -e '  stopifnot(packageVersion(p) >= "5.0.0")' \
  -e '}' || exit 1
(cd "$work" && with_seurat5 R CMD build "$OLDPWD" >build.log 2>&1) || {
  cat "$work/build.log"
  echo "seurat5: R CMD build failed"
  exit 1
}
with_seurat5 R CMD INSTALL --no-test-load --library="$work/library" \
  "$work"/bremolt_*.tar.gz >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
with_seurat5 Rscript -e 'stopifnot(nzchar(system.file("doc", package = "bremolt")))' || {
  echo "seurat5: bremolt was installed without its vignette"
  exit 1
}
with_seurat5 Rscript tools/run-tests.R 2>&1 | tee "$work/tests.log"
status=${PIPESTATUS[0]}
grep -qE '^[0-9]+ passed, 0 failed$' "$work/tests.log" || status=1
exit "$status"
