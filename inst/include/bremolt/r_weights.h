// The weight matrix as an R object: the argument taken as jaccard_coeff()
// takes it, the core's calling sequence with R's error for an invalid cell
// and R's allocation of the result. Unlike the core headers this one needs
// Rcpp; the package and the benchmark share it.
#ifndef BREMOLT_R_WEIGHTS_H
#define BREMOLT_R_WEIGHTS_H

#include <Rcpp.h>
#include <bremolt/jaccard_core.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace bremolt {

namespace detail {

static_assert(std::is_same<int, std::int32_t>::value,
              "R's integers are the core's 32-bit integer cells");

// Refuses a matrix too large for the weight matrix before R converts it to
// double, which for a logical matrix of that size alone takes 16 GB. Other
// arguments pass unchanged to the conversion, which rejects them in its own
// order: on their type first, then for not being a matrix.
inline void check_size_before_conversion(SEXP idx) {
  switch (TYPEOF(idx)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      break;
    default:
      return;
  }
  if (!Rf_isMatrix(idx)) return;
  const int* dim = INTEGER(Rf_getAttrib(idx, R_DimSymbol));
  core::result_rows(dim[0], dim[1]);
}

template <typename Cell, typename Hook>
Rcpp::NumericMatrix weights_of_cells(const Cell* cells, int n, int k,
                                     Hook&& check_interrupt) {
  Rcpp::RObject weights;  // R's NULL: nothing allocated before the checks
  core::compute_weights(
      cells, n, k,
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

}  // namespace detail

// Weight matrix of a neighbour index matrix, calling check_interrupt()
// every so often (it may throw to abandon the call). A double or integer
// matrix is read in place; a logical, complex or raw one is converted to
// double, as is any other argument, which the conversion then refuses.
template <typename Hook>
Rcpp::NumericMatrix weight_matrix(SEXP idx, Hook&& check_interrupt) {
  detail::check_size_before_conversion(idx);
  if (TYPEOF(idx) == INTSXP) {
    // Every kNN search returns integers: a double copy would cost 8 bytes a
    // cell. Not being a matrix fails here as the conversion would fail.
    const Rcpp::IntegerMatrix cells(idx);
    return detail::weights_of_cells(cells.begin(), cells.nrow(), cells.ncol(),
                                    check_interrupt);
  }
  const Rcpp::NumericMatrix cells(idx);  // a double matrix is read in place
  return detail::weights_of_cells(cells.begin(), cells.nrow(), cells.ncol(),
                                  check_interrupt);
}

}  // namespace bremolt

#endif  // BREMOLT_R_WEIGHTS_H
