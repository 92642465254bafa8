/*
 * Weighs the edges of an opening book and walks its lines from the starting position. Both jobs go
 * depth first with a stack of their own, so the length of a line does not use up the call stack.
 * The weigher keeps finished sums in sums_ for later calls, while the walk marks entered nodes and
 * hands its caller one edge at a time, a node's edge before the lines below it. Damage does not
 * stop either of them: the weigher falls back on the bare count, and the walk counts the trouble
 * in the report and goes on.
 */
#include "app/book_lines.h"

#include <algorithm>
#include <vector>

#include "chess/rules.h"

namespace app {

namespace {

struct Frame {
    chess::Position position;
    book::NodeId node = 0;
    std::vector<book::BookEdge> edges;
    std::size_t next = 0;
};

constexpr long long kProgressEvery = 4096;  // nodes

// The two highest values are marks, so a value below kInProgress is a finished sum.
constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
constexpr std::uint64_t kInProgress = kUnknown - 1;

}  // namespace

// A count below the cap is exact and is returned as it is. A capped one only says "at least this
// many", so the sum of the counts below the child stands in for it, never less than kCapped.
std::uint64_t EdgeWeigher::Weigh(std::uint16_t count, book::NodeId child) {
    if (count != kCapped) return count;
    if (!book_.IsNodeId(child) || child <= 0) return kCapped;
    return std::max<std::uint64_t>(kCapped, NodeSum(child));
}

std::uint64_t EdgeWeigher::NodeSum(book::NodeId id) {
    // Sized once, from the node count at the first call, so the book must not gain nodes while
    // this weigher is in use.
    if (sums_.empty()) sums_.assign(static_cast<std::size_t>(book_.GetNodeCount()), kUnknown);
    const std::uint64_t memo = sums_[static_cast<std::size_t>(id)];
    if (memo < kInProgress) return memo;
    // Depth first with a stack of its own: a capped line may be long.
    struct Frame {
        book::NodeId node;
        std::vector<book::BookEdge> edges;
        std::size_t next = 0;
        std::uint64_t sum = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](book::NodeId node) {
        // Marked before its edges are followed, so a loop back to this node is seen as in progress
        // and the walk ends.
        sums_[static_cast<std::size_t>(node)] = kInProgress;
        stack.push_back(Frame{node, {}, 0, 0});
        if (!book_.ReadNodeEdges(node, stack.back().edges)) stack.back().edges.clear();
    };
    enter(id);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.edges.size()) {
            const std::uint64_t sum = frame.sum;
            sums_[static_cast<std::size_t>(frame.node)] = sum;
            stack.pop_back();
            // The parent's edge was capped, so a smaller sum below it, such as 0 from an
            // unreadable list, still adds kCapped.
            if (!stack.empty()) stack.back().sum += std::max<std::uint64_t>(kCapped, sum);
            continue;
        }
        const book::BookEdge edge = frame.edges[frame.next++];
        if (edge.count != kCapped) {
            frame.sum += edge.count;
            continue;
        }
        // A child that is no node, or one met again on the way down (a
        // damaged book), adds the count alone.
        const book::NodeId child = edge.child;
        const std::uint64_t known = child > 0 && book_.IsNodeId(child)
                                        ? sums_[static_cast<std::size_t>(child)]
                                        : kInProgress;
        if (known == kInProgress) {
            frame.sum += kCapped;
        } else if (known != kUnknown) {
            frame.sum += std::max<std::uint64_t>(kCapped, known);
        } else {
            enter(child);  // `frame` is not used after this
        }
    }
    return sums_[static_cast<std::size_t>(id)];
}

void WalkBookLines(book::OpeningBook& book, const std::function<bool(const LineEdge&)>& visit,
                   LineWalkReport& report, const std::function<void(double)>& progress) {
    const int nodeCount = book.GetNodeCount();
    if (nodeCount <= 0) return;
    std::vector<bool> entered(static_cast<std::size_t>(nodeCount), false);
    // Frames are kept when the walk goes up again, so that their edge lists
    // keep their room: a deep walk allocates once per ply, not once per node.
    std::vector<Frame> stack(1);
    std::size_t depth = 0;  // frames in use
    // Counters in the report are added to, not reset, and the progress fraction is taken from
    // them: 4096 nodes entered of 16384 reports 0.25.
    auto enter = [&](book::NodeId id, const chess::Position& position) {
        entered[static_cast<std::size_t>(id)] = true;
        if (depth == stack.size()) stack.emplace_back();
        Frame& frame = stack[depth];
        frame.position = position;
        frame.node = id;
        frame.next = 0;
        ++report.nodesEntered;
        if (progress && report.nodesEntered % kProgressEvery == 0) {
            progress(static_cast<double>(report.nodesEntered) / nodeCount);
        }
        if (!book.ReadNodeEdges(id, frame.edges)) {
            ++report.damage;
            // The frame may still hold the edges of an earlier node at this depth, which must not
            // be walked as this node's.
            frame.edges.clear();
        }
        ++depth;
    };
    enter(0, chess::Position());
    while (depth > 0) {
        Frame& frame = stack[depth - 1];
        if (frame.next == frame.edges.size()) {
            --depth;
            continue;
        }
        const book::BookEdge edge = frame.edges[frame.next++];
        // An illegal move is skipped before the visitor sees it, and its child is not marked as
        // entered.
        if (!chess::IsLegalMoveHere(frame.position, edge.move)) {
            ++report.illegalMoves;
            continue;
        }
        const LineEdge seen{frame.position,
                            frame.node,
                            static_cast<int>(depth - 1),
                            edge.move,
                            edge.sides,
                            edge.count,
                            edge.child};
        const bool below = visit(seen);
        // The visitor cuts a line by returning false. Child 0 means no node below, as the root is
        // never a child.
        if (!below || edge.child == 0) continue;
        if (edge.child < 0 || edge.child >= nodeCount ||
            entered[static_cast<std::size_t>(edge.child)]) {
            ++report.damage;
            continue;
        }
        chess::Position after = frame.position;
        after.MakeMove(edge.move);
        // `frame` may move when the stack grows; it is not used after this.
        enter(edge.child, after);
    }
    // Cut or unreached nodes can leave the last fraction below 1.
    if (progress) progress(1.0);
}

}  // namespace app
