#!/usr/bin/env bash
# Builds and installs bremolt from this checkout into R's first writable
# library (the user library if the site library is read-only). When knitr,
# rmarkdown and pandoc are present the vignette is built and installed too,
# from a tarball built in a scratch directory, or in BREMOLT_BUILD_DIR when
# that is set, where the tarball is kept for later use.
set -euo pipefail
cd "$(dirname "$0")/.."
log="${TMPDIR:-/tmp}/bremolt-install.log"
lib=$(Rscript tools/install-deps.R --library-dir)
if command -v pandoc >/dev/null &&
  Rscript tools/install-deps.R --installed knitr rmarkdown 2>/dev/null; then
  if [ -n "${BREMOLT_BUILD_DIR:-}" ]; then
    build=$BREMOLT_BUILD_DIR
    mkdir -p "$build"
    rm -f "$build"/bremolt_*.tar.gz
  else
    build=$(mktemp -d)
    trap 'rm -rf "$build"' EXIT
  fi
  (cd "$build" && R CMD build "$OLDPWD" >"$log" 2>&1) || { cat "$log" >&2; exit 1; }
  R CMD INSTALL --no-test-load --library="$lib" "$build"/bremolt_*.tar.gz >>"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
else
  R CMD INSTALL --preclean --no-test-load --library="$lib" . >"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
fi
echo "bremolt installed into $lib"
