#pragma once
// Values that cross between the book and its users.

#include <cstdint>

namespace book {

// A node's index in the book; 0 is the root, -1 stands for none or failure.
using NodeId = std::int32_t;

// The sides an edge is meant for: 1 white, 2 black, 3 both.
using SideMask = std::uint16_t;
constexpr SideMask kWhite = 1;
constexpr SideMask kBlack = 2;
constexpr SideMask kBothSides = 3;

// The file's geometry: a 64-byte header, then 512-byte blocks, each an 8-byte
// link and a payload; edges of 12 bytes, at most 42 to a list (one whole
// payload); free chunks headed by 4 bytes.
constexpr std::int64_t kHeaderSize = 64;
constexpr std::int64_t kBlockSize = 512;
constexpr std::int64_t kLinkSize = 8;
constexpr std::int64_t kPayloadSize = kBlockSize - kLinkSize;  // 504
constexpr std::int64_t kEdgeSize = 12;
constexpr std::int64_t kChunkHeaderSize = 4;
constexpr int kMaxEdges = 42;
// Positions are 32-bit signed numbers, so a book never grows past this.
constexpr std::int64_t kMaxBookSize = 2147483647;

// The records of the file, field for field (little-endian on the file).
struct BookNode {
    std::int32_t edgeCount = 0;
    std::int32_t edgePos = 0;  // 0: no edges
};

struct BookEdge {
    std::uint32_t move = 0;  // in the book's stored form
    std::uint16_t sides = 0;
    std::uint16_t count = 0;
    std::int32_t child = 0;  // 0: no child node recorded
};

struct BlockLink {
    std::uint32_t nextBlock = 0;
    std::uint16_t freeOffset = 0;
    std::uint16_t reserved = 0;
};

struct ChunkHeader {
    std::uint16_t nextFree = 0;
    std::uint16_t size = 0;
};

}  // namespace book
