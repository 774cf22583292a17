#!/usr/bin/env bash
# valgrind memcheck: first proves on a deliberately broken copy that an
# error in our code is caught, then runs the test files that exercise the
# native code (.ci/native-tests; the tests lane runs the whole suite). Each
# file runs in its own R under valgrind, up to BREMOLT_CI_JOBS at once
# (default: the cores this process may use, at most 3), in the order of the
# list, which puts the longest first; test-interrupt.R, which holds a child
# process to a time limit for answering SIGINT, runs after the others,
# alone, so that no other valgrind process takes the child's core. R's own
# frames are not ours to judge, so the lane fails on any error whose stack
# passes through bremolt.
set -uo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t files < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' .ci/native-tests | grep -v '^$')
[ "${#files[@]}" -gt 0 ] || { echo "valgrind: .ci/native-tests names no file"; exit 1; }
jobs=${BREMOLT_CI_JOBS:-$(nproc)}
[ "$jobs" -gt 3 ] && [ -z "${BREMOLT_CI_JOBS:-}" ] && jobs=3

# Without --track-origins, which about doubles the time: memcheck finds the
# same errors, and a file with errors in our frames is run again with it
# below, for where each uninitialised value came from.
run_file() {  # test file [log directory, valgrind options...]
  local name=${1%.R} started=$SECONDS logs=${2:-$work}
  shift $(($# > 1 ? 2 : 1))
  mkdir -p "$logs"
  NOT_CRAN=true R -d "valgrind --tool=memcheck --num-callers=30 $* --log-file=$logs/vg.$name.%p.log" \
    --vanilla --no-echo -f tools/run-tests.R --args "$name.R" >"$work/$name.tests" 2>&1
  echo $? >"$work/$name.status"
  echo $((SECONDS - started)) >"$work/$name.seconds"
}

# The error records of valgrind logs that pass through our code: each line
# loses its "==pid== " prefix, so that records are blank-line separated, and
# a record is ours when a frame is in one of our source files (R builds with
# -g, so frames name files, not libraries), in bremolt.so, or in the module
# test-core.R compiles from the core headers with Rcpp::sourceCpp().
sources=$(cd inst/include/bremolt && ls -- *.h; cd ../../../src && ls -- *.cpp *.h 2>/dev/null)
ours_pattern="\\(($(echo "$sources" | sed 's/\./\\./g' | paste -sd'|')):[0-9]+\\)|bremolt\\.so|sourceCpp_[0-9]+"
ours() {  # log files...
  sed -E 's/^==[0-9]+== ?//' "$@" |
    ours_pattern=$ours_pattern awk -v RS= -v ORS='\n\n' \
      '$0 ~ ENVIRON["ours_pattern"] && !/HEAP SUMMARY|LEAK SUMMARY|lost in loss record/'
}

# A throwaway copy with an out-of-bounds write must be caught.
bash .ci/copy-source.sh "$work/broken"
sed -i 's|^  detail::count_overlaps(|  marks.data()[marks.size()] = 1;  // deliberate overflow\n&|' \
  "$work/broken/inst/include/bremolt/jaccard_core.h"
grep -q 'deliberate overflow' "$work/broken/inst/include/bremolt/jaccard_core.h" || exit 1
mkdir -p "$work/broken-lib" "$work/broken-logs"
R CMD INSTALL --no-test-load --library="$work/broken-lib" "$work/broken" \
  >"$work/broken-install.log" 2>&1 || { cat "$work/broken-install.log"; exit 1; }
R_LIBS="$work/broken-lib" R -d "valgrind --tool=memcheck --log-file=$work/broken-logs/vg.%p.log" \
  --vanilla --no-echo -e 'invisible(bremolt::jaccard_coeff(matrix(1, 2, 2)))' \
  >"$work/broken.log" 2>&1
if ours "$work"/broken-logs/vg.*.log | grep -q 'Invalid write'; then
  echo "valgrind: the deliberately broken build was caught:"
  ours "$work"/broken-logs/vg.*.log | grep -m1 -A1 'Invalid write'
else
  echo "valgrind: the deliberately broken build was NOT caught"
  cat "$work"/broken-logs/vg.*.log
  exit 1
fi

alone=test-interrupt.R
started=$SECONDS
running=0
for file in "${files[@]}"; do
  [ "$file" = "$alone" ] && continue
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_file "$file" &
  running=$((running + 1))
done
wait
for file in "${files[@]}"; do
  if [ "$file" = "$alone" ]; then run_file "$file"; fi
done
echo "valgrind: ${#files[@]} test files, $jobs at a time, in $((SECONDS - started)) s"

status=0
passed=0
failed=0
for file in "${files[@]}"; do
  name=${file%.R}
  counts=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$work/$name.tests" | tail -1)
  echo "valgrind: $file: ${counts:-no counts} in $(cat "$work/$name.seconds") s"
  if [ "$(cat "$work/$name.status")" != 0 ] || [ -z "$counts" ]; then
    tail -30 "$work/$name.tests"
    status=1
    continue
  fi
  passed=$((passed + $(echo "$counts" | cut -d' ' -f1)))
  failed=$((failed + $(echo "$counts" | cut -d' ' -f3)))
done
echo "$passed passed, $failed failed"
[ "$status" -eq 0 ] || exit 1

total=$(grep -h 'ERROR SUMMARY' "$work"/vg.*.log | awk '{s += $4} END {print s + 0}')
echo "valgrind: $total errors in all frames, over $(ls "$work"/vg.*.log | wc -l) processes"
found=0
for file in "${files[@]}"; do
  name=${file%.R}
  [ -n "$(ours "$work"/vg."$name".*.log)" ] || continue
  found=1
  echo "valgrind: errors in bremolt's frames in $file, run again with --track-origins=yes:"
  run_file "$file" "$work/origins" --track-origins=yes
  ours "$work"/origins/vg."$name".*.log
done
[ "$found" -eq 0 ] || exit 1
echo "valgrind: zero errors in bremolt's frames"
