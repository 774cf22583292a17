#!/usr/bin/env bash
# Builds and installs bremolt from this checkout into R's first writable
# library (the user library if the site library is read-only). When knitr,
# rmarkdown and pandoc are present the vignette is built and installed too.
set -euo pipefail
cd "$(dirname "$0")/.."
log="${TMPDIR:-/tmp}/bremolt-install.log"
lib=$(Rscript -e 'l <- .libPaths()[1]; if (file.access(l, 2) != 0) { l <- Sys.getenv("R_LIBS_USER"); dir.create(l, recursive = TRUE, showWarnings = FALSE) }; cat(l)')
if command -v pandoc >/dev/null &&
  Rscript -e 'quit(status = !all(sapply(c("knitr", "rmarkdown"), requireNamespace, quietly = TRUE)))' 2>/dev/null; then
  build=$(mktemp -d)
  trap 'rm -rf "$build"' EXIT
  (cd "$build" && R CMD build "$OLDPWD" >"$log" 2>&1) || { cat "$log" >&2; exit 1; }
  R CMD INSTALL --no-test-load --library="$lib" "$build"/bremolt_*.tar.gz >>"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
else
  R CMD INSTALL --preclean --no-test-load --library="$lib" . >"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
fi
echo "bremolt installed into $lib"
