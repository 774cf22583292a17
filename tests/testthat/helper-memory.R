# Sizes in bytes of the vectors R allocates while evaluating `expr`, of
# those above `threshold`. Rprofmem logs each with its size first on the line.
allocations_above <- function(threshold, expr) {
  log <- tempfile()
  on.exit(unlink(log))
  Rprofmem(log, threshold = threshold)
  tryCatch(expr, error = function(e) NULL, finally = Rprofmem(NULL))
  lines <- grep("^[0-9]+ :", readLines(log), value = TRUE)
  as.numeric(sub(" :.*", "", lines))
}

# The peak resident memory, in bytes, that the R code `code` adds in a fresh
# R process once `setup` has run there: the peak is reset to the current
# size just before `code` (Linux's /proc/self/clear_refs and VmHWM, as the
# benchmarks measure). A fresh process, because one that has held large
# objects reuses their memory, which then does not show. NA where the peak
# cannot be reset.
fresh_peak <- function(setup, code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages(library(bremolt))",
    "status <- function(field) {",
    "  line <- grep(paste0('^', field, ':'), readLines('/proc/self/status'),",
    "               value = TRUE)",
    "  as.numeric(gsub('[^0-9]', '', line)) * 1024",
    "}",
    setup,
    "invisible(gc())",
    "reset <- tryCatch({writeLines('5', '/proc/self/clear_refs'); TRUE},",
    "                  error = function(e) FALSE, warning = function(w) FALSE)",
    "before <- status('VmRSS')",
    code,
    "cat(if (reset) status('VmHWM') - before else NA, '\\n')"
  ), script)
  libraries <- paste(.libPaths(), collapse = .Platform$path.sep)
  output <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE,
    stderr = TRUE, env = paste0("R_LIBS=", shQuote(libraries))
  ))
  if (!is.null(attr(output, "status"))) {
    stop("the measuring process failed:\n", paste(output, collapse = "\n"))
  }
  suppressWarnings(as.numeric(utils::tail(output, 1)))
}

# Whether fresh_peak() can measure here: Linux, with a peak that can be reset.
can_measure_peaks <- function() {
  file.exists("/proc/self/status") && file.exists("/proc/self/clear_refs")
}
