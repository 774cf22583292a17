// What a cell of the neighbour index matrix means: the row it designates and
// whether it holds a whole number.
#ifndef BREMOLT_CELLS_H
#define BREMOLT_CELLS_H

#include <cstdint>
#include <limits>

namespace bremolt {
namespace core {

// The designation of a cell that names no 32-bit row (NA, NaN, +-Inf, huge).
constexpr std::int32_t kNoRow = std::numeric_limits<std::int32_t>::min();

// The one place where a 1-based row number becomes a 0-based index.
constexpr double zero_based(double row_number) { return row_number - 1.0; }

// 0-based row designated by a cell value: v - 1 truncated toward zero, or
// kNoRow when that truncation is no 32-bit integer.
inline std::int32_t designated_row(double cell) {
  const double shifted = zero_based(cell);
  // Casting an out-of-range double is undefined: check first. NaN fails both.
  if (!(shifted > -2147483649.0 && shifted < 2147483648.0)) return kNoRow;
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

// 0-based row of a valid whole cell, as an unsigned id.
inline std::uint32_t whole_cell_row(double valid_whole_cell) {
  return static_cast<std::uint32_t>(zero_based(valid_whole_cell));
}

}  // namespace core
}  // namespace bremolt

#endif  // BREMOLT_CELLS_H
