// Compaction: in scan order, one weight-matrix row per cell whose overlap
// count is positive, packed to the top; the rows after them all zero.
#ifndef BREMOLT_COMPACTION_H
#define BREMOLT_COMPACTION_H

#include <bremolt/cells.h>
#include <bremolt/interrupt_cadence.h>
#include <bremolt/scratch_layout.h>
#include <bremolt/validation.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bremolt {
namespace core {

// Weight for an overlap of u values between rows of k cells, exactly as
// u / (2k - u) / 2 with the divisor formed in floating point.
inline double overlap_weight(std::int32_t u, std::int32_t k) {
  return static_cast<double>(u) /
         (2.0 * static_cast<double>(k) - static_cast<double>(u)) / 2.0;
}

namespace detail {

// Reads the counts from `out.weight` (at scan positions) and writes the
// rows; returns how many are filled. Each row is written at or before the
// position of its count, after reading it. Neighbour numbers are taken
// from the cells a block of points at a time, transposed to scan order.
template <typename Cell, typename Hook>
std::size_t compact_rows(const ValidIndex<Cell>& index, bool has_fractional,
                         WeightScratch::Columns out,
                         InterruptCadence<Hook>& cadence) {
  const Cell* cells = index.cells();
  const std::size_t points = index.points();
  const std::size_t width = index.width();
  const std::size_t rows = index.rows();
  std::vector<double> weight_of(width + 1);
  for (std::int32_t u = 0; u <= index.k(); ++u) {
    weight_of[static_cast<std::size_t>(u)] = overlap_weight(u, index.k());
  }
  const std::size_t block = std::max<std::size_t>(1, 4096 / width);
  std::vector<double> neighbours(std::min(block, points) * width);
  std::size_t filled = 0;
  for (std::size_t first = 0; first < points; first += block) {
    const std::size_t last = std::min(points, first + block);
    for (std::size_t c = 0; c < width; ++c) {
      const Cell* column = cells + c * points;
      double* neighbour = neighbours.data() + c;
      if (!has_fractional) {  // a whole cell is its row's number
        for (std::size_t i = first; i < last; ++i, neighbour += width) {
          *neighbour = whole_cell_number(column[i]);
        }
      } else {
        for (std::size_t i = first; i < last; ++i, neighbour += width) {
          *neighbour = static_cast<double>(designated_row(column[i])) + 1.0;
        }
      }
    }
    const double* neighbour = neighbours.data();
    for (std::size_t i = first; i < last; ++i) {
      const double point_number = static_cast<double>(i) + 1.0;
      for (std::size_t c = 0; c < width; ++c, ++neighbour) {
        const std::size_t u =
            static_cast<std::size_t>(out.weight[i * width + c]);
        out.point[filled] = point_number;
        out.neighbour[filled] = *neighbour;
        out.weight[filled] = weight_of[u];
        filled += (u != 0);
      }
    }
    cadence.cells_done((last - first) * width);
  }
  std::fill(out.point + filled, out.point + rows, 0.0);
  std::fill(out.neighbour + filled, out.neighbour + rows, 0.0);
  std::fill(out.weight + filled, out.weight + rows, 0.0);
  return filled;
}

}  // namespace detail
}  // namespace core
}  // namespace bremolt

#endif  // BREMOLT_COMPACTION_H
