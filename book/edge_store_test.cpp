// Nodes, edges and edge-list space: the bytes each operation leaves, and how
// damaged books and failing files are met.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "book/internal/book_test_util.h"
#include "book/opening_book.h"
#include "platform/text.h"

namespace book {
namespace {

using chess::MakeMoveCode;
using Peer = OpeningBookTestPeer;
using testing_util::BlockTemplate;
using testing_util::Bytes;
using testing_util::FreshPath;
using testing_util::Get16;
using testing_util::Get32;
using testing_util::MessageCapture;
using testing_util::NewBookBytes;
using testing_util::Put16;
using testing_util::Put32;
using testing_util::ReadFileBytes;
using testing_util::WriteFileBytes;

const chess::Move kE2E4 = MakeMoveCode(12, 28, chess::kPawn);
const chess::Move kD2D4 = MakeMoveCode(11, 27, chess::kPawn);
const chess::Move kG1F3 = MakeMoveCode(6, 21, chess::kKnight);

void PutEdge(Bytes& b, std::size_t pos, std::uint32_t move, std::uint16_t sides,
             std::uint16_t count, std::int32_t child) {
    Put32(b, pos, move);
    Put16(b, pos + 4, sides);
    Put16(b, pos + 6, count);
    Put32(b, pos + 8, static_cast<std::uint32_t>(child));
}

void PutChunk(Bytes& b, std::size_t pos, std::uint16_t nextFree, std::uint16_t size) {
    Put16(b, pos, nextFree);
    Put16(b, pos + 2, size);
}

// Distinct ordinary moves for filling lists.
chess::Move NthMove(int i) { return MakeMoveCode(i % 64, (i / 64 + 1 + i) % 64, 1 + i % 6); }

class EdgeStore : public testing::Test {
protected:
    void SetUp() override {
        path_ = FreshPath("store.book");
        ASSERT_TRUE(book_.OpenBook(path_, true));
    }
    // Reopens the book on the file as it now stands.
    void Reopen() {
        book_.CloseBook();
        ASSERT_TRUE(book_.OpenBook(path_, true));
    }
    // Writes raw bytes over the book's file and reopens it.
    void Replace(const Bytes& bytes) {
        book_.CloseBook();
        WriteFileBytes(path_, bytes);
        ASSERT_TRUE(book_.OpenBook(path_, true));
    }
    std::vector<BookEdge> EdgesOf(NodeId id) {
        BookNode node;
        EXPECT_TRUE(OpeningBookTestPeer::ReadNode(book_, id, node));
        std::vector<BookEdge> edges(static_cast<std::size_t>(std::max(node.edgeCount, 0)));
        EXPECT_TRUE(
            OpeningBookTestPeer::ReadEdges(book_, node.edgePos, node.edgeCount, edges.data()));
        return edges;
    }
    // The book's bytes: the file without the room taken ahead for growth,
    // at a commit point made for it.
    Bytes FileBytes() {
        EXPECT_TRUE(book_.Commit());
        return ReadFileBytes(
            path_, book_.IsOpen() ? static_cast<std::size_t>(book_.GetLength()) : SIZE_MAX);
    }

    std::string path_;
    OpeningBook book_;
};

TEST_F(EdgeStore, GrowingListsMoveThroughTheEdgeBlock) {
    Bytes expected = NewBookBytes();

    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kBothSides, 0, true)) >= 0);
    PutEdge(expected, 584, kE2E4, 3, 1, 0);
    PutChunk(expected, 596, 0, 492);
    Put16(expected, 580, 20);
    Put32(expected, 72, 1);
    Put32(expected, 76, 584);
    EXPECT_EQ(FileBytes(), expected);

    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kD2D4, kWhite, 0, true)) >= 0);
    PutEdge(expected, 596, kE2E4, 3, 1, 0);
    PutEdge(expected, 608, kD2D4, 1, 1, 0);
    PutChunk(expected, 620, 0, 468);
    PutChunk(expected, 584, 44, 12);
    Put16(expected, 580, 8);
    Put32(expected, 72, 2);
    Put32(expected, 76, 596);
    EXPECT_EQ(FileBytes(), expected);

    // 36 bytes pass over the 12-byte chunk at 584 and split the one at 620.
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kG1F3, kBlack, 0, true)) >= 0);
    PutEdge(expected, 620, kE2E4, 3, 1, 0);
    PutEdge(expected, 632, kD2D4, 1, 1, 0);
    PutEdge(expected, 644, kG1F3, 2, 1, 0);
    PutChunk(expected, 656, 0, 432);
    PutChunk(expected, 584, 80, 12);
    PutChunk(expected, 596, 8, 24);
    Put16(expected, 580, 20);
    Put32(expected, 72, 3);
    Put32(expected, 76, 620);
    EXPECT_EQ(FileBytes(), expected);
    EXPECT_EQ(book_.GetNodeCount(), 1);
}

TEST_F(EdgeStore, SameMoveAgainUpdatesInPlace) {
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 0, true)) >= 0);
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kD2D4, kWhite, 0, true)) >= 0);
    const Bytes before = FileBytes();

    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 0, true)) >= 0);
    auto edges = EdgesOf(0);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].count, 2);
    EXPECT_EQ(edges[0].sides, kWhite);

    // Without counting, the count stays but the sides still gain bits.
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kBlack, 0, false)) >= 0);
    edges = EdgesOf(0);
    EXPECT_EQ(edges[0].count, 2);
    EXPECT_EQ(edges[0].sides, kBothSides);
    EXPECT_EQ(edges[1].count, 1);

    // Only the edge's own bytes changed: the list did not move.
    Bytes expected = before;
    Put16(expected, 596 + 4, kBothSides);
    Put16(expected, 596 + 6, 2);
    EXPECT_EQ(FileBytes(), expected);
}

