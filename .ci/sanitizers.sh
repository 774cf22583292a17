#!/usr/bin/env bash
# Address and undefined-behaviour sanitizers: builds bremolt with them into a
# private library, proves on a deliberately broken copy that reports are
# caught, then runs the test files that exercise the native code
# (.ci/native-tests) and the fuzz run against the real build.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# R itself is not instrumented: preload the runtimes, and leave leak
# detection off because R's own allocations are never freed at exit.
asan_runtime=$(gcc -print-file-name=libasan.so)
ubsan_runtime=$(gcc -print-file-name=libubsan.so)
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

sanitized_install() {  # source dir, library dir, log file
  mkdir -p "$2"
  R_MAKEVARS_USER="$root/.ci/sanitize.mk" R CMD INSTALL --preclean \
    --no-test-load --library="$2" "$1" >"$3" 2>&1 || {
    cat "$3"
    return 1
  }
  grep -q -- '-fsanitize=address,undefined' "$3"
}

sanitized_r() {  # library dir, Rscript arguments...
  local lib=$1
  shift
  LD_PRELOAD="$asan_runtime $ubsan_runtime" R_LIBS="$lib" Rscript "$@"
}

# Two builds, side by side: a throwaway copy with an out-of-bounds write,
# and the real sources (copied, so the checkout keeps no sanitized objects).
bash "$root/.ci/copy-source.sh" "$work/broken"
sed -i 's|^  detail::count_overlaps(|  marks.data()[marks.size()] = 1;  // deliberate overflow\n&|' \
  "$work/broken/inst/include/bremolt/jaccard_core.h"
grep -q 'deliberate overflow' "$work/broken/inst/include/bremolt/jaccard_core.h" || exit 1
bash "$root/.ci/copy-source.sh" "$work/source"
sanitized_install "$work/broken" "$work/broken-lib" "$work/broken-install.log" &
broken_build=$!
sanitized_install "$work/source" "$work/lib" "$work/install.log" &
real_build=$!
wait "$broken_build" || exit 1
wait "$real_build" || exit 1

# 1. The broken build must be caught.
sanitized_r "$work/broken-lib" -e 'bremolt::jaccard_coeff(matrix(1, 2, 2))' \
  >"$work/broken.log" 2>&1
if grep -q 'ERROR: AddressSanitizer: heap-buffer-overflow' "$work/broken.log"; then
  echo "sanitizers: the deliberately broken build was caught:"
  grep -m1 'ERROR: AddressSanitizer' "$work/broken.log"
else
  echo "sanitizers: the deliberately broken build was NOT caught"
  cat "$work/broken.log"
  exit 1
fi

# 2. The real build: the native tests and the fuzz run, zero reports. They
# run side by side where there are cores enough for both and for the child
# process that the interrupt test holds to a time limit.
run_tests() {
  NOT_CRAN=true sanitized_r "$work/lib" tools/run-tests.R --list .ci/native-tests \
    >"$work/tests.log" 2>&1
}
run_fuzz() {
  sanitized_r "$work/lib" .ci/fuzz.R 10000 >"$work/fuzz.log" 2>&1
}
status=0
if [ "$(nproc)" -ge 3 ]; then
  run_tests &
  tests_run=$!
  run_fuzz &
  fuzz_run=$!
  wait "$tests_run" || status=1
  wait "$fuzz_run" || status=1
else
  run_tests || status=1
  run_fuzz || status=1
fi
tail -1 "$work/tests.log"
tail -1 "$work/fuzz.log"
if grep -E 'Sanitizer|runtime error' "$work/tests.log" "$work/fuzz.log"; then
  status=1
fi
[ "$status" -eq 0 ] || { tail -n 40 "$work/tests.log" "$work/fuzz.log"; exit 1; }
echo "sanitizers: zero reports"
