#!/usr/bin/env bash
# valgrind memcheck over the test files that exercise the native code
# (.ci/native-tests; the tests lane runs the whole suite). Each file runs in
# its own R under valgrind, up to BREMOLT_CI_JOBS at once (default: the
# cores this process may use, at most 3), in the order of the list, which
# puts the longest first; test-interrupt.R, which holds a child process to
# a time limit for answering SIGINT, runs after the others, alone, so that
# no other valgrind process takes the child's core. R's own frames are not
# ours to judge, so the lane fails on any error whose stack passes through
# bremolt.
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

# Split the logs into error records (blank-line separated) and keep those
# that name the package's library, or the module test-core.R compiles from
# the core headers with Rcpp::sourceCpp().
ours() {  # log files...
  awk -v RS= '/bremolt\.so|sourceCpp_[0-9]+\.so/ && !/HEAP SUMMARY|LEAK SUMMARY|lost in loss record/' "$@"
}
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
