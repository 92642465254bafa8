#pragma once
// Helpers shared by the tool's tests: scratch folders, whole-file reads and
// writes, move codes written as text, and a book's edges read back.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "book/book_types.h"
#include "book/opening_book.h"
#include "chess/move.h"
#include "platform/test_support.h"

namespace app::test {

// A fresh, empty folder for the running test, below testing::TempDir().
std::string ScratchDir();

// Whole files: platform/test_support.h.
using platform::test::FileExists;
using platform::test::ReadFileBytes;
using platform::test::WriteFileBytes;

// Ordinary moves, from coordinates: Mv("e2e4", chess::kPawn).
chess::Move Mv(const char* coordinates, int piece, int captured = 0);

// The edges of a node, moves in the caller's order; empty when it has none.
std::vector<book::BookEdge> EdgesOf(book::OpeningBook& book, book::NodeId node);

}  // namespace app::test

namespace app::test {

// A book file built by hand, byte by byte, from the layout: a 64-byte header,
// then 512-byte blocks. It starts as the header and the two first blocks, each
// written from the block template; the test then puts the fields it expects.
class BookImage {
public:
    explicit BookImage(int version = 2);
    // Appends a block from the template; returns its position.
    int AddBlock();
    void Put16(int pos, unsigned value);
    void Put32(int pos, std::uint32_t value);
    void Link(int pos, std::uint32_t nextBlock, unsigned freeOffset);
    void Node(int pos, std::int32_t edgeCount, std::int32_t edgePos);
    // `move` as the file stores it.
    void Edge(int pos, std::uint32_t move, unsigned sides, unsigned count, std::int32_t child);
    void Chunk(int pos, unsigned nextFree, unsigned size);
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// The 1088 bytes of a new, empty book.
std::string NewBookBytes(int version = 2);

// A move code in the order a version-1 book stores it (square fields swapped).
std::uint32_t Version1Stored(chess::Move move);

// A readable difference of two books: the first differing offsets.
std::string DescribeDifference(const std::string& expected, const std::string& actual);
// Success when the two files' bytes are equal; otherwise the difference.
testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual);

}  // namespace app::test
