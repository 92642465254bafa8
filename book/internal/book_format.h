#pragma once
// The byte layout of a book file, for the book's own code and tests.
//
//   0     64-byte header: "MOXBK02\0" (or "MOXBK01\0"), then zeros
//   64    first node block
//   576   first edge block
//   1088  further blocks of either chain, in the order they were appended
//
// Every block is 512 bytes and starts with an 8-byte link {nextBlock u32,
// freeOffset u16, reserved u16}. A node block holds 63 node records of 8 bytes
// {edgeCount i32, edgePos i32} at offsets 8, 16, ..., 504. An edge block holds
// edge lists (12-byte edges {move u32, sides u16, count u16, child i32}) and
// free chunks, each free chunk headed by {nextFree u16, size u16}. All numbers
// are little-endian. docs/book_format.md has the whole story.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "book/book_types.h"

namespace book::format {

// The geometry that the book's users see too.
using book::kBlockSize;
using book::kChunkHeaderSize;
using book::kEdgeSize;
using book::kHeaderSize;
using book::kLinkSize;
using book::kMaxBookSize;
using book::kMaxEdges;
using book::kPayloadSize;

constexpr std::int64_t kFirstNodeBlock = 64;
constexpr std::int64_t kFirstEdgeBlock = 576;
constexpr std::int64_t kNewBookSize = 1088;

constexpr std::int64_t kNodeSize = 8;
constexpr int kNodesPerBlock = 63;
constexpr int kMaxChunksPerBlock = 42;
constexpr int kSearchedEdgeBlocks = 4;
constexpr std::uint16_t kMaxCount = 65535;
constexpr int kPlausibleEdges = 100;  // above this the store warns

constexpr char kMagicV1[8] = {'M', 'O', 'X', 'B', 'K', '0', '1', '\0'};
constexpr char kMagicV2[8] = {'M', 'O', 'X', 'B', 'K', '0', '2', '\0'};

// True when `pos` is where a block may begin: 64 + 512k.
constexpr bool IsBlockPosition(std::int64_t pos) {
    return pos >= kFirstNodeBlock && (pos - kHeaderSize) % kBlockSize == 0;
}
// The position of the block that holds byte `pos` (pos >= 64).
constexpr std::int64_t BlockOf(std::int64_t pos) {
    return kHeaderSize + (pos - kHeaderSize) / kBlockSize * kBlockSize;
}
// True when `offset` (within a block) is where a chunk may begin: edge lists
// and free chunks lie on a grid of 12 bytes from offset 8.
constexpr bool IsOnChunkGrid(std::int64_t offset) {
    return offset >= kLinkSize && (offset - kLinkSize) % kEdgeSize == 0;
}
// The freeOffset of a node block holding `used` records.
constexpr std::uint16_t NodeFreeOffset(int used) {
    return static_cast<std::uint16_t>(kLinkSize + kNodeSize * used);
}
// The records counted by the freeOffset of the last node block: 0 (none
// counted) or 8, 16, ..., 512 for 0 to 63; -1 for any other value (damage).
constexpr int NodesInLastBlock(int freeOffset) {
    if (freeOffset == 0) return 0;
    if (freeOffset < kLinkSize || freeOffset > kBlockSize || freeOffset % kNodeSize != 0) {
        return -1;
    }
    return static_cast<int>((freeOffset - kLinkSize) / kNodeSize);
}

// Little-endian fields.
inline std::uint16_t Load16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Load32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void Store16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void Store32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline BlockLink DecodeLink(const unsigned char* p) {
    return BlockLink{Load32(p), Load16(p + 4), Load16(p + 6)};
}
inline void EncodeLink(unsigned char* p, const BlockLink& link) {
    Store32(p, link.nextBlock);
    Store16(p + 4, link.freeOffset);
    Store16(p + 6, link.reserved);
}
inline ChunkHeader DecodeChunkHeader(const unsigned char* p) {
    return ChunkHeader{Load16(p), Load16(p + 2)};
}
inline void EncodeChunkHeader(unsigned char* p, const ChunkHeader& header) {
    Store16(p, header.nextFree);
    Store16(p + 2, header.size);
}
inline BookNode DecodeNode(const unsigned char* p) {
    return BookNode{static_cast<std::int32_t>(Load32(p)), static_cast<std::int32_t>(Load32(p + 4))};
}
inline void EncodeNode(unsigned char* p, const BookNode& node) {
    Store32(p, static_cast<std::uint32_t>(node.edgeCount));
    Store32(p + 4, static_cast<std::uint32_t>(node.edgePos));
}
inline BookEdge DecodeEdge(const unsigned char* p) {
    return BookEdge{Load32(p), Load16(p + 4), Load16(p + 6),
                    static_cast<std::int32_t>(Load32(p + 8))};
}
inline void EncodeEdge(unsigned char* p, const BookEdge& edge) {
    Store32(p, edge.move);
    Store16(p + 4, edge.sides);
    Store16(p + 6, edge.count);
    Store32(p + 8, static_cast<std::uint32_t>(edge.child));
}

// A fresh block of either chain: link {0, 8, 0}, then one free chunk
// {nextFree 0, size 504} at offset 8, zeros after it.
inline void FillBlockTemplate(unsigned char* block) {
    std::memset(block, 0, kBlockSize);
    EncodeLink(block, BlockLink{0, static_cast<std::uint16_t>(kLinkSize), 0});
    EncodeChunkHeader(block + kLinkSize, ChunkHeader{0, static_cast<std::uint16_t>(kPayloadSize)});
}

// The 1088 bytes of a new book: the header, both blocks, and the root made
// as every node is made.
inline void FillNewBook(unsigned char* bytes) {
    std::memset(bytes, 0, kNewBookSize);
    std::memcpy(bytes, kMagicV2, sizeof kMagicV2);
    FillBlockTemplate(bytes + kFirstNodeBlock);
    FillBlockTemplate(bytes + kFirstEdgeBlock);
    EncodeNode(bytes + kFirstNodeBlock + kLinkSize, BookNode{});
    EncodeLink(bytes + kFirstNodeBlock, BlockLink{0, NodeFreeOffset(1), 0});
}

// ---------------------------------------------------------------------------
// The one walk along a chain of blocks, for the store and the checker.

// What ended a walk along a chain, or None at its last block.
enum class ChainFault {
    None,
    NotBlockPosition,  // a link to a position where no block begins
    LinksBack,         // a link to a block at or before the one it is in
    PastEnd,           // a block not whole inside the file or the size limit
    Unreadable,        // a link that could not be read
};

struct ChainWalk {
    ChainFault fault = ChainFault::None;
    std::int64_t from = 0;  // the block whose link led to `pos` (0 for the first)
    std::int64_t pos = 0;   // where the walk ended: the last block, or the fault
    BlockLink lastLink;     // the last block's link, when the walk ended soundly
};

// Walks the chain that starts at `first` in a file of `length` bytes,
// appending each block's position to `blocks` (a vector of integers, empty
// at the start); `readLink(pos, link)` reads the link of the block at pos
// and returns false when it can't. Each block lies whole inside the file
// and the size limit, at 64 + 512k, beyond the one before it: so the walk
// ends, after at most length / 512 links.
template <typename Blocks, typename ReadLink>
ChainWalk WalkChain(std::int64_t first, std::int64_t length, Blocks& blocks, ReadLink readLink) {
    ChainWalk walk;
    walk.pos = first;
    for (;;) {
        const std::int64_t pos = walk.pos;
        if (!IsBlockPosition(pos)) {
            walk.fault = ChainFault::NotBlockPosition;
            return walk;
        }
        if (!blocks.empty() && pos <= static_cast<std::int64_t>(blocks.back())) {
            walk.fault = ChainFault::LinksBack;
            return walk;
        }
        if (pos + kBlockSize > length || pos + kBlockSize > kMaxBookSize) {
            walk.fault = ChainFault::PastEnd;
            return walk;
        }
        BlockLink link;
        if (!readLink(pos, link)) {
            walk.fault = ChainFault::Unreadable;
            return walk;
        }
        blocks.push_back(static_cast<typename Blocks::value_type>(pos));
        if (link.nextBlock == 0) {
            walk.lastLink = link;
            return walk;
        }
        walk.from = pos;
        walk.pos = link.nextBlock;
    }
}

// ---------------------------------------------------------------------------
// What a sound record and a sound free list are: the one definition that
// the store, the checker and the readers of a book go by.

// What is wrong with a node record, or None.
enum class RecordFault {
    None,
    EdgeCount,       // edgeCount outside 0..42
    NoList,          // edges, but edgePos 0
    NoEdges,         // no edges, but a list position
    NotInEdgeBlock,  // the list's block is no edge block of the book
    LeavesPayload,   // the list starts in the link or runs past the block's end
    OffGrid,         // the list is not at offset 8 + 12j of its block
};

// Judges a node record. `isEdgeBlock(blockPos)` tells whether the block at
// blockPos (64 + 512k) is one of the book's edge blocks.
template <typename IsEdgeBlock>
RecordFault CheckRecord(const BookNode& node, IsEdgeBlock isEdgeBlock) {
    if (node.edgeCount < 0 || node.edgeCount > kMaxEdges) return RecordFault::EdgeCount;
    if (node.edgePos == 0) return node.edgeCount == 0 ? RecordFault::None : RecordFault::NoList;
    if (node.edgeCount == 0) return RecordFault::NoEdges;
    const std::int64_t pos = node.edgePos;
    if (pos < kFirstEdgeBlock || !isEdgeBlock(BlockOf(pos))) return RecordFault::NotInEdgeBlock;
    const std::int64_t offset = pos - BlockOf(pos);
    if (offset < kLinkSize || offset + kEdgeSize * node.edgeCount > kBlockSize) {
        return RecordFault::LeavesPayload;
    }
    return IsOnChunkGrid(offset) ? RecordFault::None : RecordFault::OffGrid;
}

// What ended a walk along a free list early, or None.
enum class FreeListFault {
    None,
    TooLong,         // more than 42 chunks
    OutsidePayload,  // a chunk header in the link or past the block's end
    OffGrid,         // a chunk not at offset 8 + 12j
    BadSize,         // a size of 0, no multiple of 12, or past the block's end
    Overlap,         // bytes the walk already passed (a loop, or overlapping chunks)
};

// The bytes of one block that a walk over its free list has passed, one bit
// each, so that a chunk overlapping one already seen is found without a byte
// array to clear per block.
class BlockBytesSeen {
public:
    // True when any byte of [begin, end) has been seen; 0 <= begin <= end <= 512.
    bool AnyIn(int begin, int end) const {
        for (int word = begin / 64; word * 64 < end; ++word) {
            if ((words_[word] & Mask(word, begin, end)) != 0) return true;
        }
        return false;
    }
    void Add(int begin, int end) {
        for (int word = begin / 64; word * 64 < end; ++word) words_[word] |= Mask(word, begin, end);
    }

private:
    // The bits of [begin, end) that fall in `word`.
    static std::uint64_t Mask(int word, int begin, int end) {
        const int low = begin - word * 64 > 0 ? begin - word * 64 : 0;
        const int high = end - word * 64 < 64 ? end - word * 64 : 64;
        const std::uint64_t upTo = high == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << high) - 1;
        return upTo & ~((std::uint64_t{1} << low) - 1);
    }

