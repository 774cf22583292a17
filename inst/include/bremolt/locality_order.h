// Locality order: the points renumbered breadth first through the neighbour
// lists, so that neighbours get nearby numbers and the rows compared for
// nearby points lie near each other.
#ifndef BREMOLT_LOCALITY_ORDER_H
#define BREMOLT_LOCALITY_ORDER_H

#include <bremolt/interrupt_cadence.h>
#include <bremolt/memory_hints.h>
#include <bremolt/value_ids.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace bremolt {
namespace core {
namespace detail {

// Rank of a point not yet placed in the new order.
constexpr std::uint32_t kUnranked = std::numeric_limits<std::uint32_t>::max();

struct PointOrder {
  std::vector<std::uint32_t> order;  // order[p]: the input point numbered p
  std::vector<std::uint32_t> rank;   // rank[i]: the new number of point i
};

// Orders the points breadth first and, in the same walk, copies each row
// into `renumbered` at its new position with every row-naming id renamed,
// then marks its repeats there. A row is copied when it leaves the queue:
// by then every row it names has a rank. `marks`, one byte per id, must be
// all zero and is left so.
template <typename Hook>
PointOrder renumber_breadth_first(RowIds ids, RowIds renumbered,
                                  std::uint8_t* marks,
                                  InterruptCadence<Hook>& cadence) {
  // Rows are asked for well ahead; the ranks of a row's ids, as scattered
  // as the rows, once that row has had time to arrive (DESIGN.md).
  constexpr std::size_t kRowLookahead = 16;
  constexpr std::size_t kRankLookahead = 8;
  PointOrder points;
  points.order.resize(ids.n);
  points.rank.assign(ids.n, kUnranked);
  std::uint32_t* order = points.order.data();
  std::uint32_t* rank = points.rank.data();
  std::size_t head = 0;
  std::size_t tail = 0;
  for (std::uint32_t start = 0; start < ids.n; ++start) {
    if (rank[start] != kUnranked) continue;
    rank[start] = static_cast<std::uint32_t>(tail);
    order[tail++] = start;
    while (head < tail) {
      if (head + kRowLookahead < tail) {
        ids.prefetch_row(order[head + kRowLookahead]);
      }
      if (head + kRankLookahead < tail) {
        const std::uint32_t* ahead = ids.row(order[head + kRankLookahead]);
        for (std::size_t c = 0; c < ids.k; ++c) {
          if (ids.names_row(ahead[c])) prefetch_for_writing(&rank[ahead[c]]);
        }
      }
      const std::uint32_t* from = ids.row(order[head]);
      std::uint32_t* to = renumbered.row(head);
      for (std::size_t c = 0; c < ids.k; ++c) {
        const std::uint32_t id = from[c];
        if (!ids.names_row(id)) {
          to[c] = id;
          continue;
        }
        if (rank[id] == kUnranked) {
          rank[id] = static_cast<std::uint32_t>(tail);
          order[tail++] = id;
        }
        to[c] = rank[id];
      }
      mark_repeats(to, ids.k, ids.repeat_id, marks);
      ++head;
      cadence.cells_done(ids.k);
    }
  }
  return points;
}

}  // namespace detail
}  // namespace core
}  // namespace bremolt

#endif  // BREMOLT_LOCALITY_ORDER_H
