#!/usr/bin/env bash
# CI lane for tools/install-deps.R's choice of RcppHNSW: older than 0.7.0
# (Debian's 0.4.1), it is replaced by CRAN's, built from source without the
# flags of ~/.R/Makevars, in the library the script installs into; 0.7.0
# or newer is kept. Run as the script runs: --dry-run's lines in scratch
# libraries that hold a stand-in RcppHNSW of each version (an empty
# package of that name and version, first in .libPaths() through R_LIBS,
# the first writable library, where the script installs) or none, then a
# real install over the stand-in 0.4.1, whose RcppHNSW must load from the
# scratch library in a version of at least 0.7.0 and as the plain build.
# Then tools/install-fast-search.sh into a scratch library: the vectorized
# build, and with --plain the plain one again, as the package detects them.
#   bash .ci/install-deps.sh
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# An empty package RcppHNSW of version $2 in library $1.
stand_in() {
  local lib=$1 version=$2 source="$work/source-$2"
  mkdir -p "$lib" "$source/RcppHNSW"
  printf 'Package: RcppHNSW\nVersion: %s\nTitle: Stand-in\nDescription: Stand-in.\nLicense: GPL-3\nAuthor: CI\nMaintainer: CI <ci@localhost>\n' \
    "$version" >"$source/RcppHNSW/DESCRIPTION"
  : >"$source/RcppHNSW/NAMESPACE"
  R CMD INSTALL --library="$lib" "$source/RcppHNSW" >"$work/stand-in.log" 2>&1 ||
    { cat "$work/stand-in.log"; return 1; }
}

# Fails unless the output $2 of case $1 has a line matching $3 ("!" before
# the pattern: has none).
expect_line() {
  local case=$1 output=$2 pattern=$3
  if [[ $pattern == !* ]]; then
    if grep -Eq -- "${pattern#!}" <<<"$output"; then
      echo "install-deps: $case: a line matches ${pattern#!}:"
      echo "$output"
      failures=$((failures + 1))
    fi
  elif ! grep -Eq -- "$pattern" <<<"$output"; then
    echo "install-deps: $case: no line matches $pattern:"
    echo "$output"
    failures=$((failures + 1))
  fi
}

old="$work/old"
new="$work/new"
stand_in "$old" 0.4.1 && stand_in "$new" 0.7.0 || exit 1

out=$(R_LIBS="$old" Rscript tools/install-deps.R --dry-run RcppHNSW 2>&1)
expect_line "0.4.1 installed" "$out" "^RcppHNSW 0\.4\.1 is older than 0\.7\.0"
expect_line "0.4.1 installed" "$out" "^Would install from CRAN into $old: RcppHNSW$"
expect_line "0.4.1 installed" "$out" "RcppHNSW from source, without the flags of ~/\.R/Makevars"
expect_line "0.4.1 installed" "$out" "!Debian"

out=$(R_LIBS="$new" Rscript tools/install-deps.R --dry-run RcppHNSW 2>&1)
expect_line "0.7.0 installed" "$out" "^Nothing to install$"
expect_line "0.7.0 installed" "$out" "!older|CRAN|Debian"

# None installed: the site and user libraries left out, so that none is
# found there.
none="$work/none"
mkdir -p "$none"
out=$(R_LIBS="$none" R_LIBS_SITE="$work/no-site" R_LIBS_USER="$work/no-user" \
  Rscript tools/install-deps.R --dry-run RcppHNSW 2>&1)
expect_line "none installed" "$out" "^Would install from CRAN into $none: RcppHNSW$"
expect_line "none installed" "$out" "!r-cran-rcpphnsw|older"

# The real install over the stand-in 0.4.1.
out=$(R_LIBS="$old" Rscript tools/install-deps.R RcppHNSW 2>&1)
status=$?
expect_line "install" "$out" "^Installing from CRAN into $old: RcppHNSW$"
installed=$(R_LIBS="$old" Rscript -e 'cat(dirname(find.package("RcppHNSW")),
  format(packageVersion("RcppHNSW") >= "0.7.0"), bremolt:::hnsw_build())' 2>&1)
if [ "$status" -ne 0 ] || [ "$installed" != "$old TRUE plain" ]; then
  echo "install-deps: the install ended with status $status; RcppHNSW's library," \
    "at least 0.7.0, build: $installed"
  echo "$out"
  failures=$((failures + 1))
fi

# The opt-in vectorized build, and back, in a scratch library of their own.
fast="$work/fast"
mkdir -p "$fast"
out=$(R_LIBS="$fast" bash tools/install-fast-search.sh 2>&1)
expect_line "fast search" "$out" "^RcppHNSW [0-9.]+ installed into $fast - build: vectorized$"
out=$(R_LIBS="$fast" bash tools/install-fast-search.sh --plain 2>&1)
expect_line "fast search, --plain" "$out" "^RcppHNSW [0-9.]+ installed into $fast - build: plain$"

if [ "$failures" -gt 0 ]; then
  echo "install-deps: $failures failed"
  exit 1
fi
echo "install-deps: RcppHNSW 0.4.1 replaced by CRAN's ($installed), 0.7.0 kept, none installed;" \
  "tools/install-fast-search.sh: vectorized, and plain with --plain"
