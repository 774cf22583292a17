# When to ask R for a full collection. One costs a fraction of a second in
# a session with many packages loaded (0.7 s with Seurat attached),
# whatever the size of the data, so the stages collect only where what was
# let go is large enough to matter to the next allocation.

# A full collection when `bytes`, what was just let go, is at least
# `collect_from_bytes`.
release_memory <- function(bytes) {
  if (bytes >= collect_from_bytes) invisible(gc(verbose = FALSE))
  invisible(NULL)
}
collect_from_bytes <- 2^27
