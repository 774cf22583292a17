# Attaches bremolt from the library `lib` (a path), or from the libraries R
# searches when `lib` is NULL or NA, so that a bench can measure one build
# beside another.
attach_bremolt <- function(lib = NULL) {
  if (is.null(lib) || is.na(lib)) {
    suppressPackageStartupMessages(library(bremolt))
  } else {
    suppressPackageStartupMessages(library(bremolt, lib.loc = lib))
  }
}
