// Value ids: every cell as a compact 32-bit id, row by row, so that the
// overlap of two rows can be counted on small integers.
#ifndef BREMOLT_VALUE_IDS_H
#define BREMOLT_VALUE_IDS_H

#include <bremolt/cells.h>
#include <bremolt/memory_hints.h>
#include <bremolt/validation.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace bremolt {
namespace core {
namespace detail {

// The cells as value ids, row-major, one slot per cell in column order.
// Whole cells v get id v - 1, the row they designate; each distinct
// fractional value gets its own id from n up, so two cells share an id
// exactly when they are equal as doubles. Once the rows are renumbered
// (locality_order.h), a value repeated within a row keeps its first slot
// and the later ones hold `repeat_id`, which is in no set, so counting
// members over a row's slots counts its distinct values. The slots live in
// storage the caller provides.
struct RowIds {
  std::uint32_t n = 0;
  std::size_t k = 0;
  std::uint32_t repeat_id = 0;
  std::uint32_t* slots = nullptr;

  std::uint32_t* row(std::size_t i) const { return slots + i * k; }
  // Ids below n are whole cells and name a row directly.
  bool names_row(std::uint32_t id) const { return id < n; }
  BREMOLT_ALWAYS_INLINE void prefetch_row(std::uint32_t i) const {
    prefetch_ids(row(i), k);
  }
  // The same shape over other slots.
  RowIds in(std::uint32_t* other_slots) const {
    RowIds moved = *this;
    moved.slots = other_slots;
    return moved;
  }
};

// Replaces every repeat of a value within `row` by `repeat_id`. `marks`,
// one byte per id, must be all zero and is left so.
inline void mark_repeats(std::uint32_t* row, std::size_t k,
                         std::uint32_t repeat_id, std::uint8_t* marks) {
  for (std::size_t c = 0; c < k; ++c) {
    if (marks[row[c]]) {
      row[c] = repeat_id;
    } else {
      marks[row[c]] = 1;
    }
  }
  for (std::size_t c = 0; c < k; ++c) marks[row[c]] = 0;
}

// Writes the sorted distinct fractional values to `sorted` (room for
// index.fractional_cells() doubles) and returns how many there are. Integer
// cells are all whole: there are none.
template <typename Cell>
std::size_t collect_fractional(const ValidIndex<Cell>& index, double* sorted) {
  if (index.fractional_cells() == 0) return 0;
  const Cell* cells = index.cells();
  std::size_t found = 0;
  for (std::size_t j = 0; j < index.rows(); ++j) {
    const Cell v = cells[j];
    if (!is_whole(v)) sorted[found++] = static_cast<double>(v);
  }
  std::sort(sorted, sorted + found);
  return static_cast<std::size_t>(std::unique(sorted, sorted + found) - sorted);
}

// Id of a valid cell value, given the sorted distinct fractional values.
template <typename Cell>
std::uint32_t value_id(Cell v, std::uint32_t n, const double* fractional,
                       std::size_t fractional_count) {
  if (is_whole(v)) return whole_cell_row(v);
  const double* at = std::lower_bound(fractional, fractional + fractional_count,
                                      static_cast<double>(v));
  return n + static_cast<std::uint32_t>(at - fractional);
}

// Builds the ids into `slots` (room for n * k), repeats not yet marked.
template <typename Cell>
RowIds build_row_ids(const ValidIndex<Cell>& index, const double* fractional,
                     std::size_t fractional_count, std::uint32_t* slots) {
  RowIds ids;
  ids.n = static_cast<std::uint32_t>(index.n());
  ids.k = index.width();
  ids.repeat_id = ids.n + static_cast<std::uint32_t>(fractional_count);
  ids.slots = slots;

  // Transposed in blocks of rows, so that the column reads stay sequential
  // and the rows being written stay in cache.
  constexpr std::size_t kBlockRows = 256;
  const Cell* cells = index.cells();
  const std::size_t rows = ids.n;
  for (std::size_t first = 0; first < rows; first += kBlockRows) {
    const std::size_t last = std::min(rows, first + kBlockRows);
    for (std::size_t c = 0; c < ids.k; ++c) {
      const Cell* column = cells + c * rows;
      std::uint32_t* slot = ids.row(first) + c;
      if (fractional_count == 0) {
        for (std::size_t i = first; i < last; ++i, slot += ids.k) {
          *slot = whole_cell_row(column[i]);
        }
      } else {
        for (std::size_t i = first; i < last; ++i, slot += ids.k) {
          *slot = value_id(column[i], ids.n, fractional, fractional_count);
        }
      }
    }
  }
  return ids;
}

}  // namespace detail
}  // namespace core
}  // namespace bremolt

#endif  // BREMOLT_VALUE_IDS_H
