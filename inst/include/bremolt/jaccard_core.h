// Neighbour-overlap weights on plain arrays.
//
// This header knows nothing about R. The caller hands it the neighbour index
// matrix as a column-major array of doubles (n rows, k columns), checks the
// size and the cells with the functions below, allocates the weight matrix
// (3 * n * k doubles, column-major) and turns failures into its own errors.
#ifndef BREMOLT_JACCARD_CORE_H
#define BREMOLT_JACCARD_CORE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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

// Whether a valid cell (0 < v < n + 1, so inside the int64 range and the
// conversion defined) holds a whole number. Converting there and back is a
// few instructions; std::floor without SSE4.1 is a long inlined sequence.
inline bool is_whole(double valid_cell) {
  return static_cast<double>(static_cast<std::int64_t>(valid_cell)) ==
         valid_cell;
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
      scan.fractional += !is_whole(v);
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

// Sorted distinct non-integral values, written to `scratch` (room for at
// least `fractional` doubles); returns how many there are.
inline std::size_t collect_fractional(const double* cells,
                                      std::size_t cell_count,
                                      std::size_t fractional, double* scratch) {
  if (fractional == 0) return 0;
  std::size_t found = 0;
  for (std::size_t j = 0; j < cell_count; ++j) {
    const double v = cells[j];
    if (!is_whole(v)) scratch[found++] = v;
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
// a row's slots counts its distinct values. The slots live in storage the
// caller provides.
struct RowIds {
  std::uint32_t n = 0;
  std::size_t k = 0;
  std::uint32_t repeat_id = 0;
  std::uint32_t* slots = nullptr;

  std::uint32_t* row(std::size_t i) const { return slots + i * k; }
  // Ids below n are integral cells and name a row directly.
  bool names_row(std::uint32_t id) const { return id < n; }
};

// Starts the lifetime of `count` 32-bit slots in storage that held no
// object yet or whose doubles are no longer needed, and returns them. It
// compiles to nothing; it tells the compiler what the bytes now hold.
inline std::uint32_t* slots_in(double* storage, std::size_t count) {
  static_assert(sizeof(double) == 2 * sizeof(std::uint32_t) &&
                    alignof(double) >= alignof(std::uint32_t),
                "two slots fit in each double");
  return ::new (static_cast<void*>(storage)) std::uint32_t[count];
}

// Hint that a row is about to be read: its first id, one more per 64 bytes
// (16 ids) and its last id, whose line the stride can step past. Rows are
// fetched in an order the hardware cannot guess, and where they come from
// memory the wait dominates.
#if defined(__GNUC__) || defined(__clang__)
// Inlined by force: GCC otherwise finds the call without visible effect and
// drops it, hints and all.
__attribute__((always_inline)) inline void prefetch_row(const RowIds& ids,
                                                        std::uint32_t i) {
  const std::uint32_t* row = ids.row(i);
  __builtin_prefetch(row);
  for (std::size_t t = 16; t < ids.k; t += 16) __builtin_prefetch(row + t);
  __builtin_prefetch(row + ids.k - 1);
}
#else
inline void prefetch_row(const RowIds&, std::uint32_t) {}
#endif

// Id of a valid cell value; `fractional` holds the sorted distinct
// non-integral values.
inline std::uint32_t value_id(double v, std::uint32_t n,
                              const double* fractional,
                              std::size_t fractional_count) {
  if (is_whole(v)) return static_cast<std::uint32_t>(v) - 1u;
  const double* at =
      std::lower_bound(fractional, fractional + fractional_count, v);
  return n + static_cast<std::uint32_t>(at - fractional);
}

// Builds the ids into `slots` (room for n * k).
inline RowIds build_row_ids(const double* cells, std::int32_t n, std::int32_t k,
                            const double* fractional,
                            std::size_t fractional_count,
                            std::vector<std::uint8_t>& marks,
                            std::uint32_t* slots) {
  RowIds ids;
  ids.n = static_cast<std::uint32_t>(n);
  ids.k = static_cast<std::size_t>(k);
  ids.repeat_id = ids.n + static_cast<std::uint32_t>(fractional_count);
  ids.slots = slots;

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
        if (marks[row[c]]) {
          row[c] = ids.repeat_id;
        } else {
          marks[row[c]] = 1;
        }
      }
      for (std::size_t c = 0; c < ids.k; ++c) marks[row[c]] = 0;
    }
  }
  return ids;
}

