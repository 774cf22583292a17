// jaccard_coeff() as the package builds it, but with an interrupt hook that
// does nothing: timed beside the package, it shows what the interrupt
// checks cost.
// [[Rcpp::depends(bremolt)]]
#include <Rcpp.h>
#include <bremolt/jaccard_core.h>

// [[Rcpp::export]]
Rcpp::NumericMatrix weights_without_interrupts(Rcpp::NumericMatrix idx) {
  Rcpp::RObject weights;
  bremolt::core::compute_weights(
      idx.begin(), idx.nrow(), idx.ncol(),
      [](std::int32_t row, std::int32_t extent) {
        throw Rcpp::index_out_of_bounds(
            "Row index is out of bounds: [index=%i; row extent=%i].", row,
            extent);
      },
      [&](std::size_t rows) {
        Rcpp::NumericMatrix matrix =
            Rcpp::no_init_matrix(static_cast<int>(rows), 3);
        weights = matrix;
        return matrix.begin();
      },
      [] {});
  return Rcpp::NumericMatrix(weights);
}
