#include "book/internal/damage_scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <utility>

#include "book/internal/book_format.h"
#include "book/internal/stretches.h"

namespace book::internal {

namespace f = format;

namespace {

// A thread pays for itself from this many blocks on (2 MiB of file).
constexpr std::size_t kBlocksPerStretch = 4096;
// Blocks are read this far ahead of their use: the next blocks of a chain
// lie pages apart, where the processor's own reading ahead stops.
constexpr std::size_t kAhead = 2;

// Inlined where it is called, always: a function of prefetches alone has no
// effect the compiler is bound to keep, and g++ drops its calls.
[[gnu::always_inline]] inline void Prefetch(const unsigned char* block) {
    if (block == nullptr) return;
    for (std::int64_t line = 0; line < f::kBlockSize; line += 64) __builtin_prefetch(block + line);
}

std::size_t IndexOf(std::int64_t blockPos) {
    return static_cast<std::size_t>((blockPos - f::kHeaderSize) / f::kBlockSize);
}
// The 12-byte cells of its block's payload that `bytes` bytes at `pos` cover.
std::uint64_t CellsOf(std::int64_t pos, std::int64_t bytes) {
    const std::int64_t first = (pos - f::BlockOf(pos) - f::kLinkSize) / f::kEdgeSize;
    const std::int64_t count = (bytes + f::kEdgeSize - 1) / f::kEdgeSize;
    return ((std::uint64_t{1} << count) - 1) << first;
}

// What one stretch of a pass found, joined after the pass. A stretch sets
// the bits of the words it owns (a range of blocks, a range of node ids)
// itself and leaves the others for after the pass, so that no bit is set
// by two threads at once.
struct StretchFindings {
    std::vector<std::pair<std::size_t, std::uint64_t>> twice;   // block index, cells
    std::vector<std::pair<std::size_t, std::uint64_t>> others;  // the same, another's block
    std::vector<std::pair<NodeId, bool>> otherChildren;  // a child, and whether its cell is shared
    std::vector<NodeId> overlapping;
    std::vector<NodeId> hiddenIds;
    std::vector<std::uint32_t> laterBlocks;
};

}  // namespace

DamageMarks ScanForDamage(const BlockFile& file, const BookChains& chains, unsigned threads) {
    DamageMarks marks;
    const std::vector<std::uint32_t>& nodeBlocks = chains.nodeBlocks;
    const std::vector<std::uint32_t>& edgeBlocks = chains.edgeBlocks;
    const BlockBits& isEdgeBlock = chains.isEdgeBlock;
    const int nodeCount = chains.nodeCount;
    const std::int64_t length = file.Length();
    // The node blocks that hold counted records, up to the first one the
    // view does not have. A chain's blocks lie ever further on, so those
    // the view has come first: the first it lacks is searched for.
    std::size_t recordBlocks = std::min<std::size_t>(
        nodeBlocks.size(),
        static_cast<std::size_t>((std::max(nodeCount, 0) + f::kNodesPerBlock - 1) /
                                 f::kNodesPerBlock));
    auto viewHas = [&](std::size_t b) {
        const std::int64_t id = static_cast<std::int64_t>(b) * f::kNodesPerBlock;
        const std::int64_t inBlock = std::min<std::int64_t>(f::kNodesPerBlock, nodeCount - id);
        return file.BytesAt(nodeBlocks[b] + f::kLinkSize,
                            static_cast<std::size_t>(inBlock * f::kNodeSize)) != nullptr;
    };
    if (recordBlocks > 0 && !viewHas(recordBlocks - 1)) {
        std::size_t low = 0;  // every block below `low` is in the view
        while (low < recordBlocks) {
            const std::size_t middle = low + (recordBlocks - low) / 2;
            if (viewHas(middle)) {
                low = middle + 1;
            } else {
                recordBlocks = middle;
            }
        }
    }
    // Calls visit(id, record) for every record with edges in the node blocks
    // [begin, end) of the chain.
    auto forEachRecord = [&](std::size_t begin, std::size_t end, auto visit) {
        for (std::size_t b = begin; b < end; ++b) {
            if (b + kAhead < end) Prefetch(file.BytesAt(nodeBlocks[b + kAhead], f::kBlockSize));
            NodeId id = static_cast<NodeId>(b * f::kNodesPerBlock);
            const int inBlock = std::min(f::kNodesPerBlock, nodeCount - id);
            const unsigned char* records = file.BytesAt(
                nodeBlocks[b] + f::kLinkSize, static_cast<std::size_t>(inBlock * f::kNodeSize));
            for (int k = 0; k < inBlock; ++k, ++id) {
                const BookNode node = f::DecodeNode(records + k * f::kNodeSize);
                if (node.edgeCount != 0) visit(id, node);
            }
        }
    };
    // The 42 cells of 12 bytes of each block's payload, one bit each, by
    // block index: those the lists of sound records cover, those the sound
    // part of its free list covers, and those covered twice. A cell is
    // covered twice whatever the order the records are read in, so the
    // stretches read theirs side by side.
    const std::size_t blocks = isEdgeBlock.size();
    // Each stretch zeroes the words it owns as it starts.
    std::unique_ptr<std::uint64_t[]> listed(new std::uint64_t[blocks]);
    std::vector<std::uint64_t> twice;
    auto noteTwice = [&twice, blocks](std::size_t index, std::uint64_t cells) {
        if (twice.empty()) twice.assign(blocks, 0);
        twice[index] |= cells;
    };
    // The first block index (and node id) that each stretch owns: where
    // its first block is.
    auto ownedFrom = [](const std::vector<std::uint32_t>& chain, std::size_t count,
                        std::size_t stretches) {
        std::vector<std::size_t> from(stretches + 1, 0);
        const std::size_t size = (count + stretches - 1) / stretches;
        for (std::size_t s = 1; s < stretches; ++s) {
            from[s] = s * size < count ? IndexOf(chain[s * size]) : SIZE_MAX;
        }
        from[stretches] = SIZE_MAX;
        return from;
    };

    std::vector<StretchFindings> found(PieceCount(recordBlocks, kBlocksPerStretch / 4, threads));
    std::vector<std::size_t> owned = ownedFrom(nodeBlocks, recordBlocks, found.size());
    ForEachPiece(
        recordBlocks, found.size(), [&](std::size_t begin, std::size_t end, std::size_t s) {
            StretchFindings& mine = found[s];
            const std::size_t low = std::min(owned[s], blocks);
            const std::size_t high = std::max(low, std::min(owned[s + 1], blocks));
            std::fill(listed.get() + low, listed.get() + std::max(low, high), 0);
            // By value: a store to the words could be a store to a
            // bound that is read through a reference.
            const std::size_t span = high - low;
            forEachRecord(begin, end,
                          [&mine, &isEdgeBlock, length, low, span, words = listed.get()](
                              NodeId, const BookNode& node) {
                              std::size_t index = 0;
                              std::uint64_t cells = 0;
                              if (!SoundListCells(node, isEdgeBlock, index, cells)) {
                                  // A list past the book's end: refused now, it would read as
                                  // sound once an edge block is appended there.
                                  if (node.edgeCount > 0 && node.edgeCount <= f::kMaxEdges &&
                                      node.edgePos >= length) {
                                      mine.laterBlocks.push_back(
                                          static_cast<std::uint32_t>(f::BlockOf(node.edgePos)));
                                  }
                                  return;
                              }
                              if (index - low >= span) {  // not in [low, high)
                                  mine.others.emplace_back(index, cells);
                                  return;
                              }
                              if (const std::uint64_t taken = words[index] & cells; taken != 0) {
                                  mine.twice.emplace_back(index, taken);
                              }
                              words[index] |= cells;
                          });
        });
    for (StretchFindings& stretch : found) {
        for (const auto& [index, cells] : stretch.others) {
            if (const std::uint64_t taken = listed[index] & cells; taken != 0) {
                stretch.twice.emplace_back(index, taken);
            }
            listed[index] |= cells;
        }
        for (const auto& [index, cells] : stretch.twice) noteTwice(index, cells);
        marks.laterBlocks.insert(marks.laterBlocks.end(), stretch.laterBlocks.begin(),
                                 stretch.laterBlocks.end());
    }

    // Each edge block once: the sound part of its free list, which no list
    // may share a cell with, and the children of its listed cells. A book
    // is a tree: a node that two edges lead to (or one edge of two lists)
    // joins their lines, and is marked like an overlapping list, whichever
    // of the edges is met first.
    const std::size_t words = static_cast<std::size_t>(nodeCount) / 64 + 1;
    std::unique_ptr<std::uint64_t[]> named(new std::uint64_t[words]);
    found.assign(PieceCount(edgeBlocks.size(), kBlocksPerStretch / 4, threads), StretchFindings{});
    // A stretch owns the words of `named` for the ids of the node blocks
    // from its first edge block on.
    std::vector<std::size_t> ownedIds(found.size() + 1, SIZE_MAX);
    {
        const std::vector<std::size_t> from =
            ownedFrom(edgeBlocks, edgeBlocks.size(), found.size());
        for (std::size_t s = 0; s < found.size(); ++s) {
            const std::size_t blocksBefore = static_cast<std::size_t>(
                std::lower_bound(
                    nodeBlocks.begin(), nodeBlocks.end(), from[s],
                    [](std::uint32_t pos, std::size_t index) { return IndexOf(pos) < index; }) -
                nodeBlocks.begin());
            ownedIds[s] = s == 0 ? 0 : blocksBefore * f::kNodesPerBlock / 64;
        }
    }
    ForEachPiece(edgeBlocks.size(), found.size(),
                 [&](std::size_t begin, std::size_t end, std::size_t s) {
                     StretchFindings& mine = found[s];
                     // The words of `named` this stretch owns: [firstWord, endWord).
                     const std::size_t firstWord = ownedIds[s];
                     const std::size_t endWord = std::max(firstWord, ownedIds[s + 1]);
                     const std::size_t lowWord = std::min(firstWord, words);
                     std::fill(named.get() + lowWord,
                               named.get() + std::max(lowWord, std::min(endWord, words)), 0);
                     std::uint64_t* const namedWords = named.get();
                     const std::uint64_t* const listedWords = listed.get();
                     // Copies that no store to the words can change.
                     const std::size_t ownedFirst = ownedIds[s];
                     const std::size_t ownedSpan =
                         ownedIds[s + 1] > ownedFirst ? ownedIds[s + 1] - ownedFirst : 0;
                     for (std::size_t e = begin; e < end; ++e) {
                         const std::uint32_t blockPos = edgeBlocks[e];
                         if (e + kAhead < end)
                             Prefetch(file.BytesAt(edgeBlocks[e + kAhead], f::kBlockSize));
                         const std::size_t index = IndexOf(blockPos);
                         const unsigned char* block = file.BytesAt(blockPos, f::kBlockSize);
                         if (block == nullptr) continue;
                         std::uint64_t free = 0;
                         (void)f::WalkFreeList(block, [&](int at, const ChunkHeader& chunk) {
                             free |= CellsOf(blockPos + at, chunk.size);
                             return true;
                         });
                         const std::uint64_t cells = listedWords[index];
                         std::uint64_t shared = twice.empty() ? 0 : twice[index];
                         if ((free & cells) != 0) {
                             mine.twice.emplace_back(index, free & cells);
                             shared |= free & cells;
                         }
                         for (std::uint64_t bits = cells; bits != 0; bits &= bits - 1) {
                             const int cell = std::countr_zero(bits);
                             const auto child = static_cast<NodeId>(
                                 f::Load32(block + f::kLinkSize + cell * f::kEdgeSize + 8));
                             if (child >= nodeCount) {
                                 mine.hiddenIds.push_back(child);
                             } else if (child > 0) {
                                 const bool sharedCell = ((shared >> cell) & 1) != 0;
                                 const auto id = static_cast<std::uint32_t>(child);
                                 const std::size_t word = id / 64;
                                 if (word - ownedFirst >= ownedSpan) {  // not owned
                                     mine.otherChildren.emplace_back(child, sharedCell);
                                     continue;
                                 }
                                 const std::uint64_t bit = std::uint64_t{1} << (id % 64);
                                 if ((namedWords[word] & bit) != 0 || sharedCell)
                                     mine.overlapping.push_back(child);
                                 namedWords[word] |= bit;
                             }
                         }
                     }
                 });
    for (StretchFindings& stretch : found) {
        for (const auto& [child, sharedCell] : stretch.otherChildren) {
            std::uint64_t& word = named[static_cast<std::size_t>(child / 64)];
            const std::uint64_t bit = std::uint64_t{1} << (child % 64);
            if ((word & bit) != 0 || sharedCell) stretch.overlapping.push_back(child);
            word |= bit;
        }
        for (const auto& [index, cells] : stretch.twice) noteTwice(index, cells);
        marks.overlapping.insert(marks.overlapping.end(), stretch.overlapping.begin(),
                                 stretch.overlapping.end());
        marks.hiddenIds.insert(marks.hiddenIds.end(), stretch.hiddenIds.begin(),
                               stretch.hiddenIds.end());
    }
    if (!twice.empty()) {
        // Only in a damaged book: every node whose list has a cell covered
        // twice, and the blocks where that is.
        forEachRecord(0, recordBlocks, [&](NodeId id, const BookNode& node) {
            std::size_t index = 0;
            std::uint64_t cells = 0;
            if (SoundListCells(node, isEdgeBlock, index, cells) && (twice[index] & cells) != 0) {
                marks.overlapping.push_back(id);
            }
        });
        for (const std::uint32_t blockPos : edgeBlocks) {
            if (twice[IndexOf(blockPos)] != 0) marks.overlapBlocks.push_back(blockPos);
        }
    }
    // Big arrays on a big book: handed back on threads before they go.
    ReleaseArrayPages(listed.get(), blocks * sizeof(std::uint64_t));
    ReleaseArrayPages(named.get(), words * sizeof(std::uint64_t));
    for (auto* sorted : {&marks.overlapping, &marks.hiddenIds}) {
        std::sort(sorted->begin(), sorted->end());
        sorted->erase(std::unique(sorted->begin(), sorted->end()), sorted->end());
    }
    std::sort(marks.overlapBlocks.begin(), marks.overlapBlocks.end());
    std::sort(marks.laterBlocks.begin(), marks.laterBlocks.end());
    return marks;
}

}  // namespace book::internal