TEST_F(EdgeStore, CountStopsAt65535) {
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 0, true)) >= 0);
    const BookEdge almost{kE2E4, kWhite, 65534, 0};
    ASSERT_TRUE(Peer::WriteEdges(book_, 584, 1, &almost));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 0, true)) >= 0);
    EXPECT_EQ(EdgesOf(0)[0].count, 65535);
}

// A merge worth `count` merges: a new edge starts there (1 at the least), a
// counted merge adds it up to the limit, an uncounted one leaves the count;
// sides and child as for a merge without a count.
TEST_F(EdgeStore, CountedEdgesStartAtAndGrowByTheirCount) {
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 0, true, 300)) >= 0);
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kD2D4, kBlack, 0, true, 0)) >= 0);
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kG1F3, kBlack, 0, false, 7)) >= 0);
    auto edges = EdgesOf(0);
    ASSERT_EQ(edges.size(), 3u);
    EXPECT_EQ(edges[0].count, 300);
    EXPECT_EQ(edges[1].count, 1);
    EXPECT_EQ(edges[2].count, 7);

    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kBlack, 0, true, 65400)) >= 0);
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kD2D4, kWhite, 0, true, 41)) >= 0);
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kG1F3, kWhite, 0, false, 9)) >= 0);
    edges = EdgesOf(0);
    EXPECT_EQ(edges[0].count, 65535);
    EXPECT_EQ(edges[0].sides, kBothSides);
    EXPECT_EQ(edges[1].count, 42);
    EXPECT_EQ(edges[2].count, 7);
    EXPECT_EQ(edges[2].sides, kBothSides);

    // With a child: made when missing, kept when there.
    EXPECT_EQ(book_.MergeEdge(0, EdgeUpdate::WithChild(kD2D4, kWhite, true, 10)), 1);
    EXPECT_EQ(book_.MergeEdge(0, EdgeUpdate::WithChild(kD2D4, kWhite, true, 10)), 1);
    EXPECT_EQ(book_.MergeEdge(1, EdgeUpdate::WithChild(kD2D4, kWhite, true, 5)), 2);
    edges = EdgesOf(0);
    EXPECT_EQ(edges[1].count, 62);
    EXPECT_EQ(edges[1].child, 1);
    EXPECT_EQ(EdgesOf(1).at(0).count, 5);
}

TEST_F(EdgeStore, ChildRules) {
    for (int i = 1; i <= 7; ++i) ASSERT_EQ(book_.NewNode(), i);
    // An edge with child 7: another child is refused, but sides and count
    // are still merged and written; child 0 is fine.
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 7, true)) >= 0);
    EXPECT_FALSE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kBlack, 5, true)) >= 0);
    EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Refused);
    auto edges = EdgesOf(0);
    EXPECT_EQ(edges[0].child, 7);
    EXPECT_EQ(edges[0].sides, kBothSides);
    EXPECT_EQ(edges[0].count, 2);
    EXPECT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 0, true)) >= 0);
    EXPECT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 7, true)) >= 0);
    EXPECT_EQ(EdgesOf(0)[0].count, 4);

    // An edge without a child gets the first one given.
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kD2D4, kWhite, 0, true)) >= 0);
    EXPECT_EQ(book_.FindChild(0, kD2D4), 0);
    EXPECT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kD2D4, kWhite, 5, true)) >= 0);
    EXPECT_EQ(book_.FindChild(0, kD2D4), 5);
    EXPECT_EQ(book_.FindChild(0, kE2E4), 7);

    // A failed NewNode handed on as the child is never stored.
    const Bytes before = FileBytes();
    EXPECT_FALSE(book_.MergeEdge(0, EdgeUpdate::To(kG1F3, kWhite, -1, true)) >= 0);
    EXPECT_FALSE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, -1, true)) >= 0);
    // Nor an id that no node has yet.
    EXPECT_FALSE(book_.MergeEdge(0, EdgeUpdate::To(kG1F3, kWhite, 8, true)) >= 0);
    EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Refused);
    EXPECT_EQ(FileBytes(), before);
}

// An edge whose child is at or past the node count (a lowered freeOffset of
// the last node block) leads to an id that NewNode would hand out to another
// line: it is damage, and nothing is merged through it.
TEST_F(EdgeStore, EdgesPastTheNodeCountAreDamage) {
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(book_.NewNode(), i);
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 3, true)) >= 0);
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kD2D4, kWhite, 1, true)) >= 0);
    Bytes bytes = FileBytes();
    Put16(bytes, 68, 32);  // the last node block now counts nodes 0 to 2
    Replace(bytes);
    ASSERT_EQ(book_.GetNodeCount(), 3);
    const Bytes before = FileBytes();
    MessageCapture messages;
    EXPECT_EQ(book_.FindChild(0, kE2E4), -1);
    EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Damage);
    EXPECT_EQ(book_.MergeEdge(0, EdgeUpdate::WithChild(kE2E4, kWhite, true)), -1);
    EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Damage);
    EXPECT_FALSE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kBlack, 0, true)) >= 0);
    EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Damage);
    // Nor is id 3 handed out, to this line or another: the edge would
    // join it to that line.
    EXPECT_EQ(book_.MergeEdge(0, EdgeUpdate::WithChild(kG1F3, kWhite, true)), -1);
    EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Damage);
    EXPECT_EQ(book_.NewNode(), -1);
    EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Damage);
    EXPECT_EQ(book_.GetNodeCount(), 3);
    EXPECT_EQ(FileBytes(), before);
    EXPECT_TRUE(messages.Lines().empty());  // no new warning text
    // The sound edge beside it still works.
    EXPECT_EQ(book_.MergeEdge(0, EdgeUpdate::WithChild(kD2D4, kBlack, true)), 1);
    EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::None);
}

