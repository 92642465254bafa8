// Thousands of random NewNode / MergeEdge / FindChild calls against a plain
// in-memory graph, then the whole file against the graph and the checker.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "book/book_check.h"
#include "book/internal/book_test_util.h"
#include "book/opening_book.h"
#include "platform/console.h"

namespace book {
namespace {

using testing_util::Bytes;
using testing_util::FreshPath;
using testing_util::NewBookBytes;
using testing_util::WriteFileBytes;

// One edge of the model, in the same terms as a stored BookEdge, except that the move is kept as
// the caller gave it. A child of 0 means that the edge leads nowhere yet: the root is node 0, and
// no edge leads to it.
struct ModelEdge {
    chess::Move move;
    SideMask sides;
    std::uint16_t count;
    NodeId child;
};

// The expected graph: an edge list per node, indexed by node id. It hands out ids and refuses
// edges by the store's rules, so that each result can be compared directly and the lists can be
// compared with the file at the end.
class Model {
public:
    // Starts with the root alone, as a new book does, so the first NewNode gives 1 in both.
    Model() : nodes_(1) {}
    int NodeCount() const { return static_cast<int>(nodes_.size()); }
    NodeId NewNode() {
        nodes_.emplace_back();
        return NodeCount() - 1;
    }
    // The pointer goes into the node's vector, so it holds only until an edge or a node is added.
    ModelEdge* Find(NodeId node, chess::Move move) {
        for (ModelEdge& e : nodes_[static_cast<std::size_t>(node)]) {
            if (e.move == move) return &e;
        }
        return nullptr;
    }
    // -1 means no such edge and 0 an edge without a child; the callers treat the two differently.
    NodeId FindChild(NodeId node, chess::Move move) {
        const ModelEdge* e = Find(node, move);
        return e == nullptr ? -1 : e->child;
    }
    // What AddEdge must do, done to the model.
    bool AddEdge(NodeId node, chess::Move move, SideMask sides, NodeId child, bool countIt) {
        // A known move is merged even when the result is false. With child 5 stored and 7 offered,
        // 5 stays, the sides and count are still updated, and the call reports the refusal.
        if (ModelEdge* e = Find(node, move)) {
            if (e->child == 0) e->child = child;
            e->sides = static_cast<SideMask>(e->sides | sides);
            if (countIt && e->count < 65535) ++e->count;
            return child == 0 || child == e->child;
        }
        auto& list = nodes_[static_cast<std::size_t>(node)];
        if (list.size() == 42) return false;
        // A new edge counts 1 whatever countIt says; the flag matters only for a move that is
        // already there.
        list.push_back(ModelEdge{move, sides, 1, child});
        return true;
    }
    // A known move fits even in a full list, since merging adds no edge.
    bool CanAdd(NodeId node, chess::Move move) {
        return Find(node, move) != nullptr || nodes_[static_cast<std::size_t>(node)].size() < 42;
    }
    const std::vector<ModelEdge>& Edges(NodeId node) const {
        return nodes_[static_cast<std::size_t>(node)];
    }

private:
    std::vector<std::vector<ModelEdge>> nodes_;
};

void RunModel(int version, unsigned seed, int steps) {
    SCOPED_TRACE(testing::Message() << "version " << version << " seed " << seed);
    const std::string path = FreshPath("model.book");
    if (version == 1) {
        Bytes v1 = NewBookBytes();
        v1[6] = '1';
        WriteFileBytes(path, v1);
    }
    OpeningBook book;
    ASSERT_TRUE(book.OpenBook(path, true));
    ASSERT_EQ(book.GetVersion(), version);

    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // 48 moves: more than a list holds, so full lists are met at the root.
    std::vector<chess::Move> moves;
    for (int i = 0; i < 48; ++i) {
        moves.push_back(chess::MakeMoveCode(pick(64), pick(64), 1 + pick(6), pick(6), pick(3),
                                            pick(2), pick(2) * (2 + pick(4))));
    }
    std::sort(moves.begin(), moves.end());
    moves.erase(std::unique(moves.begin(), moves.end()), moves.end());

    Model model;
    for (int step = 0; step < steps; ++step) {
        const NodeId node = pick(5) == 0 ? 0 : pick(model.NodeCount());
        const chess::Move move =
            moves[static_cast<std::size_t>(pick(static_cast<int>(moves.size())))];
        const SideMask sides = static_cast<SideMask>(1 + pick(3));
        const bool countIt = pick(4) != 0;
        const int action = pick(10);
        if (action < 5) {
            // As an import does: find the child, make one when there is none.
            const NodeId found = book.FindChild(node, move);
            ASSERT_EQ(found, model.FindChild(node, move)) << "step " << step;
            NodeId child = found;
            if (found <= 0 && model.CanAdd(node, move) && pick(5) != 0) {
                child = book.NewNode();
                ASSERT_EQ(child, model.NewNode()) << "step " << step;
            }
            if (child < 0) child = 0;
            ASSERT_EQ((book.MergeEdge(node, EdgeUpdate::To(move, sides, child, countIt)) >= 0),
                      model.AddEdge(node, move, sides, child, countIt))
                << "step " << step;
        } else if (action < 7) {
            // The last move of a line: no child.
            ASSERT_EQ((book.MergeEdge(node, EdgeUpdate::To(move, sides, 0, countIt)) >= 0),
                      model.AddEdge(node, move, sides, 0, countIt))
                << "step " << step;
        } else if (action < 8) {
            // A different child for an edge that has one: refused, merged.
            const NodeId child = model.FindChild(node, move);
            if (child <= 0 || model.NodeCount() < 2) continue;
            const NodeId other =
                1 + (child + pick(model.NodeCount() - 1)) % (model.NodeCount() - 1);
            if (other == child) continue;
            ASSERT_FALSE(book.MergeEdge(node, EdgeUpdate::To(move, sides, other, countIt)) >= 0)
                << "step " << step;
            ASSERT_FALSE(model.AddEdge(node, move, sides, other, countIt));
        } else if (action < 9) {
            ASSERT_EQ(book.FindChild(node, move), model.FindChild(node, move)) << "step " << step;
        } else if (pick(50) == 0) {
            book.CloseBook();
            ASSERT_TRUE(book.OpenBook(path, true));
            ASSERT_EQ(book.GetNodeCount(), model.NodeCount());
        }
    }

    // The whole graph, edge by edge, in the order the edges were added.
    ASSERT_EQ(book.GetNodeCount(), model.NodeCount());
    for (NodeId id = 0; id < model.NodeCount(); ++id) {
        SCOPED_TRACE(testing::Message() << "node " << id);
        BookNode node;
        ASSERT_TRUE(OpeningBookTestPeer::ReadNode(book, id, node));
        const auto& expected = model.Edges(id);
        ASSERT_EQ(node.edgeCount, static_cast<int>(expected.size()));
        if (expected.empty()) {
            EXPECT_EQ(node.edgePos, 0);
            continue;
        }
        std::vector<BookEdge> edges(expected.size());
        ASSERT_TRUE(
            OpeningBookTestPeer::ReadEdges(book, node.edgePos, node.edgeCount, edges.data()));
        for (std::size_t i = 0; i < edges.size(); ++i) {
            EXPECT_EQ(book.MoveFromStored(edges[i].move), expected[i].move);
            EXPECT_EQ(edges[i].sides, expected[i].sides);
            EXPECT_EQ(edges[i].count, expected[i].count);
            EXPECT_EQ(edges[i].child, expected[i].child);
        }
    }
    book.CloseBook();
    EXPECT_EQ(CheckBookFile(path), std::vector<std::string>{});
}

TEST(ModelTest, RandomCallsMatchAPlainGraph) {
    RunModel(2, 1, 4000);
    RunModel(2, 20261223, 4000);
    RunModel(1, 7, 4000);
}

// A run killed at any moment leaves a book that opens and is sound; at most a
// node that its edge did not reach yet, or space that nobody uses.
TEST(KilledRun, LeavesASoundBook) {
    const std::string path = FreshPath("killed.book");
    // The book is there before the first run: a kill while a run makes a
    // new book (which leaves an empty file, a new book to the next run) is
    // the killed import's test, not this one.
    {
        OpeningBook book;
        ASSERT_TRUE(book.OpenBook(path, true));
    }
    std::mt19937 random(3);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const unsigned childSeed = static_cast<unsigned>(random());
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::alarm(20);  // never outlives a lost parent
            OpeningBook book;
            if (!book.OpenBook(path, true)) ::_exit(1);
            std::mt19937 childRandom(childSeed);
            for (;;) {
                const NodeId node =
                    static_cast<NodeId>(childRandom() % static_cast<unsigned>(book.GetNodeCount()));
                const chess::Move move = static_cast<chess::Move>(childRandom() % 60);
                NodeId child = book.FindChild(node, move);
                if (child <= 0 && childRandom() % 4 != 0) child = book.NewNode();
                (void)book.MergeEdge(node,
                                     EdgeUpdate::To(move, kWhite, child < 0 ? 0 : child, true));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 25));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(CheckBookFile(path, CheckOptions{true}), std::vector<std::string>{});
        OpeningBook book;
        EXPECT_TRUE(book.OpenBook(path, true));
    }
}

