#!/usr/bin/env bash
# valgrind memcheck over the test files that exercise the native code
# (.ci/native-tests; the tests lane runs the whole suite). R's own frames are
# not ours to judge, so the lane fails on any error whose stack passes
# through bremolt.
set -uo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

NOT_CRAN=true R -d "valgrind --tool=memcheck --track-origins=yes --num-callers=30 --log-file=$work/vg.%p.log" \
  --vanilla --no-echo -f tools/run-tests.R --args --list .ci/native-tests \
  >"$work/tests.log" 2>&1
status=$?
tail -1 "$work/tests.log"
[ "$status" -eq 0 ] || { tail -30 "$work/tests.log"; exit 1; }

# Split the logs into error records (blank-line separated) and keep those
# that name the package's library.
ours=$(awk -v RS= '/bremolt\.so/ && !/HEAP SUMMARY|LEAK SUMMARY|lost in loss record/' \
  "$work"/vg.*.log)
total=$(grep -h 'ERROR SUMMARY' "$work"/vg.*.log | awk '{s += $4} END {print s + 0}')
echo "valgrind: $total errors in all frames, over $(ls "$work"/vg.*.log | wc -l) processes"
if [ -n "$ours" ]; then
  echo "valgrind: errors in bremolt's frames:"
  echo "$ours"
  exit 1
fi
echo "valgrind: zero errors in bremolt's frames"