TEST_F(EdgeStore, FindChild) {
    EXPECT_EQ(book_.FindChild(0, kE2E4), -1);  // a node without edges
    ASSERT_EQ(book_.NewNode(), 1);
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 0, true)) >= 0);
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kD2D4, kWhite, 1, true)) >= 0);
    EXPECT_EQ(book_.FindChild(0, kE2E4), 0);  // an edge without a child
    EXPECT_EQ(book_.FindChild(0, kD2D4), 1);
    EXPECT_EQ(book_.FindChild(0, kG1F3), -1);
    EXPECT_EQ(book_.FindChild(1, kE2E4), -1);
    EXPECT_EQ(book_.FindChild(2, kE2E4), -1);  // no such node
    EXPECT_EQ(book_.FindChild(-1, kE2E4), -1);
    Reopen();
    EXPECT_EQ(book_.FindChild(0, kD2D4), 1);
}

TEST_F(EdgeStore, VersionOneBooksSwapTheSquareFields) {
    Bytes v1 = NewBookBytes();
    v1[6] = '1';
    Replace(v1);
    ASSERT_EQ(book_.GetVersion(), 1);
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 0, true)) >= 0);
    const std::uint32_t stored = 12u | (28u << 6) | (kE2E4 & ~0xFFFu);
    EXPECT_EQ(Get32(FileBytes(), 584), stored);
    EXPECT_EQ(book_.StoredMove(kE2E4), stored);
    EXPECT_EQ(book_.MoveFromStored(stored), kE2E4);
    EXPECT_EQ(book_.FindChild(0, kE2E4), 0);
    EXPECT_EQ(book_.FindChild(0, stored), -1);
    // The header stays version 1.
    EXPECT_EQ(FileBytes()[6], '1');

    Replace(NewBookBytes());
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 0, true)) >= 0);
    EXPECT_EQ(Get32(FileBytes(), 584), kE2E4);
    EXPECT_EQ(book_.StoredMove(kE2E4), kE2E4);
}

TEST_F(EdgeStore, FortyTwoEdgesFillAPayloadAndTheFortyThirdIsRefused) {
    for (int i = 0; i < 42; ++i)
        ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(NthMove(i), kWhite, 0, true)) >= 0) << i;
    BookNode root;
    ASSERT_TRUE(OpeningBookTestPeer::ReadNode(book_, 0, root));
    EXPECT_EQ(root.edgeCount, 42);
    // The 504-byte list takes a fresh block's whole payload.
    EXPECT_EQ(root.edgePos,
              static_cast<std::int32_t>(OpeningBookTestPeer::EdgeBlocks(book_).back()) + 8);
    const Bytes before = FileBytes();
    EXPECT_FALSE(book_.MergeEdge(0, EdgeUpdate::To(NthMove(42), kWhite, 0, true)) >= 0);
    EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::NodeFull);
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(book_.MergeEdge(0, EdgeUpdate::WithChild(NthMove(42), kWhite, true)), -1);
    EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::NodeFull);
    EXPECT_EQ(book_.GetNodeCount(), 1);  // no child is made for it
    // A known move is still merged.
    EXPECT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(NthMove(41), kBlack, 0, true)) >= 0);
    EXPECT_EQ(EdgesOf(0)[41].sides, kBothSides);
    EXPECT_EQ(Peer::AllocateEdgeStorage(book_, 43), -1);
    EXPECT_EQ(Peer::AllocateEdgeStorage(book_, 0), -1);
}

TEST_F(EdgeStore, NodeSixtyThreeOpensANewNodeBlock) {
    for (int i = 1; i < 63; ++i) ASSERT_EQ(book_.NewNode(), i);
    Bytes bytes = FileBytes();
    EXPECT_EQ(Get16(bytes, 68), 512);
    EXPECT_EQ(bytes.size(), 1088u);

    ASSERT_EQ(book_.NewNode(), 63);
    bytes = FileBytes();
    ASSERT_EQ(bytes.size(), 1600u);
    EXPECT_EQ(Get32(bytes, 64), 1088u);  // the old last block links to the new one
    EXPECT_EQ(Get16(bytes, 68), 512);    // and stays full
    EXPECT_EQ(Get32(bytes, 1088), 0u);
    EXPECT_EQ(Get16(bytes, 1092), 16);
    EXPECT_EQ(Get32(bytes, 1096), 0u);  // node 63's record {0, 0}
    EXPECT_EQ(Get32(bytes, 1100), 0u);
    EXPECT_EQ(OpeningBookTestPeer::NodeBlocks(book_), (std::vector<std::uint32_t>{64, 1088}));

    ASSERT_TRUE(Peer::WriteNode(book_, 63, BookNode{0, 4242}));
    EXPECT_EQ(Get32(FileBytes(), 1100), 4242u);
    ASSERT_EQ(book_.NewNode(), 64);
    EXPECT_EQ(Get16(FileBytes(), 1092), 24);
    // The next edge block comes after the new node block.
    EXPECT_EQ(Peer::AllocateEdgeStorage(book_, 42), 584);
    EXPECT_EQ(Peer::AllocateEdgeStorage(book_, 42), 1608);
    EXPECT_EQ(OpeningBookTestPeer::EdgeBlocks(book_), (std::vector<std::uint32_t>{576, 1600}));
    EXPECT_EQ(Get32(FileBytes(), 576), 1600u);
    Reopen();
    EXPECT_EQ(book_.GetNodeCount(), 65);
    BookNode node;
    ASSERT_TRUE(OpeningBookTestPeer::ReadNode(book_, 63, node));
    EXPECT_EQ(node.edgePos, 4242);
    // AllocateNodeSlot takes the slot without writing a record.
    EXPECT_EQ(Peer::AllocateNodeSlot(book_), 65);
    EXPECT_EQ(Get16(FileBytes(), 1092), 32);
}

