#include "import/book_merge.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "book/book_check.h"
#include "book/book_walk.h"
#include "chess/move.h"
#include "chess/position.h"
#include "chess/rules.h"
#include "chess/san_text.h"
#include "import/book_importer.h"
#include "platform/file.h"
#include "platform/text.h"

namespace app {

namespace {

using book::BookEdge;
using book::NodeId;
using platform::Quoted;

// An edge of the source by its node and its place in the node's list.
std::uint64_t EdgeKey(NodeId node, std::size_t index) {
    return (static_cast<std::uint64_t>(node) << 8) | index;
}

// The damage of a child that the walk of the source did not enter.
std::string ChildProblem(const book::WalkStep& step, book::ChildFate fate) {
    switch (fate) {
        case book::ChildFate::NotANode:
            return platform::Format("node %d has an edge to node %d, which the book does not have",
                                    step.node, step.edge.child);
        case book::ChildFate::EnteredBefore:
            return platform::Format(
                "node %d has an edge to node %d, which another edge reaches too", step.node,
                step.edge.child);
        default:
            return platform::Format("node %d has a damaged record", step.edge.child);
    }
}

// What the check of the source found: the edges within the depth whose moves
// are not legal where they stand, by EdgeKey, sorted.
struct SourceCheck {
    std::vector<std::uint64_t> illegal;
    std::string problem;  // the damage found, when the check failed
};

// A node of the source on the check's walk: whether its position is known
// (every move to it legal), and that position.
struct Known {
    bool known = true;
    chess::Position position;
};

class SourceChecker : public book::WalkVisitor<Known> {
public:
    SourceChecker(int depth, SourceCheck& check) : depth_(depth), check_(check) {}

    book::EdgeChoice Edge(const book::WalkStep& step, const Known& at) override {
        const int ply = step.ply + 1;
        known_ = false;
        if (at.known && ply <= depth_) {
            if (chess::IsLegalMoveHere(at.position, step.edge.move)) {
                known_ = true;
            } else {
                check_.illegal.push_back(EdgeKey(step.node, static_cast<std::size_t>(step.index)));
            }
        }
        return book::EdgeChoice::Enter;
    }

    bool Child(const book::WalkStep& step, book::ChildFate fate, const Known& at,
               Known* below) override {
        switch (fate) {
            case book::ChildFate::NoChild:
            case book::ChildFate::NotEntered:
                return true;
            case book::ChildFate::Entered:
                below->known = known_;
                below->position = at.position;
                if (known_) below->position.MakeMove(step.edge.move);
                return true;
            case book::ChildFate::NotANode:
            case book::ChildFate::EnteredBefore:
            case book::ChildFate::Unreadable:
                break;
        }
        check_.problem = ChildProblem(step, fate);
        return false;
    }

private:
    int depth_;
    SourceCheck& check_;
    bool known_ = false;  // the position after the edge last visited is known
};

// Walks the whole tree of `source` once before anything is written: every
// record read and sound, every child a node of the book reached only once
// (so the walk ends), and the moves within `depth` plies legal in the
// positions they are played in. False on damage.
bool CheckSource(book::OpeningBook& source, int depth, SourceCheck& check) {
    const NodeId nodes = source.GetNodeCount();
    if (nodes <= 0) return false;
    SourceChecker checker(depth, check);
    book::NodeClaims claims(nodes);
    switch (book::WalkGraph(source, claims, 0, Known{}, checker)) {
        case book::WalkEnd::Done:
            break;
        case book::WalkEnd::Refused:
        case book::WalkEnd::Unsound:
            check.problem = "node 0 has a damaged record";
            return false;
        case book::WalkEnd::Stopped:
            return false;
    }
    std::sort(check.illegal.begin(), check.illegal.end());
    return true;
}

// Merges each edge of the checked source into the target as it is met: each
// edge before the lines below it and before its next sibling, the order in
// which a merge of the games that made the source adds them. A node's state
// is the target's node it is merged into.
class SourceMerger : public book::WalkVisitor<NodeId> {
public:
    SourceMerger(book::OpeningBook& target, const SourceCheck& check, book::SideMask sides,
                 int depth, bool countIt, std::string& messages)
        : target_(target),
          check_(check),
          sides_(sides),
          depth_(depth),
          countIt_(countIt),
          messages_(messages) {}

