#include "app/book_merge.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/book_importer.h"
#include "app/book_lines.h"
#include "book/book_check.h"
#include "chess/move.h"
#include "chess/position.h"
#include "chess/san_text.h"
#include "platform/file.h"
#include "platform/text.h"

namespace app {

namespace {

using book::BookEdge;
using book::NodeId;
using platform::Quoted;

// Reads the edge list of node `id` of `source` onto the end of `edges`.
// False, with `problem` set, when its record or list can't be read or is not
// one a book can hold (no more than 42 edges, no move twice, sides 1 to 3).
bool AppendEdges(book::OpeningBook& source, NodeId id, std::vector<BookEdge>& edges,
                 std::string& problem) {
    book::BookNode node;
    if (!source.ReadNode(id, node) || node.edgeCount < 0 || node.edgeCount > book::kMaxEdges ||
        (node.edgeCount > 0 && node.edgePos == 0)) {
        problem = platform::Format("node %d has a damaged record", id);
        return false;
    }
    const std::size_t first = edges.size();
    const auto count = static_cast<std::size_t>(node.edgeCount);
    edges.resize(first + count);
    if (count > 0 && !source.ReadEdges(node.edgePos, node.edgeCount, edges.data() + first)) {
        problem = platform::Format("the edge list of node %d cannot be read", id);
        return false;
    }
    for (std::size_t i = first; i < edges.size(); ++i) {
        if ((edges[i].sides & ~book::kBothSides) != 0) {
            problem = platform::Format("node %d has an edge with side bits 0x%x", id,
                                       static_cast<unsigned>(edges[i].sides));
            return false;
        }
        for (std::size_t j = first; j < i; ++j) {
            if (edges[j].move == edges[i].move) {
                problem = platform::Format("node %d has a move twice", id);
                return false;
            }
        }
    }
    return true;
}

// An edge of the source by its node and its place in the node's list.
std::uint64_t EdgeKey(NodeId node, std::size_t index) {
    return (static_cast<std::uint64_t>(node) << 8) | index;
}

// What the check of the source found: the edges within the depth whose moves
// are not legal where they stand, by EdgeKey, sorted.
struct SourceCheck {
    std::vector<std::uint64_t> illegal;
    std::string problem;  // the damage found, when the check failed
};

// Walks the whole tree of `source` once before anything is written: every
// record and list read and sound, every child a node of the book reached
// only once (so the walk ends), and the moves within `depth` plies legal in
// the positions they are played in. False on damage.
bool CheckSource(book::OpeningBook& source, int depth, SourceCheck& check) {
    struct Level {
        NodeId node;
        std::size_t first;  // its edges in `edges`
        std::size_t count;
        std::size_t next;
        int ply;     // of the node: its edges are at ply + 1
        bool known;  // the node's position is known: every move to it is legal
        chess::Position position;
    };
    const NodeId nodes = source.GetNodeCount();
    std::vector<bool> reached(static_cast<std::size_t>(nodes));
    std::vector<BookEdge> edges;
    std::vector<Level> stack;
    if (nodes <= 0 || !AppendEdges(source, 0, edges, check.problem)) return false;
    reached[0] = true;
    stack.push_back({0, 0, edges.size(), 0, 0, true, chess::Position()});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.count) {
            edges.resize(level.first);
            stack.pop_back();
            continue;
        }
        const std::size_t index = level.next++;
        const BookEdge edge = edges[level.first + index];
        const int ply = level.ply + 1;
        bool known = false;
        chess::Position after = level.position;
        if (level.known && ply <= depth) {
            const chess::Move move = source.MoveFromStored(edge.move);
            if (IsLegalMoveHere(level.position, move)) {
                after.MakeMove(move);
                known = true;
            } else {
                check.illegal.push_back(EdgeKey(level.node, index));
            }
        }
        if (edge.child == 0) continue;
        if (edge.child < 0 || edge.child >= nodes ||
            reached[static_cast<std::size_t>(edge.child)]) {
            check.problem =
                platform::Format("node %d has an edge to node %d, which %s", level.node, edge.child,
                                 edge.child > 0 && edge.child < nodes ? "another edge reaches too"
                                                                      : "the book does not have");
            return false;
        }
        reached[static_cast<std::size_t>(edge.child)] = true;
        // `level` is not used after this push, which may move the stack.
        const std::size_t first = edges.size();
        if (!AppendEdges(source, edge.child, edges, check.problem)) return false;
        stack.push_back({edge.child, first, edges.size() - first, 0, ply, known, after});
    }
    std::sort(check.illegal.begin(), check.illegal.end());
    return true;
}