// A last node block with freeOffset 0 counts no nodes; the next node takes
// the slot its id stands for, slot 0 of that block, so ids and records agree.
TEST_F(EdgeStore, NewNodeAfterALastBlockWithFreeOffsetZero) {
    Bytes bytes = NewBookBytes();
    Put16(bytes, 68, 512);
    Put32(bytes, 64, 1088);
    Bytes second = BlockTemplate();
    Put16(second, 4, 0);
    bytes.insert(bytes.end(), second.begin(), second.end());
    Replace(bytes);
    ASSERT_EQ(book_.GetNodeCount(), 63);
    ASSERT_EQ(book_.NewNode(), 63);
    const Bytes after = FileBytes();
    EXPECT_EQ(after.size(), 1600u);
    EXPECT_EQ(Get16(after, 1092), 16);
    EXPECT_EQ(Get32(after, 1096), 0u);  // the template's chunk header is gone
    BookNode node{5, 5};
    ASSERT_TRUE(OpeningBookTestPeer::ReadNode(book_, 63, node));
    EXPECT_EQ(node.edgeCount, 0);
    Reopen();
    EXPECT_EQ(book_.GetNodeCount(), 64);
}

TEST_F(EdgeStore, OnlyTheLastFourEdgeBlocksAreSearched) {
    std::vector<std::int32_t> lists;
    for (int i = 0; i < 5; ++i) {
        lists.push_back(Peer::AllocateEdgeStorage(book_, 42));
        ASSERT_GT(lists.back(), 0);
    }
    ASSERT_EQ(OpeningBookTestPeer::EdgeBlocks(book_).size(), 5u);
    EXPECT_EQ(lists[0], 584);
    // Free the whole payload of the first block (fifth from last) and of the
    // second (fourth from last).
    ASSERT_TRUE(Peer::FreeEdgeStorage(book_, lists[0], 42));
    ASSERT_TRUE(Peer::FreeEdgeStorage(book_, lists[1], 42));
    EXPECT_EQ(Peer::AllocateEdgeStorage(book_, 1), lists[1]);
    EXPECT_EQ(Peer::AllocateEdgeStorage(book_, 41), lists[1] + 12);
    // The fifth from last still has room, but is not looked at.
    const std::size_t length = FileBytes().size();
    EXPECT_EQ(Peer::AllocateEdgeStorage(book_, 1), static_cast<std::int32_t>(length) + 8);
    EXPECT_EQ(OpeningBookTestPeer::EdgeBlocks(book_).size(), 6u);
    EXPECT_EQ(Get16(FileBytes(), 580), 8);  // its free list is untouched
}

// Damaged node records: nothing is read, allocated or written from them.
TEST_F(EdgeStore, DamagedNodeRecordsAreNeverTrusted) {
    ASSERT_EQ(book_.NewNode(), 1);
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 1, true)) >= 0);  // a list at 584
    ASSERT_EQ(OpeningBookTestPeer::NodeBlocks(book_).size(), 1u);
    struct Case {
        const char* name;
        std::int32_t edgeCount;
        std::int32_t edgePos;
    };
    const Case cases[] = {
        {"NegativeCount", -1, 584},
        {"FortyThreeEdges", 43, 584},
        {"ImplausibleCount", 101, 584},
        {"EdgesWithoutAList", 1, 0},
        {"ListInTheHeader", 1, 8},
        {"ListInANodeBlock", 1, 80},
        {"ListOverTheEdgeBlockLink", 1, 580},
        {"ListCrossesTheBlockEnd", 2, 576 + 500},
        {"ListOffTheGrid", 1, 584 + 4},
        {"ListPastTheFile", 1, 1100},
        {"NegativePosition", 1, -600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            MessageCapture quiet;
            ASSERT_TRUE(Peer::WriteNode(book_, 1, BookNode{c.edgeCount, c.edgePos}));
        }
        const Bytes before = FileBytes();
        MessageCapture messages;
        EXPECT_EQ(book_.FindChild(1, kE2E4), -1);
        EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Damage);
        EXPECT_FALSE(book_.MergeEdge(1, EdgeUpdate::To(kE2E4, kWhite, 0, true)) >= 0);
        EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Damage);
        EXPECT_FALSE(book_.MergeEdge(1, EdgeUpdate::To(kD2D4, kWhite, 0, true)) >= 0);
        EXPECT_EQ(book_.MergeEdge(1, EdgeUpdate::WithChild(kD2D4, kWhite, true)), -1);
        EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Damage);
        EXPECT_EQ(book_.GetNodeCount(), 2);  // no node made for it
        EXPECT_EQ(FileBytes(), before);
        if (c.edgeCount > 100) {
            // Each call reads the record, then would read the list.
            ASSERT_EQ(messages.Lines().size(), 8u);
            for (std::size_t i = 0; i < 8; i += 2) {
                EXPECT_EQ(messages.Lines()[i], "ReadNode: NodeId 1 (pos 80): 101, 584");
                EXPECT_EQ(messages.Lines()[i + 1].rfind("ReadEdges: pos 584, n 101, 0x", 0), 0u)
                    << messages.Lines()[i + 1];
            }
        } else {
            EXPECT_TRUE(messages.Lines().empty());
        }
    }
}

