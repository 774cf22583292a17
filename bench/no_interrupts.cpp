// jaccard_coeff() as the package builds it, but with an interrupt hook that
// does nothing: timed beside the package, it shows what the interrupt
// checks cost.
// [[Rcpp::depends(bremolt)]]
#include <Rcpp.h>
#include <bremolt/jaccard_core.h>

// [[Rcpp::export]]
Rcpp::NumericMatrix weights_without_interrupts(Rcpp::NumericMatrix idx) {
  const std::int32_t n = idx.nrow();
  const std::int32_t k = idx.ncol();
  const std::size_t rows_out = bremolt::core::result_rows(n, k);
  const bremolt::core::CellScan scan =
      bremolt::core::scan_cells(idx.begin(), n, k);
  if (!scan.all_valid) Rcpp::stop("invalid cell");
  Rcpp::NumericMatrix weights =
      Rcpp::no_init_matrix(static_cast<int>(rows_out), 3);
  bremolt::core::fill_weights(idx.begin(), n, k, scan, weights.begin(), [] {});
  return weights;
}
