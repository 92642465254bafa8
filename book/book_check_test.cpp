// The structural checker: sound books pass, each kind of damage is named, and
// no damage makes it (or the store) crash or loop.

#include "book/book_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "book/internal/book_test_util.h"
#include "book/opening_book.h"

namespace book {
namespace {

using testing_util::BlockTemplate;
using testing_util::Bytes;
using testing_util::FreshPath;
using testing_util::Get32;
using testing_util::MessageCapture;
using testing_util::NewBookBytes;
using testing_util::Put16;
using testing_util::Put32;
using testing_util::ReadFileBytes;
using testing_util::WriteFileBytes;

// A small sound book: the root with three moves, two of them with children,
// node 1 with one move to node 3; lists have moved, so free chunks lie
// between them. Node records: 0 at 72, 1 at 80, 2 at 88, 3 at 96.
Bytes SmallBook(const std::string& path) {
    // The ids checked below, 1 to 3, hold just when the book starts with the root alone, so a path
    // that kept earlier nodes would fail here rather than in a later byte position.
    OpeningBook book;
    EXPECT_TRUE(book.OpenBook(path, false));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(book.NewNode(), i);
    // The root's list grows from one edge to three, and outgrown places become free chunks. The
    // damage cases count on that: the first slot of the edge block, at 584, must hold a free chunk
    // by the end.
    EXPECT_TRUE(book.MergeEdge(0, EdgeUpdate::To(100, kWhite, 1, true)) >= 0);
    EXPECT_TRUE(book.MergeEdge(0, EdgeUpdate::To(200, kWhite, 2, true)) >= 0);
    // Child 0 means the move leads to no node, so this edge counts for nothing when the check
    // looks at which nodes are reached.
    EXPECT_TRUE(book.MergeEdge(0, EdgeUpdate::To(300, kWhite, 0, true)) >= 0);
    EXPECT_TRUE(book.MergeEdge(1, EdgeUpdate::To(400, kBlack, 3, true)) >= 0);
    // Close first, then read, so that the bytes returned are those of a finished file and no open
    // book can still write to it.
    book.CloseBook();
    return ReadFileBytes(path);
}

// Looks for a part of a sentence in any of the problems, because one damaged number may break
// several rules at once and the tests don't fix which problem comes first.
bool Mentions(const std::vector<std::string>& problems, const std::string& text) {
    for (const std::string& p : problems) {
        if (p.find(text) != std::string::npos) return true;
    }
    return false;
}

// Goes from the smallest book, a root without moves, to one with several blocks in both chains, as
// a false alarm may need a chain link or a full block to show.
TEST(CheckBookFile, SoundBooksHaveNoProblems) {
    const std::string path = FreshPath("sound.book");
    WriteFileBytes(path, NewBookBytes());
    EXPECT_EQ(CheckBookFile(path), std::vector<std::string>{});
    SmallBook(path);
    EXPECT_EQ(CheckBookFile(path), std::vector<std::string>{});

    // Many nodes and blocks of both chains.
    OpeningBook book;
    ASSERT_TRUE(book.OpenBook(path, false));
    NodeId parent = 0;
    // 300 new nodes and the root make 301; at 63 records of 8 bytes in a 504-byte payload they
    // fill four node blocks and part of a fifth.
    for (int i = 0; i < 300; ++i) {
        const NodeId child = book.NewNode();
        ASSERT_GT(child, 0);
        ASSERT_TRUE((book.MergeEdge(parent, EdgeUpdate::To(static_cast<chess::Move>(1000 + i % 40),
                                                           kBothSides, child, true)) >= 0));
        // A parent gets 40 children, with the moves 1000 to 1039, and then the newest child takes
        // over: node 40 follows the root. This keeps lists below the limit of 42 edges and no move
        // comes twice in one.
        if (i % 40 == 39) parent = child;
    }
    book.CloseBook();
    EXPECT_EQ(CheckBookFile(path), std::vector<std::string>{});
}

// Damages a known book at fixed positions, one rule at a time, and expects the sentence that
// belongs to that rule. A change to the file layout or to how SmallBook builds its lists moves
// these positions.
TEST(CheckBookFile, NamesEachDamage) {
    const std::string path = FreshPath("damaged.book");
    const Bytes sound = SmallBook(path);
    // Where the lists are.
    const std::uint32_t rootList = Get32(sound, 76);
    // A node record is 8 bytes, the edge count first and the list position 4 bytes later. Node 1
    // starts at 80, so its list position is at 84.
    const std::uint32_t nodeOneList = Get32(sound, 84);
    // These counts stop the test if the records are not where the cases below write: three edges
    // for the root, one for node 1.
    ASSERT_EQ(Get32(sound, 72), 3u);
    ASSERT_EQ(Get32(sound, 80), 1u);

    struct Case {
        const char* name;
        // A std::function rather than a plain pointer, since some cases capture the list positions
        // read above.
        std::function<void(Bytes&)> damage;
        const char* problem;
    };
    // The node block starts at 64, the edge block at 576, and the file ends at 1088. A block has a
    // 4-byte link, a 2-byte offset and its payload from byte 8. So 4672 = 64 + 9 * 512 is a proper
    // block position but past the end, and a list at 1064 is on the grid (584 + 40 * 12) but its
    // three edges would end at 1100. An edge is 12 bytes, with move at 0, sides at 4 and child at
    // 8: rootList + 20 is the child of edge 1, rootList + 32 that of edge 2.
    const Case cases[] = {
        {"ShortFile", [](Bytes& b) { b.resize(40); }, "too short for the 64-byte header"},
        {"WrongMagic", [](Bytes& b) { b[3] = 'x'; }, "does not begin with MOXBK01"},
        {"NodeChainMisaligned", [](Bytes& b) { Put32(b, 64, 1000); }, "not a block position"},
        {"EdgeChainLoops", [](Bytes& b) { Put32(b, 576, 576); }, "links back"},
        {"EdgeChainPastTheEnd", [](Bytes& b) { Put32(b, 576, 4672); }, "past the end"},
        {"FileTooShortForTheEdgeBlock", [](Bytes& b) { b.resize(700); }, "too short for its first"},
        {"SharedBlock",
         [](Bytes& b) {
             const Bytes more = BlockTemplate();
             b.insert(b.end(), more.begin(), more.end());
             // The added block lies at 1088, a valid position inside the longer file. Both links
             // are sound taken alone; just the two chains together are wrong.
             Put32(b, 64, static_cast<std::uint32_t>(b.size() - 512));
             Put32(b, 576, static_cast<std::uint32_t>(b.size() - 512));
         },
         "in both chains"},
        {"NodeBlockNotFullBeforeTheLast",
         [](Bytes& b) {
             Bytes more = BlockTemplate();
             // The new last block has freeOffset 16, one node, which is allowed there. The first
             // block still has 40 (8 + 4 nodes * 8) and, no longer last, would have to be full at
             // 512.
             Put16(more, 4, 16);
             b.insert(b.end(), more.begin(), more.end());
             Put32(b, 64, static_cast<std::uint32_t>(b.size() - 512));
         },
         "is not the last but has freeOffset 40"},
        {"FreeOffsetBetweenSlots", [](Bytes& b) { Put16(b, 68, 44); }, "no slot boundary"},
        {"TooManyEdges", [](Bytes& b) { Put32(b, 72, 43); }, "node 0 has 43 edges"},
        {"EdgesWithoutAList",
         [](Bytes& b) {
             // Node 3 has its record at 96. Its position is 0 already when it has no edges, so the
             // count of 2 is what makes the record wrong.
             Put32(b, 100, 0);
             Put32(b, 96, 2);
         },
         "node 3 has 2 edges but no list"},
        {"ListWithoutEdges", [](Bytes& b) { Put32(b, 100, 600); }, "no edges but a list position"},
        {"ListInANodeBlock", [](Bytes& b) { Put32(b, 76, 80); }, "is in no edge block"},
        {"ListLeavesThePayload", [](Bytes& b) { Put32(b, 76, 1064); }, "leaves the payload"},
        {"ListOffTheGrid", [&](Bytes& b) { Put32(b, 84, nodeOneList + 4); },
         "off the 12-byte grid"},
        {"TwoNodesOneList",
         [&](Bytes& b) {
             // Node 2, with its record at 88, claims the one edge that node 1 owns. The list is
             // well formed by itself, so the overlap has to be found by comparing nodes.
             Put32(b, 88, 1);
             Put32(b, 92, nodeOneList);
         },
         "overlaps the list of node"},
        {"ListOverAFreeChunk",
         [](Bytes& b) {
             // Moves node 1's list to 584, the first slot of the edge block, which SmallBook left
             // on the free list.
             Put32(b, 80, 1);
             Put32(b, 84, 584);
         },
         "overlaps a free chunk"},
        {"FreeChunkOffTheGrid", [](Bytes& b) { Put16(b, 580, 10); }, "off the 12-byte grid"},
        {"FreeChunkBadSize", [](Bytes& b) { Put16(b, 576 + 8 + 2, 13); }, "has size 13"},
        {"FreeListLoops", [](Bytes& b) { Put16(b, 576 + 8, 8); }, "overlaps another"},
        {"FreeChunkOutside", [](Bytes& b) { Put16(b, 580, 510); }, "outside the payload"},
        {"ChildOutOfRange", [&](Bytes& b) { Put32(b, rootList + 8, 9); }, "does not have"},
        {"ChildNegative", [&](Bytes& b) { Put32(b, rootList + 8, 0xFFFFFFFFu); }, "does not have"},
        {"NodeReachedTwice", [&](Bytes& b) { Put32(b, rootList + 32, 3); },
         "node 3 is reached by more than one edge"},
        {"NodeUnreached", [&](Bytes& b) { Put32(b, rootList + 20, 0); },
         "node 2 is reached by no edge"},
        {"MoveTwice", [&](Bytes& b) { Put32(b, rootList + 12, 100); }, "appears twice"},
        {"SidesNone", [&](Bytes& b) { Put16(b, rootList + 4, 0); }, "edge 0 has sides 0,"},
        {"SidesFour", [&](Bytes& b) { Put16(b, rootList + 16, 4); }, "edge 1 has sides 4,"},
        {"SidesBothAndMore", [&](Bytes& b) { Put16(b, rootList + 28, 259); },
         "edge 2 has sides 259,"},
        {"SidesAll", [&](Bytes& b) { Put16(b, nodeOneList + 4, 65535); },
         "node 1: edge 0 has sides 65535, not 1, 2 or 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy of the sound bytes, so one case can't hide or cause the
        // problem of another.
        Bytes bytes = sound;
        c.damage(bytes);
        WriteFileBytes(path, bytes);
        const auto problems = CheckBookFile(path);
        EXPECT_TRUE(Mentions(problems, c.problem)) << testing::PrintToString(problems);
    }

    // Nodes that no edge reaches may be allowed.
    Bytes unreached = sound;
    // Edge 1 of the root loses its child, node 2. The same bytes are a problem in the
    // NodeUnreached case and must pass once the option is set.
    Put32(unreached, rootList + 20, 0);
    WriteFileBytes(path, unreached);
    EXPECT_EQ(CheckBookFile(path, CheckOptions{true}), std::vector<std::string>{});
    EXPECT_TRUE(Mentions(CheckBookFile(FreshPath("nowhere.book")), "cannot open"));
}

// Lists are taken by position, lists at one position by node, also where a
// range of the file holds few lists in edge blocks far apart among node
// blocks (they are sorted there, not placed on the grid of every block).
TEST(CheckBookFile, ListsOfEdgeBlocksFarApartKeepTheirOrder) {
    const std::string path = FreshPath("apart.book");
    std::int32_t rootList = 0;
    {
        OpeningBook book;
        ASSERT_TRUE(book.OpenBook(path, false));
        for (int i = 0; i < 3; ++i) {
            ASSERT_GE(book.MergeEdge(
                          0, EdgeUpdate::To(static_cast<chess::Move>(1000 + i), kWhite, 0, true)),
                      0);
        }
        // 10001 nodes need 159 node blocks. They come after the root's list is written, so the
        // edge blocks made later for nodes 9000 to 9199 lie far behind the first one.
        for (int i = 0; i < 10000; ++i) ASSERT_GT(book.NewNode(), 0);  // none reached
        for (NodeId id = 9000; id < 9200; ++id) {
            for (int i = 0; i < 2; ++i) {
                ASSERT_GE(book.MergeEdge(id, EdgeUpdate::To(static_cast<chess::Move>(1000 + i),
                                                            kWhite, 0, true)),
                          0);
            }
        }
        const std::vector<std::uint32_t>& edgeBlocks = OpeningBookTestPeer::EdgeBlocks(book);
        ASSERT_LT(edgeBlocks.size(), 64u);  // one range
        // There are 201 lists, the root's and those of 200 nodes. The edge slots in the span
        // between first and last edge block must exceed 8 * 201 + 4096 = 5704, so the blocks must
        // be at least 136 apart at 42 slots each. With fewer nodes above, the test would no longer
        // meet the sparse case it is for.
        ASSERT_GT((edgeBlocks.back() - edgeBlocks.front()) / 512 * 42, 8 * 201 + 4096);
        BookNode root;
        ASSERT_TRUE(OpeningBookTestPeer::ReadNode(book, 0, root));
        rootList = root.edgePos;
        // Node 9100's record points into the root's list.
        ASSERT_TRUE(OpeningBookTestPeer::WriteNode(book, 9100, BookNode{2, root.edgePos}));
        book.CloseBook();
    }
    const std::vector<std::string> expected{"node 9100: its list at " + std::to_string(rootList) +
                                            " overlaps the list of node 0"};
    // The whole list is compared, not a part of a sentence, so an extra problem or another order
    // fails too.
    for (const unsigned threads : {1u, 3u}) {
        EXPECT_EQ(CheckBookFile(path, CheckOptions{true, threads}), expected);
    }
}

TEST(CheckBookFile, ListsAtMostAHundredProblems) {
    const std::string path = FreshPath("many.book");
    OpeningBook book;
    ASSERT_TRUE(book.OpenBook(path, false));
    for (int i = 0; i < 300; ++i) ASSERT_GT(book.NewNode(), 0);  // none reached
    book.CloseBook();
    const auto problems = CheckBookFile(path);
    // 300 unreached nodes give 300 problems: the first 100 are listed and one closing line makes
    // 101.
    ASSERT_EQ(problems.size(), 101u);
    EXPECT_TRUE(Mentions({problems.back()}, "more problems"));
}

// Random damage, many times over: the checker always ends; a book that it
// finds sound opens; a book that does not open is left as it was; and the
// store, used on whatever opens, never crashes nor writes the header.
TEST(CheckBookFile, SurvivesRandomDamage) {
    const std::string path = FreshPath("random.book");
    Bytes sound;
    {
        OpeningBook book;
        ASSERT_TRUE(book.OpenBook(path, false));
        std::mt19937 random(5);
        for (int i = 0; i < 150; ++i) {
            const NodeId parent =
                static_cast<NodeId>(random() % static_cast<unsigned>(book.GetNodeCount()));
            const NodeId child = book.NewNode();
            // Some are refused (a move seen before with another child): nodes
            // that no edge reaches, which the check below allows.
            (void)book.MergeEdge(parent, EdgeUpdate::To(static_cast<chess::Move>(random() % 50),
                                                        kWhite, child, true));
        }
        book.CloseBook();
        sound = ReadFileBytes(path);
    }
    std::mt19937 random(11);
    MessageCapture quiet;
    for (int round = 0; round < 300; ++round) {
        Bytes bytes = sound;
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) {
            // Mostly the bytes that matter: links, node records, chunk heads.
            std::size_t pos = random() % bytes.size();
            // Half of the hits go to the first 12 bytes of a block: its link, its offset, and the
            // start of its payload, which is a node record or an edge slot.
            if (random() % 2 == 0)
                pos = 64 + 512 * (random() % (bytes.size() / 512)) + random() % 12;
            if (pos >= bytes.size()) continue;
            bytes[pos] = static_cast<unsigned char>(random());
        }
        // About one round in ten also cuts the file short, at any length from 0 up, so headers and
        // blocks may end midway.
        if (random() % 10 == 0) bytes.resize(random() % bytes.size());
        WriteFileBytes(path, bytes);
        const auto problems = CheckBookFile(path, CheckOptions{true});

        OpeningBook book;
        const bool opened = book.OpenBook(path, true).Ok();
        // This holds one way only: a sound book must open, but a book with problems may open as
        // well, and is then used below.
        if (problems.empty()) {
            EXPECT_TRUE(opened) << "round " << round;
        }
        if (!opened) {
            EXPECT_EQ(ReadFileBytes(path), bytes) << "round " << round;
            continue;
        }
        for (int i = 0; i < 40; ++i) {
            // The + 2 lets ids reach two past the last node, so the store is also asked about
            // nodes it does not have.
            const NodeId node =
                static_cast<NodeId>(random() % static_cast<unsigned>(book.GetNodeCount() + 2));
            const chess::Move move = static_cast<chess::Move>(random() % 50);
            NodeId child = book.FindChild(node, move);
            // A move without a child gets a new node; if NewNode fails with a negative id, the
            // edge is merged with child 0. Refusals are fine here, as the test asks just that
            // nothing crashes.
            if (child <= 0) child = book.NewNode();
            (void)book.MergeEdge(node, EdgeUpdate::To(move, kBlack, child < 0 ? 0 : child, true));
        }
        book.CloseBook();
        const Bytes after = ReadFileBytes(path);
        ASSERT_GE(after.size(), 64u);
        // A file cut below 64 bytes had no whole header to compare with.
        if (bytes.size() >= 64) {
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 64, after.begin()))
                << "round " << round;
        }
    }
}

