// jaccard_coeff() as the package builds it, but with an interrupt hook that
// does nothing: timed beside the package, it shows what the interrupt
// checks cost.
// [[Rcpp::depends(bremolt)]]
#include <Rcpp.h>
#include <bremolt/r_weights.h>

// [[Rcpp::export]]
Rcpp::NumericMatrix weights_without_interrupts(SEXP idx) {
  return bremolt::weight_matrix(idx, [] {});
}
