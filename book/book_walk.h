#pragma once
// One walk of a book's graph: every node reached from a start node entered
// once, its edges handed to a visitor in the order of its list, depth first
// or breadth first. The rules of the graph stand here and nowhere else: a
// node is entered only when its record is sound (the graph's ReadNodeEdges),
// an edge's child only when it is a node of the book (1 up to the node
// count) that no walk sharing the claims has entered; the visitor is told
// what became of each child.
//
// Threads: the claims (NodeClaims) may be shared by walks on several
// threads, each node going to the walk that claims it first, so the subtrees
// below a node can be walked side by side: claim the children, then walk
// from each on a thread of its own (its own visitor, its own State). The
// graph must then be one that no thread changes and whose ReadNodeEdges
// may be called on several threads at once: an OpeningBook open for
// reading only is (it reads its view alone; the warning for an implausible
// record is a message line of its own). A visitor belongs to one walk.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "book/book_types.h"
#include "platform/thread.h"

namespace book {

// The nodes entered by one walk or by several side by side: a node is
// claimed once, by whoever asks first. Safe to share among threads.
class NodeClaims {
public:
    // Room for the ids 0 .. nodeCount - 1; none claimed.
    explicit NodeClaims(NodeId nodeCount);
    NodeClaims(const NodeClaims&) = delete;
    NodeClaims& operator=(const NodeClaims&) = delete;

