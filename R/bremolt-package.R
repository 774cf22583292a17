#' @keywords internal
#' @useDynLib bremolt, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