// An order of the points in which neighbours follow each other: breadth
// first through the neighbour lists.
inline std::vector<std::uint32_t> locality_order(const RowIds& ids) {
  constexpr std::size_t kQueueLookahead = 16;
  std::vector<std::uint32_t> order(ids.n);
  std::vector<std::uint8_t> queued(ids.n, 0);
  std::size_t head = 0;
  std::size_t tail = 0;
  for (std::uint32_t start = 0; start < ids.n; ++start) {
    if (queued[start]) continue;
    queued[start] = 1;
    order[tail++] = start;
    while (head < tail) {
      // The queue holds the rows to come: ask for one well ahead.
      if (head + kQueueLookahead < tail) {
        prefetch_row(ids, order[head + kQueueLookahead]);
      }
      const std::uint32_t* row = ids.row(order[head++]);
      for (std::size_t c = 0; c < ids.k; ++c) {
        const std::uint32_t id = row[c];
        if (ids.names_row(id) && !queued[id]) {
          queued[id] = 1;
          order[tail++] = id;
        }
      }
    }
  }
  return order;
}

// Copies the rows into `renumbered` so that point order[p] becomes point p,
// both in the row's position and in every id that names a row. Rows of a
// neighbourhood overlap, so afterwards the rows compared for nearby points
// lie near each other and stay in cache.
inline void renumber_points(const RowIds& ids,
                            const std::vector<std::uint32_t>& order,
                            const std::vector<std::uint32_t>& rank,
                            const RowIds& renumbered) {
  constexpr std::size_t kRowLookahead = 8;
  for (std::size_t p = 0; p < ids.n; ++p) {
    if (p + kRowLookahead < ids.n) prefetch_row(ids, order[p + kRowLookahead]);
    const std::uint32_t* from = ids.row(order[p]);
    std::uint32_t* to = renumbered.row(p);
    for (std::size_t c = 0; c < ids.k; ++c) {
      const std::uint32_t id = from[c];
      to[c] = ids.names_row(id) ? rank[id] : id;
    }
  }
}

// Maps the pages of a buffer about to be written, where Linux offers it
// (5.14 and later), 64 MiB per call with `between_calls` after each. For a
// fresh mapping this costs about 40% less than taking the page faults one
// by one as the writes first reach each page. Smaller buffers are skipped:
// glibc serves them from its heap, often from pages already mapped, where
// the call is pure cost. Only a hint: the buffer is used the same whether
// or not it succeeds.
template <typename Hook>
void populate_for_writing(double* data, std::size_t count,
                          Hook&& between_calls) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  // glibc's largest threshold for serving an allocation by a fresh mapping.
  constexpr std::size_t kFreshMappingBytes = std::size_t{32} << 20;
  if (count * sizeof(double) < kFreshMappingBytes) return;
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(page_size);
  constexpr std::uintptr_t kBytesPerCall = std::uintptr_t{64} << 20;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t last = (start + count * sizeof(double)) / page * page;
  while (first < last) {
    const std::uintptr_t length = std::min(kBytesPerCall, last - first);
    if (madvise(reinterpret_cast<void*>(first), length, MADV_POPULATE_WRITE) !=
        0) {
      return;  // an older kernel, or no memory to map ahead: just write
    }
    first += length;
    between_calls();
  }
#else
  (void)data;
  (void)count;
  (void)between_calls;