// The passes side by side find what one pass finds, in its order: on a
// random book of many blocks of both chains, damaged at random many times
// over, the problems of the check, the figures of the store and the counts
// of the walk on 2, 3 and 7 threads are those of one thread. The figures
// the check counts of a book it finds sound are those of the store's walk.
TEST(CheckBookFile, ThreadsFindWhatOnePassFinds) {
    const std::string path = FreshPath("threads.book");
    Bytes sound;
    {
        OpeningBook book;
        ASSERT_TRUE(book.OpenBook(path, false));
        std::mt19937 random(13);
        for (int i = 0; i < 3000; ++i) {
            const NodeId parent =
                static_cast<NodeId>(random() % static_cast<unsigned>(book.GetNodeCount()));
            // About one edge in five leads to no node, so that the counts of edges and of reached
            // nodes differ.
            const NodeId child = random() % 5 == 0 ? 0 : book.NewNode();
            (void)book.MergeEdge(parent, EdgeUpdate::To(static_cast<chess::Move>(random() % 60),
                                                        kWhite, child < 0 ? 0 : child, true));
        }
        book.CloseBook();
        sound = ReadFileBytes(path);
    }
    // At least 100 blocks, to give several threads work to share; a small file might be checked by
    // one thread whatever number is asked for.
    ASSERT_GT(sound.size(), 512u * 100);
    std::mt19937 random(17);
    MessageCapture quiet;
    int damaged = 0;
    for (int round = 0; round < 120; ++round) {
        Bytes bytes = sound;
        // Round 0 leaves the book undamaged, so the comparisons for a sound book are made at least
        // once.
        const int flips = round == 0 ? 0 : 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < flips; ++i) {
            std::size_t pos = random() % bytes.size();
            if (random() % 2 == 0)
                pos = 64 + 512 * (random() % (bytes.size() / 512)) + random() % 12;
            bytes[pos] = static_cast<unsigned char>(random());
        }
        WriteFileBytes(path, bytes);
        CheckFigures checked;
        const auto one = CheckBookFile(path, CheckOptions{true, 1}, nullptr, &checked);
        if (!one.empty()) ++damaged;
        for (const unsigned threads : {2u, 3u, 7u}) {
            CheckFigures side;
            EXPECT_EQ(CheckBookFile(path, CheckOptions{true, threads}, nullptr, &side), one)
                << "round " << round << ", " << threads << " threads";
            EXPECT_EQ(side.nodes, checked.nodes) << "round " << round;
            EXPECT_EQ(side.edges, checked.edges) << "round " << round;
            EXPECT_EQ(side.unreached, checked.unreached) << "round " << round;
            // Again with unreached nodes reported, which adds problems from merges refused while
            // building, and may bring the list to its limit.
            EXPECT_EQ(CheckBookFile(path, CheckOptions{false, threads}),
                      CheckBookFile(path, CheckOptions{false, 1}))
                << "round " << round << ", " << threads << " threads";
        }
        OpeningBook book;
        const bool opened = book.OpenBookReadOnly(path).Ok();
        // A book may fail to open only if the check named a problem.
        EXPECT_TRUE(opened || !one.empty()) << "round " << round;
        if (!opened) continue;
        const OpeningBook::Figures figures = book.CountFigures(1);
        long long edges = 0;
        long long unreached = 0;
        const bool counted = CountEdgesAndUnreached(book, edges, unreached, 1);
        // Figures are compared just for a sound book, since the check sets them only then; the
        // store's walk must succeed on it too.
        if (one.empty()) {
            EXPECT_TRUE(counted) << "round " << round;
            EXPECT_EQ(checked.nodes, book.GetNodeCount()) << "round " << round;
            EXPECT_EQ(checked.edges, edges) << "round " << round;
            EXPECT_EQ(checked.unreached, unreached) << "round " << round;
        }
        for (const unsigned threads : {2u, 3u, 7u}) {
            const OpeningBook::Figures side = book.CountFigures(threads);
            EXPECT_EQ(side.edges, figures.edges) << "round " << round;
            EXPECT_EQ(side.freeChunks, figures.freeChunks) << "round " << round;
            EXPECT_EQ(side.freeBytes, figures.freeBytes) << "round " << round;
            EXPECT_EQ(side.damaged, figures.damaged) << "round " << round;
            long long sideEdges = 0;
            long long sideUnreached = 0;
            EXPECT_EQ(CountEdgesAndUnreached(book, sideEdges, sideUnreached, threads), counted)
                << "round " << round;
            // After a walk that returned false its counts mean nothing, so only the return value
            // has to agree between thread numbers.
            if (counted) {
                EXPECT_EQ(sideEdges, edges) << "round " << round;
                EXPECT_EQ(sideUnreached, unreached) << "round " << round;
            }
        }
    }
    // More than half of the 120 rounds must have found problems, or the comparisons above would
    // mostly have been of empty lists.
    EXPECT_GT(damaged, 60);

    // More than a hundred problems, found in every stretch.
    WriteFileBytes(path, sound);
    {
        OpeningBook book;
        ASSERT_TRUE(book.OpenBook(path, true));
        // The 2000 nodes take over 31 node blocks, so threads that share the nodes each find
        // problems. The book goes out of scope before the check reads the file.
        for (int i = 0; i < 2000; ++i) ASSERT_GT(book.NewNode(), 0);  // none reached
    }
    const auto many = CheckBookFile(path, CheckOptions{false, 1});
    ASSERT_EQ(many.size(), 101u);
    // The hundred problems kept must be the first in the order of one pass, not the first that
    // some thread happened to find.
    EXPECT_EQ(CheckBookFile(path, CheckOptions{false, 5}), many);
}

}  // namespace
}  // namespace book
