#!/usr/bin/env bash
# CI lane for bremolt in a scheduler's small allocation: under an affinity
# mask of two CPUs (taskset) and SLURM_CPUS_PER_TASK=2, as a 2-core job of a
# cluster runs, default_threads() must be at most 2, and default calls of
# jaccard_communities() on 5e4 and 1e5 points in 20 dimensions (which the
# exact and the approximate search take, each with its own workers) must
# have at most 2 worker processes at a time: the R process's running
# children are listed every 0.1 s while the calls run, and those seen in
# two lists in a row counted.
#   bash .ci/small-allocation.sh
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
work=$(mktemp -d)
caller=
trap '[ -n "$caller" ] && kill "$caller" 2>/dev/null; rm -rf "$work"' EXIT
cores=2
command -v taskset >/dev/null || { echo "small-allocation: taskset is not installed"; exit 1; }

# The first two CPUs this process may use, from a list such as "0-3,8".
cpu_list() {
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
allowed=$(taskset -pc $$ | sed 's/.*: //')
cpus=$(cpu_list "$allowed" | head -n "$cores" | paste -sd, -)
allocated() {
  SLURM_CPUS_PER_TASK=$cores OMP_NUM_THREADS=$cores taskset -c "$cpus" "$@"
}
echo "small-allocation: CPUs $cpus of $allowed, SLURM_CPUS_PER_TASK=$cores"

status=0
threads=$(allocated Rscript -e 'cat(bremolt::default_threads())' 2>&1)
available=$(allocated Rscript -e 'cat(parallelly::availableCores())' 2>&1)
if [[ $threads =~ ^[0-9]+$ ]] && [ "$threads" -le "$cores" ]; then
  echo "small-allocation: default_threads() is $threads (availableCores(): $available)"
else
  echo "small-allocation: default_threads() is $threads, more than the $cores cores" \
    "allocated (availableCores(): $available)"
  status=1
fi

# The call, in the background: R writes its process id just before the call
# and "done" (or the error) after it. taskset and Rscript exec, so that the
# background job's process is R's.
SLURM_CPUS_PER_TASK=$cores OMP_NUM_THREADS=$cores taskset -c "$cpus" \
  Rscript - "$work" >"$work/call.log" 2>&1 <<'EOF' &
dir <- commandArgs(trailingOnly = TRUE)[1]
library(bremolt)
set.seed(20)
n <- 1e5
centres <- matrix(rnorm(5 * 20, sd = 4), 5)
x <- centres[sample(5, n, replace = TRUE), ] + matrix(rnorm(n * 20), n)
writeLines(format(Sys.getpid()), file.path(dir, "pid"))
outcome <- vapply(c(5e4, 1e5), function(points) {
  writeLines(sprintf("%g x 20", points), file.path(dir, "phase.tmp"))
  file.rename(file.path(dir, "phase.tmp"), file.path(dir, "phase"))
  tryCatch({
    started <- proc.time()[["elapsed"]]
    labels <- jaccard_communities(x[seq_len(points), ])
    settings <- attr(labels, "settings")
    sprintf("%g x 20: %d communities in %.0f s; search %s (%s), threads %d",
            points, length(unique(as.vector(labels))),
            proc.time()[["elapsed"]] - started, settings$method, settings$engine,
            settings$threads)
  }, error = function(e) sprintf("error: %g x 20: %s", points, conditionMessage(e)))
}, "")
writeLines(outcome, file.path(dir, "outcome"))
EOF
caller=$!
deadline=$((SECONDS + 60))
until [ -s "$work/pid" ] || [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$caller" 2>/dev/null; do
  sleep 0.1
done
if [ ! -s "$work/pid" ]; then
  echo "small-allocation: R did not reach the call:"
  cat "$work/call.log"
  exit 1
fi
pid=$(cat "$work/pid")
[ "$pid" = "$caller" ] || echo "small-allocation: R runs as process $pid, under job $caller"
# The running children of process $1, one per line: a child that has ended
# and waits to be collected (a zombie) is not a worker any more.
running_children() {
  local child state
  # shellcheck disable=SC2013  # the file holds process ids separated by spaces
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    state=$(sed 's/.*) //' /proc/"$child"/stat 2>/dev/null | cut -d' ' -f1)
    [ -n "$state" ] && [ "$state" != Z ] && echo "$child"
  done
}
# The most children seen at once in each call, and what they were then.
declare -A most_in
before=()
most=0
samples=0
deadline=$((SECONDS + 600))
while [ ! -e "$work/outcome" ] && kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
  phase=$(cat "$work/phase" 2>/dev/null)
  # Those seen in the sample before too: a worker that has handed back its
  # result can still be ending when the next one starts.
  mapfile -t now < <(running_children "$pid")
  children=()
  for child in "${now[@]}"; do
    [[ " ${before[*]} " == *" $child "* ]] && children+=("$child")
  done
  before=("${now[@]}")
  if [ -n "$phase" ] && [ "${#children[@]}" -gt "${most_in[$phase]:-0}" ]; then
    most_in[$phase]=${#children[@]}
    ps -o pid=,args= -p "$(IFS=,; echo "${children[*]}")" 2>/dev/null | cut -c1-100 \
      >"$work/children.$phase"
  fi
  [ "${#children[@]}" -gt "$most" ] && most=${#children[@]}
  samples=$((samples + 1))
  sleep 0.1
done
wait "$caller"
caller=
if [ ! -e "$work/outcome" ]; then
  echo "small-allocation: the calls did not end within 600 s, or R ended without an outcome:"
  tail -n 20 "$work/call.log"
  exit 1
fi
sed 's/^/small-allocation: jaccard_communities(x) on /' "$work/outcome"
if grep -q ': error: ' "$work/outcome"; then
  tail -n 20 "$work/call.log"
  status=1
fi
for phase in "${!most_in[@]}"; do
  echo "small-allocation: on $phase, at most ${most_in[$phase]} worker processes at a time"
  if [ "${most_in[$phase]}" -gt "$cores" ]; then
    echo "  more than the $cores cores allocated; they were:"
    sed 's/^/    /' "$work/children.$phase"
  fi
done
if [ "$most" -le "$cores" ]; then
  echo "small-allocation: at most $most worker processes at a time ($samples samples)"
else
  echo "small-allocation: $most worker processes at a time, more than the $cores cores" \
    "allocated ($samples samples)"
  status=1
fi
exit "$status"