// What MergeEdge making its child stands for.
NodeId ThreeCalls(OpeningBook& book, NodeId parent, chess::Move move, SideMask sides,
                  bool countIt) {
    NodeId child = book.FindChild(parent, move);
    if (child < 0 && book.LastFailure() == OpeningBook::Failure::Damage) return -1;
    BookNode node;
    if (child < 0 && OpeningBookTestPeer::ReadNode(book, parent, node) && node.edgeCount == 42) {
        return -1;
    }
    if (child <= 0) {
        child = book.NewNode();
        if (child < 0) return -1;
    }
    return (book.MergeEdge(parent, EdgeUpdate::To(move, sides, child, countIt)) >= 0) ? child : -1;
}

// Two books made alike, one given the three calls and the other the one, with
// the same damage written into both now and then (through another
// descriptor, as a stray writer would): the same results, the same messages
// and the same bytes.
TEST(MergeEdgeMakingItsChild, DoesWhatTheThreeCallsDoOnSoundAndDamagedBooks) {
    std::string* messages = nullptr;
    // Addresses in the messages differ between the books; the rest may not.
    const platform::MessageSink previous =
        platform::SetMessageSink([&messages](const std::string& text) {
            std::string scrubbed = text;
            const std::size_t at = scrubbed.find("0x");
            if (at != std::string::npos) scrubbed.erase(at);
            *messages += scrubbed + "\n";
        });
    // The books' bytes, without the room their files take ahead for growth.
    auto bookBytes = [](const OpeningBook& book, const std::string& path) {
        return testing_util::ReadFileBytes(path, static_cast<std::size_t>(book.GetLength()));
    };
    for (unsigned seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const std::string pathA = FreshPath("three-calls.book");
        const std::string pathB = FreshPath("one-call.book");
        OpeningBook a;
        OpeningBook b;
        ASSERT_TRUE(a.OpenBook(pathA, true));
        ASSERT_TRUE(b.OpenBook(pathB, true));
        std::mt19937 random(seed);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        std::vector<chess::Move> moves;
        for (int i = 0; i < 12; ++i) moves.push_back(chess::MakeMoveCode(i, 63 - i, 1 + i % 6));
        std::string messagesA;
        std::string messagesB;
        for (int step = 0; step < 500; ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            if (step >= 200 && step % 25 == 0) {
                const Bytes bytes = bookBytes(a, pathA);
                const std::size_t at =
                    64 + static_cast<std::size_t>(pick(static_cast<int>(bytes.size()) - 64));
                const unsigned char value = static_cast<unsigned char>(pick(256));
                for (const std::string& path : {pathA, pathB}) {
                    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(::pwrite(fd, &value, 1, static_cast<off_t>(at)), 1);
                    ::close(fd);
                }
            }
            const NodeId parent = pick(6) == 0 ? 0 : pick(a.GetNodeCount() + 2) - 1;
            const chess::Move move = moves[static_cast<std::size_t>(pick(12))];
            const SideMask sides = static_cast<SideMask>(1 + pick(3));
            const bool countIt = pick(4) != 0;
            if (pick(4) == 0) {
                // The last move of a line: an edge without a child.
                messages = &messagesA;
                const bool okA =
                    (a.MergeEdge(parent, EdgeUpdate::To(move, sides, 0, countIt)) >= 0);
                messages = &messagesB;
                ASSERT_EQ((b.MergeEdge(parent, EdgeUpdate::To(move, sides, 0, countIt)) >= 0), okA);
            } else {
                messages = &messagesA;
                const NodeId childA = ThreeCalls(a, parent, move, sides, countIt);
                messages = &messagesB;
                ASSERT_EQ(b.MergeEdge(parent, EdgeUpdate::WithChild(move, sides, countIt)), childA);
            }
            ASSERT_EQ(messagesB, messagesA);
            ASSERT_EQ(b.GetNodeCount(), a.GetNodeCount());
            // A difference stays in the bytes: looked for now and then.
            if (step % 10 == 9) {
                const Bytes bytesA = bookBytes(a, pathA);
                const Bytes bytesB = bookBytes(b, pathB);
                const auto differ =
                    std::mismatch(bytesA.begin(), bytesA.end(), bytesB.begin(), bytesB.end());
                ASSERT_TRUE(bytesA == bytesB)
                    << "first difference at byte " << (differ.first - bytesA.begin());
            }
        }
        // Deep enough to have met both kinds of edge many times over.
        EXPECT_GT(a.GetNodeCount(), 40);
    }
    platform::SetMessageSink(previous);
}

}  // namespace
}  // namespace book
