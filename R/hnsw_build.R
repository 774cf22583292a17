# Which build of RcppHNSW the session has loaded. CRAN's and Debian's
# builds compile its distances as plain loops (-DNO_MANUAL_VECTORIZATION);
# tools/install-fast-search.sh rebuilds it with the library's own SIMD
# distances, which are faster but sum the squares in another order, so
# that their float distances round differently and the indices, and the
# neighbours found, differ slightly from the plain build's.

# "plain", "vectorized", or NA when RcppHNSW is not installed; found once
# per session (per RcppHNSW loaded) and kept.
hnsw_build <- function() {
  if (!requireNamespace("RcppHNSW", quietly = TRUE)) return(NA_character_)
  loaded <- getNamespaceInfo("RcppHNSW", "path")
  if (!identical(hnsw_build_seen$path, loaded)) {
    hnsw_build_seen$build <- probed_hnsw_build()
    hnsw_build_seen$path <- loaded
  }
  hnsw_build_seen$build
}
hnsw_build_seen <- new.env(parent = emptyenv())

# One distance whose rounding tells the builds apart: from 0 to (4096, 1,
# ..., 1) in 32 dimensions, squared, in floats. Summed in order, as the
# plain loop does, every 1 that follows 4096^2 = 2^24 is lost to rounding,
# which leaves 2^24; summed in 4, 8 or 16 lanes (SSE, AVX, AVX-512), the
# 1s of the other lanes add up before they meet it (2^24 + 24, 28 or 30).
# A microsecond's work, on an index of one point.
probed_hnsw_build <- function() {
  index <- methods::new(RcppHNSW::HnswL2, 32L, 1L, 2L, 2L)
  index$addItems(matrix(0, 1, 32))
  found <- index$getNNsList(c(4096, rep(1, 31)), 1L, TRUE)
  if (identical(as.numeric(found$distance), 2^24)) "plain" else "vectorized"
}

# The engine's name for the messages: the vectorized build says so.
hnsw_engine_name <- function() {
  if (identical(hnsw_build(), "vectorized")) "RcppHNSW (vectorized build)" else "RcppHNSW"
}
