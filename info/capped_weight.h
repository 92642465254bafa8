#pragma once
// The weight of a book edge: its count, or, where the count stands at the
// format's cap of 65535, what the games below it say it stands for.

#include <cstdint>

#include "book/book_types.h"
#include "book/opening_book.h"

namespace app {

// The largest count an edge can store.
constexpr std::uint16_t kCountCap = 65535;

// The count of `edge` as weighed: the stored count, except for an edge whose
// count is at the cap and that has a child node, which weighs the larger of
// the cap and the sum of the weighed counts of its child's edges (so down
// every chain of capped edges). A child that can't be read, or that was met
// before on the same chain (a damaged book that links back), adds nothing.
std::uint64_t WeighedCount(book::OpeningBook& book, const book::BookEdge& edge);

// True when the count of `edge` stands at the cap.
constexpr bool IsCapped(const book::BookEdge& edge) { return edge.count == kCountCap; }

}  // namespace app
