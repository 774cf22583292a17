// Neighbour-overlap weights on plain arrays; the one header callers include.
//
// It knows nothing about R. The caller hands compute_weights() the
// neighbour index matrix as a column-major array (n rows, k columns) of
// doubles or of 32-bit integers, read where it lies, and three callables:
// one that raises its own error for an invalid cell, one that allocates the
// weight matrix (3 * n * k doubles, column-major), and an interrupt hook.
// DESIGN.md, beside this file, gives the phases and the measurements behind
// them.
#ifndef BREMOLT_JACCARD_CORE_H
#define BREMOLT_JACCARD_CORE_H

#include <bremolt/compaction.h>
#include <bremolt/interrupt_cadence.h>
#include <bremolt/locality_order.h>
#include <bremolt/memory_hints.h>
#include <bremolt/overlap_counts.h>
#include <bremolt/scratch_layout.h>
#include <bremolt/validation.h>
#include <bremolt/value_ids.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace bremolt {
namespace core {

// Fills `weights` (3 * n * k doubles, every one written): rows from the top
// in scan order, one per cell with a positive overlap, then zeros. Returns
// the number of filled rows.
template <typename Cell, typename Hook>
std::size_t fill_weights(const ValidIndex<Cell>& index, double* weights,
                         Hook&& check_interrupt) {
  if (index.rows() == 0) return 0;
  InterruptCadence<std::remove_reference_t<Hook>> cadence(check_interrupt);
  detail::populate_for_writing(weights, 3 * index.rows(),
                               [&] { cadence.check_now(); });
  const detail::WeightScratch scratch(weights, index.rows());

  // Value ids, in the input's order of points.
  const std::size_t fractional_count =
      detail::collect_fractional(index, scratch.fractional_values());
  const detail::RowIds input_ids =
      detail::build_row_ids(index, scratch.fractional_values(),
                            fractional_count, scratch.start_input_ids());
  cadence.check_now();

  // Locality order: the points renumbered, and their ids with them.
  // One byte per value id and the repeat id, all zero between uses.
  std::vector<std::uint8_t> marks(index.points() + fractional_count + 1, 0);
  const detail::RowIds ids = input_ids.in(scratch.start_ordered_ids());
  const detail::PointOrder points =
      detail::renumber_breadth_first(input_ids, ids, marks.data(), cadence);
  cadence.check_now();

  detail::count_overlaps(index, ids, points, marks.data(), scratch.counts(),
                         cadence);
  return detail::compact_rows(index, fractional_count != 0,
                              scratch.start_compaction(), cadence);
}

// The whole calling sequence: the size check, the cell check (the first
// invalid cell goes to report_invalid(row, n), which throws), then
// allocate(rows) for a weight matrix of 3 * rows doubles, then the fill,
// with check_interrupt() called every so often (it may throw to abandon the
// call). Nothing is allocated for the result until both checks pass.
// Returns the number of filled rows.
template <typename Cell, typename ReportInvalid, typename Allocate,
          typename Hook>
std::size_t compute_weights(const Cell* cells, std::int32_t n, std::int32_t k,
                            ReportInvalid&& report_invalid, Allocate&& allocate,
                            Hook&& check_interrupt) {
  const ValidIndex<Cell> index = validate_index(cells, n, k, report_invalid);
  double* weights = allocate(index.rows());
  return fill_weights(index, weights, check_interrupt);
}

}  // namespace core
}  // namespace bremolt

#endif  // BREMOLT_JACCARD_CORE_H
