#!/usr/bin/env bash
# Builds and installs bremolt from this checkout into R's first writable
# library (the user library if the site library is read-only).
set -euo pipefail
cd "$(dirname "$0")/.."
lib=$(Rscript -e 'l <- .libPaths()[1]; if (file.access(l, 2) != 0) { l <- Sys.getenv("R_LIBS_USER"); dir.create(l, recursive = TRUE, showWarnings = FALSE) }; cat(l)')
R CMD INSTALL --preclean --no-test-load --library="$lib" . >/dev/null 2>"${TMPDIR:-/tmp}/bremolt-install.log" ||
  { cat "${TMPDIR:-/tmp}/bremolt-install.log" >&2; exit 1; }
echo "bremolt installed into $lib"