// Damaged free lists end the walk of their block: the block is left as it is
// and the room comes from a new block.
TEST_F(EdgeStore, DamagedFreeListsEndTheWalk) {
    struct Case {
        const char* name;
        std::uint16_t freeOffset;
        std::uint16_t nextFree;  // of the chunk at offset 8
        std::uint16_t size;
        std::uint16_t secondSize;  // of a chunk at offset 16, when not 0
    };
    const Case cases[] = {
        {"ChunkLinksToItself", 8, 8, 12, 0},
        {"HeadInTheLink", 4, 0, 504, 0},
        {"HeadAtTheBlockEnd", 510, 0, 504, 0},
        {"SizeNotAMultipleOfTwelve", 8, 0, 100, 0},
        {"SizeZero", 8, 0, 0, 0},
        {"ChunkRunsPastTheBlock", 8, 0, 516, 0},
        {"NextChunkOverlapsTheFirst", 8, 16, 12, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = NewBookBytes();
        Put16(bytes, 580, c.freeOffset);
        PutChunk(bytes, 584, c.nextFree, c.size);
        if (c.secondSize != 0) PutChunk(bytes, 576 + 16, 0, c.secondSize);
        Replace(bytes);
        EXPECT_EQ(Peer::AllocateEdgeStorage(book_, 2), 1096);
        Bytes after = FileBytes();
        ASSERT_EQ(after.size(), 1600u);
        EXPECT_TRUE(std::equal(bytes.begin() + 584, bytes.end(), after.begin() + 584));
        EXPECT_EQ(Get32(after, 576), 1088u);  // only the link moved on
        EXPECT_EQ(Get16(after, 580), c.freeOffset);
    }
    // A sound start before the damage is still used: the 12-byte chunk at 8
    // is taken whole, its damaged successor never looked at.
    Bytes bytes = NewBookBytes();
    PutChunk(bytes, 584, 20, 12);
    PutChunk(bytes, 596, 596, 7);
    Replace(bytes);
    EXPECT_EQ(Peer::AllocateEdgeStorage(book_, 1), 584);
    EXPECT_EQ(Get16(FileBytes(), 580), 20);
    // A chunk off the 12-byte grid, of a size that would fit, is not used.
    bytes = NewBookBytes();
    Put16(bytes, 580, 24);
    PutChunk(bytes, 600, 0, 480);
    Replace(bytes);
    EXPECT_EQ(Peer::AllocateEdgeStorage(book_, 1), 1096);
    EXPECT_EQ(Get16(FileBytes(), 580), 24);
    const Bytes after = FileBytes();
    EXPECT_TRUE(std::equal(bytes.begin() + 584, bytes.end(), after.begin() + 584));
}

// What a record judged alone can't show, found when the book is opened for
// writing: a list over a free chunk or over another node's list, a node that
// two edges lead to, a list in a block the book does not have yet. Such a
// node's list is read as it stands, but a merge into it, or into its block's
// free chunks, or into the block that would be appended, fails as damage,
// with nothing written and no warning.
TEST_F(EdgeStore, ListsThatOverlapAreReadButNotWritten) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        NodeId refused;  // its merges fail: MergeEdge to a child and making one
        NodeId sound;    // -1, or a node whose merges still work
    };
    const auto twoNodes = [](Bytes& b) {
        Put16(b, 68, 24);  // nodes 0 and 1
        Put32(b, 72, 2);   // the root: two edges at 584 ...
        Put32(b, 76, 584);
        PutEdge(b, 584, kE2E4, kWhite, 5, 1);
        PutEdge(b, 596, kD2D4, kWhite, 2, 0);
        Put32(b, 80, 1);  // ... node 1: one edge at 608
        Put32(b, 84, 608);
        PutEdge(b, 608, kG1F3, kBlack, 3, 0);
        Put16(b, 580, 620);  // the rest is free
        PutChunk(b, 620, 0, 456);
    };
    const Case cases[] = {
        {"ListInsideAFreeChunk",
         [](Bytes& b) {
             Put32(b, 72, 1);
             Put32(b, 76, 596);  // inside the free chunk at 584
             PutEdge(b, 596, kE2E4, kWhite, 5, 0);
         },
         0, -1},
        {"EdgeCountRaisedOverTheNextList",
         [&](Bytes& b) {
             twoNodes(b);
             Put32(b, 72, 3);
         },
         0, -1},
        {"ListMovedOntoAnother",
         [&](Bytes& b) {
             twoNodes(b);
             Put32(b, 84, 596);
         },
         1, -1},
        {"NodeLedToByTwoEdges",
         [&](Bytes& b) {
             twoNodes(b);
             Put32(b, 596 + 8, 1);
         },
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = NewBookBytes();
        c.damage(bytes);
        Replace(bytes);
        const std::vector<BookEdge> edges = EdgesOf(c.refused);
        ASSERT_FALSE(edges.empty());
        const Bytes before = FileBytes();
        MessageCapture messages;
        // Read as before.
        EXPECT_EQ(book_.FindChild(c.refused, book_.MoveFromStored(edges[0].move)), edges[0].child);
        EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::None);
        EXPECT_FALSE(book_.MergeEdge(c.refused, EdgeUpdate::To(kE2E4, kBlack, 0, true)) >= 0);
        EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Damage);
        EXPECT_FALSE(book_.MergeEdge(c.refused, EdgeUpdate::To(NthMove(100), kBlack, 0, true)) >=
                     0);
        EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Damage);
        EXPECT_EQ(book_.MergeEdge(c.refused, EdgeUpdate::WithChild(NthMove(100), kBlack, true)),
                  -1);
        EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Damage);
        EXPECT_EQ(
            book_.MergeEdge(c.refused, EdgeUpdate::WithChild(book_.MoveFromStored(edges[0].move),
                                                             kBlack, true, 4)),
            -1);
        EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Damage);
        EXPECT_EQ(FileBytes(), before);
        EXPECT_TRUE(messages.Lines().empty());
        if (c.sound >= 0) {
            EXPECT_TRUE(book_.MergeEdge(c.sound, EdgeUpdate::To(NthMove(100), kBlack, 0, true)) >=
                        0);
        }
    }
    // A list in the block that would be appended next: no edge block is
    // appended there (the list would read as sound then).
    Bytes bytes = NewBookBytes();
    twoNodes(bytes);
    Put32(bytes, 84, 1096);
    Put16(bytes, 580, 0);  // no free room left
    Replace(bytes);
    const Bytes before = FileBytes();
    EXPECT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kBlack, 0, true)) >= 0);  // no room needed
    EXPECT_FALSE(book_.MergeEdge(0, EdgeUpdate::To(kG1F3, kBlack, 0, true)) >= 0);
    EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Damage);
    EXPECT_EQ(book_.GetLength(), 1088);
    EXPECT_TRUE(std::equal(before.begin() + 600, before.end(), FileBytes().begin() + 600));
}

