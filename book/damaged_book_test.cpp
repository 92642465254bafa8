// Imports into damaged books: each book of the table is a sound book with one
// kind of damage written into it, and an import (lines of moves merged as
// the importer merges them) must either be refused by OpenBook, the file
// byte for byte as it was, or keep every line that could be read before it;
// the lines read after it are those of before and those imported, nothing
// joined from elsewhere.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <vector>

#include "book/internal/book_test_util.h"
#include "book/opening_book.h"

namespace book {
namespace {

using testing_util::Bytes;
using testing_util::FreshPath;
using testing_util::Get16;
using testing_util::Get32;
using testing_util::MessageCapture;
using testing_util::Put16;
using testing_util::Put32;
using testing_util::ReadFileBytes;
using testing_util::WriteFileBytes;

using MoveLine = std::vector<chess::Move>;

chess::Move PoolMove(int i) { return chess::MakeMoveCode(i % 64, (i * 7 + 3) % 64, 1 + i % 6); }

// Random lines over a small pool of moves, so that they share beginnings.
std::vector<MoveLine> RandomLines(unsigned seed, int count, int longest) {
    std::mt19937 random(seed);
    std::vector<MoveLine> lines;
    for (int i = 0; i < count; ++i) {
        MoveLine line;
        const int plies = 1 + static_cast<int>(random() % static_cast<unsigned>(longest));
        for (int ply = 0; ply < plies; ++ply) {
            line.push_back(PoolMove(static_cast<int>(random() % (ply < 2 ? 4u : 9u)) + ply * 9));
        }
        lines.push_back(line);
    }
    return lines;
}

// Merges each line as the importer merges a game: a node for every move but
// the last; a line whose merge fails is left there, the next one goes on.
void Import(OpeningBook& book, const std::vector<MoveLine>& lines) {
    for (const MoveLine& line : lines) {
        NodeId node = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (i + 1 == line.size()) {
                (void)book.MergeEdge(node, EdgeUpdate::To(line[i], kBothSides, 0, true));
                break;
            }
            node = book.MergeEdge(node, EdgeUpdate::WithChild(line[i], kBothSides, true));
            if (node < 0) break;
        }
    }
}

// Every line the book can be read along, from the root: a line for each
// edge reached through records the store calls sound, ending at an edge
// whose child is no node of the book. A node is entered once per line.
struct Walk {
    std::set<MoveLine> lines;
    std::vector<MoveLine> pathOf;  // by node id, the first line that reached it
};

Walk ReadableLines(OpeningBook& book) {
    Walk walk;
    walk.pathOf.resize(static_cast<std::size_t>(book.GetNodeCount()));
    std::vector<NodeId> onPath;
    MoveLine line;
    std::function<void(NodeId)> enter = [&](NodeId id) {
        std::vector<BookEdge> edges;
        if (!book.ReadNodeEdges(id, edges)) return;
        onPath.push_back(id);
        for (const BookEdge& edge : edges) {
            line.push_back(edge.move);
            walk.lines.insert(line);
            if (edge.child > 0 && book.IsNodeId(edge.child) &&
                std::find(onPath.begin(), onPath.end(), edge.child) == onPath.end() &&
                walk.lines.size() < 100000) {
                MoveLine& path = walk.pathOf[static_cast<std::size_t>(edge.child)];
                if (path.empty()) path = line;
                enter(edge.child);
            }
            line.pop_back();
        }
        onPath.pop_back();
    };
    enter(0);
    return walk;
}

std::set<MoveLine> WithPrefixes(const std::vector<MoveLine>& lines) {
    std::set<MoveLine> all;
    for (const MoveLine& line : lines) {
        for (std::size_t n = 1; n <= line.size(); ++n)
            all.insert(MoveLine(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    return all;
}

// A node with a list, other than the root, and where its list is.
struct Listed {
    NodeId id;
    std::uint32_t recordPos;
    std::int32_t edgeCount;
    std::uint32_t edgePos;
};

std::vector<Listed> NodesWithLists(const Bytes& b, OpeningBook& book) {
    std::vector<Listed> nodes;
    for (NodeId id = 1; id < book.GetNodeCount(); ++id) {
        const std::uint32_t record =
            OpeningBookTestPeer::NodeBlocks(book)[static_cast<std::size_t>(id / 63)] + 8 +
            8 * static_cast<std::uint32_t>(id % 63);
        const auto count = static_cast<std::int32_t>(Get32(b, record));
        if (count > 0) nodes.push_back({id, record, count, Get32(b, record + 4)});
    }
    return nodes;
}

// Opens the damaged book at `path` (its bytes `bytes`) and imports `lines`:
// refused with the file unchanged, or every line readable before is there
// after, and no line that was neither there nor imported.
void ExpectImportKeepsTheLines(const std::string& path, const Bytes& bytes,
                               const std::vector<MoveLine>& lines) {
    WriteFileBytes(path, bytes);
    MessageCapture quiet;
    OpeningBook book;
    if (!book.OpenBook(path, true)) {
        EXPECT_EQ(ReadFileBytes(path), bytes) << "refused, but changed";
        return;
    }
    const std::set<MoveLine> before = ReadableLines(book).lines;
    Import(book, lines);
    const std::set<MoveLine> after = ReadableLines(book).lines;
    const auto lost = std::count_if(before.begin(), before.end(),
                                    [&](const MoveLine& line) { return after.count(line) == 0; });
    EXPECT_EQ(lost, 0) << "lines lost";
    const std::set<MoveLine> imported = WithPrefixes(lines);
    const auto joined = std::count_if(after.begin(), after.end(), [&](const MoveLine& line) {
        return before.count(line) == 0 && imported.count(line) == 0;
    });
    EXPECT_EQ(joined, 0) << "lines that were neither there nor imported";
}

TEST(DamagedBook, ImportsLoseNoReadableLineOrAreRefused) {
    // The sound book: some 1,500 nodes in many blocks of both chains.
    const std::string basePath = FreshPath("base.book");
    const std::vector<MoveLine> baseLines = RandomLines(1, 400, 10);
    Bytes base;
    std::vector<Listed> listed;
    std::vector<std::uint32_t> edgeBlocks;
    std::vector<std::uint32_t> nodeBlocks;
    std::vector<MoveLine> pathOf;
    {
        OpeningBook book;
        ASSERT_TRUE(book.OpenBook(basePath, false));
        Import(book, baseLines);
        ASSERT_GT(OpeningBookTestPeer::NodeBlocks(book).size(), 10u);
        book.CloseBook();
        base = ReadFileBytes(basePath);
        ASSERT_TRUE(book.OpenBook(basePath, true));
        listed = NodesWithLists(base, book);
        edgeBlocks = OpeningBookTestPeer::EdgeBlocks(book);
        nodeBlocks = OpeningBookTestPeer::NodeBlocks(book);
        pathOf = ReadableLines(book).pathOf;
    }
    ASSERT_GT(listed.size(), 20u);
    // A node whose list is to be moved 8 bytes into another node's list (onto
    // its first edge's child), the room there enough for its edges.
    // Its first edge leads to a node with edges of its own.
    auto hasEdges = [&](NodeId id) {
        return std::any_of(listed.begin(), listed.end(),
                           [id](const Listed& node) { return node.id == id; });
    };
    std::size_t pick = listed.size() / 3;
    while (pick < listed.size() &&
           !hasEdges(static_cast<NodeId>(Get32(base, listed[pick].edgePos + 8)))) {
        ++pick;
    }
    ASSERT_LT(pick, listed.size());
    const Listed neighbour = listed[pick];
    const std::uint32_t neighbourBlock = 64 + (neighbour.edgePos - 64) / 512 * 512;
    // Not above the other node, whose lines must stay readable.
    auto above = [&](NodeId upper, NodeId lower) {
        const MoveLine& a = pathOf[static_cast<std::size_t>(upper)];
        const MoveLine& b = pathOf[static_cast<std::size_t>(lower)];
        return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
    };
    const Listed* movedOne = nullptr;
    for (const Listed& node : listed) {
        if (node.id != neighbour.id && !above(node.id, neighbour.id) &&
            neighbour.edgePos + 8 + 12 * static_cast<std::uint32_t>(node.edgeCount) <=
                neighbourBlock + 512) {
            movedOne = &node;
            break;
        }
    }
    ASSERT_NE(movedOne, nullptr);
    const Listed moved = *movedOne;
    const std::uint32_t lastNodeBlock = nodeBlocks.back();
    const std::uint32_t lastEdgeBlock = edgeBlocks.back();
    const Listed& far = listed.back();  // among the newest nodes
    // A list in the last edge block, where room is taken from.
    const Listed* inLastBlock = nullptr;
    for (const Listed& node : listed) {
        if (64 + (node.edgePos - 64) / 512 * 512 == lastEdgeBlock && node.edgeCount >= 2) {
            inLastBlock = &node;
        }
    }
    ASSERT_NE(inLastBlock, nullptr);
    const Listed target = *inLastBlock;

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        NodeId through;  // a node whose line the import goes on from, or -1
    };
    const Case cases[] = {
        // A list moved off the 12-byte grid, onto another node's list.
        {"ListOffTheGrid", [&](Bytes& b) { Put32(b, moved.recordPos + 4, neighbour.edgePos + 8); },
         moved.id},
        // One flipped bit of a list position that stays in the payload.
        {"ListPositionBitFlipped", [&](Bytes& b) { Put32(b, far.recordPos + 4, far.edgePos ^ 4u); },
         far.id},
        // A free chunk off the grid, inside a list, whose size would fit.
        {"FreeChunkOffTheGrid",
         [&](Bytes& b) {
             const std::uint32_t inList = target.edgePos + 8;
             Put16(b, lastEdgeBlock + 4, static_cast<std::uint16_t>(inList - lastEdgeBlock));
             Put16(b, inList, 0);
             Put16(b, inList + 2, 12);
         },
         target.id},
        // The last node block counts fewer nodes than edges lead to.
        {"LastFreeOffsetLowered",
         [&](Bytes& b) {
             const std::uint16_t offset = Get16(b, lastNodeBlock + 4);
             Put16(b, lastNodeBlock + 4, static_cast<std::uint16_t>(offset > 40 ? offset - 32 : 8));
         },
         -1},
        {"SidesNone", [&](Bytes& b) { Put16(b, far.edgePos + 4, 0); }, far.id},
        {"SidesFour", [&](Bytes& b) { Put16(b, neighbour.edgePos + 4, 4); }, neighbour.id},
        {"SidesTwoHundredFiftyNine", [&](Bytes& b) { Put16(b, moved.edgePos + 4, 259); }, moved.id},
        {"SidesAll", [&](Bytes& b) { Put16(b, Get32(b, 76) + 4, 65535); }, 0},
        {"EdgeCountAHundredAndOne", [&](Bytes& b) { Put32(b, moved.recordPos, 101); }, moved.id},
        {"LastEdgeBlockLinkedToItself", [&](Bytes& b) { Put32(b, lastEdgeBlock, lastEdgeBlock); },
         -1},
    };
    const std::vector<MoveLine> more = RandomLines(2, 300, 12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = base;
        c.damage(bytes);
        ASSERT_NE(bytes, base);
        const std::string path = FreshPath(std::string(c.name) + ".book");
        // New lines, and new moves after the damaged node (the lines of the
        // book again would make lost ones anew).
        std::vector<MoveLine> lines = more;
        if (c.through >= 0) {
            for (int i = 0; i < 12; ++i) {
                MoveLine line =
                    c.through == 0 ? MoveLine{} : pathOf[static_cast<std::size_t>(c.through)];
                line.push_back(PoolMove(200 + i));
                line.push_back(PoolMove(300 + i));
                lines.push_back(line);
            }
        }
        ExpectImportKeepsTheLines(path, bytes, lines);
    }
}

// Random damage: 200 books, each with one to three bytes of a sound book
// changed anywhere past the header, and an import of new lines into each.
TEST(DamagedBook, RandomDamageLosesNoReadableLine) {
    const std::string basePath = FreshPath("base.book");
    {
        OpeningBook book;
        ASSERT_TRUE(book.OpenBook(basePath, false));
        Import(book, RandomLines(3, 150, 8));
    }
    const Bytes base = ReadFileBytes(basePath);
    const std::vector<MoveLine> lines = RandomLines(4, 30, 10);
    std::mt19937 random(5);
    const std::string path = FreshPath("damaged.book");
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Bytes bytes = base;
        for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) {
            const std::size_t at = 64 + random() % (bytes.size() - 64);
            bytes[at] = static_cast<unsigned char>(random());
        }
        // Among them: a raised edge count whose list takes in other nodes'
        // lists, a lowered node count that hides nodes edges lead to, a
        // child id changed to another node's, a list moved past the end.
        ExpectImportKeepsTheLines(path, bytes, lines);
    }
}

}  // namespace
}  // namespace book
