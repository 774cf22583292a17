# Memory of a whole run, sampled from outside: a shell loop beside the R
# process writes, twice a second, the time, the process's resident memory
# and the proportional memory of the process and its forked workers
# together (shared pages counted once), all in bytes. The stage messages of
# jaccard_communities(verbose = TRUE), stamped with the time they arrive,
# then cut the samples into stages.

# Starts the sampler on this process; returns the file it writes.
start_watch <- function(file = tempfile("watch-", fileext = ".txt")) {
  script <- paste(
    "pid=$1; out=$2",
    "while kill -0 $pid 2>/dev/null; do",
    "  rss=$(awk '/^VmRSS:/ {print $2}' /proc/$pid/status 2>/dev/null)",
    "  pss=0",
    "  for p in $pid $(pgrep -P $pid); do",
    "    v=$(awk '/^Pss:/ {print $2}' /proc/$p/smaps_rollup 2>/dev/null)",
    "    pss=$((pss + ${v:-0}))",
    "  done",
    "  line=\"$(date +%s.%N) $((${rss:-0} * 1024)) $((pss * 1024))\"",
    "  { echo \"$line\" >> $out; } 2>/dev/null || exit 0",
    "  sleep 0.5",
    "done", sep = "\n")
  runner <- tempfile(fileext = ".sh")
  writeLines(script, runner)
  system2("bash", c(runner, Sys.getpid(), file), wait = FALSE)
  file
}

read_watch <- function(file) {
  samples <- utils::read.table(file, col.names = c("time", "rss", "pss"))
  samples[order(samples$time), ]
}

# Runs `expr`, stamping every message with the time; returns the value and
# a data frame of the stamped messages.
with_stamps <- function(expr) {
  stamps <- data.frame(time = numeric(0), message = character(0))
  value <- withCallingHandlers(expr, message = function(m) {
    stamps[nrow(stamps) + 1, ] <<- list(as.numeric(Sys.time()),
                                       trimws(conditionMessage(m)))
    message(format(Sys.time(), "%H:%M:%S "), conditionMessage(m),
            appendLF = FALSE)
    invokeRestart("muffleMessage")
  })
  list(value = value, stamps = stamps)
}

# One row per stage: its seconds, the resident memory it held at its
# start, and its peaks (process and with workers) above that.
stage_table <- function(stamps, samples, started, finished) {
  starts <- grep(": [a-z ]+: ", stamps$message)
  ends <- grep(" done in ", stamps$message)
  stage <- sub("^jaccard_communities\\(\\): ([a-z ]+): .*$", "\\1",
               stamps$message[starts])
  rows <- lapply(seq_along(starts), function(s) {
    from <- stamps$time[starts[s]]
    to <- stamps$time[ends[ends > starts[s]][1]]
    during <- samples[samples$time >= from & samples$time <= to, ]
    before <- samples[samples$time <= from, ]
    base <- if (nrow(before)) before[nrow(before), ] else during[1, ]
    data.frame(stage = stage[s], seconds = to - from,
               start_gb = base$rss / 1e9,
               peak_above_gb = (max(during$rss, base$rss) - base$rss) / 1e9,
               peak_gb = max(during$rss, base$rss) / 1e9,
               peak_with_workers_gb = max(during$pss, base$pss) / 1e9)
  })
  do.call(rbind, rows)
}