    NodeId NodeCount() const { return nodeCount_; }
    // True when `id` is a node of the book (0 .. NodeCount - 1).
    bool IsNode(NodeId id) const { return id >= 0 && id < nodeCount_; }
    // Claims node `id`: true for the first claim of it, false when it was
    // claimed before (or is no node).
    bool Claim(NodeId id);
    bool IsClaimed(NodeId id) const;

private:
    NodeId nodeCount_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> words_;
};

enum class WalkOrder {
    // Below each edge before its next sibling: the order of a game's lines.
    DepthFirst,
    // Ring by ring: every node at ply n before any at ply n + 1.
    BreadthFirst,
};

// One edge of a node entered.
struct WalkStep {
    NodeId node;    // the node whose list it is in
    int index;      // its place in that list
    int ply;        // the node's plies below the start node (0 at the start)
    BookEdge edge;  // its move in the caller's order (as ReadNodeEdges gives it)
};

// What the visitor wants of an edge's child.
enum class EdgeChoice {
    Pass,   // leave the child alone (it is still told what the child is)
    Enter,  // enter the child when it may be entered
    Stop,   // end the walk here
};

// What became of an edge's child, told after the visitor's choice.
enum class ChildFate {
    NoChild,        // the edge has none (0): its line ends with it
    NotANode,       // negative, or at or past the node count: a damaged edge
    EnteredBefore,  // claimed already: a damaged book links a node twice or back
    NotEntered,     // the visitor passed it, and no walk had claimed it
    Entered,        // claimed and read: its edges come in the walk's order
    Unreadable,     // claimed, but its record is not sound: it has no edges
};

// The visitor of a walk, with a State of its own for each node entered
// (the position reached, the node of another book, ...): the walk keeps it
// while the node's edges are visited.
template <typename State>
class WalkVisitor {
public:
    virtual ~WalkVisitor() = default;
    // Edge `step` of a node entered, whose state is `at`.
    virtual EdgeChoice Edge(const WalkStep& step, const State& at) = 0;
    // What became of the child of the edge just visited (also when its
    // choice was Pass). For Entered, `below` is the child's state to fill
    // (a reused one: every field the visitor reads must be set); otherwise
    // it is null. False ends the walk.
    virtual bool Child(const WalkStep& step, ChildFate fate, const State& at, State* below) = 0;
};

// How a walk ended.
enum class WalkEnd {
    Done,     // every node reached was entered (or passed by the visitor)
    Refused,  // the start is no node, or is claimed already: nothing visited
    Unsound,  // the start's record is not sound: it has no edges to visit
    Stopped,  // the visitor stopped it
};

// Walks from `start`, whose state is `state`, through `graph` (an
// OpeningBook, or anything with ReadNodeEdges as it has it; the claims are
// made for its node count). The start is claimed first unless
// `startClaimed` (the caller claimed it, to hand it to this walk).
template <typename Graph, typename State>
WalkEnd WalkGraph(Graph& graph, NodeClaims& claims, NodeId start, const State& state,
                  WalkVisitor<State>& visitor, WalkOrder order = WalkOrder::DepthFirst,
                  bool startClaimed = false);

// A walk of every node of the book, also those no edge from the root's tree
// reaches: after the walk from node 0, each node it did not enter starts a
// walk of its own (`order`), in the order of ids, so that every node is
// entered once and every edge of every sound record is visited once. The
// state of each start is `state`. Unsound: a start's record is not sound
// (the walk goes on after it); Stopped: the visitor stopped it, or an
// unsound start did with `stopAtUnsound`.
namespace walk_detail {

// Walks from each node at or past `first` that no walk has claimed yet, in
// id order, after what came before ended as `end`: Unsound when one met a
// record that is not sound (Stopped then, with `stopAtUnsound`).
template <typename Graph, typename State>
WalkEnd WalkUnclaimed(Graph& graph, NodeClaims& claims, NodeId first, NodeId nodeCount,
                      const State& state, WalkVisitor<State>& visitor, bool stopAtUnsound,
                      WalkOrder order, WalkEnd end) {
    for (NodeId start = first; start < nodeCount; ++start) {
        if (claims.IsClaimed(start)) continue;
        switch (WalkGraph(graph, claims, start, state, visitor, order)) {
            case WalkEnd::Done:
            case WalkEnd::Refused:
                break;
            case WalkEnd::Unsound:
                if (stopAtUnsound) return WalkEnd::Stopped;
                end = WalkEnd::Unsound;
                break;
            case WalkEnd::Stopped:
                return WalkEnd::Stopped;
        }
    }
    return end;
}

}  // namespace walk_detail

template <typename Graph, typename State>
WalkEnd WalkEveryNode(Graph& graph, NodeId nodeCount, const State& state,
                      WalkVisitor<State>& visitor, bool stopAtUnsound,
                      WalkOrder order = WalkOrder::DepthFirst);

// WalkEveryNode with the root's tree walked side by side: the top of the
// tree breadth first on the calling thread with visitors[0], until its ring
// holds enough nodes to share, then each node of that ring with all below
// it on whichever of visitors.size() threads is free (visitors[t] on thread
// t), then, on the calling thread, the nodes the root's tree did not reach,
// as WalkEveryNode walks them. For visitors whose findings do not depend on
// the order the edges come in (counts, marks in shared atomic arrays): every
// edge of every sound record is still visited once, and the result is
// WalkEveryNode's. With one visitor it is WalkEveryNode itself.
template <typename Graph, typename State>
WalkEnd WalkEveryNodeSideBySide(Graph& graph, NodeId nodeCount, const State& state,
                                const std::vector<WalkVisitor<State>*>& visitors,
                                bool stopAtUnsound);

// ---------------------------------------------------------------------------
// The walk itself

namespace walk_detail {

template <typename State>
struct Frame {
    NodeId node = 0;
    int ply = 0;
    State state{};
    std::vector<BookEdge> edges;
    std::size_t next = 0;
};

// The fate of `edge`'s child after `choice`; claims and reads it into
// `frame` (its node, ply and edges) when it is entered.
template <typename Graph, typename State>
ChildFate Decide(Graph& graph, NodeClaims& claims, const BookEdge& edge, EdgeChoice choice, int ply,
                 Frame<State>& frame) {
    if (edge.child == 0) return ChildFate::NoChild;
    if (edge.child < 0 || edge.child >= claims.NodeCount()) return ChildFate::NotANode;
    if (choice != EdgeChoice::Enter) {
        return claims.IsClaimed(edge.child) ? ChildFate::EnteredBefore : ChildFate::NotEntered;
    }
    if (!claims.Claim(edge.child)) return ChildFate::EnteredBefore;
    frame.node = edge.child;
    frame.ply = ply;
    frame.next = 0;
    if (!graph.ReadNodeEdges(edge.child, frame.edges)) {
        frame.edges.clear();
        return ChildFate::Unreadable;
    }
    return ChildFate::Entered;
}

}  // namespace walk_detail

template <typename Graph, typename State>
WalkEnd WalkGraph(Graph& graph, NodeClaims& claims, NodeId start, const State& state,
                  WalkVisitor<State>& visitor, WalkOrder order, bool startClaimed) {
    using Frame = walk_detail::Frame<State>;
    if (!claims.IsNode(start)) return WalkEnd::Refused;
    if (!startClaimed && !claims.Claim(start)) return WalkEnd::Refused;
    Frame first;
    first.node = start;
    first.state = state;
    if (!graph.ReadNodeEdges(start, first.edges)) return WalkEnd::Unsound;

    // Visits the next edge of `frame` into `child`; false when the visitor
    // stopped. `entered` tells whether `child` now holds a node to walk.
    auto visit = [&](Frame& frame, Frame& child, bool& entered) {
        const std::size_t index = frame.next++;
        const WalkStep step{frame.node, static_cast<int>(index), frame.ply, frame.edges[index]};
        const EdgeChoice choice = visitor.Edge(step, frame.state);
        if (choice == EdgeChoice::Stop) return false;
        const ChildFate fate =
            walk_detail::Decide(graph, claims, step.edge, choice, frame.ply + 1, child);
        entered = fate == ChildFate::Entered;
        return visitor.Child(step, fate, frame.state, entered ? &child.state : nullptr);
    };

    if (order == WalkOrder::BreadthFirst) {
        std::deque<Frame> queue;
        queue.push_back(std::move(first));
        while (!queue.empty()) {
            Frame& frame = queue.front();
            while (frame.next < frame.edges.size()) {
                Frame child;
                bool entered = false;
                if (!visit(frame, child, entered)) return WalkEnd::Stopped;
                // `frame` stays where it is: a deque keeps its elements when
                // it grows at the back.
                if (entered) queue.push_back(std::move(child));
            }
            queue.pop_front();
        }
        return WalkEnd::Done;
    }

    // Frames are kept when the walk goes up again, so that their edge lists
    // keep their room: a deep walk allocates once per ply, not once per node.
    // Lines deeper than any thread's stack are no concern: the walk keeps its
    // own stack, one frame a ply.
    std::vector<Frame> stack;
    stack.push_back(std::move(first));
    std::size_t depth = 1;  // frames in use
    while (depth > 0) {
        if (stack[depth - 1].next == stack[depth - 1].edges.size()) {
            --depth;
            continue;
        }
        if (depth == stack.size()) stack.emplace_back();
        bool entered = false;
        if (!visit(stack[depth - 1], stack[depth], entered)) return WalkEnd::Stopped;
        if (entered) ++depth;
    }
    return WalkEnd::Done;
}

template <typename Graph, typename State>
WalkEnd WalkEveryNode(Graph& graph, NodeId nodeCount, const State& state,
                      WalkVisitor<State>& visitor, bool stopAtUnsound, WalkOrder order) {
    if (nodeCount <= 0) return WalkEnd::Done;
    NodeClaims claims(nodeCount);
    return walk_detail::WalkUnclaimed(graph, claims, 0, nodeCount, state, visitor, stopAtUnsound,
                                      order, WalkEnd::Done);
}

template <typename Graph, typename State>
WalkEnd WalkEveryNodeSideBySide(Graph& graph, NodeId nodeCount, const State& state,
                                const std::vector<WalkVisitor<State>*>& visitors,
                                bool stopAtUnsound) {
    using Frame = walk_detail::Frame<State>;
    if (visitors.size() <= 1) {
        return WalkEveryNode(graph, nodeCount, state, *visitors.front(), stopAtUnsound);
    }
    if (nodeCount <= 0) return WalkEnd::Done;
    NodeClaims claims(nodeCount);
    WalkVisitor<State>& top = *visitors.front();
    WalkEnd end = WalkEnd::Done;
    // The root's ring grows until each thread has many nodes to take, so
    // that subtrees of uneven size still share out evenly.
    const std::size_t enough = visitors.size() * 64;
    std::vector<Frame> ring(1);
    (void)claims.Claim(0);
    ring[0].state = state;
    if (!graph.ReadNodeEdges(0, ring[0].edges)) {
        if (stopAtUnsound) return WalkEnd::Stopped;
        end = WalkEnd::Unsound;
        ring.clear();
    }
    while (!ring.empty() && ring.size() < enough) {
        std::vector<Frame> next;
        for (Frame& frame : ring) {
            while (frame.next < frame.edges.size()) {
                const std::size_t index = frame.next++;
                const WalkStep step{frame.node, static_cast<int>(index), frame.ply,
                                    frame.edges[index]};
                const EdgeChoice choice = top.Edge(step, frame.state);
                if (choice == EdgeChoice::Stop) return WalkEnd::Stopped;
                Frame child;
                const ChildFate fate =
                    walk_detail::Decide(graph, claims, step.edge, choice, frame.ply + 1, child);
                const bool entered = fate == ChildFate::Entered;
                if (!top.Child(step, fate, frame.state, entered ? &child.state : nullptr)) {
                    return WalkEnd::Stopped;
                }
                if (entered) next.push_back(std::move(child));
            }
        }
        ring = std::move(next);
    }
    // Each node of the ring is claimed and its edges not yet visited: a
    // walk from it, its start claimed, visits them and all below.
    std::atomic<std::size_t> taken{0};
    std::atomic<bool> stopped{false};
    auto work = [&](WalkVisitor<State>& visitor) {
        for (std::size_t i = taken++; i < ring.size() && !stopped; i = taken++) {
            if (WalkGraph(graph, claims, ring[i].node, ring[i].state, visitor,
                          WalkOrder::DepthFirst, true) == WalkEnd::Stopped) {
                stopped = true;
            }
        }
    };
    {
        std::vector<std::unique_ptr<platform::Thread>> threads;
        for (std::size_t t = 1; t < visitors.size(); ++t) {
            threads.push_back(std::make_unique<platform::Thread>());
            WalkVisitor<State>& visitor = *visitors[t];
            // A thread the system refuses leaves its share to the others.
            if (!threads.back()->Start([&work, &visitor] { work(visitor); })) threads.pop_back();
        }
        work(top);
        for (const auto& thread : threads) thread->Join();
    }
    if (stopped) return WalkEnd::Stopped;
    return walk_detail::WalkUnclaimed(graph, claims, 1, nodeCount, state, top, stopAtUnsound,
                                      WalkOrder::DepthFirst, end);
}

}  // namespace book
