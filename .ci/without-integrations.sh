#!/usr/bin/env bash
# CI lane for the promise that bremolt installs and its matrix path runs
# without the packages of its Seurat, Bioconductor and UMAP entry points
# (all in Suggests): R sees a private library of links to every installed
# package but those and the ones that need them, bremolt is installed there,
# and the test files of the matrix path run. Their tests of the entry points
# skip; everything else must pass. The site's Renviron.site (which on
# Debian adds /usr/local/lib/R/site-library) and the user's .Renviron are
# not read.
#   bash .ci/without-integrations.sh
set -uo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hidden=(SeuratObject Seurat SingleCellExperiment bluster scran uwot FNN)
tests=(test-labels.R test-distances.R test-seurat.R test-bioconductor.R
       test-communities.R test-example.R test-stability.R test-common-mistakes.R)

private="$work/library"
empty="$work/empty"
mkdir -p "$private" "$empty"
Rscript - "$private" "${hidden[@]}" <<'RSCRIPT' || exit 1
args <- commandArgs(trailingOnly = TRUE)
private <- args[1]
hidden <- args[-1]
db <- installed.packages()
db <- db[!duplicated(db[, "Package"]), , drop = FALSE]
# A package that needs a hidden one would load it: hide it too.
needing <- tools::dependsOnPkgs(hidden, installed = db, recursive = TRUE,
                                dependencies = c("Depends", "Imports",
                                                 "LinkingTo"))
out <- union(union(hidden, needing), "bremolt")
own <- normalizePath(.Library)
for (p in setdiff(rownames(db), out)) {
  path <- find.package(p, quiet = TRUE)
  if (length(path) == 0 || normalizePath(dirname(path)) == own) next
  file.symlink(path, file.path(private, p))
}
cat("without-integrations: hidden:", sort(intersect(out, rownames(db))), "\n")
RSCRIPT

restricted() {
  env R_LIBS="$private" R_LIBS_USER="$empty" R_LIBS_SITE="$empty" \
    R_ENVIRON="$empty/Renviron.site" R_ENVIRON_USER="$empty/.Renviron" \
    NOT_CRAN=true "$@"
}

restricted Rscript -e 'args <- commandArgs(TRUE)' \
  -e 'seen <- args[vapply(args, requireNamespace, NA, quietly = TRUE)]' \
  -e 'if (length(seen) > 0) stop("still visible: ", toString(seen))' \
  --args "${hidden[@]}" || exit 1
bash .ci/copy-source.sh "$work/source"
restricted R CMD INSTALL --no-test-load --library="$private" "$work/source" \
  >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  echo "without-integrations: bremolt does not install without them"
  exit 1
}
restricted Rscript -e 'library(bremolt)' \
  -e 'stopifnot(!isNamespaceLoaded("bluster"))' || exit 1
restricted Rscript tools/run-tests.R "${tests[@]}" 2>&1 | tee "$work/tests.log"
status=${PIPESTATUS[0]}
grep -qE '^[0-9]+ passed, 0 failed$' "$work/tests.log" || status=1
exit "$status"
