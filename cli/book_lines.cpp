#include "cli/book_lines.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "book/book_walk.h"
#include "chess/rules.h"
#include "platform/thread.h"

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

namespace {

// The one walk: each legal edge of a node in the position is kept, and
// each that leads into it counted.
PositionLines FindPositionOnOneThread(book::OpeningBook& book, const chess::Position& target) {
    PositionLines found;
    found.reached = chess::SamePosition(chess::Position(), target) ? 1 : 0;
    book::NodeId matchedNode = -1;
    bool matched = false;
    WalkBookLines(
        book,
        [&](const LineEdge& edge) {
            if (edge.node != matchedNode) {
                matchedNode = edge.node;
                matched = chess::SamePosition(edge.position, target);
            }
            if (matched) {
                found.edges.push_back(PositionEdge{edge.node, edge.ply, edge.move, edge.sides,
                                                   edge.count, edge.child});
            }
            chess::Position after = edge.position;
            after.MakeMove(edge.move);
            if (chess::SamePosition(after, target)) ++found.reached;
            return true;
        },
        found.report);
    return found;
}

// What no legal play undoes in a position: the pieces and the pawns of
// each colour, the pawns on their home ranks (by file), the castling rights.
// Pieces are only taken, pawns never made nor moved back, rights only lost:
// a position leads to the target only when it has at least the target's
// pieces and pawns of each colour, every pawn the target has on a home rank
// there too, and every castling right the target has.
struct Irreversibles {
    int pieces[2] = {0, 0};
    int pawns[2] = {0, 0};
    unsigned homePawns[2] = {0, 0};
    unsigned castling = 0;
};

Irreversibles IrreversiblesOf(const chess::Position& position) {
    Irreversibles found;
    for (chess::Square square = 0; square < 64; ++square) {
        const chess::PieceCode code = position.PieceAt(square);
        if (code == 0) continue;
        const bool white = code > 0;
        const int colour = chess::ColourIndex(white);
        ++found.pieces[colour];
        if (code != chess::kPawn && code != -chess::kPawn) continue;
        ++found.pawns[colour];
        if (square / 8 == (white ? 1 : 6)) found.homePawns[colour] |= 1u << (square % 8);
    }
    for (int right = 0; right < 4; ++right) {
        if (position.HasCastlingRight(right)) found.castling |= 1u << right;
    }
    return found;
}

bool CanLeadTo(const Irreversibles& from, const Irreversibles& to) {
    for (int colour = 0; colour < 2; ++colour) {
        if (from.pieces[colour] < to.pieces[colour] || from.pawns[colour] < to.pawns[colour] ||
            (to.homePawns[colour] & ~from.homePawns[colour]) != 0) {
            return false;
        }
    }
    return (to.castling & ~from.castling) == 0;
}

// A subtree left to a thread: its start node, the position there, and how
// many edges the walk above it had kept when it met it.
struct SearchTask {
    book::NodeId node;
    chess::Position position;
    std::size_t kept;
};

// The search as a visitor of the book walk, as WalkBookLines visits with
// the one walk's function. With `tasks`, the children at `splitPly` are
// not entered but handed on as tasks, in the walk's order. With `reach`
// (the target's), a child whose position can't lead to the target is not
// entered.
class PositionSearch : public book::WalkVisitor<chess::Position> {
public:
    // `startPly`: the plies above the walk's start.
    PositionSearch(const chess::Position& target, PositionLines& found, int startPly,
                   int splitPly = -1, std::vector<SearchTask>* tasks = nullptr,
                   const Irreversibles* reach = nullptr)
        : target_(target),
          found_(found),
          startPly_(startPly),
          splitPly_(splitPly),
          tasks_(tasks),
          reach_(reach) {}

    book::EdgeChoice Edge(const book::WalkStep& step, const chess::Position& at) override {
        legal_ = chess::IsLegalMoveHere(at, step.edge.move);
        if (!legal_) {
            ++found_.report.illegalMoves;
            return book::EdgeChoice::Pass;
        }
        if (step.node != matchedNode_) {
            matchedNode_ = step.node;
            matched_ = chess::SamePosition(at, target_);
        }
        if (matched_) {
            found_.edges.push_back(PositionEdge{step.node, startPly_ + step.ply, step.edge.move,
                                                step.edge.sides, step.edge.count, step.edge.child});
        }
        after_ = at;
        after_.MakeMove(step.edge.move);
        if (chess::SamePosition(after_, target_)) ++found_.reached;
        split_ = tasks_ != nullptr && step.ply + 1 == splitPly_;
        skip_ = reach_ != nullptr && step.edge.child > 0 &&
                !CanLeadTo(IrreversiblesOf(after_), *reach_);
        return split_ || skip_ ? book::EdgeChoice::Pass : book::EdgeChoice::Enter;
    }

