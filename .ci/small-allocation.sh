#!/usr/bin/env bash
# CI lane for bremolt in a scheduler's small allocation: under an affinity
# mask of two CPUs (taskset) and SLURM_CPUS_PER_TASK=2, as a 2-core job of a
# cluster runs, default_threads() must be at most 2, and a default call of
# jaccard_communities() on 5e4 points in 20 dimensions must have at most 2
# worker processes at a time: the R process's children are counted every
# 0.1 s while the call runs.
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
n <- 5e4
centres <- matrix(rnorm(5 * 20, sd = 4), 5)
x <- centres[sample(5, n, replace = TRUE), ] + matrix(rnorm(n * 20), n)
writeLines(format(Sys.getpid()), file.path(dir, "pid"))
outcome <- tryCatch({
  labels <- jaccard_communities(x)
  settings <- attr(labels, "settings")
  sprintf("done: %d communities; search %s (%s), threads %d", nlevels(factor(labels)),
          settings$method, settings$engine, settings$threads)
}, error = function(e) paste("error:", conditionMessage(e)))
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
most=0
samples=0
deadline=$((SECONDS + 600))
while [ ! -e "$work/outcome" ] && kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
  # shellcheck disable=SC2046  # one word per child process id
  children=$(set -- $(cat /proc/"$pid"/task/*/children 2>/dev/null); echo $#)
  [ "$children" -gt "$most" ] && most=$children
  samples=$((samples + 1))
  sleep 0.1
done
wait "$caller"
caller=
if [ ! -e "$work/outcome" ]; then
  echo "small-allocation: the call did not end within 600 s, or R ended without an outcome:"
  tail -n 20 "$work/call.log"
  exit 1
fi
outcome=$(cat "$work/outcome")
echo "small-allocation: jaccard_communities(x) on 5e4 x 20: $outcome"
if [[ $outcome != done:* ]]; then
  tail -n 20 "$work/call.log"
  status=1
fi
if [ "$most" -le "$cores" ]; then
  echo "small-allocation: at most $most worker processes at a time ($samples samples)"
else
  echo "small-allocation: $most worker processes at a time, more than the $cores cores" \
    "allocated ($samples samples)"
  status=1
fi
exit "$status"
