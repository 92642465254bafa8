#include "book/book_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "book/internal/book_test_util.h"
#include "book/opening_book.h"

namespace book {
namespace {

using testing_util::FreshPath;

// A graph in memory: each node's list of children (0: an edge without
// one), the nodes whose record is not sound.
struct FakeGraph {
    std::vector<std::vector<NodeId>> children;
    std::vector<NodeId> unsound;

    NodeId GetNodeCount() const { return static_cast<NodeId>(children.size()); }
    bool ReadNodeEdges(NodeId id, std::vector<BookEdge>& edges) const {
        edges.clear();
        if (std::find(unsound.begin(), unsound.end(), id) != unsound.end()) return false;
        for (std::size_t i = 0; i < children[static_cast<std::size_t>(id)].size(); ++i) {
            BookEdge edge;
            edge.move = static_cast<std::uint32_t>(100 * id + static_cast<NodeId>(i));
            edge.sides = kBothSides;
            edge.count = 1;
            edge.child = children[static_cast<std::size_t>(id)][i];
            edges.push_back(edge);
        }
        return true;
    }
};

const char* FateName(ChildFate fate) {
    switch (fate) {
        case ChildFate::NoChild:
            return "leaf";
        case ChildFate::NotANode:
            return "no-node";
        case ChildFate::EnteredBefore:
            return "again";
        case ChildFate::NotEntered:
            return "passed";
        case ChildFate::Entered:
            return "in";
        case ChildFate::Unreadable:
            return "unsound";
    }
    return "?";
}

// Writes each edge as "node.index:fate@ply" (the state is the ply below the
// start, kept by the visitor), passing the children at `passAtPly`, stopping
// at the edge numbered `stopAt`.
class Recorder : public WalkVisitor<int> {
public:
    EdgeChoice Edge(const WalkStep& step, const int& at) override {
        EXPECT_EQ(at, step.ply);
        if (seen_++ == stopAt) return EdgeChoice::Stop;
        return step.ply == passAtPly ? EdgeChoice::Pass : EdgeChoice::Enter;
    }
    bool Child(const WalkStep& step, ChildFate fate, const int& at, int* below) override {
        EXPECT_EQ(below != nullptr, fate == ChildFate::Entered);
        if (below != nullptr) *below = at + 1;
        if (!text.empty()) text += ' ';
        text += std::to_string(step.node) + "." + std::to_string(step.index) + ":" +
                FateName(fate) + "@" + std::to_string(step.ply);
        return true;
    }
    std::string text;
    int passAtPly = -1;
    int stopAt = -1;

private:
    int seen_ = 0;
};

TEST(BookWalk, EntersEachNodeOnceInTheOrderAsked) {
    // 0 -> 1 (-> 3, leaf), 2 (-> 3 again, 9 no node, 4 unsound); 5 reached
    // by no edge, -> 1 again.
    FakeGraph graph{{{1, 2}, {3, 0}, {3, 9, 4}, {}, {}, {1}}, {4}};
    struct Case {
        WalkOrder order;
        int passAtPly;
        const char* text;
    } cases[] = {
        {WalkOrder::DepthFirst, -1,
         "0.0:in@0 1.0:in@1 1.1:leaf@1 0.1:in@0 2.0:again@1 2.1:no-node@1 2.2:unsound@1"},
        {WalkOrder::BreadthFirst, -1,
         "0.0:in@0 0.1:in@0 1.0:in@1 1.1:leaf@1 2.0:again@1 2.1:no-node@1 2.2:unsound@1"},
        // Passed children are still told apart, and not claimed: 3 is
        // passed twice.
        {WalkOrder::DepthFirst, 1,
         "0.0:in@0 1.0:passed@1 1.1:leaf@1 0.1:in@0 2.0:passed@1 2.1:no-node@1 2.2:passed@1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Recorder recorder;
        recorder.passAtPly = c.passAtPly;
        NodeClaims claims(graph.GetNodeCount());
        EXPECT_EQ(WalkGraph(graph, claims, 0, 0, recorder, c.order), WalkEnd::Done);
        EXPECT_EQ(recorder.text, c.text);
        EXPECT_FALSE(claims.IsClaimed(5));
    }
}

TEST(BookWalk, StartsRefusedUnsoundOrStopped) {
    FakeGraph graph{{{1, 2}, {}, {}}, {2}};
    Recorder recorder;
    NodeClaims claims(3);
    EXPECT_EQ(WalkGraph(graph, claims, 3, 0, recorder), WalkEnd::Refused);
    EXPECT_EQ(WalkGraph(graph, claims, -1, 0, recorder), WalkEnd::Refused);
    EXPECT_EQ(WalkGraph(graph, claims, 2, 0, recorder), WalkEnd::Unsound);
    EXPECT_TRUE(claims.IsClaimed(2));
    EXPECT_EQ(WalkGraph(graph, claims, 2, 0, recorder), WalkEnd::Refused);  // claimed already
    EXPECT_TRUE(recorder.text.empty());
    // A start the caller claimed is walked.
    ASSERT_TRUE(claims.Claim(1));
    EXPECT_EQ(WalkGraph(graph, claims, 1, 0, recorder, WalkOrder::DepthFirst, true), WalkEnd::Done);
    Recorder stopping;
    stopping.stopAt = 1;
    NodeClaims fresh(3);
    EXPECT_EQ(WalkGraph(graph, fresh, 0, 0, stopping), WalkEnd::Stopped);
    EXPECT_EQ(stopping.text, "0.0:in@0");
}

TEST(BookWalk, EveryNodeWalkVisitsEveryEdgeOfEverySoundRecordOnce) {
    // 3 is reached by no edge and leads to 4, which 0 reaches too, and to 5,
    // which is unsound; 6 leads into the root's tree; 7, reached by no edge,
    // is unsound.
    FakeGraph graph{{{1, 4}, {0, 2}, {}, {4, 5}, {}, {}, {1}, {}}, {5, 7}};
    const char* all = "0.0:in@0 1.0:leaf@1 1.1:in@1 0.1:in@0 3.0:again@0 3.1:unsound@0 6.0:again@0";
    Recorder recorder;
    EXPECT_EQ(WalkEveryNode(graph, graph.GetNodeCount(), 0, recorder, false), WalkEnd::Unsound);
    EXPECT_EQ(recorder.text, all);
    Recorder stopped;
    EXPECT_EQ(WalkEveryNode(graph, graph.GetNodeCount(), 0, stopped, true), WalkEnd::Stopped);
    EXPECT_EQ(stopped.text, all);
    graph.unsound = {0};
    Recorder early;
    EXPECT_EQ(WalkEveryNode(graph, graph.GetNodeCount(), 0, early, true), WalkEnd::Stopped);
    EXPECT_TRUE(early.text.empty());
}

// Collects the nodes a walk enters (its start not counted).
class Collector : public WalkVisitor<int> {
public:
    EdgeChoice Edge(const WalkStep&, const int&) override { return EdgeChoice::Enter; }
    bool Child(const WalkStep& step, ChildFate fate, const int&, int* below) override {
        if (below != nullptr) *below = 0;
        if (fate == ChildFate::Entered) entered.push_back(step.edge.child);
        return true;
    }
    std::vector<NodeId> entered;
};

// Walks the subtrees below the root's children side by side, a thread each,
// with claims shared: together they enter exactly the nodes one walk
// enters, each once, whichever thread claims a node first.
template <typename Graph>
void ExpectThreadedWalkEntersTheSerialWalksNodes(Graph& graph) {
    Collector serial;
    {
        NodeClaims claims(graph.GetNodeCount());
        ASSERT_EQ(WalkGraph(graph, claims, 0, 0, serial), WalkEnd::Done);
    }
    std::vector<NodeId> expected = serial.entered;
    std::sort(expected.begin(), expected.end());
    ASSERT_GT(expected.size(), 500u);
    std::vector<BookEdge> rootEdges;
    ASSERT_TRUE(graph.ReadNodeEdges(0, rootEdges));
    ASSERT_GT(rootEdges.size(), 3u);
    for (const WalkOrder order : {WalkOrder::DepthFirst, WalkOrder::BreadthFirst}) {
        NodeClaims claims(graph.GetNodeCount());
        ASSERT_TRUE(claims.Claim(0));
        std::vector<NodeId> starts;
        for (const BookEdge& edge : rootEdges) {
            if (edge.child > 0 && claims.Claim(edge.child)) starts.push_back(edge.child);
        }
        std::vector<Collector> visitors(starts.size());
        std::vector<WalkEnd> ends(starts.size(), WalkEnd::Refused);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            threads.emplace_back([&, i] {
                ends[i] = WalkGraph(graph, claims, starts[i], 0, visitors[i], order, true);
            });
        }
        for (std::thread& thread : threads) thread.join();
        std::vector<NodeId> together = starts;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            EXPECT_EQ(ends[i], WalkEnd::Done);
            together.insert(together.end(), visitors[i].entered.begin(), visitors[i].entered.end());
        }
        std::sort(together.begin(), together.end());
        EXPECT_EQ(together, expected);
    }
}

TEST(BookWalk, SubtreesWalkedOnThreadsEnterTheNodesOfOneSerialWalk) {
    std::mt19937 random(7);
    // A graph whose nodes are linked from many lines (as a damaged book's
    // are), so that the threads race for them.
    FakeGraph shared;
    shared.children.resize(3000);
    for (NodeId id = 0; id + 1 < 3000; ++id) {
        const int edges = id < 8 ? 6 : static_cast<int>(random() % 4);
        for (int i = 0; i < edges; ++i) {
            shared.children[static_cast<std::size_t>(id)].push_back(
                id + 1 +
                static_cast<NodeId>(random() %
                                    static_cast<unsigned>(std::min<NodeId>(200, 2999 - id))));
        }
    }
    ExpectThreadedWalkEntersTheSerialWalksNodes(shared);

    // A book read through its store on all threads at once.
    const std::string path = FreshPath("walk.book");
    {
        OpeningBook book;
        ASSERT_TRUE(book.OpenBook(path, false));
        std::vector<NodeId> nodes = {0};
        for (int i = 0; i < 3000; ++i) {
            const NodeId parent = nodes[random() % nodes.size()];
            const chess::Move move =
                chess::MakeMoveCode(static_cast<chess::Square>(random() % 64),
                                    static_cast<chess::Square>(random() % 64), 1);
            const NodeId child =
                book.MergeEdge(parent, EdgeUpdate::WithChild(move, kBothSides, true));
            if (child > 0) nodes.push_back(child);
        }
        ASSERT_TRUE(book.FinishBook());
    }
    OpeningBook book;
    ASSERT_TRUE(book.OpenBookReadOnly(path));
    ExpectThreadedWalkEntersTheSerialWalksNodes(book);
}

}  // namespace
}  // namespace book
