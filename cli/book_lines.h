#pragma once
// Walking a book's lines with their positions: every edge of every line from
// the root, the initial position, with the position its move is played in.
// The polyglot export and moxbook-info's lookup by position walk so.

#include <cstdint>
#include <functional>
#include <vector>

#include "book/book_types.h"
#include "book/opening_book.h"
#include "chess/move.h"
#include "chess/position.h"

namespace app {

// One edge met on the walk.
struct LineEdge {
    const chess::Position& position;  // where the move is played; the same object
                                      // for every edge of one node
    book::NodeId node;                // the node the edge belongs to
    int ply;                          // moves before this one on its line (0 at the root)
    chess::Move move;                 // in the caller's order
    book::SideMask sides;
    std::uint16_t count;
    book::NodeId child;  // 0: the line ends with this move
};

// What a walk met besides the lines.
struct LineWalkReport {
    // Edges whose move is not legal in the position reached (a damaged book,
    // or an old one that merged games from set-up positions at the root):
    // each is left out with everything below it.
    long long illegalMoves = 0;
    // Node records that could not be read or were damaged, and edges that
    // lead to a node that is no node of the book or that was entered before
    // (a damaged book that links a node twice or back): not entered.
    long long damage = 0;
    long long nodesEntered = 0;
};

// Visits every edge of every line of `book`, depth first from the root, each
// node's edges in the order they were added, in the position reached by the
// line. `visit` says whether to go on below the edge, when it has a child
// node. Each node is entered at most once. `progress`, when given, is told
// the share of the book's nodes entered so far (0..1) every few thousand
// nodes. Lines deeper than memory allows are no concern: the walk keeps its
// own stack of one small frame per ply.
void WalkBookLines(book::OpeningBook& book, const std::function<bool(const LineEdge&)>& visit,
                   LineWalkReport& report, const std::function<void(double)>& progress = {});

// An edge played in the position looked for (FindPositionLines).
struct PositionEdge {
    book::NodeId node;  // the node the edge belongs to
    int ply;            // moves before this one on its line
    chess::Move move;   // in the caller's order
    book::SideMask sides;
    std::uint16_t count;
    book::NodeId child;  // 0: the line ends with this move

    bool operator==(const PositionEdge&) const = default;
};

// What a search of every line for one position found.
struct PositionLines {
    // Every edge WalkBookLines meets in the position (SamePosition), in the
    // order it meets them.
    std::vector<PositionEdge> edges;
    // The lines that reach the position: the edges whose move leads into it,
    // and 1 more when it is the initial position.
    std::uint64_t reached = 0;
    LineWalkReport report;
};

// The edges of every line of `book` played in `target`, exactly as a walk of
// WalkBookLines meets them: the subtrees below a ring of nodes near the root
// are searched side by side on up to `threads` threads (0: one per
// processor, at most 16; 1: the one walk), and what they found is put
// together in the walk's order. A book whose walk meets damage is searched
// again by the one walk, whose choice of which link to a node twice it
// follows the result then depends on. With `skipUnreachable`, a book whose
// links are sound (every record sound, every child a node of the book that
// no other edge leads to) is searched only where the target can still be
// reached: a child is not entered when its position has fewer pieces or
// pawns of a colour than the target, lacks a pawn the target has on its
// home rank, or a castling right the target has, since no legal play
// undoes that. The edges, the lines reached and the damage are the one
// walk's; the illegal moves and the nodes entered are those of the part
// searched.
PositionLines FindPositionLines(book::OpeningBook& book, const chess::Position& target,
                                unsigned threads = 0, bool skipUnreachable = false);

// The weight of an edge for the polyglot export and the lookup by position.
// A count stops at 65535, the largest a book edge holds, so an edge there
// stands for at least that many games: it is weighed as the larger of 65535
// and the sum of the weighed counts of its child node's edges (recursively,
// so a line that reached the cap is ranked by the games below it). Any other
// edge weighs its count. The book is only read.
class EdgeWeigher {
public:
    static constexpr std::uint16_t kCapped = 65535;
    explicit EdgeWeigher(book::OpeningBook& book) : book_(book) {}
    std::uint64_t Weigh(std::uint16_t count, book::NodeId child);

private:
    // The sum of the weighed counts of the edges of node `id`.
    std::uint64_t NodeSum(book::NodeId id);
    book::OpeningBook& book_;
    // Per node, made when the first capped edge is weighed: its sum, or
    // kUnknown / kInProgress.
    std::vector<std::uint64_t> sums_;
};

}  // namespace app
