// What a cell of the neighbour index matrix means: the row it designates and
// whether it holds a whole number. A cell is a double or a 32-bit integer
// (R's integer matrix, read in place); an integer cell means what the same
// value converted to double would mean.
#ifndef BREMOLT_CELLS_H
#define BREMOLT_CELLS_H

#include <cstdint>
#include <limits>
#include <type_traits>

namespace bremolt {
namespace core {

// The cell types the core reads.
template <typename Cell>
constexpr bool kIsCellType = std::is_same<Cell, double>::value ||
                             std::is_same<Cell, std::int32_t>::value;

// The designation of a cell that names no 32-bit row (NA, NaN, +-Inf, huge).
constexpr std::int32_t kNoRow = std::numeric_limits<std::int32_t>::min();

// The one place where a 1-based row number becomes a 0-based index. An
// integer is widened first: INT_MIN - 1 is no 32-bit integer.
constexpr double zero_based(double row_number) { return row_number - 1.0; }
constexpr std::int64_t zero_based(std::int32_t row_number) {
  return static_cast<std::int64_t>(row_number) - 1;
}

// 0-based row designated by a cell value: v - 1 truncated toward zero, or
// kNoRow when that truncation is no 32-bit integer.
inline std::int32_t designated_row(double cell) {
  const double shifted = zero_based(cell);
  // Casting an out-of-range double is undefined: check first. NaN fails both.
  if (!(shifted > -2147483649.0 && shifted < 2147483648.0)) return kNoRow;
  return static_cast<std::int32_t>(shifted);
}
// Only INT_MIN, R's NA_integer_, falls below: it gets kNoRow, as NA_real_
// does.
inline std::int32_t designated_row(std::int32_t cell) {
  const std::int64_t shifted = zero_based(cell);
  if (shifted < kNoRow) return kNoRow;
  return static_cast<std::int32_t>(shifted);
}

inline bool is_valid_row(std::int32_t row, std::int32_t n) {
  return row >= 0 && row < n;
}

// Whether a valid cell (0 < v < n + 1, so the conversion is defined) holds a
// whole number. Cheaper than std::floor (DESIGN.md, "Whole-number test").
inline bool is_whole(double valid_cell) {
  return static_cast<double>(static_cast<std::int64_t>(valid_cell)) ==
         valid_cell;
}
constexpr bool is_whole(std::int32_t) { return true; }

// 0-based row of a valid whole cell, as an unsigned id.
inline std::uint32_t whole_cell_row(double valid_whole_cell) {
  return static_cast<std::uint32_t>(zero_based(valid_whole_cell));
}
inline std::uint32_t whole_cell_row(std::int32_t valid_cell) {
  return static_cast<std::uint32_t>(zero_based(valid_cell));
}

// 1-based row number of a valid whole cell, as the weight matrix holds it:
// the cell itself, exactly, whichever its type.
inline double whole_cell_number(double valid_whole_cell) {
  return valid_whole_cell;
}
inline double whole_cell_number(std::int32_t valid_cell) {
  return static_cast<double>(valid_cell);
}

}  // namespace core
}  // namespace bremolt

#endif  // BREMOLT_CELLS_H
