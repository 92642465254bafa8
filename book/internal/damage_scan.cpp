#include "book/internal/damage_scan.h"

#include <bit>

#include "book/internal/book_format.h"

namespace book::internal {

namespace f = format;

DamageMarks ScanForDamage(const BlockFile& file, const BookChains& chains) {
    DamageMarks marks;
    const std::vector<std::uint32_t>& nodeBlocks = chains.nodeBlocks;
    const std::vector<std::uint32_t>& edgeBlocks = chains.edgeBlocks;
    const int nodeCount = chains.nodeCount;
    const std::int64_t length = file.Length();
    auto ListIsSound = [&chains](const BookNode& node) {
        return f::CheckRecord(node, [&chains](std::int64_t block) {
                   return IsMarkedEdgeBlock(chains.isEdgeBlock, block);
               }) == f::RecordFault::None;
    };
    // The 42 cells of 12 bytes of each block's payload, one bit each, by
    // block index: those the sound part of its free list covers, those the
    // lists of sound records cover, and those covered twice.
    const std::size_t blocks = chains.isEdgeBlock.size();
    std::vector<std::uint64_t> listed(blocks, 0);
    std::vector<std::uint64_t> twice;
    auto indexOf = [](std::int64_t blockPos) {
        return static_cast<std::size_t>((blockPos - f::kHeaderSize) / f::kBlockSize);
    };
    auto cellsOf = [](std::int64_t pos, std::int64_t bytes) {
        const std::int64_t first = (pos - f::BlockOf(pos) - f::kLinkSize) / f::kEdgeSize;
        const std::int64_t count = (bytes + f::kEdgeSize - 1) / f::kEdgeSize;
        return ((std::uint64_t{1} << count) - 1) << first;
    };
    // Every record with edges, read block by block along the node chain.
    auto forEachRecord = [&](auto visit) {
        NodeId id = 0;
        for (const std::uint32_t blockPos : nodeBlocks) {
            if (id >= nodeCount) break;
            const int inBlock = std::min(f::kNodesPerBlock, nodeCount - id);
            const unsigned char* records = file.BytesAt(
                blockPos + f::kLinkSize, static_cast<std::size_t>(inBlock * f::kNodeSize));
            if (records == nullptr) break;
            for (int k = 0; k < inBlock; ++k, ++id) {
                const BookNode node = f::DecodeNode(records + k * f::kNodeSize);
                if (node.edgeCount != 0) visit(id, node);
            }
        }
    };
    forEachRecord([&](NodeId, const BookNode& node) {
        if (!ListIsSound(node)) {
            // A list past the book's end: refused now, it would read as
            // sound once an edge block is appended there.
            if (node.edgeCount > 0 && node.edgeCount <= f::kMaxEdges && node.edgePos >= length) {
                marks.laterBlocks.push_back(static_cast<std::uint32_t>(f::BlockOf(node.edgePos)));
            }
            return;
        }
        const std::size_t index = indexOf(f::BlockOf(node.edgePos));
        const std::uint64_t mine = cellsOf(node.edgePos, node.edgeCount * f::kEdgeSize);
        if (const std::uint64_t taken = listed[index] & mine; taken != 0) {
            if (twice.empty()) twice.assign(blocks, 0);
            twice[index] |= taken;
        }
        listed[index] |= mine;
    });
    // Each edge block once: the sound part of its free list, which no list
    // may share a cell with, and the children of its listed cells. A book
    // is a tree: a node that two edges lead to (or one edge of two lists)
    // joins their lines, and is marked like an overlapping list.
    std::vector<std::uint64_t> named(static_cast<std::size_t>(nodeCount) / 64 + 1, 0);
    for (const std::uint32_t blockPos : edgeBlocks) {
        const std::size_t index = indexOf(blockPos);
        const unsigned char* block = file.BytesAt(blockPos, f::kBlockSize);
        if (block == nullptr) continue;
        std::uint64_t free = 0;
        (void)f::WalkFreeList(block, [&](int at, const ChunkHeader& chunk) {
            free |= cellsOf(blockPos + at, chunk.size);
            return true;
        });
        if ((free & listed[index]) != 0) {
            if (twice.empty()) twice.assign(blocks, 0);
            twice[index] |= free & listed[index];
        }
        const std::uint64_t shared = twice.empty() ? 0 : twice[index];
        for (std::uint64_t bits = listed[index]; bits != 0; bits &= bits - 1) {
            const int cell = std::countr_zero(bits);
            const auto child =
                static_cast<NodeId>(f::Load32(block + f::kLinkSize + cell * f::kEdgeSize + 8));
            if (child >= nodeCount) {
                marks.hiddenIds.push_back(child);
            } else if (child > 0) {
                std::uint64_t& word = named[static_cast<std::size_t>(child / 64)];
                const std::uint64_t bit = std::uint64_t{1} << (child % 64);
                if ((word & bit) != 0 || ((shared >> cell) & 1) != 0)
                    marks.overlapping.push_back(child);
                word |= bit;
            }
        }
    }
    if (!twice.empty()) {
        // Only in a damaged book: every node whose list has a cell covered
        // twice, and the blocks where that is.
        forEachRecord([&](NodeId id, const BookNode& node) {
            if (!ListIsSound(node)) return;
            const std::size_t index = indexOf(f::BlockOf(node.edgePos));
            if ((twice[index] & cellsOf(node.edgePos, node.edgeCount * f::kEdgeSize)) != 0) {
                marks.overlapping.push_back(id);
            }
        });
        for (const std::uint32_t blockPos : edgeBlocks) {
            if (twice[indexOf(blockPos)] != 0) marks.overlapBlocks.push_back(blockPos);
        }
    }
    for (auto* sorted : {&marks.overlapping, &marks.hiddenIds}) {
        std::sort(sorted->begin(), sorted->end());
        sorted->erase(std::unique(sorted->begin(), sorted->end()), sorted->end());
    }
    std::sort(marks.overlapBlocks.begin(), marks.overlapBlocks.end());
    std::sort(marks.laterBlocks.begin(), marks.laterBlocks.end());
    return marks;
}

}  // namespace book::internal