    book::EdgeChoice Edge(const book::WalkStep& step, const NodeId& at) override {
        entering_ = false;
        if (std::binary_search(check_.illegal.begin(), check_.illegal.end(),
                               EdgeKey(step.node, static_cast<std::size_t>(step.index)))) {
            return book::EdgeChoice::Pass;
        }
        const book::BookEdge& edge = step.edge;
        const auto marked = static_cast<book::SideMask>(edge.sides & sides_);
        if (marked == 0) return book::EdgeChoice::Pass;  // and everything below it
        // An edge without a child node in the source gets none here.
        const book::EdgeUpdate update =
            edge.child == 0 ? book::EdgeUpdate::To(edge.move, marked, 0, countIt_, edge.count)
                            : book::EdgeUpdate::WithChild(edge.move, marked, countIt_, edge.count);
        const NodeId merged = target_.MergeEdge(at, update);
        const NodeId child = edge.child == 0 && merged >= 0 ? 0 : merged;
        // At least every second a commit point; one that fails fails again
        // at the sync after the file, which says why.
        if (merged >= 0) (void)target_.CommitWhenDue(0);
        if (child < 0) {
            // A full node takes no new move (and no node was made for it):
            // the move is left out with its lines, the rest goes on. Any
            // other failure (damage, the size limit, a failed write) ends
            // the merge.
            const book::OpeningBook::Failure failure = target_.LastFailure();
            if (failure != book::OpeningBook::Failure::NodeFull) {
                messages_ += "Error: Failed to add book tree to file\n";
                end = failure == book::OpeningBook::Failure::SizeLimit ? ImportEnd::SizeLimit
                                                                       : ImportEnd::Done;
                return book::EdgeChoice::Stop;
            }
            line_.resize(static_cast<std::size_t>(step.ply));
            line_.push_back(edge.move);
            messages_ += "Error: " + chess::LineToText(line_) +
                         " not added: its node holds 42 moves (the lines below it are left "
                         "out too)\n";
            return book::EdgeChoice::Pass;
        }
        if (edge.child == 0 || step.ply + 1 >= depth_) return book::EdgeChoice::Pass;
        entering_ = true;
        child_ = child;
        return book::EdgeChoice::Enter;
    }

    bool Child(const book::WalkStep& step, book::ChildFate fate, const NodeId&,
               NodeId* below) override {
        if (!entering_ || fate == book::ChildFate::NoChild) return true;
        if (fate == book::ChildFate::Entered) {
            *below = child_;
            line_.resize(static_cast<std::size_t>(step.ply));
            line_.push_back(step.edge.move);
            return true;
        }
        Changed(ChildProblem(step, fate));
        return false;
    }

    // The source was checked whole and is held under a shared lock: a read
    // that fails now means a program that takes no lock changed it.
    void Changed(const std::string& problem) {
        messages_ += "Error: The book file changed while it was merged (" + problem + ")\n";
        end = ImportEnd::InputFailed;
    }

