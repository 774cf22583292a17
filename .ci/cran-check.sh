#!/usr/bin/env bash
# R CMD check --as-cran on the tarball given, or on one built here. Fails
# when the build fails, when the check exits non-zero, when it never prints its final
# "Status:" line (it died on the way), or when that status has an ERROR or
# a WARNING. The test suite and the vignette are left out of the check: the
# tests lane runs the suite, and R CMD build has already run the vignette.
#   bash .ci/cran-check.sh [bremolt_VERSION.tar.gz]
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "${1:-}" ] && [ -f "$1" ]; then
  cp "$1" "$work/"
  echo "cran-check: checking $(basename "$1") as built by the tests lane"
else
  (cd "$work" && R CMD build "$root" >build.log 2>&1) || {
    cat "$work/build.log"
    echo "cran-check: R CMD build failed"
    exit 1
  }
fi
(cd "$work" && _R_CHECK_SYSTEM_CLOCK_=0 R_RD4PDF="times,hyper" \
  _R_CHECK_CRAN_INCOMING_REMOTE_=false NOT_CRAN=true \
  R CMD check --as-cran --no-tests --no-vignettes bremolt_*.tar.gz >check.log 2>&1)
check_status=$?
grep -E '^\* checking .*(NOTE|WARNING|ERROR)' -A8 "$work/check.log"
tail -4 "$work/check.log"
status_line=$(grep -E '^Status: ' "$work/check.log" | tail -1)
if [ "$check_status" -ne 0 ]; then
  echo "cran-check: R CMD check exited with status $check_status"
  exit 1
fi
if [ -z "$status_line" ]; then
  echo "cran-check: R CMD check printed no Status line"
  exit 1
fi
if echo "$status_line" | grep -Eq 'ERROR|WARNING'; then
  echo "cran-check: $status_line"
  exit 1
fi
echo "cran-check: $status_line"