    bool Child(const book::WalkStep& step, book::ChildFate fate, const chess::Position&,
               chess::Position* below) override {
        if (!legal_) return true;
        switch (fate) {
            case book::ChildFate::NotANode:
            case book::ChildFate::EnteredBefore:
                ++found_.report.damage;
                break;
            case book::ChildFate::Unreadable:
                ++found_.report.nodesEntered;
                ++found_.report.damage;
                break;
            case book::ChildFate::Entered:
                ++found_.report.nodesEntered;
                *below = after_;
                break;
            case book::ChildFate::NotEntered:
                if (split_ && !skip_)
                    tasks_->push_back(SearchTask{step.edge.child, after_, found_.edges.size()});
                break;
            case book::ChildFate::NoChild:
                break;
        }
        return true;
    }

private:
    const chess::Position& target_;
    PositionLines& found_;
    int startPly_;
    int splitPly_;
    std::vector<SearchTask>* tasks_;
    const Irreversibles* reach_;
    book::NodeId matchedNode_ = -1;
    bool matched_ = false;
    bool legal_ = false;  // of the edge last visited
    bool split_ = false;  // its child is handed on
    bool skip_ = false;   // its child can't lead to the target
    chess::Position after_;
};

// The book as the threads of the search read it: a record with an
// implausible count is refused without the store's warning (it is damage,
// and the one walk then searches again, warnings and all).
class QuietBook {
public:
    explicit QuietBook(book::OpeningBook& book) : book_(book) {}
    bool ReadNodeEdges(book::NodeId id, std::vector<book::BookEdge>& edges) {
        if (!book_.IsPlausibleRecord(id)) {
            edges.clear();
            return false;
        }
        return book_.ReadNodeEdges(id, edges);
    }

private:
    book::OpeningBook& book_;
};

// Below this many nodes one walk is quick enough.
constexpr int kSideBySideNodes = 1 << 16;
// The most nodes read to find where the tree is wide enough to share.
constexpr std::size_t kMostSplitReads = 1 << 16;

// The first ply whose nodes (counted by their links, moves unjudged) are
// `enough` to share out; -1 when the tree is too narrow or too small.
int SplitPly(book::OpeningBook& book, std::size_t enough) {
    std::vector<book::NodeId> ring{0};
    std::vector<book::BookEdge> edges;
    std::size_t reads = 0;
    for (int ply = 1; ply < 64; ++ply) {
        std::vector<book::NodeId> next;
        for (const book::NodeId node : ring) {
            if (++reads > kMostSplitReads) return -1;
            if (!book.ReadNodeEdges(node, edges)) continue;
            for (const book::BookEdge& edge : edges) {
                if (edge.child > 0 && book.IsNodeId(edge.child)) next.push_back(edge.child);
            }
        }
        if (next.empty()) return -1;
        if (next.size() >= enough) return ply;
        ring = std::move(next);
    }
    return -1;
}

// True when every record of `book` is sound and every edge's child is a
// node of the book that no other edge leads to (or none): then no walk of
// it meets damage, whatever it leaves out. The records go in runs side by
// side on `threads` threads; a record with an implausible count is no sound
// one, refused without the store's warning.
bool LinksAreSound(book::OpeningBook& book, unsigned threads) {
    const int nodeCount = book.GetNodeCount();
    book::NodeClaims children(nodeCount);
    constexpr int kNodesPerRun = 1 << 14;
    std::atomic<int> next{0};
    std::atomic<bool> sound{true};
    auto work = [&] {
        std::vector<book::BookEdge> edges;
        for (int first = next.fetch_add(kNodesPerRun); first < nodeCount && sound;
             first = next.fetch_add(kNodesPerRun)) {
            const int end = std::min(nodeCount, first + kNodesPerRun);
            for (int id = first; id < end; ++id) {
                if (!book.IsPlausibleRecord(id) || !book.ReadNodeEdges(id, edges)) {
                    sound = false;
                    return;
                }
                for (const book::BookEdge& edge : edges) {
                    if (edge.child != 0 &&
                        (!book.IsNodeId(edge.child) || !children.Claim(edge.child))) {
                        sound = false;
                        return;
                    }
                }
            }
        }
    };
    std::vector<std::unique_ptr<platform::Thread>> running;
    for (unsigned t = 1; t < threads; ++t) {
        running.push_back(std::make_unique<platform::Thread>());
        if (!running.back()->Start(work)) running.pop_back();
    }
    work();
    for (const auto& thread : running) thread->Join();
    return sound;
}

}  // namespace

