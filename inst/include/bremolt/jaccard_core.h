// Neighbour-overlap weights on plain arrays.
//
// This header knows nothing about R. The caller hands it the neighbour index
// matrix as a column-major array of doubles (n rows, k columns), checks the
// size and the cells with the functions below, allocates the weight matrix
// (3 * n * k doubles, column-major) and turns failures into its own errors.
#ifndef BREMOLT_JACCARD_CORE_H
#define BREMOLT_JACCARD_CORE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace bremolt {
namespace core {

// The designation of a cell that names no 32-bit row (NA, NaN, +-Inf, huge).
constexpr std::int32_t kNoRow = std::numeric_limits<std::int32_t>::min();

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

// 0-based row designated by a cell value: v - 1 truncated toward zero, or
// kNoRow when that truncation is no 32-bit integer.
inline std::int32_t designated_row(double cell) {
  const double shifted = cell - 1.0;  // 1-based row number -> 0-based index
  // Range-check before converting: casting an out-of-range double is UB.
  // NaN fails both comparisons.
  if (!(shifted > -2147483649.0 && shifted < 2147483648.0)) return kNoRow;
  return static_cast<std::int32_t>(shifted);
}

inline bool is_valid_row(std::int32_t row, std::int32_t n) {
  return row >= 0 && row < n;
}

// Result of the validation scan.
struct CellScan {
  bool all_valid = true;
  std::int32_t row = 0;        // designation of the first invalid cell, if any
  std::size_t fractional = 0;  // valid cells holding a non-integral value
};

// Checks every cell. The scan order of the computation is point-major, the
// storage column-major: each column is read sequentially, and only rows
// before the best invalid cell found so far need reading.
inline CellScan scan_cells(const double* cells, std::int32_t n,
                           std::int32_t k) {
  CellScan scan;
  std::int32_t row_limit = n;  // rows at or past this cannot come first
  for (std::int32_t c = 0; c < k; ++c) {
    const double* column = cells + static_cast<std::size_t>(c) * n;
    for (std::int32_t i = 0; i < row_limit; ++i) {
      const double v = column[i];
      const std::int32_t row = designated_row(v);
      if (!is_valid_row(row, n)) {
        // Columns are visited in increasing order, so at an equal point the
        // earlier column already won.
        scan.all_valid = false;
        scan.row = row;
        row_limit = i;
        break;
      }
      scan.fractional += (v != std::floor(v));
    }
  }
  return scan;
}

// Weight for an overlap of u values between rows of k cells, exactly as
// u / (2k - u) / 2 with the divisor formed in floating point.
inline double overlap_weight(std::int32_t u, std::int32_t k) {
  return static_cast<double>(u) /
         (2.0 * static_cast<double>(k) - static_cast<double>(u)) / 2.0;
}

namespace detail {

// A set of value ids, one bit each.
class IdBitmap {
 public:
  explicit IdBitmap(std::size_t ids) : words_((ids + 63) / 64, 0) {}
  void set(std::uint32_t id) { words_[id >> 6] |= bit(id); }
  void clear(std::uint32_t id) { words_[id >> 6] &= ~bit(id); }
  std::uint32_t test(std::uint32_t id) const {
    return static_cast<std::uint32_t>((words_[id >> 6] >> (id & 63)) & 1u);
  }

 private:
  static std::uint64_t bit(std::uint32_t id) {
    return std::uint64_t{1} << (id & 63);
  }
  std::vector<std::uint64_t> words_;
};

// Sorted distinct non-integral values, written to `scratch` (room for at
// least `fractional` doubles); returns how many there are.
inline std::size_t collect_fractional(const double* cells,
                                      std::size_t cell_count,
                                      std::size_t fractional, double* scratch) {
  if (fractional == 0) return 0;
  std::size_t found = 0;
  for (std::size_t j = 0; j < cell_count; ++j) {
    const double v = cells[j];
    if (v != std::floor(v)) scratch[found++] = v;
  }
  std::sort(scratch, scratch + found);
  return static_cast<std::size_t>(std::unique(scratch, scratch + found) -
                                  scratch);
}

// The cells as compact 32-bit value ids, row-major, one slot per cell in
// column order. Integral cells v (1 <= v <= n) get id v - 1, the row they
// designate; each distinct non-integral value gets its own id from n up, so
// two cells share an id exactly when they are equal as doubles. A value
// repeated within a row keeps its first slot; the later ones hold
// `repeat_id`, which is never a member of any set, so counting members over
// a row's slots counts its distinct values.
struct RowIds {
  std::uint32_t n = 0;
  std::size_t k = 0;
  std::uint32_t repeat_id = 0;
  std::vector<std::uint32_t> slots;

