#!/usr/bin/env bash
# CI lane for bremolt at an R console, as an analyst runs it: an interactive
# R in a terminal (tmux) takes typed calls of jaccard_communities(),
# neighbour_index(progress = TRUE), seurat_communities() and
# sce_communities() with their defaults on 1e5 points in 20 dimensions
# (.ci/console-session.R makes the data and records what the session
# shows). Each call fails the lane when it ends in an error, shows a
# warning, does not end within its time limit, or leaves an untidy screen:
# the prompt not alone on the last line, a progress bar or spinner left
# behind, or a status line drawn over another line. Every call but
# sce_communities() must show its progress while it runs (a line other than
# the typed one, seen by reading the screen five times a second);
# sce_communities(), quiet by default as Bioconductor's functions are, must
# show nothing, and shows its progress when given verbose = TRUE. The
# screen is cleared before each call. jaccard_communities() runs once with
# threads = 3 as well, so that the index builders are forked whatever the
# machine's cores. The Seurat and Bioconductor calls are skipped, with a
# note, when their packages are missing.
#   bash .ci/console.sh
# BREMOLT_CONSOLE_POINTS (default 1e5) sets the points, BREMOLT_CONSOLE_TIMEOUT
# (default 300) each call's limit in seconds.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
# The screen's symbols are matched as characters, not bytes.
export LC_ALL=C.UTF-8
root=$(pwd)
work=$(mktemp -d)
sock="$work/tmux.sock"
session=console
trap 'tmux -S "$sock" kill-server 2>/dev/null; rm -rf "$work"' EXIT
command -v tmux >/dev/null || { echo "console: tmux is not installed"; exit 1; }
limit=${BREMOLT_CONSOLE_TIMEOUT:-300}
status_file="$work/status"
: >"$status_file"

tmx() { tmux -u -S "$sock" "$@"; }
# The session's screen and what scrolled off it since it was last cleared.
screen() { tmx capture-pane -p -J -S - -t "$session" | sed 's/[[:space:]]*$//'; }
last_line() { screen | grep -v '^[[:space:]]*$' | tail -1; }
pane_dead() { [ "$(tmx display-message -p -t "$session" '#{pane_dead}')" = 1 ]; }
type_line() { tmx send-keys -t "$session" -l "$1" && tmx send-keys -t "$session" Enter; }
# Waits at most $1 seconds for the prompt alone on the last line.
wait_for_prompt() {
  local deadline=$((SECONDS + $1))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(last_line)" = ">" ] && return 0
    pane_dead && return 1
    sleep 0.2
  done
  return 1
}
indented() { sed 's/^/    /'; }
# The lines up to the last that is not blank.
without_trailing_blanks() {
  awk '{ lines[NR] = $0 } NF { last = NR } END { for (i = 1; i <= last; i++) print lines[i] }'
}

# Wide enough that no typed line wraps; UTF-8, as a desktop terminal is.
tmx -f /dev/null new-session -d -s "$session" -x 200 -y 50 \
  env LANG=C.UTF-8 LC_ALL=C.UTF-8 R_LIBS_USER="${R_LIBS_USER:-}" \
  BREMOLT_CONSOLE_STATUS="$status_file" \
  BREMOLT_CONSOLE_POINTS="${BREMOLT_CONSOLE_POINTS:-1e5}" \
  R --no-save --no-restore --quiet || { echo "console: tmux did not start"; exit 1; }
tmx set-option -t "$session" remain-on-exit on >/dev/null
if ! wait_for_prompt 60; then
  echo "console: R showed no prompt within 60 s:"
  screen | without_trailing_blanks | indented
  exit 1
fi
type_line "source(\"$root/.ci/console-session.R\")"
deadline=$((SECONDS + 300))
until grep -q '^ready$' "$status_file" || grep -q '^error: ' "$status_file" ||
  [ "$SECONDS" -ge "$deadline" ] || pane_dead; do
  sleep 0.5
done
if ! grep -q '^ready$' "$status_file"; then
  echo "console: the session's data was not made:"
  cat "$status_file"
  screen | without_trailing_blanks | indented
  exit 1
fi
echo "console: $(tmx display-message -p -t "$session" '#{pane_width}x#{pane_height}') terminal," \
  "R $(Rscript -e 'cat(format(getRversion()))'), ${BREMOLT_CONSOLE_POINTS:-1e5} points"