PositionLines FindPositionLines(book::OpeningBook& book, const chess::Position& target,
                                unsigned threads, bool skipUnreachable) {
    const int nodeCount = book.GetNodeCount();
    if (threads == 0) {
        threads =
            nodeCount < kSideBySideNodes ? 1 : std::min(platform::Thread::ProcessorCount(), 16u);
    }
    if (nodeCount <= 0) return FindPositionOnOneThread(book, target);
    // Only a book without damage is searched in part: what a walk of one
    // with damage finds depends on all it meets.
    Irreversibles reach;
    const Irreversibles* skipping = nullptr;
    if (skipUnreachable) {
        if (!LinksAreSound(book, threads)) return FindPositionOnOneThread(book, target);
        reach = IrreversiblesOf(target);
        skipping = &reach;
    }
    // No split: the walk below (of the lines that can lead to the target)
    // goes on this thread alone.
    const int splitPly = threads <= 1 ? -1 : SplitPly(book, std::size_t{64} * threads);
    if (splitPly < 0 && skipping == nullptr) return FindPositionOnOneThread(book, target);

    // The walk above the ring, on this thread, hands on the subtrees below.
    book::NodeClaims claims(nodeCount);
    PositionLines top;
    top.reached = chess::SamePosition(chess::Position(), target) ? 1 : 0;
    std::vector<SearchTask> tasks;
    PositionSearch upper(target, top, 0, splitPly, &tasks, skipping);
    ++top.report.nodesEntered;
    QuietBook quiet(book);
    if (book::WalkGraph(quiet, claims, 0, chess::Position(), upper) != book::WalkEnd::Done ||
        top.report.damage > 0) {
        return FindPositionOnOneThread(book, target);
    }

    std::vector<PositionLines> below(tasks.size());
    std::atomic<std::size_t> taken{0};
    std::atomic<bool> damaged{false};
    auto work = [&] {
        for (std::size_t i = taken++; i < tasks.size() && !damaged; i = taken++) {
            PositionLines& found = below[i];
            PositionSearch search(target, found, splitPly, -1, nullptr, skipping);
            // The start is a child the walk above met but did not enter.
            switch (book::WalkGraph(quiet, claims, tasks[i].node, tasks[i].position, search)) {
                case book::WalkEnd::Done:
                    ++found.report.nodesEntered;
                    break;
                case book::WalkEnd::Refused:
                case book::WalkEnd::Unsound:
                case book::WalkEnd::Stopped:
                    ++found.report.damage;
                    break;
            }
            if (found.report.damage > 0) damaged = true;
        }
    };
    {
        std::vector<std::unique_ptr<platform::Thread>> running;
        for (unsigned t = 1; t < threads && t < tasks.size(); ++t) {
            running.push_back(std::make_unique<platform::Thread>());
            if (!running.back()->Start(work)) running.pop_back();
        }
        work();
        for (const auto& thread : running) thread->Join();
    }
    // Damage makes the result depend on the order of the walk: the one walk
    // gives it.
    if (damaged) return FindPositionOnOneThread(book, target);

    PositionLines found;
    found.reached = top.reached;
    found.report = top.report;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        found.edges.insert(found.edges.end(), top.edges.begin() + static_cast<std::ptrdiff_t>(kept),
                           top.edges.begin() + static_cast<std::ptrdiff_t>(tasks[i].kept));
        kept = tasks[i].kept;
        found.edges.insert(found.edges.end(), below[i].edges.begin(), below[i].edges.end());
        found.reached += below[i].reached;
        found.report.illegalMoves += below[i].report.illegalMoves;
        found.report.nodesEntered += below[i].report.nodesEntered;
    }
    found.edges.insert(found.edges.end(), top.edges.begin() + static_cast<std::ptrdiff_t>(kept),
                       top.edges.end());
    return found;
}

}  // namespace app
