// The weight matrix as an R object: the core's calling sequence with R's
// error for an invalid cell and R's allocation of the result. Unlike the
// core headers this one needs Rcpp; the package and the benchmark share it.
#ifndef BREMOLT_R_WEIGHTS_H
#define BREMOLT_R_WEIGHTS_H

#include <Rcpp.h>
#include <bremolt/jaccard_core.h>

#include <cstddef>
#include <cstdint>

namespace bremolt {

// Weight matrix of a converted neighbour index matrix, calling
// check_interrupt() every so often (it may throw to abandon the call).
template <typename Hook>
Rcpp::NumericMatrix weight_matrix(const Rcpp::NumericMatrix& cells,
                                  Hook&& check_interrupt) {
  Rcpp::RObject weights;  // R's NULL: nothing allocated before the checks
  core::compute_weights(
      cells.begin(), cells.nrow(), cells.ncol(),
      [](std::int32_t row, std::int32_t extent) {
        throw Rcpp::index_out_of_bounds(
            "Row index is out of bounds: [index=%i; row extent=%i].", row,
            extent);
      },
      [&](std::size_t rows) {
        // Every element is written by the core, so no zero-fill here.
        Rcpp::NumericMatrix matrix =
            Rcpp::no_init_matrix(static_cast<int>(rows), 3);
        weights = matrix;
        return matrix.begin();
      },
      check_interrupt);
  return Rcpp::NumericMatrix(weights);
}

}  // namespace bremolt

#endif  // BREMOLT_R_WEIGHTS_H
