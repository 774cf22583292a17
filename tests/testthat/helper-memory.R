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
