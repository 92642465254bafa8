#include "cli/book_lines.h"

#include <algorithm>
#include <vector>

#include "book/book_walk.h"
#include "chess/rules.h"

namespace app {

namespace {

constexpr long long kProgressEvery = 4096;  // nodes

constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
constexpr std::uint64_t kInProgress = kUnknown - 1;

}  // namespace

std::uint64_t EdgeWeigher::Weigh(std::uint16_t count, book::NodeId child) {
    if (count != kCapped) return count;
    if (!book_.IsNodeId(child) || child <= 0) return kCapped;
    return std::max<std::uint64_t>(kCapped, NodeSum(child));
}

std::uint64_t EdgeWeigher::NodeSum(book::NodeId id) {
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

namespace {

// The line walk over the book walk: each node's state is the position its
// moves are played in.
class LinesVisitor : public book::WalkVisitor<chess::Position> {
public:
    LinesVisitor(const std::function<bool(const LineEdge&)>& visit, LineWalkReport& report,
                 const std::function<void(double)>& progress, int nodeCount)
        : visit_(visit), report_(report), progress_(progress), nodeCount_(nodeCount) {}

    // The root, entered by the walk's start.
    void EnterRoot() { Entered(); }

    book::EdgeChoice Edge(const book::WalkStep& step, const chess::Position& at) override {
        legal_ = chess::IsLegalMoveHere(at, step.edge.move);
        if (!legal_) {
            ++report_.illegalMoves;
            return book::EdgeChoice::Pass;
        }
        const LineEdge seen{at,
                            step.node,
                            step.ply,
                            step.edge.move,
                            step.edge.sides,
                            step.edge.count,
                            step.edge.child};
        below_ = visit_(seen);
        return below_ ? book::EdgeChoice::Enter : book::EdgeChoice::Pass;
    }

    bool Child(const book::WalkStep& step, book::ChildFate fate, const chess::Position& at,
               chess::Position* below) override {
        if (!legal_ || !below_) return true;
        switch (fate) {
            case book::ChildFate::NotANode:
            case book::ChildFate::EnteredBefore:
                ++report_.damage;
                break;
            case book::ChildFate::Unreadable:
                Entered();
                ++report_.damage;
                break;
            case book::ChildFate::Entered:
                Entered();
                *below = at;
                below->MakeMove(step.edge.move);
                break;
            case book::ChildFate::NoChild:
            case book::ChildFate::NotEntered:
                break;
        }
        return true;
    }

private:
    void Entered() {
        ++report_.nodesEntered;
        if (progress_ && report_.nodesEntered % kProgressEvery == 0) {
            progress_(static_cast<double>(report_.nodesEntered) / nodeCount_);
        }
    }

    const std::function<bool(const LineEdge&)>& visit_;
    LineWalkReport& report_;
    const std::function<void(double)>& progress_;
    int nodeCount_;
    bool legal_ = false;  // of the edge last visited
    bool below_ = false;  // the visit asked to go below it
};

}  // namespace

void WalkBookLines(book::OpeningBook& book, const std::function<bool(const LineEdge&)>& visit,
                   LineWalkReport& report, const std::function<void(double)>& progress) {
    const int nodeCount = book.GetNodeCount();
    if (nodeCount <= 0) return;
    LinesVisitor visitor(visit, report, progress, nodeCount);
    book::NodeClaims claims(nodeCount);
    const chess::Position initial;
    visitor.EnterRoot();
    if (book::WalkGraph(book, claims, 0, initial, visitor) == book::WalkEnd::Unsound) {
        ++report.damage;
    }
    if (progress) progress(1.0);
}

}  // namespace app
