// R-facing layer: converts, validates and raises; the work is in the core.
#include <Rcpp.h>

#include <bremolt/jaccard_core.h>

//' Neighbour-overlap weights from a neighbour index matrix
//'
//' PLACEHOLDER
//'
//' @param idx Neighbour index matrix.
//' @return Weight matrix.
//' @export
// [[Rcpp::export]]
Rcpp::NumericMatrix jaccard_coeff(Rcpp::NumericMatrix idx) {
  const std::int32_t n = idx.nrow();
  const std::int32_t k = idx.ncol();
  const std::size_t rows_out = bremolt::core::result_rows(n, k);

  const double* cells = idx.begin();
  const bremolt::core::CellScan scan = bremolt::core::scan_cells(cells, n, k);
  if (!scan.all_valid) {
    throw Rcpp::index_out_of_bounds(
        "Row index is out of bounds: [index=%i; row extent=%i].", scan.row, n);
  }

  // Every element is written by fill_weights(), so no zero-fill here.
  Rcpp::NumericMatrix weights =
      Rcpp::no_init_matrix(static_cast<int>(rows_out), 3);
  bremolt::core::fill_weights(cells, n, k, scan, weights.begin(),
                              [] { Rcpp::checkUserInterrupt(); });
  return weights;
}