#endif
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
  detail::populate_for_writing(weights, 3 * rows_out, between_blocks);

  // Until pass 2 the weight matrix is the scratch space: the weight column
  // holds the sorted fractional values while the ids are built, then the
  // counts; the point column holds the ids in the input's order of points,
  // the neighbour column the ids in the new order.
  const std::size_t fractional_count =
      detail::collect_fractional(cells, rows_out, scan.fractional, weight_col);
  // One byte per value id (and the repeat id): first the values seen in a
  // row while the ids are built, then the members of the point's row in
  // pass 1. Each use leaves it all zero.
  std::vector<std::uint8_t> marks(points + fractional_count + 1, 0);
  const detail::RowIds input_ids =
      detail::build_row_ids(cells, n, k, weight_col, fractional_count, marks,
                            detail::slots_in(point_col, rows_out));
  between_blocks();
  const std::vector<std::uint32_t> order = detail::locality_order(input_ids);
  between_blocks();
  std::vector<std::uint32_t> rank(points);
  for (std::size_t p = 0; p < points; ++p) {
    rank[order[p]] = static_cast<std::uint32_t>(p);
  }
  detail::RowIds ids = input_ids;
  ids.slots = detail::slots_in(neighbour_col, rows_out);
  detail::renumber_points(input_ids, order, rank, ids);
  between_blocks();

  // Pass 1, point by point in the new numbering: the overlap count of every
  // cell, kept in the weight column at the cell's scan position.
  constexpr std::size_t kCellLookahead = 4;
  std::size_t cells_since_check = 0;
  for (std::size_t p = 0; p < points; ++p) {
    const std::size_t point = order[p];
    const std::uint32_t* point_row = ids.row(p);
    for (std::size_t c = 0; c < width; ++c) marks[point_row[c]] = 1;
    marks[ids.repeat_id] = 0;
    double* counts = weight_col + point * width;
    for (std::size_t c = 0; c < width; ++c) {
      // Ask for the row a few cells ahead, which may be the next point's.
      const std::size_t ahead = p * width + c + kCellLookahead;
      if (ahead < rows_out && ids.names_row(ids.slots[ahead])) {
        detail::prefetch_row(ids, ids.slots[ahead]);
      }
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
        sum[0] += marks[row[t]];
        sum[1] += marks[row[t + 1]];
        sum[2] += marks[row[t + 2]];
        sum[3] += marks[row[t + 3]];
      }
      for (; t < width; ++t) sum[0] += marks[row[t]];
      counts[c] = static_cast<double>(sum[0] + sum[1] + sum[2] + sum[3]);
    }
    for (std::size_t c = 0; c < width; ++c) marks[point_row[c]] = 0;
    cells_since_check += width;
    if (cells_since_check >= kCellsPerCheck) {
      cells_since_check = 0;
      between_blocks();
    }
  }
  // The ids are done with: the point and neighbour columns hold doubles
  // again, ready for pass 2 to write.
  ::new (static_cast<void*>(point_col)) double[2 * rows_out];

  // Pass 2, in scan order: compact the filled rows to the top. A row is
  // written at or before the cell it comes from, after that cell's count
  // has been read. Designations are transposed a block of points at a time.
  std::vector<double> weight_of(width + 1);
  for (std::int32_t u = 0; u <= k; ++u) weight_of[u] = overlap_weight(u, k);
  const std::size_t block = std::max<std::size_t>(1, 4096 / width);
  std::vector<double> neighbours(std::min(block, points) * width);
  std::size_t filled = 0;
  for (std::size_t first = 0; first < points; first += block) {
    const std::size_t last = std::min(points, first + block);
    for (std::size_t c = 0; c < width; ++c) {
      const double* column = cells + c * points;
      double* neighbour = neighbours.data() + c;
      if (fractional_count == 0) {  // a whole cell is its row's number
        for (std::size_t i = first; i < last; ++i, neighbour += width) {
          *neighbour = column[i];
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
            static_cast<std::size_t>(weight_col[i * width + c]);
        point_col[filled] = point_number;
        neighbour_col[filled] = *neighbour;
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
