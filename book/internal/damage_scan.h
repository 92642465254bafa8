#pragma once
// The open-time damage scan of a book open for writing: one pass over the
// node records and their lists that finds what a record judged alone can't
// show, so that the graph operations leave such places alone.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "book/book_types.h"
#include "book/internal/block_bits.h"
#include "book/internal/block_file.h"
#include "book/internal/book_format.h"

namespace book::internal {

// What the scan found, each list sorted and empty in a sound book.
struct DamageMarks {
    // The nodes whose lists overlap another list or a free chunk, and the
    // nodes led to by more than one edge: their lists are read as they stand
    // but never grown, released or written.
    std::vector<NodeId> overlapping;
    // The edge blocks where lists overlap: no room is taken from them.
    std::vector<std::uint32_t> overlapBlocks;
    // The ids at or past the node count that edges name: NewNode does not
    // hand them out to other lines.
    std::vector<NodeId> hiddenIds;
    // Blocks past the book's end that damaged records' lists lie in: no
    // edge block is appended there.
    std::vector<std::uint32_t> laterBlocks;

    bool IsOverlapping(NodeId id) const {
        return !overlapping.empty() &&
               std::binary_search(overlapping.begin(), overlapping.end(), id);
    }
    bool IsNamedHiddenId(NodeId id) const {
        return !hiddenIds.empty() && std::binary_search(hiddenIds.begin(), hiddenIds.end(), id);
    }
    bool IsOverlapBlock(std::uint32_t pos) const {
        return !overlapBlocks.empty() &&
               std::binary_search(overlapBlocks.begin(), overlapBlocks.end(), pos);
    }
    bool IsLaterBlock(std::uint32_t pos) const {
        return !laterBlocks.empty() &&
               std::binary_search(laterBlocks.begin(), laterBlocks.end(), pos);
    }
    void Clear() {
        overlapping.clear();
        overlapBlocks.clear();
        hiddenIds.clear();
        laterBlocks.clear();
    }
};

// The book's chains as the store keeps them, for the scan.
struct BookChains {
    const std::vector<std::uint32_t>& nodeBlocks;
    const std::vector<std::uint32_t>& edgeBlocks;
    const BlockBits& isEdgeBlock;
    int nodeCount;
};

// A sound list that shares a 12-byte cell with another node's list or with
// a free chunk marks its node as overlapping (and its block as one room is
// not taken from), and so does being led to by more than one edge; the ids
// at or past the node count that edges name are kept, and so are the blocks
// past the book's end (`length`) that records' lists lie in. The pass runs
// on up to `threads` threads (0: as many as pay, see stretches.h); what it
// finds does not depend on how many.
DamageMarks ScanForDamage(const BlockFile& file, const BookChains& chains, unsigned threads = 0);

// True when the record's list is sound (format::CheckRecord finds nothing
// wrong with it, the edge blocks those `isEdgeBlock` marks, by block index):
// then `index` is its block's index and `cells` the 12-byte cells of the
// payload it covers, bit 0 for offset 8.
inline bool SoundListCells(const BookNode& node, const BlockBits& isEdgeBlock, std::size_t& index,
                           std::uint64_t& cells) {
    // Every record of the book is judged so at each open: unsigned
    // arithmetic on the record alone, and one bit.
    const auto count = static_cast<std::uint32_t>(node.edgeCount);
    if (count - 1 >= static_cast<std::uint32_t>(kMaxEdges) ||
        node.edgePos < format::kFirstEdgeBlock) {
        return false;
    }
    constexpr auto kBlock = static_cast<std::uint32_t>(kBlockSize);
    constexpr auto kEdge = static_cast<std::uint32_t>(kEdgeSize);
    const auto fromFirst = static_cast<std::uint32_t>(node.edgePos - kHeaderSize);
    index = fromFirst / kBlock;
    // Wraps round below offset 8, off the grid.
    const std::uint32_t fromGrid = fromFirst % kBlock - static_cast<std::uint32_t>(kLinkSize);
    const std::uint32_t cell = fromGrid / kEdge;
    if (cell * kEdge != fromGrid || cell + count > static_cast<std::uint32_t>(kMaxEdges) ||
        !isEdgeBlock.Has(index)) {
        return false;
    }
    cells = ((std::uint64_t{1} << count) - 1) << cell;
    return true;
}

// True when the block at `blockPos` is one of the edge blocks that
// `isEdgeBlock` marks.
inline bool IsMarkedEdgeBlock(const BlockBits& isEdgeBlock, std::int64_t blockPos) {
    const std::size_t index = static_cast<std::size_t>((blockPos - kHeaderSize) / kBlockSize);
    return blockPos >= kHeaderSize && isEdgeBlock.Has(index);
}

}  // namespace book::internal