TEST_F(EdgeStore, FreeEdgeStorageWritesOnlyIntoEdgeBlocks) {
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 0, true)) >= 0);
    const Bytes before = FileBytes();
    {
        MessageCapture messages;
        EXPECT_FALSE(Peer::FreeEdgeStorage(book_, 100, 1));
        ASSERT_EQ(messages.Lines().size(), 1u);
        EXPECT_EQ(messages.Lines()[0], "FreeEdgeStorage: edge pos in 1st block");
    }
    for (int i = 1; i < 63; ++i) ASSERT_GT(book_.NewNode(), 0);
    ASSERT_EQ(book_.NewNode(), 63);  // a node block at 1088
    const Bytes withNodes = FileBytes();
    EXPECT_FALSE(Peer::FreeEdgeStorage(book_, 1096, 1));  // a node block
    EXPECT_FALSE(Peer::FreeEdgeStorage(book_, 580, 1));   // the link of an edge block
    EXPECT_FALSE(Peer::FreeEdgeStorage(book_, 584, 0));   // nothing to free
    EXPECT_FALSE(Peer::FreeEdgeStorage(book_, 584, 43));  // more than a payload
    EXPECT_FALSE(Peer::FreeEdgeStorage(book_, 1060, 3));  // would cross the block end
    EXPECT_FALSE(Peer::FreeEdgeStorage(book_, 590, 1));   // off the 12-byte grid
    EXPECT_FALSE(Peer::FreeEdgeStorage(book_, 5000, 1));  // past the file
    EXPECT_EQ(FileBytes(), withNodes);
    EXPECT_TRUE(std::equal(before.begin() + 576, before.end(), withNodes.begin() + 576));
}

TEST_F(EdgeStore, PlausibilityMessages) {
    MessageCapture messages;
    ASSERT_TRUE(Peer::WriteNode(book_, 0, BookNode{101, 584}));
    BookNode node;
    ASSERT_TRUE(OpeningBookTestPeer::ReadNode(book_, 0, node));  // still read, with true
    EXPECT_EQ(node.edgeCount, 101);
    for (int i = 0; i < 3; ++i) ASSERT_GT(Peer::AppendBlock(book_), 0);  // 2624 bytes
    std::vector<BookEdge> edges(101);
    ASSERT_TRUE(Peer::WriteEdges(book_, 1100, 101, edges.data()));  // still written
    ASSERT_TRUE(OpeningBookTestPeer::ReadEdges(book_, 1100, 101, edges.data()));
    EXPECT_FALSE(OpeningBookTestPeer::ReadEdges(book_, 2000, 101, edges.data()));  // past the end
    // Nor written there: only AppendBlock grows the file.
    EXPECT_FALSE(Peer::WriteEdges(book_, 2000, 101, edges.data()));
    EXPECT_EQ(FileBytes().size(), 2624u);
    const void* address = edges.data();
    const std::vector<std::string> expected = {
        "WriteNode: NodeId 0 (pos 72): 101, 584",
        "ReadNode: NodeId 0 (pos 72): 101, 584",
        platform::Format("WriteEdges: pos 1100, n 101, 0x%p", address),
        platform::Format("ReadEdges: pos 1100, n 101, 0x%p", address),
        platform::Format("ReadEdges: pos 2000, n 101, 0x%p", address),
        platform::Format("WriteEdges: pos 2000, n 101, 0x%p", address),
    };
    EXPECT_EQ(messages.Lines(), expected);
    EXPECT_EQ(book_.GetNodeCount(), 1);
}

TEST_F(EdgeStore, RecordOperationsRefuseWhatTheyCannotDo) {
    BookNode node;
    EXPECT_FALSE(OpeningBookTestPeer::ReadNode(book_, 1, node));
    EXPECT_FALSE(OpeningBookTestPeer::ReadNode(book_, -1, node));
    EXPECT_FALSE(Peer::WriteNode(book_, 1, node));
    BookEdge edge;
    EXPECT_FALSE(OpeningBookTestPeer::ReadEdges(book_, 1084, 1, &edge));  // short read at the end
    EXPECT_FALSE(OpeningBookTestPeer::ReadEdges(book_, -5, 1, &edge));
    EXPECT_FALSE(OpeningBookTestPeer::ReadEdges(book_, 584, -1, &edge));
    EXPECT_TRUE(OpeningBookTestPeer::ReadEdges(book_, 584, 0, nullptr));
    BlockLink link;
    EXPECT_FALSE(OpeningBookTestPeer::ReadBlockLink(book_, 1084, link));
    EXPECT_FALSE(OpeningBookTestPeer::ReadBlockLink(book_, -1, link));
    ChunkHeader header;
    EXPECT_FALSE(OpeningBookTestPeer::ReadChunkHeader(book_, 1086, header));
    ASSERT_TRUE(OpeningBookTestPeer::ReadChunkHeader(book_, 584, header));
    EXPECT_EQ(header.size, 504);
    EXPECT_EQ(FileBytes(), NewBookBytes());
}

