#!/usr/bin/env bash
# Rebuilds RcppHNSW from CRAN's source with its own vectorized (SIMD)
# distances, for this machine's processor (-UNO_MANUAL_VECTORIZATION
# -march=native after CRAN's -DNO_MANUAL_VECTORIZATION), into the library
# that tools/install-deps.R installs into. The approximate search is then
# faster, but its float distances round otherwise, so some neighbours, and
# so some labels, differ from those of the default (plain) build, and from
# those of a machine with other vector units; the search's settings record
# `build = "vectorized"`, and its progress line says so.
#   bash tools/install-fast-search.sh           the vectorized build
#   bash tools/install-fast-search.sh --plain   back to the default build
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  "") flags="-UNO_MANUAL_VECTORIZATION -march=native" ;;
  --plain) flags="" ;;
  *) echo "usage: bash tools/install-fast-search.sh [--plain]" >&2; exit 2 ;;
esac
lib=$(Rscript tools/install-deps.R --library-dir)
log="${TMPDIR:-/tmp}/bremolt-install-fast-search.log"
makevars=$(mktemp)
trap 'rm -f "$makevars"' EXIT
# R's own optimisation flags, then ours, which come after the package's.
# Empty for --plain: the flags of the package's Makevars alone, whatever
# ~/.R/Makevars says.
if [ -n "$flags" ]; then
  for standard in CXX17FLAGS CXX14FLAGS CXX11FLAGS CXXFLAGS; do
    echo "$standard = $(R CMD config "$standard") $flags" >>"$makevars"
  done
fi
R_MAKEVARS_USER="$makevars" Rscript -e '
  lib <- commandArgs(trailingOnly = TRUE)[1]
  if (identical(unname(getOption("repos")["CRAN"]), "@CRAN@")) {
    chooseCRANmirror(ind = 1)
  }
  install.packages("RcppHNSW", lib = lib, type = "source", quiet = TRUE)
' "$lib" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
# What a search will now load, as the package detects it.
R_LIBS="$lib" Rscript -e '
  version <- format(packageVersion("RcppHNSW"))
  build <- if (requireNamespace("bremolt", quietly = TRUE)) {
    bremolt:::hnsw_build()
  } else {
    "not known until bremolt is installed"
  }
  cat(sprintf("RcppHNSW %s installed into %s - build: %s\n", version,
              dirname(find.package("RcppHNSW")), build))
'
