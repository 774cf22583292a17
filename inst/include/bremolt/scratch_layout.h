// The weight matrix as the computation's scratch space.
#ifndef BREMOLT_SCRATCH_LAYOUT_H
#define BREMOLT_SCRATCH_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <new>

namespace bremolt {
namespace core {
namespace detail {

// Until compaction fills it, each of the weight matrix's three columns
// (n * k doubles each) holds data of the phases before, so that scratch
// memory beyond the result stays near zero. By phase, w written, r read:
//
// | column    | value ids   | locality order | overlap counts | compaction  |
// |-----------|-------------|----------------|----------------|-------------|
// | point     | input ids w | input ids r    |                | points w    |
// | neighbour |             | new ids w      | new ids r      | neighbours w|
// | weight    | fractions wr|                | counts w       | counts r,   |
// |           |             |                |                | weights w   |
//
// (input ids: the cells' value ids in the input's order of points; new ids:
// the same renumbered in the locality order, repeats marked; fractions: the
// sorted distinct fractional values.)
//
// Ids are 32-bit, two per double, so n * k of them fill half a column. A
// role starts when its method below is called, in the order of the table,
// and ends when the next role of its column starts. Counts sit at their
// cell's scan position, and compaction writes each weight at or before the
// position of the count it comes from, after reading it.
class WeightScratch {
 public:
  struct Columns {
    double* point;
    double* neighbour;
    double* weight;
  };

  WeightScratch(double* weights, std::size_t rows)
      : weights_(weights), rows_(rows) {}

  // Value ids: room for up to n * k sorted fractional values.
  double* fractional_values() const { return column(2); }
  // Value ids: the ids in the input's order of points.
  std::uint32_t* start_input_ids() const { return start_ids(column(0)); }
  // Locality order: the ids in the new order of points.
  std::uint32_t* start_ordered_ids() const { return start_ids(column(1)); }
  // Overlap counts, one per cell at its scan position.
  double* counts() const { return column(2); }
  // Compaction: all three columns hold doubles again; the weight column
  // still holds the counts.
  Columns start_compaction() const {
    ::new (static_cast<void*>(column(0))) double[2 * rows_];
    return Columns{column(0), column(1), column(2)};
  }

 private:
  double* column(std::size_t j) const { return weights_ + j * rows_; }

  // Starts the lifetime of n * k ids in a column whose doubles are no longer
  // needed. It compiles to nothing; it tells the compiler what the bytes
  // hold now.
  std::uint32_t* start_ids(double* col) const {
    static_assert(sizeof(double) == 2 * sizeof(std::uint32_t) &&
                      alignof(double) >= alignof(std::uint32_t),
                  "two ids fit in each double");
    return ::new (static_cast<void*>(col)) std::uint32_t[rows_];
  }

  double* weights_;
  std::size_t rows_;
};

}  // namespace detail
}  // namespace core
}  // namespace bremolt

#endif  // BREMOLT_SCRATCH_LAYOUT_H
