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