  std::uint32_t* row(std::size_t i) { return slots.data() + i * k; }
  const std::uint32_t* row(std::size_t i) const { return slots.data() + i * k; }
  // Ids below n are integral cells and name a row directly.
  bool names_row(std::uint32_t id) const { return id < n; }
};

// Id of a valid cell value; `fractional` holds the sorted distinct
// non-integral values.
inline std::uint32_t value_id(double v, std::uint32_t n,
                              const double* fractional,
                              std::size_t fractional_count) {
  if (v == std::floor(v)) return static_cast<std::uint32_t>(v) - 1u;
  const double* at =
      std::lower_bound(fractional, fractional + fractional_count, v);
  return n + static_cast<std::uint32_t>(at - fractional);
}

inline RowIds build_row_ids(const double* cells, std::int32_t n, std::int32_t k,
                            const double* fractional,
                            std::size_t fractional_count, IdBitmap& seen) {
  RowIds ids;
  ids.n = static_cast<std::uint32_t>(n);
  ids.k = static_cast<std::size_t>(k);
  ids.repeat_id = ids.n + static_cast<std::uint32_t>(fractional_count);
  ids.slots.resize(static_cast<std::size_t>(n) * ids.k);

  // Transpose in blocks of rows so that the column reads stay sequential
  // and the rows being written stay in cache.
  constexpr std::size_t kBlockRows = 256;
  const std::size_t rows = ids.n;
  for (std::size_t first = 0; first < rows; first += kBlockRows) {
    const std::size_t last = std::min(rows, first + kBlockRows);
    for (std::size_t c = 0; c < ids.k; ++c) {
      const double* column = cells + c * rows;
      std::uint32_t* slot = ids.row(first) + c;
      if (fractional_count == 0) {
        for (std::size_t i = first; i < last; ++i, slot += ids.k) {
          *slot = static_cast<std::uint32_t>(column[i]) - 1u;
        }
      } else {
        for (std::size_t i = first; i < last; ++i, slot += ids.k) {
          *slot = value_id(column[i], ids.n, fractional, fractional_count);
        }
      }
    }
    for (std::size_t i = first; i < last; ++i) {
      std::uint32_t* row = ids.row(i);
      for (std::size_t c = 0; c < ids.k; ++c) {
        if (seen.test(row[c])) {
          row[c] = ids.repeat_id;
        } else {
          seen.set(row[c]);
        }
      }
      for (std::size_t c = 0; c < ids.k; ++c) seen.clear(row[c]);
    }
  }
  return ids;
}

// An order of the points in which neighbours follow each other: breadth
// first through the neighbour lists.
inline std::vector<std::uint32_t> locality_order(const RowIds& ids) {
  std::vector<std::uint32_t> order(ids.n);
  IdBitmap queued(ids.n);
  std::size_t head = 0;
  std::size_t tail = 0;
  for (std::uint32_t start = 0; start < ids.n; ++start) {
    if (queued.test(start)) continue;
    queued.set(start);
    order[tail++] = start;
    while (head < tail) {
      const std::uint32_t* row = ids.row(order[head++]);
      for (std::size_t c = 0; c < ids.k; ++c) {
        const std::uint32_t id = row[c];
        if (ids.names_row(id) && !queued.test(id)) {
          queued.set(id);
          order[tail++] = id;
        }
      }
    }
  }
  return order;
}

// Renumbers the points: point order[p] becomes point p, in the ids that name
// rows and in the position of the rows, which are moved in place cycle by
// cycle. Rows of a neighbourhood overlap, so afterwards the rows compared
// for nearby points lie near each other and stay in cache.
inline void renumber_points(RowIds& ids,
                            const std::vector<std::uint32_t>& order,
                            const std::vector<std::uint32_t>& rank) {
  for (std::uint32_t& id : ids.slots) {
    if (ids.names_row(id)) id = rank[id];
  }
  std::vector<std::uint32_t> held(ids.k);
  IdBitmap placed(ids.n);
  for (std::uint32_t start = 0; start < ids.n; ++start) {
    if (placed.test(start)) continue;
    std::copy_n(ids.row(start), ids.k, held.begin());
    std::uint32_t target = start;
    for (;;) {
      placed.set(target);
      const std::uint32_t source = order[target];
      if (source == start) {
        std::copy_n(held.begin(), ids.k, ids.row(target));
        break;
      }
      std::copy_n(ids.row(source), ids.k, ids.row(target));
      target = source;
    }
  }
}

}  // namespace detail

// Cells between two calls of the interrupt hook.
constexpr std::size_t kCellsPerCheck = 100000;

// Fills the weight matrix `weights` (3 * n * k doubles, column-major) for a
// neighbour index matrix whose cells all passed scan_cells(). The weight
// matrix doubles as scratch space before it is filled. Rows are filled from
// the top in point-major scan order, one per cell with a positive overlap;
// the rest are zero. `between_blocks` is called between the phases and every
// kCellsPerCheck cells or so within them, and may throw to abandon the call;
// scratch memory is released then too. Returns the number of filled rows.
template <typename Hook>
std::size_t fill_weights(const double* cells, std::int32_t n, std::int32_t k,
                         const CellScan& scan, double* weights,
                         Hook&& between_blocks) {
  const std::size_t rows_out = result_rows(n, k);
  if (rows_out == 0) return 0;
  const std::size_t points = static_cast<std::size_t>(n);
  const std::size_t width = static_cast<std::size_t>(k);
  double* point_col = weights;
  double* neighbour_col = weights + rows_out;
  double* weight_col = weights + 2 * rows_out;

  // The point column holds the sorted fractional values until the ids are
  // built.
  const std::size_t fractional_count =
      detail::collect_fractional(cells, rows_out, scan.fractional, point_col);
  detail::RowIds ids;
  {
    detail::IdBitmap seen(points + fractional_count + 1);
    ids = detail::build_row_ids(cells, n, k, point_col, fractional_count, seen);
  }
  between_blocks();
  const std::vector<std::uint32_t> order = detail::locality_order(ids);
  between_blocks();
  std::vector<std::uint32_t> rank(points);
  for (std::size_t p = 0; p < points; ++p) {
    rank[order[p]] = static_cast<std::uint32_t>(p);
  }
  detail::renumber_points(ids, order, rank);
  between_blocks();

  // Pass 1, point by point in the new numbering: the overlap count of every
  // cell, kept in the weight column at the cell's scan position.
  std::vector<std::uint8_t> in_point_row(
      static_cast<std::size_t>(ids.repeat_id) + 1, 0);
  std::size_t cells_since_check = 0;
  for (std::size_t p = 0; p < points; ++p) {
    const std::size_t point = order[p];
    const std::uint32_t* point_row = ids.row(p);
    for (std::size_t c = 0; c < width; ++c) in_point_row[point_row[c]] = 1;
    in_point_row[ids.repeat_id] = 0;
    double* counts = weight_col + point * width;
    for (std::size_t c = 0; c < width; ++c) {
      std::uint32_t m = point_row[c];
      if (!ids.names_row(m)) {  // a fractional or repeated value
        m = rank[static_cast<std::size_t>(
            designated_row(cells[point + c * points]))];
      }
      const std::uint32_t* row = ids.row(m);
      // Four sums let the loads overlap.
      std::uint32_t sum[4] = {0, 0, 0, 0};
      std::size_t t = 0;
      for (; t + 4 <= width; t += 4) {
        sum[0] += in_point_row[row[t]];
        sum[1] += in_point_row[row[t + 1]];
        sum[2] += in_point_row[row[t + 2]];
        sum[3] += in_point_row[row[t + 3]];
      }
      for (; t < width; ++t) sum[0] += in_point_row[row[t]];
      counts[c] = static_cast<double>(sum[0] + sum[1] + sum[2] + sum[3]);
    }
    for (std::size_t c = 0; c < width; ++c) in_point_row[point_row[c]] = 0;
    cells_since_check += width;
    if (cells_since_check >= kCellsPerCheck) {
      cells_since_check = 0;
      between_blocks();
    }
  }

  // Pass 2, in scan order: compact the filled rows to the top. A row is
  // written at or before the cell it comes from, after that cell's count
  // has been read. Designations are transposed a block of points at a time.
  std::vector<double> weight_of(width + 1);
  for (std::int32_t u = 0; u <= k; ++u) weight_of[u] = overlap_weight(u, k);
  const std::size_t block = std::max<std::size_t>(1, 4096 / width);
  std::vector<std::uint32_t> neighbours(std::min(block, points) * width);
  std::size_t filled = 0;
  for (std::size_t first = 0; first < points; first += block) {
    const std::size_t last = std::min(points, first + block);
    for (std::size_t c = 0; c < width; ++c) {
      const double* column = cells + c * points;
      for (std::size_t i = first; i < last; ++i) {
        neighbours[(i - first) * width + c] =
            static_cast<std::uint32_t>(designated_row(column[i]));
      }
    }
    const std::uint32_t* neighbour = neighbours.data();
    for (std::size_t i = first; i < last; ++i) {
      const double point_number = static_cast<double>(i) + 1.0;
      for (std::size_t c = 0; c < width; ++c, ++neighbour) {
        const std::size_t u =
            static_cast<std::size_t>(weight_col[i * width + c]);
        point_col[filled] = point_number;
        neighbour_col[filled] = static_cast<double>(*neighbour) + 1.0;
        weight_col[filled] = weight_of[u];
        filled += (u != 0);
      }
    }
    cells_since_check += (last - first) * width;
    if (cells_since_check >= kCellsPerCheck) {
      cells_since_check = 0;
      between_blocks();
    }
  }

  std::fill(point_col + filled, point_col + rows_out, 0.0);
  std::fill(neighbour_col + filled, neighbour_col + rows_out, 0.0);
  std::fill(weight_col + filled, weight_col + rows_out, 0.0);
  return filled;
}

}  // namespace core
}  // namespace bremolt

#endif  // BREMOLT_JACCARD_CORE_H
