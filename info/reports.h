#pragma once
// moxbook-info's reports as plain values: each figure of a report is made
// here once, from an open book (or, for the check, the file), and then
// written either as text (book_info.cpp) or as a JSON document
// (info_json.cpp, which the explorer serves). Nothing here writes anything.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "book/book_types.h"
#include "book/opening_book.h"
#include "chess/move.h"
#include "chess/position.h"

namespace app {

// What went wrong, for a caller that answers over the network.
enum class ReportFailure {
    None,
    BadMove,    // a move that is not legal (or is ambiguous) where it stands
    NotInBook,  // a legal move that the book has not there
    NoLine,     // --fen: no line of the book reaches the position
    BadFen,     // a FEN that can't be read
    Damaged,    // the book is damaged (the document may still stand)
    NotOpened,  // the file can't be opened or is no book
    Locked,     // a writer holds the book
};

// "white", "black" or "both" (the mask in digits for any other).
std::string SidesName(book::SideMask sides);
// The message for a damaged book at `path`.
std::string DamageText(const std::string& path);

// A line of play from the initial position. Once a move is not legal in the
// position reached, the position is unknown from there on.
struct Line {
    chess::Position position;
    bool known = true;
    int ply = 0;  // moves played

    // The move's name here: SAN when it is legal, else its coordinates.
    std::string MoveName(chess::Move move) const;
    void Play(chess::Move move);
    bool WhiteToMove() const { return ply % 2 == 0; }
    // "1. " before a white move, "1... " before a black one.
    std::string MoveNumber() const;
};

// Where a line of moves given on the command line leads.
struct ReachedLine {
    book::NodeId node = 0;  // 0 with `leaf`: the line ends at the last edge
    bool leaf = false;
    Line line;
    std::string text;  // "1. e4 e5 2. Nf3"
    struct Step {
        std::string san;  // as named in `text`
        std::string uci;
    };
    std::vector<Step> moves;  // each move followed
};

// Why a report has none to give, or what it met besides it: the exit code,
// the messages for standard error (in order, without the program's name).
struct ReportProblem {
    int exitCode = 0;
    ReportFailure failure = ReportFailure::None;
    std::vector<std::string> errors;
};

// Follows `moves` from the root as moxbook-info BOOK MOVE... reads them
// (SAN, coordinates, move numbers passed over). False with `problem` filled
// when a move can't be followed; a line that ends at its last move is
// followed (`leaf`).
bool FollowLine(book::OpeningBook& book, const std::vector<std::string>& moves,
                const std::string& path, ReachedLine& reached, ReportProblem& problem);

// BOOK: the book's figures.
struct SummaryReport {
    int formatVersion = 0;
    book::OpeningBook::Figures figures;
    bool fileSizeKnown = false;
    std::uint64_t fileSize = 0;
    long long payloadBytes = 0;  // of the edge blocks
    long long payloadUsed = 0;   // by edge lists
    bool damaged = false;
};
SummaryReport MakeSummary(book::OpeningBook& book, const std::string& path);

// BOOK MOVE...: the moves of the node reached, most frequent first (ties in
// list order).
struct MovesReport {
    struct Row {
        book::BookEdge edge;
        std::uint64_t weight = 0;   // EdgeWeigher's
        long long childMoves = -1;  // the moves of its child node; -1: none, or unreadable
    };
    std::vector<Row> rows;
    std::uint64_t total = 0;  // of the weights
};
// The moves of `node`; false when its record can't be read (damage). With
// `weighed`, each row's weight and child moves too (which read the nodes
// below); without, they stay 0 and -1.
bool MakeMoves(book::OpeningBook& book, book::NodeId node, bool weighed, MovesReport& report);

// --fen: the moves of one position over every line of the book that
// reaches it, in the order the walk meets them, each move's sides joined,
// counts and weights summed and lines counted.
struct FoundMove {
    chess::Move move;
    book::SideMask sides;
    std::uint64_t count;   // the stored counts, summed
    std::uint64_t weight;  // the weighed counts (EdgeWeigher), summed
    bool capped;           // one of the counts stood at 65535
    std::uint64_t lines;
};
struct FoundPosition {
    std::uint64_t reached = 0;  // lines that reach it (the empty line too)
    std::vector<FoundMove> moves;
    // Notes an edge met in the position.
    void Note(chess::Move move, book::SideMask sides, std::uint16_t count, std::uint64_t weight);
};
struct PositionReport {
    FoundPosition position;
    long long damage = 0;  // damage met by the walk
};
// Walks the whole book for `target`.
PositionReport FindPosition(book::OpeningBook& book, const chess::Position& target);

// --tree: one edge of the tree below a line, with what became of its child.
struct TreeEntry {
    int level;         // its ply below the line's end: 1 for the moves there
    const Line& line;  // the line its move is played after
    book::BookEdge edge;
    std::uint64_t weight;  // EdgeWeigher's; 0 when the walk was asked for none
    enum class Problem {
        None,
        NotInBook,   // its child is no node of the book
        Again,       // its child was entered before (a damaged book links twice or back)
        Unreadable,  // its child's record is not sound
    } problem;
    // "node 12 again, shown above" for a problem; empty for none.
    std::string ProblemText() const;
};
// Walks every line below `reached` (which does not end at its last move),
// depth first in list order, `depth` plies (-1: all), each node entered
// once, and hands each edge to `visit` as it is met: nothing is kept. True
// when no damage was met.
bool WalkTree(book::OpeningBook& book, const ReachedLine& reached, int depth, bool weigh,
              const std::function<void(const TreeEntry&)>& visit);

// --check: the structural check of the file at `path`, under a shared lock
// held for the whole check.
struct CheckReport {
    enum class Outcome {
        Checked,    // problems (none: sound) and, when sound, the counts
        NotPlain,   // a pipe or the like
        NotOpened,  // with `error` (errno)
        Locked,
        NoBook,  // no book header: `problems` may hold why
    };
    Outcome outcome = Outcome::Checked;
    int error = 0;
    std::vector<std::string> problems;
    long long nodes = 0;
    long long edges = 0;
    long long unreached = 0;  // nodes but the root that no edge reaches
};
CheckReport MakeCheck(const std::string& path);

}  // namespace app