// Merges the tree of the checked `source` into `target`, depth first, each
// edge before the lines below it and before its next sibling: the order in
// which a merge of the games that made the source adds them.
void MergeSource(book::OpeningBook& source, book::OpeningBook& target, const SourceCheck& check,
                 book::SideMask sides, int depth, bool countIt, std::string& messages) {
    struct Level {
        NodeId source;
        NodeId target;
        std::size_t first;
        std::size_t count;
        std::size_t next;
        int ply;
    };
    if (depth <= 0) return;
    std::vector<BookEdge> edges;
    std::vector<Level> stack;
    std::vector<chess::Move> line;  // the moves to the node of each level but the root
    std::string problem;
    // The source was checked whole and is held under a shared lock: a read
    // that fails now means a program that takes no lock changed it.
    auto changed = [&] {
        messages += "Error: The book file changed while it was merged (" + problem + ")\n";
    };
    if (!AppendEdges(source, 0, edges, problem)) return changed();
    stack.push_back({0, 0, 0, edges.size(), 0, 0});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.count) {
            edges.resize(level.first);
            stack.pop_back();
            if (!line.empty()) line.pop_back();
            continue;
        }
        const std::size_t index = level.next++;
        const BookEdge edge = edges[level.first + index];
        if (std::binary_search(check.illegal.begin(), check.illegal.end(),
                               EdgeKey(level.source, index))) {
            continue;
        }
        const auto marked = static_cast<book::SideMask>(edge.sides & sides);
        if (marked == 0) continue;  // and everything below it
        const chess::Move move = source.MoveFromStored(edge.move);
        // An edge without a child node in the source gets none here.
        const book::EdgeUpdate update =
            edge.child == 0 ? book::EdgeUpdate::To(move, marked, 0, countIt, edge.count)
                            : book::EdgeUpdate::WithChild(move, marked, countIt, edge.count);
        const NodeId merged = target.MergeEdge(level.target, update);
        const NodeId child = edge.child == 0 && merged >= 0 ? 0 : merged;
        // At least every second a commit point; one that fails fails again
        // at the sync after the file, which says why.
        if (merged >= 0) (void)target.CommitWhenDue(0);
        if (child < 0) {
            // A full node takes no new move (and no node was made for it):
            // the move is left out with its lines, the rest goes on. Any
            // other failure (damage, the size limit, a failed write) ends
            // the merge.
            if (target.LastFailure() != book::OpeningBook::Failure::NodeFull) {
                messages += "Error: Failed to add book tree to file\n";
                return;
            }
            line.push_back(move);
            messages += "Error: " + chess::LineToText(line) +
                        " not added: its node holds 42 moves (the lines below it are left "
                        "out too)\n";
            line.pop_back();
            continue;
        }
        if (edge.child == 0) continue;
        const int ply = level.ply + 1;
        if (ply >= depth) continue;
        // `level` is not used after this push, which may move the stack.
        const std::size_t first = edges.size();
        if (!AppendEdges(source, edge.child, edges, problem)) return changed();
        stack.push_back({edge.child, child, first, edges.size() - first, 0, ply});
        line.push_back(move);
    }
}

}  // namespace

bool MergeBookFile(book::OpeningBook& target, const std::string& sourcePath, book::SideMask sides,
                   int depth, bool countIt, std::string& messages) {
    const std::size_t before = messages.size();
    const std::string name = Quoted(sourcePath);
    if (!target.IsOpen()) {
        messages = "Book file not open\n";
        return false;
    }
    platform::FileId targetId;
    if (!target.FileIdentity(targetId)) {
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
    if (!held.Open(sourcePath, platform::File::Mode::ReadOnly)) {
        messages +=
            "Error: Book file " + name + " cannot be opened: " + platform::ErrorText(errno) + "\n";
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
    book::OpeningBook::OpenFailure failure = book::OpeningBook::OpenFailure::None;
    platform::FileId openedId;
    if (!source.OpenBookReadOnly(sourcePath, &failure) || !source.FileIdentity(openedId) ||
        !(openedId == heldId)) {
        messages += "Error: Book file " + name +
                    (failure == book::OpeningBook::OpenFailure::NotABook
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
    MergeSource(source, target, check, sides, depth, countIt, messages);
    return messages.size() == before;
}

bool BookImporter::ImportBookFile(const std::string& path, book::SideMask sides, int depth,
                                  bool countIt, std::string& messages) {
    return MergeBookFile(book_, path, sides, depth, countIt, messages);
}

}  // namespace app
