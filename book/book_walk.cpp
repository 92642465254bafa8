#include "book/book_walk.h"

namespace book {

NodeClaims::NodeClaims(NodeId nodeCount)
    : nodeCount_(nodeCount < 0 ? 0 : nodeCount),
      words_(std::make_unique<std::atomic<std::uint64_t>[]>(
          (static_cast<std::size_t>(nodeCount_) + 63) / 64)) {}

bool NodeClaims::Claim(NodeId id) {
    if (!IsNode(id)) return false;
    const std::uint64_t bit = std::uint64_t{1} << (id % 64);
    // Only the claim decides; the book read under it is not changed by any
    // thread, so no order with other memory is needed.
    return (words_[static_cast<std::size_t>(id / 64)].fetch_or(bit, std::memory_order_relaxed) &
            bit) == 0;
}

bool NodeClaims::IsClaimed(NodeId id) const {
    if (!IsNode(id)) return false;
    const std::uint64_t bit = std::uint64_t{1} << (id % 64);
    return (words_[static_cast<std::size_t>(id / 64)].load(std::memory_order_relaxed) & bit) != 0;
}

}  // namespace book