failures=0
# Adds to `problems` what is untidy on the screen $1 (what a call left
# below its typed line): the last line not the prompt alone, a progress bar
# or spinner left behind, a status line drawn over another line.
untidy_screen() {
  local shown=$1 bad
  [ "$(grep -v '^[[:space:]]*$' "$shown" | tail -1)" = ">" ] ||
    problems+=("the last line is not the prompt alone: '$(grep -v '^[[:space:]]*$' "$shown" | tail -1)'")
  bad=$(grep -m1 -E '■|━|█|▒|ETA|\|=|[⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏]' "$shown") &&
    problems+=("a progress bar or spinner left on the screen: '$bad'")
  bad=$(grep -m1 -E '[^[:space:]].*[ℹ✔✖]' "$shown") &&
    problems+=("a status line drawn over another line: '$bad'")
}

# Runs one typed call; $1 is a name for its record, $2 "progress" when the
# call must show its progress or "quiet" when it must show nothing, $3 the
# code.
run_call() {
  local name=$1 expected=$2 code=$3
  local input="$code; console_call_done(\"$name\")"
  local frames="$work/$name.frames" shown="$work/$name.screen"
  local problems=() outcome=timeout seen recorded before started
  # A clean screen: readline's clear-screen, then no scrollback. A session
  # that shows no prompt then takes no further call.
  tmx send-keys -t "$session" C-l
  tmx clear-history -t "$session"
  if ! wait_for_prompt 10; then
    echo "console: $code: not run: the session shows no prompt:"
    screen | without_trailing_blanks | indented
    failures=$((failures + 1))
    return
  fi
  before=$(wc -l <"$status_file")
  started=$SECONDS
  type_line "$input"
  : >"$frames"
  while [ $((SECONDS - started)) -lt "$limit" ]; do
    { screen; echo "<frame end>"; } >>"$frames"
    recorded=$(tail -n +"$((before + 1))" "$status_file")
    if grep -qx "done $name" <<<"$recorded"; then outcome="done"; break; fi
    if grep -q '^error: ' <<<"$recorded"; then outcome=error; break; fi
    if pane_dead; then outcome=died; break; fi
    sleep 0.2
  done
  local seconds=$((SECONDS - started))
  if [ "$outcome" = timeout ]; then
    problems+=("did not end within $limit s (interrupted)")
    tmx send-keys -t "$session" C-c
  fi
  wait_for_prompt "$([ "$outcome" = timeout ] && echo 30 || echo 10)"
  screen | awk -v input="> $input" 'found { print } $0 == input { found = 1 }' |
    without_trailing_blanks >"$shown"
  recorded=$(tail -n +"$((before + 1))" "$status_file")
  while IFS= read -r line; do
    problems+=("$line")
  done < <(grep -E '^(warning|error): ' <<<"$recorded")
  [ "$outcome" = died ] && problems+=("R ended")
  # The first line other than the typed one and the prompt, on a screen read
  # while the call ran, before any error or warning.
  seen=$(awk -v input="> $input" '
    /^<frame end>$/ { after = 0; next }
    /^(Error|Warning)/ { after = 0 }
    after && NF && $0 != ">" { print; exit }
    $0 == input { after = 1 }
  ' "$frames")
  if [ "$expected" = progress ] && [ -z "$seen" ]; then
    problems+=("no progress shown while it ran")
  elif [ "$expected" = quiet ] && [ -n "$seen" ]; then
    problems+=("showed '$seen', though quiet by default")
  elif [ "$expected" = quiet ] && [ "$(grep -cv '^[[:space:]]*$' "$shown")" -gt 1 ]; then
    problems+=("left lines on the screen, though quiet by default")
  fi
  untidy_screen "$shown"
  if [ "${#problems[@]}" -eq 0 ]; then
    echo "console: $code: ok in $seconds s;" \
      "$([ -n "$seen" ] && echo "progress seen: $seen" || echo "nothing shown")"
  else
    failures=$((failures + 1))
    echo "console: $code FAILED after $seconds s:"
    printf '  - %s\n' "${problems[@]}"
    [ -n "$seen" ] && echo "  progress seen while it ran: $seen"
    echo "  the screen when it ended:"
    indented <"$shown"
  fi
}

# The forked workers left of the session's R: its child processes, one a
# line, waited for at most $1 seconds to be gone.
children_left() {
  local deadline=$((SECONDS + $1)) left
  while :; do
    left=$(ps --ppid "$r_pid" -o pid=,stat=,args= 2>/dev/null)
    [ -z "$left" ] || [ "$SECONDS" -ge "$deadline" ] && break
    sleep 0.2
  done
  [ -n "$left" ] && echo "$left"
}

# Interrupts one typed call as Ctrl-C would (the whole terminal's process
# group, the forked workers with their parent) while its stage $2 runs,
# then types it again. $1 is a name, $4 the code, which assigns `found`,
# and $5 the reference, the result of the same call made before any
# interrupt. The interrupt is sent once the screen shows a line that
# matches the extended regular expression $3, or, when $3 is "+S", S
# seconds after the call is typed. It must end the call within its stage
# (whose closing line "STAGE done in" is then not on the screen) without
# a warning or an error, and leave no child process of R and a tidy
# screen; the call typed again must end as a plain call does, leave no
# child process either and give the reference's result.
interrupt_call() {
  local name=$1 stage=$2 cue=$3 code=$4 reference=$5
  local input="$code; console_call_done(\"$name\")"
  local shown="$work/$name.interrupted" problems=() seen="" recorded before started left
  tmx send-keys -t "$session" C-l
  tmx clear-history -t "$session"
  if ! wait_for_prompt 10; then
    echo "console: interrupting $code: not run: the session shows no prompt"
    failures=$((failures + 1))
    return
  fi
  before=$(wc -l <"$status_file")
  started=$SECONDS
  type_line "$input"
  while [ $((SECONDS - started)) -lt "$limit" ]; do
    if [[ $cue == +* ]]; then
      sleep "${cue#+}"
      tmx send-keys -t "$session" C-c
      seen=yes
      break
    fi
    if screen | grep -v -F -x "> $input" | grep -q -E -- "$cue"; then
      tmx send-keys -t "$session" C-c
      seen=yes
      break
    fi
    recorded=$(tail -n +"$((before + 1))" "$status_file")
    grep -q -x -e "done $name" -e '^error: .*' <<<"$recorded" && break
    pane_dead && break
    sleep 0.1
  done
  if [ -z "$seen" ]; then
    problems+=("no line matching '$cue' was seen on the screen while the call ran")
    tmx send-keys -t "$session" C-c
  fi
  wait_for_prompt 30 || problems+=("no prompt within 30 s of the interrupt")
  recorded=$(tail -n +"$((before + 1))" "$status_file")
  grep -q -x "done $name" <<<"$recorded" &&
    problems+=("the call ended before the interrupt reached it")
  while IFS= read -r line; do
    problems+=("$line")
  done < <(grep -E '^(warning|error): ' <<<"$recorded")
  left=$(children_left 2) &&
    problems+=("child processes of R left after the interrupt: $(echo "$left" | tr '\n' ';')")
  screen | awk -v input="> $input" 'found { print } $0 == input { found = 1 }' |
    without_trailing_blanks >"$shown"
  grep -q -E "\): $stage done in" "$shown" &&
    problems+=("the interrupt came after the stage '$stage' had ended")
  untidy_screen "$shown"
  if [ "${#problems[@]}" -eq 0 ]; then
    echo "console: $code interrupted in its stage '$stage': ok"
  else
    failures=$((failures + 1))
    echo "console: $code interrupted in its stage '$stage' FAILED:"
    printf '  - %s\n' "${problems[@]}"
    echo "  the screen after the interrupt:"
    indented <"$shown"
  fi
  pane_dead && return
  # The same call again: run_call counts its own failures.
  before=$(wc -l <"$status_file")
  run_call "$name-again" progress "$code; console_same(\"$name\", found, $reference)"
  recorded=$(tail -n +"$((before + 1))" "$status_file")
  problems=()
  grep -q -x "same $name" <<<"$recorded" ||
    problems+=("typed again after the interrupt, it did not give the result of $reference")
  left=$(children_left 2) &&
    problems+=("child processes of R left after the call typed again: $(echo "$left" | tr '\n' ';')")
  if [ "${#problems[@]}" -eq 0 ]; then
    echo "console: $code typed again: the result of $reference"
  else
    failures=$((failures + 1))
    echo "console: $code typed again FAILED:"
    printf '  - %s\n' "${problems[@]}"
  fi
}

# name|expected|code
calls=(
  "forked|progress|labels <- jaccard_communities(x, threads = 3)"
  "jaccard|progress|labels <- jaccard_communities(x)"
  "index|progress|neighbours <- neighbour_index(x, progress = TRUE)"
  "seurat|progress|cells <- seurat_communities(cells)"
  "sce|quiet|sce_labels <- sce_communities(sce)"
  "sce-verbose|progress|sce_labels <- sce_communities(sce, verbose = TRUE)"
)
for entry in "${calls[@]}"; do
  IFS='|' read -r name expected code <<<"$entry"
  function_name=${code#*<- }
  function_name=${function_name%%(*}
  if skip=$(grep -m1 "^skip $function_name: " "$status_file"); then
    echo "console: $code: skipped: ${skip#skip "$function_name": }"
    continue
  fi
  if pane_dead; then
    echo "console: $code: not run: R has ended"
    failures=$((failures + 1))
    continue
  fi
  run_call "$name" "$expected" "$code"
done

# The references, made before any interrupt, then each stage interrupted:
# name|stage|cue|code|reference (see interrupt_call). `neighbours` and
# `small` have more than 4096 rows, so the approximate search has several
# indices and the exact search spreads over workers. The stages that count
# no work (the weights, the graph, Leiden) show no status line, only their
# closing line: with no quiet time, the closing line of the stage before
# shows at once and marks the one to interrupt; the weights of `wide`, the
# first stage of its call, take 3 s and more.
references=(
  "exact-reference|progress|exact_reference <- neighbour_index(x, method = \"exact\", threads = 3, progress = TRUE)"
  "wide-reference|progress|wide_reference <- jaccard_communities(neighbours = wide)"
  "index-reference|progress|index_reference <- jaccard_communities(neighbours = neighbours)"
  "small-labels|progress|small_labels <- jaccard_communities(small, threads = 3)"
  "stability-reference|progress|stability_reference <- community_stability(small, small_labels, threads = 3)"
  "no-quiet-time|quiet|options(bremolt.progress_quiet = 0)"
)
interrupts=(
  "exact|search|search: exact search |found <- neighbour_index(x, method = \"exact\", threads = 3, progress = TRUE)|exact_reference"
  "samples|search|exact neighbours of [0-9]+ sampled rows |found <- neighbour_index(x, threads = 3, progress = TRUE)|neighbours"
  "building|search|building [0-9]+ HNSW indices |found <- neighbour_index(x, threads = 3, progress = TRUE)|neighbours"
  "searching|search|searching [0-9]+ indices |found <- neighbour_index(x, threads = 3, progress = TRUE)|neighbours"
  "weights|weights|+1.5|found <- jaccard_communities(neighbours = wide)|wide_reference"
  "graph|graph|jaccard_communities\(\): weights done in|found <- jaccard_communities(neighbours = wide)|wide_reference"
  "leiden|communities|jaccard_communities\(\): graph done in|found <- jaccard_communities(neighbours = neighbours)|index_reference"
  "replicates|replicates|community_stability\(\): replicates: |found <- community_stability(small, small_labels, threads = 3)|stability_reference"
)
r_pid=$(sed -n 's/^pid //p' "$status_file" | head -1)
for entry in "${references[@]}"; do
  IFS='|' read -r name expected code <<<"$entry"
  pane_dead && break
  run_call "$name" "$expected" "$code"
done
for entry in "${interrupts[@]}"; do
  IFS='|' read -r name stage cue code reference <<<"$entry"
  if pane_dead; then
    echo "console: interrupting $code: not run: R has ended"
    failures=$((failures + 1))
    continue
  fi
  interrupt_call "$name" "$stage" "$cue" "$code" "$reference"
done
if [ "$failures" -gt 0 ]; then
  echo "console: $failures FAILED, of ${#calls[@]} calls, ${#references[@]} references" \
    "and ${#interrupts[@]} interrupted calls"
  exit 1
fi
echo "console: every call ended cleanly, showing its progress; every interrupted" \
  "stage left the session as it was"