// An edge is meant for white, black or both: any other side mask is refused
// by every way of adding an edge, before anything is written, new edge or not.
TEST_F(EdgeStore, SideMasksOtherThanWhiteBlackOrBothAreRefused) {
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 0, true)) >= 0);
    const Bytes before = FileBytes();
    for (const SideMask sides : {SideMask{0}, SideMask{4}, SideMask{7}, SideMask{0xffff}}) {
        SCOPED_TRACE(sides);
        for (const chess::Move move : {kE2E4, kD2D4}) {
            EXPECT_FALSE(book_.MergeEdge(0, EdgeUpdate::To(move, sides, 0, true)) >= 0);
            EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Refused);
            EXPECT_FALSE(book_.MergeEdge(0, EdgeUpdate::To(move, sides, 0, true, 5)) >= 0);
            EXPECT_EQ(book_.MergeEdge(0, EdgeUpdate::WithChild(move, sides, true)), -1);
            EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Refused);
            EXPECT_EQ(book_.MergeEdge(0, EdgeUpdate::WithChild(move, sides, true, 5)), -1);
        }
    }
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(book_.GetNodeCount(), 1);
}

// The file may not grow past the size limit; the callers fail cleanly and the
// book stays as it was.
TEST_F(EdgeStore, SizeLimitStopsGrowth) {
    book_.SetSizeLimitForTesting(1088);
    for (int i = 1; i < 63; ++i) ASSERT_EQ(book_.NewNode(), i);
    Bytes before = FileBytes();
    EXPECT_EQ(Peer::AppendBlock(book_), -1);
    EXPECT_EQ(book_.NewNode(), -1);
    EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::SizeLimit);
    EXPECT_EQ(book_.GetNodeCount(), 63);
    EXPECT_EQ(Peer::AllocateEdgeStorage(book_, 42), 584);  // the payload that exists
    EXPECT_EQ(Peer::AllocateEdgeStorage(book_, 1), -1);
    before = FileBytes();
    EXPECT_FALSE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 0, true)) >= 0);
    EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::SizeLimit);
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(OpeningBookTestPeer::NodeBlocks(book_).size(), 1u);
    EXPECT_EQ(OpeningBookTestPeer::EdgeBlocks(book_).size(), 1u);

    book_.SetSizeLimitForTesting(1600);  // room for exactly one more block
    EXPECT_EQ(book_.NewNode(), 63);
    EXPECT_EQ(book_.NewNode(), 64);
    EXPECT_FALSE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 0, true)) >= 0);
    EXPECT_EQ(FileBytes().size(), 1600u);
}

// The real limit, 2^31 - 1 bytes, on a sparse file.
TEST_F(EdgeStore, BooksStopJustBelowTwoGigabytes) {
    const std::int64_t lastFit = 64 + 512LL * 4194302;  // ends at 2147483200
    book_.CloseBook();
    std::filesystem::resize_file(path_, static_cast<std::uintmax_t>(lastFit));
    // A byte in the last block that no chain links keeps the tail: blocks
    // that hold nothing would be cut off on opening.
    {
        Bytes last(1, 1);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, last.data(), 1, static_cast<off_t>(lastFit - 1)), 1);
        ::close(fd);
    }
    ASSERT_TRUE(book_.OpenBook(path_, true));
    EXPECT_EQ(Peer::AppendBlock(book_), static_cast<std::int32_t>(lastFit));
    EXPECT_EQ(Peer::AppendBlock(book_), -1);
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(path_)), lastFit + 512);
    book_.CloseBook();
    std::filesystem::resize_file(path_, 1088);
}

// A piece of a block left at the end by a failed write is overwritten, so
// every block stays at 64 + 512k.
TEST_F(EdgeStore, AppendBlockKeepsBlocksAligned) {
    book_.CloseBook();
    Bytes bytes = NewBookBytes();
    bytes.resize(1088 + 100, 0xAB);
    WriteFileBytes(path_, bytes);
    ASSERT_TRUE(book_.OpenBook(path_, true));
    EXPECT_EQ(Peer::AppendBlock(book_), 1088);
    const Bytes after = FileBytes();
    ASSERT_EQ(after.size(), 1600u);
    EXPECT_EQ(Bytes(after.begin() + 1088, after.end()), BlockTemplate());
}

// The file grows in large steps while the book is open, and ends with the
// book's last block once it is closed.
TEST_F(EdgeStore, GrowthTakesRoomAheadThatSyncingAndClosingGiveBack) {
    const auto size = [this] {
        return static_cast<std::int64_t>(std::filesystem::file_size(path_));
    };
    for (int i = 1; i <= 63; ++i) ASSERT_EQ(book_.NewNode(), i);  // a node block at 1088
    EXPECT_EQ(book_.GetLength(), 1600);
    const std::int64_t ahead = size();
    EXPECT_GE(ahead, 1088 + 256 * 1024);
    for (int i = 0; i < 63 * 100; ++i) ASSERT_GT(book_.NewNode(), 0);
    EXPECT_EQ(book_.GetLength(), 1600 + 100 * 512);
    EXPECT_EQ(size(), ahead);  // no growth per block
    // A sync writes out the book's blocks and not the room ahead, which
    // growth takes again.
    ASSERT_TRUE(book_.SyncBook());
    EXPECT_EQ(size(), 1600 + 100 * 512);
    for (int i = 0; i < 63; ++i) ASSERT_GT(book_.NewNode(), 0);  // one more node block
    EXPECT_EQ(book_.GetLength(), 1600 + 101 * 512);
    EXPECT_GE(size(), 1600 + 100 * 512 + 256 * 1024);  // taken again
    ASSERT_TRUE(book_.SyncBook());
    EXPECT_EQ(size(), 1600 + 101 * 512);
    book_.CloseBook();
    EXPECT_EQ(size(), 1600 + 101 * 512);
    ASSERT_TRUE(book_.OpenBook(path_, true));
    EXPECT_EQ(size(), 1600 + 101 * 512);
    EXPECT_EQ(book_.GetNodeCount(), 64 + 63 * 101);  // all there after the syncs
}

