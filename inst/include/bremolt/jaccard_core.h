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
constexpr std::int64_t kMaxResultRows = std::numeric_limits<std::int32_t>::max();

// Number of weight-matrix rows for an n x k neighbour index matrix. Throws
// std::length_error naming n and k when n * k does not fit a 32-bit integer.
inline std::size_t result_rows(std::int32_t n, std::int32_t k) {
  const std::int64_t rows = static_cast<std::int64_t>(n) * k;
  if (rows > kMaxResultRows) {
    throw std::length_error(
        "Neighbour index matrix too large: n * k = " + std::to_string(rows) +
        " exceeds " + std::to_string(kMaxResultRows) + " (n = " +
        std::to_string(n) + ", k = " + std::to_string(k) + ").");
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
  std::int32_t point = 0;   // first invalid cell in scan order, if any
  std::int32_t column = 0;
  std::int32_t row = 0;     // its designation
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
        scan.point = i;
        scan.column = c;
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

// Each row's distinct values as compact 32-bit ids, row-major with the
// row's length in front: [length, id, id, ...], `stride` words a row.
// Integral cells v (1 <= v <= n) get id v - 1; each distinct non-integral
// value gets its own id from n up, so two cells share an id exactly when
// they are equal as doubles.
struct RowIds {
  std::size_t stride = 0;
  std::size_t id_count = 0;
  std::vector<std::uint32_t> words;

  const std::uint32_t* row(std::size_t i) const {
    return words.data() + i * stride;
  }
};

inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// Sorted distinct non-integral values, written to `scratch` (room for at
// least `fractional` doubles); returns how many there are.
inline std::size_t collect_fractional(const double* cells, std::size_t cell_count,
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

// Builds the row ids. `distinct_fractional` holds the sorted distinct
// non-integral values; the bitmap must be empty and is left empty.
inline RowIds build_row_ids(const double* cells, std::int32_t n,
                            std::int32_t k, const double* distinct_fractional,
                            std::size_t fractional_count, IdBitmap& seen) {
  RowIds ids;
  ids.stride = static_cast<std::size_t>(k) + 1;
  ids.id_count = static_cast<std::size_t>(n) + fractional_count;
  ids.words.resize(static_cast<std::size_t>(n) * ids.stride);

  const double* frac_begin = distinct_fractional;
  const double* frac_end = distinct_fractional + fractional_count;
  auto id_of = [&](double v) -> std::uint32_t {
    if (v == std::floor(v)) return static_cast<std::uint32_t>(v) - 1u;
    return static_cast<std::uint32_t>(
        static_cast<std::size_t>(n) +
        static_cast<std::size_t>(std::lower_bound(frac_begin, frac_end, v) -
                                 frac_begin));
  };

  // Transpose in blocks of rows so that the column reads stay sequential
  // and the rows being written stay in cache.
  constexpr std::int32_t kBlockRows = 256;
  for (std::int32_t first = 0; first < n; first += kBlockRows) {
    const std::int32_t last = std::min(n, first + kBlockRows);
    for (std::int32_t c = 0; c < k; ++c) {
      const double* column = cells + static_cast<std::size_t>(c) * n;
      for (std::int32_t i = first; i < last; ++i) {
        ids.words[static_cast<std::size_t>(i) * ids.stride + 1 + c] =
            id_of(column[i]);
      }
    }
    // Keep the first occurrence of each id; most rows have no repeats.
    for (std::int32_t i = first; i < last; ++i) {
      std::uint32_t* row = ids.words.data() + static_cast<std::size_t>(i) * ids.stride;
      std::uint32_t length = 0;
      for (std::int32_t c = 0; c < k; ++c) {
        const std::uint32_t id = row[1 + c];
        if (!seen.test(id)) {
          seen.set(id);
          row[1 + length++] = id;
        }
      }
      row[0] = length;
      for (std::uint32_t t = 0; t < length; ++t) seen.clear(row[1 + t]);
    }
  }
  return ids;
}

}  // namespace detail

// Cells between two calls of the interrupt hook.
constexpr std::size_t kCellsPerCheck = 100000;

// Fills the weight matrix `weights` (3 * n * k doubles, column-major) for a
// neighbour index matrix whose cells all passed scan_cells(). The weight
// matrix doubles as scratch space before it is filled. Rows are filled from
// the top in point-major scan order, one per cell with a positive overlap;
// the rest are zero. `between_blocks` is called every kCellsPerCheck cells or
// so and may throw to abandon the call; scratch memory is released then too.
// Returns the number of filled rows.
template <typename Hook>
std::size_t fill_weights(const double* cells, std::int32_t n, std::int32_t k,
                         const CellScan& scan, double* weights,
                         Hook&& between_blocks) {
  const std::size_t rows_out = result_rows(n, k);
  if (rows_out == 0) return 0;

  const std::size_t fractional_count =
      detail::collect_fractional(cells, rows_out, scan.fractional, weights);
  detail::IdBitmap in_point_row(static_cast<std::size_t>(n) + fractional_count);
  const detail::RowIds ids = detail::build_row_ids(
      cells, n, k, weights, fractional_count, in_point_row);

  std::vector<double> weight_of(static_cast<std::size_t>(k) + 1);
  for (std::int32_t u = 0; u <= k; ++u) weight_of[u] = overlap_weight(u, k);

  double* point_col = weights;
  double* neighbour_col = weights + rows_out;
  double* weight_col = weights + 2 * rows_out;

  // Designated rows of a block of points, point-major, so that upcoming
  // neighbours' rows can be prefetched.
  const std::int32_t block_points = static_cast<std::int32_t>(
      std::max<std::size_t>(1, kCellsPerCheck / static_cast<std::size_t>(k)));
  std::vector<std::uint32_t> neighbours(
      static_cast<std::size_t>(std::min(block_points, n)) * k);
  constexpr std::size_t kPrefetchAhead = 8;

  std::size_t filled = 0;
  for (std::int32_t first = 0; first < n; first += block_points) {
    const std::int32_t last =
        static_cast<std::int32_t>(std::min<std::int64_t>(
            n, static_cast<std::int64_t>(first) + block_points));
    const std::size_t block_cells = static_cast<std::size_t>(last - first) * k;
    for (std::int32_t c = 0; c < k; ++c) {
      const double* column = cells + static_cast<std::size_t>(c) * n;
      for (std::int32_t i = first; i < last; ++i) {
        neighbours[static_cast<std::size_t>(i - first) * k + c] =
            static_cast<std::uint32_t>(designated_row(column[i]));
      }
    }

    std::size_t cell = 0;
    for (std::int32_t i = first; i < last; ++i) {
      const std::uint32_t* point_row = ids.row(static_cast<std::size_t>(i));
      const std::uint32_t point_length = point_row[0];
      for (std::uint32_t t = 1; t <= point_length; ++t) {
        in_point_row.set(point_row[t]);
      }
      const double point_number = static_cast<double>(i) + 1.0;
      for (std::int32_t c = 0; c < k; ++c, ++cell) {
        if (cell + kPrefetchAhead < block_cells) {
          const std::uint32_t* ahead =
              ids.row(neighbours[cell + kPrefetchAhead]);
          detail::prefetch(ahead);
          detail::prefetch(ahead + ids.stride - 1);
        }
        const std::uint32_t m = neighbours[cell];
        const std::uint32_t* row = ids.row(m);
        const std::uint32_t length = row[0];
        std::uint32_t u = 0;
        for (std::uint32_t t = 1; t <= length; ++t) {
          u += in_point_row.test(row[t]);
        }
        // Written unconditionally; a row with u = 0 is overwritten by the
        // next one or zeroed below.
        point_col[filled] = point_number;
        neighbour_col[filled] = static_cast<double>(m) + 1.0;
        weight_col[filled] = weight_of[u];
        filled += (u != 0);
      }
      for (std::uint32_t t = 1; t <= point_length; ++t) {
        in_point_row.clear(point_row[t]);
      }
    }
    between_blocks();
  }

  std::fill(point_col + filled, point_col + rows_out, 0.0);
  std::fill(neighbour_col + filled, neighbour_col + rows_out, 0.0);
  std::fill(weight_col + filled, weight_col + rows_out, 0.0);
  return filled;
}

}  // namespace core
}  // namespace bremolt

#endif  // BREMOLT_JACCARD_CORE_H
