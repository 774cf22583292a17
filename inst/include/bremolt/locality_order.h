// Locality order: the points renumbered so that neighbours get nearby
// numbers, and so the rows compared for nearby points lie near each other.
#ifndef BREMOLT_LOCALITY_ORDER_H
#define BREMOLT_LOCALITY_ORDER_H

#include <bremolt/value_ids.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bremolt {
namespace core {
namespace detail {

struct PointOrder {
  std::vector<std::uint32_t> order;  // order[p]: the input point numbered p
  std::vector<std::uint32_t> rank;   // rank[i]: the new number of point i
};

// Points breadth first through the neighbour lists.
inline std::vector<std::uint32_t> breadth_first(RowIds ids) {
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
        ids.prefetch_row(order[head + kQueueLookahead]);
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

inline PointOrder locality_order(const RowIds& ids) {
  PointOrder points;
  points.order = breadth_first(ids);
  points.rank.resize(ids.n);
  for (std::size_t p = 0; p < ids.n; ++p) {
    points.rank[points.order[p]] = static_cast<std::uint32_t>(p);
  }
  return points;
}

// Copies the rows into `slots` (room for n * k) in the new order, renaming
// every id that names a row to the row's new number.
inline RowIds renumber_points(RowIds ids, const PointOrder& points,
                              std::uint32_t* slots) {
  constexpr std::size_t kRowLookahead = 8;
  const std::uint32_t* order = points.order.data();
  const std::uint32_t* rank = points.rank.data();
  RowIds renumbered = ids;
  renumbered.slots = slots;
  for (std::size_t p = 0; p < ids.n; ++p) {
    if (p + kRowLookahead < ids.n) {
      ids.prefetch_row(order[p + kRowLookahead]);
    }
    const std::uint32_t* from = ids.row(order[p]);
    std::uint32_t* to = renumbered.row(p);
    for (std::size_t c = 0; c < ids.k; ++c) {
      const std::uint32_t id = from[c];
      to[c] = ids.names_row(id) ? rank[id] : id;
    }
  }
  return renumbered;
}

}  // namespace detail
}  // namespace core
}  // namespace bremolt

#endif  // BREMOLT_LOCALITY_ORDER_H
