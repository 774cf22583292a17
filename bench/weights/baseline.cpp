// The per-cell method, written as directly as possible: both rows copied
// into new vectors and intersected with hash sets, for every cell. It is the
// benchmark's baseline and its check that the package's fast path agrees.
#include <Rcpp.h>

// [[Rcpp::export]]
Rcpp::NumericMatrix baseline_weights(Rcpp::NumericMatrix idx) {
  const int n = idx.nrow();
  const int k = idx.ncol();
  Rcpp::NumericMatrix weights(n * k, 3);
  int filled = 0;
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < k; ++c) {
      const double shifted = idx(i, c) - 1.0;
      const int m = (shifted > -2147483649.0 && shifted < 2147483648.0)
                        ? static_cast<int>(shifted)
                        : -2147483647 - 1;
      Rcpp::NumericVector point_row = idx.row(i);
      Rcpp::NumericVector neighbour_row = idx.row(m);  // bounds-checked
      const int u = Rcpp::intersect(point_row, neighbour_row).size();
      if (u > 0) {
        weights(filled, 0) = i + 1;
        weights(filled, 1) = m + 1;
        weights(filled, 2) = u / (2.0 * k - u) / 2;
        ++filled;
      }
    }
  }
  return weights;
}