    ImportEnd end = ImportEnd::Done;

private:
    book::OpeningBook& target_;
    const SourceCheck& check_;
    book::SideMask sides_;
    int depth_;
    bool countIt_;
    std::string& messages_;
    bool entering_ = false;  // the edge last visited asked for its child
    NodeId child_ = 0;       // that child's node in the target
    // The moves to the node whose edges are visited, one a ply: the walk is
    // depth first, so the first `ply` of them stand while a node at `ply`
    // is visited.
    std::vector<chess::Move> line_;
};

// Merges the tree of the checked `source` into `target`. Tells how the merge
// ended: a source that changed under it could not be read to its end.
ImportEnd MergeSource(book::OpeningBook& source, book::OpeningBook& target,
                      const SourceCheck& check, book::SideMask sides, int depth, bool countIt,
                      std::string& messages) {
    if (depth <= 0) return ImportEnd::Done;
    SourceMerger merger(target, check, sides, depth, countIt, messages);
    book::NodeClaims claims(source.GetNodeCount());
    const book::WalkEnd end = book::WalkGraph(source, claims, 0, NodeId{0}, merger);
    if (end == book::WalkEnd::Refused || end == book::WalkEnd::Unsound) {
        merger.Changed("node 0 has a damaged record");
    }
    return merger.end;
}

}  // namespace

bool MergeBookFile(book::OpeningBook& target, const std::string& sourcePath, book::SideMask sides,
                   int depth, bool countIt, std::string& messages, ImportEnd* end) {
    const std::size_t before = messages.size();
    // Until the source has been checked whole, a failure is the input's.
    ImportEnd ended = ImportEnd::InputFailed;
    struct Report {
        ImportEnd& ended;
        ImportEnd* end;
        ~Report() {
            if (end != nullptr) *end = ended;
        }
    } report{ended, end};
    const std::string name = Quoted(sourcePath);
    if (!target.IsOpen()) {
        messages = "Book file not open\n";
        return false;
    }
    platform::FileId targetId;
    if (!target.FileIdentity(targetId)) {
        ended = ImportEnd::Done;  // the target's failure, not the input's
        messages += "Error: Failed to add book tree to file\n";
        return false;
    }
    // The target is held exclusively: opening it again for reading would
    // only say that it is in use. Its name may be any other; its identity
    // tells it.
    platform::FileId sourceId;
    if (platform::IdentityOfPath(sourcePath, sourceId) && sourceId == targetId) {
        messages += "Error: Book file " + name +
                    " is the book being written: a book cannot be merged into itself\n";
        return false;
    }
    // The file checked is the one merged: this opening holds a shared lock
    // for the whole merge, and the book's own opening below must be of the
    // same file.
    platform::File held;
    if (const platform::Status opened = held.Open(sourcePath, platform::File::Mode::ReadOnly);
        !opened) {
        messages += "Error: Book file " + name + " cannot be opened: " + opened.Reason() + "\n";
        return false;
    }
    if (!held.TryLockShared()) {
        messages +=
            "Error: Book file " + name + " is being written by another program; nothing merged\n";
        return false;
    }
    platform::FileId heldId;
    if (!held.Identity(heldId) || heldId == targetId) {
        messages += "Error: Book file " + name +
                    " is the book being written: a book cannot be merged into itself\n";
        return false;
    }
    book::CheckOptions options;
    options.allowUnreachedNodes = true;  // harmless: left by a killed run or a refused move
    const std::vector<std::string> problems = book::CheckBookFile(held, options);
    if (!problems.empty()) {
        messages +=
            "Error: Book file " + name + " is damaged (" + problems.front() + "); nothing merged\n";
        return false;
    }
    book::OpeningBook source;
    const book::OpeningBook::OpenStatus opened = source.OpenBookReadOnly(sourcePath);
    platform::FileId openedId;
    if (!opened || !source.FileIdentity(openedId) || !(openedId == heldId)) {
        messages += "Error: Book file " + name +
                    (opened.GetKind() == book::OpeningBook::OpenFailure::NotABook
                         ? " is damaged; nothing merged\n"
                         : " changed or could not be opened again while it was read; nothing "
                           "merged\n");
        return false;
    }
    SourceCheck check;
    if (!CheckSource(source, depth, check)) {
        messages +=
            "Error: Book file " + name + " is damaged (" + check.problem + "); nothing merged\n";
        return false;
    }
    if (!check.illegal.empty()) {
        messages += platform::Format(
            "Warning: %zu moves not legal in their position left out, with the lines below them\n",
            check.illegal.size());
    }
    ended = MergeSource(source, target, check, sides, depth, countIt, messages);
    return messages.size() == before;
}

}  // namespace app
