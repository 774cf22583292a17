# Time and peak resident memory of one evaluation, read from Linux's
# /proc/self/status. The peak is reset to the current size first, so it is
# what the evaluation added to what the process held; memory the process
# already holds and reuses does not show, so small figures are lower bounds.

status_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

# Evaluates `expr` once: its value, its seconds and the peak it added.
measured <- function(expr) {
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")  # reset the peak to the current size
  before <- status_bytes("VmRSS")
  started <- Sys.time()
  value <- force(expr)
  seconds <- as.numeric(Sys.time() - started, units = "secs")
  list(value = value, seconds = seconds,
       peak = max(0, status_bytes("VmHWM") - before))
}