    std::uint64_t words_[kBlockSize / 64] = {};
};

// Walks the free list of an edge block (its 512 bytes at `block`) from the
// head in its link, calling `visit(offset, header)` for each sound chunk in
// list order; `visit` returns false to stop there. The walk ends at the end
// of the list, or at the first chunk that is not sound, whose fault it
// returns: nothing of such a chunk is handed to `visit`.
template <typename Visit>
FreeListFault WalkFreeList(const unsigned char* block, Visit visit) {
    BlockBytesSeen seen;
    int offset = Load16(block + 4);
    for (int chunks = 0; offset != 0; ++chunks) {
        if (chunks == kMaxChunksPerBlock) return FreeListFault::TooLong;
        if (offset < kLinkSize || offset + kChunkHeaderSize > kBlockSize) {
            return FreeListFault::OutsidePayload;
        }
        if (!IsOnChunkGrid(offset)) return FreeListFault::OffGrid;
        const ChunkHeader header{Load16(block + offset), Load16(block + offset + 2)};
        if (header.size == 0 || header.size % kEdgeSize != 0 || offset + header.size > kBlockSize) {
            return FreeListFault::BadSize;
        }
        if (seen.AnyIn(offset, offset + header.size)) return FreeListFault::Overlap;
        seen.Add(offset, offset + header.size);
        if (!visit(offset, header)) return FreeListFault::None;
        offset = header.nextFree;
    }
    return FreeListFault::None;
}

}  // namespace book::format
