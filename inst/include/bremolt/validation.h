// Validation: the size check and the cell check that come before anything is
// allocated. Only validate_index() makes a ValidIndex, and the computation
// takes nothing else, so an unchecked index cannot reach it.
#ifndef BREMOLT_VALIDATION_H
#define BREMOLT_VALIDATION_H

#include <bremolt/cells.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace bremolt {
namespace core {

// Largest number of weight-matrix rows: it becomes the first "dim" entry.
constexpr std::int64_t kMaxResultRows =
    std::numeric_limits<std::int32_t>::max();

// Number of weight-matrix rows for an n x k neighbour index matrix. Throws
// std::length_error naming n and k when n * k does not fit a 32-bit integer.
inline std::size_t result_rows(std::int32_t n, std::int32_t k) {
  const std::int64_t rows = static_cast<std::int64_t>(n) * k;
  if (rows > kMaxResultRows) {
    throw std::length_error(
        "Neighbour index matrix too large: n * k = " + std::to_string(rows) +
        " exceeds " + std::to_string(kMaxResultRows) +
        " (n = " + std::to_string(n) + ", k = " + std::to_string(k) + ").");
  }
  return static_cast<std::size_t>(rows);
}

template <typename Cell>
class ValidIndex;

template <typename Cell, typename ReportInvalid>
ValidIndex<Cell> validate_index(const Cell* cells, std::int32_t n,
                                std::int32_t k, ReportInvalid&& report_invalid);

// A neighbour index matrix (column-major, n rows by k columns, cells of type
// Cell: double or std::int32_t) whose size fits the weight matrix and whose
// cells all designate a row.
template <typename Cell>
class ValidIndex {
  static_assert(kIsCellType<Cell>, "cells are doubles or 32-bit integers");

 public:
  const Cell* cells() const { return cells_; }
  std::int32_t n() const { return n_; }
  std::int32_t k() const { return k_; }
  std::size_t points() const { return static_cast<std::size_t>(n_); }
  std::size_t width() const { return static_cast<std::size_t>(k_); }
  // n * k: the cell count and the weight matrix's row count.
  std::size_t rows() const { return rows_; }
  // Cells holding a non-integral value.
  std::size_t fractional_cells() const { return fractional_; }

 private:
  ValidIndex(const Cell* cells, std::int32_t n, std::int32_t k,
             std::size_t rows, std::size_t fractional)
      : cells_(cells), n_(n), k_(k), rows_(rows), fractional_(fractional) {}

  template <typename C, typename ReportInvalid>
  friend ValidIndex<C> validate_index(const C*, std::int32_t, std::int32_t,
                                      ReportInvalid&&);

  const Cell* cells_;
  std::int32_t n_;
  std::int32_t k_;
  std::size_t rows_;
  std::size_t fractional_;
};

namespace detail {

struct CellScan {
  bool all_valid = true;
  std::int32_t row = 0;        // designation of the first invalid cell, if any
  std::size_t fractional = 0;  // valid cells holding a non-integral value
};

// Checks every cell. Each column is read sequentially although the scan
// order is point-major; only rows before the first invalid cell found so
// far can hold an earlier one.
template <typename Cell>
CellScan scan_cells(const Cell* cells, std::int32_t n, std::int32_t k) {
  CellScan scan;
  std::int32_t row_limit = n;
  for (std::int32_t c = 0; c < k; ++c) {
    const Cell* column =
        cells + static_cast<std::size_t>(c) * static_cast<std::size_t>(n);
    for (std::int32_t i = 0; i < row_limit; ++i) {
      const Cell v = column[i];
      const std::int32_t row = designated_row(v);
      if (!is_valid_row(row, n)) {
        // Columns come in increasing order: at an equal point the earlier
        // column has already won.
        scan.all_valid = false;
        scan.row = row;
        row_limit = i;
        break;
      }
      scan.fractional += !is_whole(v);
    }
  }
  return scan;
}

}  // namespace detail

// Checks the size (std::length_error), then the cells: the first invalid
// cell in scan order goes to report_invalid(row, n), which must throw; should
// it return, std::invalid_argument is thrown in its place.
template <typename Cell, typename ReportInvalid>
ValidIndex<Cell> validate_index(const Cell* cells, std::int32_t n,
                                std::int32_t k,
                                ReportInvalid&& report_invalid) {
  const std::size_t rows = result_rows(n, k);
  const detail::CellScan scan = detail::scan_cells(cells, n, k);
  if (!scan.all_valid) {
    report_invalid(scan.row, n);
    throw std::invalid_argument("a cell of the neighbour index matrix " +
                                std::to_string(scan.row) + " names no row");
  }
  return ValidIndex<Cell>(cells, n, k, rows, scan.fractional);
}

}  // namespace core
}  // namespace bremolt

#endif  // BREMOLT_VALIDATION_H