// What a killed run leaves past its last linked block (the room taken ahead,
// and a block made but not linked yet) is cut off when the book is opened for
// writing; an unlinked block with anything else in it stays.
TEST_F(EdgeStore, OpeningTrimsTheEmptyTailOfAKilledRun) {
    for (int i = 1; i <= 63; ++i) ASSERT_EQ(book_.NewNode(), i);  // a node block at 1088
    ASSERT_TRUE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 1, true)) >= 0);
    const Bytes book = FileBytes();
    ASSERT_EQ(book.size(), 1600u);
    const std::string copy = FreshPath("killed.book");
    for (const bool withData : {false, true}) {
        SCOPED_TRACE(withData ? "an unlinked block with data" : "zeros and a template");
        // The room taken ahead for growth since the last commit point, as a
        // kill leaves it.
        Bytes killed = book;
        killed.resize(book.size() + 256 * 1024, 0);
        ASSERT_GT(killed.size(), 4096u);
        const Bytes fresh = BlockTemplate();
        std::copy(fresh.begin(), fresh.end(), killed.begin() + 1600);
        if (withData) killed[2112 + 100] = 7;
        WriteFileBytes(copy, killed);
        OpeningBook reopened;
        {
            OpeningBook reader;  // a reader never trims
            ASSERT_TRUE(reader.OpenBookReadOnly(copy));
            EXPECT_EQ(ReadFileBytes(copy).size(), killed.size());
        }
        ASSERT_TRUE(reopened.OpenBook(copy, true));
        const Bytes after = ReadFileBytes(copy);
        const std::size_t kept = withData ? 2624 : 1600;
        ASSERT_EQ(after.size(), kept);
        EXPECT_TRUE(std::equal(after.begin(), after.end(), killed.begin()));
        EXPECT_EQ(reopened.GetLength(), static_cast<std::int64_t>(kept));
        // New blocks go after what stayed.
        ASSERT_EQ(Peer::AppendBlock(reopened), static_cast<std::int32_t>(kept));
        reopened.CloseBook();
        EXPECT_EQ(ReadFileBytes(copy).size(), kept + 512);
    }
}

// A disk with room for a block or two but not for a large step: the blocks
// that fit are made, then growth fails cleanly (in a child process, under a
// file size limit, which fails the growth with EFBIG as a full disk would
// with ENOSPC).
TEST_F(EdgeStore, GrowthFallsBackToOneBlockWhenNoLargeStepFits) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1088 + 2 * 512, 1088 + 2 * 512};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
        int made = 0;
        while (Peer::AppendBlock(book_) > 0) ++made;
        const bool failedAsWrite = book_.LastFailure() == OpeningBook::Failure::Write;
        ::_exit(failedAsWrite ? made : 101);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

// Swaps the book's descriptors for read-only ones on the same file: every
// write then fails, as on a full or failing disk.
void MakeWritesFail(const std::string& path) {
    const std::string target = std::filesystem::canonical(path).string();
    std::vector<int> bookFds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto link = std::filesystem::read_symlink(entry.path(), error);
        if (!error && link.string() == target) {
            bookFds.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    ASSERT_FALSE(bookFds.empty());
    for (const int bookFd : bookFds) {
        const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(readOnly, 0);
        ASSERT_EQ(::dup2(readOnly, bookFd), bookFd);
        ::close(readOnly);
    }
}

// With the descriptor read-only the file can't grow, as on a full disk.
// Stores into the blocks the book has go through its view of the file and
// cannot fail; everything that needs the file to grow fails and leaves the
// file as it was.
TEST_F(EdgeStore, FailedGrowthIsAFailure) {
    for (int i = 1; i < 63; ++i) ASSERT_EQ(book_.NewNode(), i);
    ASSERT_EQ(Peer::AllocateEdgeStorage(book_, 42), 584);  // the whole edge payload
    const Bytes before = FileBytes();
    MakeWritesFail(path_);

    EXPECT_EQ(Peer::AppendBlock(book_), -1);
    EXPECT_EQ(book_.NewNode(), -1);
    EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Write);
    EXPECT_EQ(book_.GetNodeCount(), 63);
    EXPECT_EQ(Peer::AllocateEdgeStorage(book_, 1), -1);
    EXPECT_FALSE(book_.MergeEdge(0, EdgeUpdate::To(kE2E4, kWhite, 0, true)) >= 0);
    EXPECT_EQ(book_.LastFailure(), OpeningBook::Failure::Write);
    const BookEdge edge{};
    EXPECT_FALSE(Peer::WriteEdges(book_, 2000, 1, &edge));  // past the end
    EXPECT_EQ(OpeningBookTestPeer::NodeBlocks(book_).size(), 1u);
    EXPECT_EQ(OpeningBookTestPeer::EdgeBlocks(book_).size(), 1u);
    EXPECT_EQ(FileBytes(), before);

    // Inside the room it has, the book goes on storing.
    ASSERT_TRUE(Peer::WriteNode(book_, 62, BookNode{3, 584}));
    BookNode node;
    ASSERT_TRUE(OpeningBookTestPeer::ReadNode(book_, 62, node));
    EXPECT_EQ(node.edgeCount, 3);
    EXPECT_EQ(node.edgePos, 584);
}

}  // namespace
}  // namespace book
