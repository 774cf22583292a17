// Overlap counts: for every cell, how many distinct values the point's row
// and the designated row share, counted point by point in the locality order.
#ifndef BREMOLT_OVERLAP_COUNTS_H
#define BREMOLT_OVERLAP_COUNTS_H

#include <bremolt/cells.h>
#include <bremolt/interrupt_cadence.h>
#include <bremolt/locality_order.h>
#include <bremolt/validation.h>
#include <bremolt/value_ids.h>

#include <cstddef>
#include <cstdint>

namespace bremolt {
namespace core {
namespace detail {

// Members of the marked set among a row's `width` ids. Four sums let the
// loads overlap.
inline std::uint32_t count_marked(const std::uint8_t* marks,
                                  const std::uint32_t* row, std::size_t width) {
  std::uint32_t sum[4] = {0, 0, 0, 0};
  std::size_t t = 0;
  for (; t + 4 <= width; t += 4) {
    sum[0] += marks[row[t]];
    sum[1] += marks[row[t + 1]];
    sum[2] += marks[row[t + 2]];
    sum[3] += marks[row[t + 3]];
  }
  for (; t < width; ++t) sum[0] += marks[row[t]];
  return sum[0] + sum[1] + sum[2] + sum[3];
}

// Writes the count of cell (i, c) to counts[i * k + c], its scan position.
// `ids` are in the locality order; `marks`, one byte per id, must be all
// zero and is left so.
template <typename Cell, typename Hook>
void count_overlaps(const ValidIndex<Cell>& index, RowIds ids,
                    const PointOrder& points, std::uint8_t* marks,
                    double* counts, InterruptCadence<Hook>& cadence) {
  constexpr std::size_t kCellLookahead = 4;
  // A point's counts go to its place in the input's order, which is
  // anywhere: ask for that place a few points ahead.
  constexpr std::size_t kCountsLookahead = 8;
  const Cell* cells = index.cells();
  const std::uint32_t* order = points.order.data();
  const std::uint32_t* rank = points.rank.data();
  const std::size_t n = index.points();
  const std::size_t width = index.width();
  const std::size_t rows = index.rows();
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t point = order[p];
    if (p + kCountsLookahead < n) {
      const double* ahead = counts + order[p + kCountsLookahead] * width;
      for (std::size_t c = 0; c < width; c += 8) {
        prefetch_for_writing(ahead + c);
      }
      prefetch_for_writing(ahead + width - 1);
    }
    const std::uint32_t* point_row = ids.row(p);
    // The point's own cell overlaps in every distinct value of its row.
    std::uint32_t distinct = 0;
    for (std::size_t c = 0; c < width; ++c) {
      marks[point_row[c]] = 1;
      distinct += (point_row[c] != ids.repeat_id);
    }
    marks[ids.repeat_id] = 0;
    const std::uint32_t self = static_cast<std::uint32_t>(p);
    double* point_counts = counts + point * width;
    for (std::size_t c = 0; c < width; ++c) {
      // Ask for the row a few cells ahead, which may be the next point's.
      const std::size_t ahead = p * width + c + kCellLookahead;
      if (ahead < rows && ids.names_row(ids.slots[ahead])) {
        ids.prefetch_row(ids.slots[ahead]);
      }
      std::uint32_t m = point_row[c];
      if (m == self) {
        point_counts[c] = static_cast<double>(distinct);
        continue;
      }
      if (!ids.names_row(m)) {  // a fractional or repeated value
        m = rank[static_cast<std::size_t>(
            designated_row(cells[point + c * n]))];
      }
      point_counts[c] =
          static_cast<double>(count_marked(marks, ids.row(m), width));
    }
    for (std::size_t c = 0; c < width; ++c) marks[point_row[c]] = 0;
    cadence.cells_done(width);
  }
}

}  // namespace detail
}  // namespace core
}  // namespace bremolt

#endif  // BREMOLT_OVERLAP_COUNTS_H
