/*
 * Gathers what moxbook-info reports about a book and returns it as plain structures, leaving their
 * printing to the caller. FollowLine plays a list of moves down the book to a node, from which
 * MakeMoves lists the moves and WalkTree visits what lies below. A Line travels along with the
 * walk: it names moves in SAN while the position is known and by coordinates after a move that
 * doesn't fit. FindPosition searches all lines for one position and merges the moves it finds
 * there. MakeCheck works on a path instead of an opened book and takes its own lock. Damage comes
 * back as a return value, a flag or an entry's problem, never as an exception thrown here.
 */
#include "info/reports.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "book/book_check.h"
#include "book/book_walk.h"
#include "chess/rules.h"
#include "chess/san_text.h"
#include "cli/book_lines.h"
#include "cli/exit_codes.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/text.h"

namespace app {

using platform::Quoted;

std::string SidesName(book::SideMask sides) {
    switch (sides) {
        case book::kWhite:
            return "white";
        case book::kBlack:
            return "black";
        case book::kBothSides:
            return "both";
        default:
            // A value outside the known masks is shown as its number, so it stays visible in a
            // report.
            return std::to_string(sides);
    }
}

std::string DamageText(const std::string& path) {
    return Quoted(path) + " is damaged; moxbook-info --check " + Quoted(path) +
           " lists the problems";
}

// Must be called before Play, since SAN is written from the position in which the move is made. An
// empty SAN means that the move doesn't fit there, and its coordinates are given instead.
std::string Line::MoveName(chess::Move move) const {
    if (known) {
        std::string san = chess::MoveToSan(position, move);
        if (!san.empty()) return san;
    }
    return chess::MoveToCoordinates(move);
}

// Once a move doesn't fit, the position is unknown for the rest of the line, as nothing sets
// `known` again. The ply goes on counting, so later moves keep their numbers.
void Line::Play(chess::Move move) {
    if (known && !chess::MoveToSan(position, move).empty()) {
        position.MakeMove(move);
    } else {
        known = false;
    }
    ++ply;
}

std::string Line::MoveNumber() const {
    // Two plies share a number: ply 2 gives "2. " for White and ply 3 gives "2... " for Black.
    return platform::Format(WhiteToMove() ? "%d. " : "%d... ", ply / 2 + 1);
}

namespace {

// Tests the shape alone, as in "e2e4" or "e7e8q". The fifth character is not looked at, since the
// caller compares the whole text with the book's moves anyway. Capitals don't pass, so the text
// has to be in lower case.
bool LooksLikeCoordinates(std::string_view text) {
    if (text.size() != 4 && text.size() != 5) return false;
    auto file = [](char c) { return c >= 'a' && c <= 'h'; };
    auto rank = [](char c) { return c >= '1' && c <= '8'; };
    return file(text[0]) && rank(text[1]) && file(text[2]) && rank(text[3]);
}

// `text` without a leading move number: digits, then one or more periods.
std::string WithoutMoveNumber(const std::string& text) {
    // "1.e4" gives "e4" and "1..." gives an empty text. Digits without a period after them are
    // left alone, so "0-0" stays whole.
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits == text.size() || text[digits] != '.') return text;
    std::size_t end = digits;
    while (end < text.size() && text[end] == '.') ++end;
    return text.substr(end);
}

// Always returns false, so that a caller can record the problem and leave in one statement.
bool Fail(ReportProblem& problem, ReportFailure failure, std::string message) {
    problem.exitCode = cli::kExitProblem;
    problem.failure = failure;
    problem.errors.push_back(std::move(message));
    return false;
}

}  // namespace

// Moves `reached` on by one edge for each move. On failure it stays at the last move that was
// found, and `problem` tells why the next one was not.
bool FollowLine(book::OpeningBook& book, const std::vector<std::string>& moves,
                const std::string& path, ReachedLine& reached, ReportProblem& problem) {
    std::vector<book::BookEdge> edges;
    int number = 0;
    for (const std::string& argument : moves) {
        // Move numbers as a PGN writes them ("1.", "1...", "1.e4") are passed over.
        const std::string text = WithoutMoveNumber(argument);
        // Only a bare move number is skipped, and it doesn't count in "move N". An argument that
        // was empty from the start goes on and is looked up like any move.
        if (text.empty() && !argument.empty()) continue;
        ++number;
        const std::string where =
            reached.text.empty() ? "in the initial position" : "after " + reached.text;
        const std::string which = platform::Format("move %d, ", number) + Quoted(text);
        // The last move's edge had child 0, the end of its line, so there is no node in which to
        // look for another.
        if (reached.leaf) {
            return Fail(problem, ReportFailure::NotInBook,
                        which + ", is not in the book: the book's line ends " + where);
        }
        if (!book.ReadNodeEdges(reached.node, edges)) {
            return Fail(problem, ReportFailure::Damaged, DamageText(path));
        }
        chess::Move move = 0;
        // Once the position is unknown, nothing can be read as SAN, and only coordinates can still
        // find a move.
        const bool legal = reached.line.known && reached.line.position.ReadSan(text, move);
        const book::BookEdge* found = nullptr;
        for (const book::BookEdge& edge : edges) {
            if (legal && edge.move == move) found = &edge;
        }
        // A move that the book has but that is not legal here (an old book
        // with games from set-up positions at its root) is found by its
        // coordinates.
        const std::string lower = platform::ToLower(text);
        if (found == nullptr && LooksLikeCoordinates(lower)) {
            for (const book::BookEdge& edge : edges) {
                if (found == nullptr && chess::MoveToCoordinates(edge.move) == lower) found = &edge;
            }
        }
        if (found == nullptr) {
            // A text can be called illegal only where the position is known. A legal move without
            // an edge, or any text after the position was lost, is reported as missing from the
            // book.
            if (reached.line.known && !legal) {
                return Fail(problem, ReportFailure::BadMove,
                            which + ", is not a legal move " + where + " (or is ambiguous)");
            }
            return Fail(problem, ReportFailure::NotInBook, which + ", is not in the book " + where);
        }
        const book::BookEdge edge = *found;
        // Checked before the number becomes the next node to read: a child outside the book's
        // nodes is damage.
        if (edge.child < 0 || edge.child >= book.GetNodeCount()) {
            return Fail(problem, ReportFailure::Damaged, DamageText(path));
        }
        // The line starts at the initial position, so only white moves
        // carry their number.
        if (!reached.text.empty()) reached.text += ' ';
        // The moves e4, e5 and Nf3 build "1. e4 e5 2. Nf3".
        if (reached.line.WhiteToMove()) reached.text += reached.line.MoveNumber();
        // Taken before the move is played, while the position is still the one it is made from.
        const std::string name = reached.line.MoveName(edge.move);
        reached.text += name;
        reached.moves.push_back({name, chess::MoveToCoordinates(edge.move)});
        reached.line.Play(edge.move);
        reached.node = edge.child;
        reached.leaf = edge.child == 0;
    }
    return true;
}

SummaryReport MakeSummary(book::OpeningBook& book, const std::string& path) {
    SummaryReport report;
    report.formatVersion = book.GetVersion();
    report.figures = book.CountFigures();
    std::error_code error;
    // The form with an error code doesn't throw: a size that can't be read is marked unknown and
    // set to 0, and the other figures still stand.
    const std::uintmax_t fileSize = std::filesystem::file_size(path, error);
    report.fileSizeKnown = !error;
    report.fileSize = error ? 0 : static_cast<std::uint64_t>(fileSize);
    // The room in all edge blocks, to be set against the bytes their edges take up. The number of
    // edges is widened before the multiplication below, so a large book doesn't overflow an int.
    report.payloadBytes = report.figures.edgeBlocks * book::kPayloadSize;
    report.payloadUsed = static_cast<long long>(report.figures.edges) * book::kEdgeSize;
    report.damaged = report.figures.damaged > 0;
    return report;
}

// Returns false, with the report untouched, when the node can't be read. Without `weighed` it
// fills in just the edges, and weights, total and child moves keep their initial values.
bool MakeMoves(book::OpeningBook& book, book::NodeId node, bool weighed, MovesReport& report) {
    std::vector<book::BookEdge> edges;
    if (!book.ReadNodeEdges(node, edges)) return false;
    // Stable, so moves with equal counts keep the book's order: counts of 5, 9 and 5 become 9,
    // then the two fives as they stood.
    std::stable_sort(
        edges.begin(), edges.end(),
        [](const book::BookEdge& a, const book::BookEdge& b) { return a.count > b.count; });
    for (const book::BookEdge& edge : edges) report.rows.push_back(MovesReport::Row{edge});
    if (!weighed) return true;
    // All the weights first, then the child nodes, each in the rows' order.
    EdgeWeigher weigher(book);
    for (MovesReport::Row& row : report.rows) {
        row.weight = weigher.Weigh(row.edge.count, row.edge.child);
        report.total += row.weight;
    }
    std::vector<book::BookEdge> below;
    for (MovesReport::Row& row : report.rows) {
        const book::NodeId child = row.edge.child;
        // Child 0 is the end of a line and has no moves to count. A child that is out of range or
        // can't be read leaves its row without a figure but doesn't fail the report.
        if (child > 0 && book.IsNodeId(child) && book.ReadNodeEdges(child, below)) {
            row.childMoves = static_cast<long long>(below.size());
        }
    }
    return true;
}

// Adds one edge to the position's moves. A move met again, on another way to the same position, is
// merged into its first entry: counts of 3 and 4 become one move with a count of 7 and 2 lines,
// and the sides are united. The moves stay in the order in which they were first met.
void FoundPosition::Note(chess::Move move, book::SideMask sides, std::uint16_t count,
                         std::uint64_t weight) {
    const bool capped = count == EdgeWeigher::kCapped;
    auto known = std::find_if(moves.begin(), moves.end(),
                              [&](const FoundMove& f) { return f.move == move; });
    if (known == moves.end()) {
        moves.push_back(FoundMove{move, sides, count, weight, capped, 1});
    } else {
        known->sides = static_cast<book::SideMask>(known->sides | sides);
        known->count += count;
        known->weight += weight;
        // One capped count among those merged is enough to mark the whole sum.
        known->capped = known->capped || capped;
        ++known->lines;
    }
}

PositionReport FindPosition(book::OpeningBook& book, const chess::Position& target) {
    PositionReport report;
    // The lines searched side by side, put together in the order of one
    // walk, and only where the position can still be reached.
    const PositionLines lines = FindPositionLines(book, target, 0, true);
    EdgeWeigher weigher(book);
    for (const PositionEdge& edge : lines.edges) {
        report.position.Note(edge.move, edge.sides, edge.count,
                             weigher.Weigh(edge.count, edge.child));
    }
    // Taken from the search itself and not from the moves noted, so being reached and having moves
    // remain separate facts.
    report.position.reached = lines.reached;
    report.damage = lines.report.damage;
    return report;
}

std::string TreeEntry::ProblemText() const {
    switch (problem) {
        case Problem::NotInBook:
            return platform::Format("node %d is not in the book", edge.child);
        case Problem::Again:
            return platform::Format("node %d again, shown above", edge.child);
        case Problem::Unreadable:
            return platform::Format("node %d cannot be read", edge.child);
        case Problem::None:
            break;
    }
    return std::string();
}

namespace {

// The tree walk over the book walk: each node's state is the line that
// reaches it.
class TreeVisitor : public book::WalkVisitor<Line> {
public:
    TreeVisitor(book::OpeningBook& book, int depth, bool weigh,
                const std::function<void(const TreeEntry&)>& visit)
        : weigher_(book), depth_(depth), weigh_(weigh), visit_(visit) {}

    // A negative depth sets no limit. With depth 2, an edge at step.ply 0 gives 1 < 2 and is
    // entered, while one at step.ply 1 gives 2 < 2 and is passed, so nothing below the second ply
    // is walked.
    book::EdgeChoice Edge(const book::WalkStep& step, const Line&) override {
        // The edge's ply below the start is step.ply + 1.
        return depth_ < 0 || step.ply + 1 < depth_ ? book::EdgeChoice::Enter
                                                   : book::EdgeChoice::Pass;
    }

    // Turns the fate of an edge's child into an entry for the caller. For an entered child it also
    // prepares the line that the child's own edges will start from; `at` stays the line before the
    // move, so the entry can still name it.
    bool Child(const book::WalkStep& step, book::ChildFate fate, const Line& at,
               Line* below) override {
        TreeEntry::Problem problem = TreeEntry::Problem::None;
        switch (fate) {
            case book::ChildFate::NotANode:
                problem = TreeEntry::Problem::NotInBook;
                break;
            // A second link to a node that was already entered counts as damage, like a missing or
            // unreadable one.
            case book::ChildFate::EnteredBefore:
                problem = TreeEntry::Problem::Again;
                break;
            case book::ChildFate::Unreadable:
                problem = TreeEntry::Problem::Unreadable;
                break;
            case book::ChildFate::Entered:
                *below = at;
                below->Play(step.edge.move);
                break;
            case book::ChildFate::NoChild:
            case book::ChildFate::NotEntered:
                break;
        }
        if (problem != TreeEntry::Problem::None) damaged = true;
        const std::uint64_t weight = weigh_ ? weigher_.Weigh(step.edge.count, step.edge.child) : 0;
        // Entries count plies from 1, the walk's steps from 0.
        visit_(TreeEntry{step.ply + 1, at, step.edge, weight, problem});
        return true;
    }

    bool damaged = false;

private:
    EdgeWeigher weigher_;
    int depth_;
    bool weigh_;
    // A reference, not a copy: the caller's function has to outlive the visitor, which WalkTree
    // keeps only for its own duration.
    const std::function<void(const TreeEntry&)>& visit_;
};

}  // namespace

bool WalkTree(book::OpeningBook& book, const ReachedLine& reached, int depth, bool weigh,
              const std::function<void(const TreeEntry&)>& visit) {
    // Each node is entered at most once, so a damaged book that links back
    // or twice still ends.
    TreeVisitor visitor(book, depth, weigh, visit);
    book::NodeClaims claims(book.GetNodeCount());
    // A walk that stops before its end counts as damage too, even when no single entry showed a
    // problem.
    if (book::WalkGraph(book, claims, reached.node, reached.line, visitor) != book::WalkEnd::Done) {
        visitor.damaged = true;
    }
    return !visitor.damaged;
}

CheckReport MakeCheck(const std::string& path) {
    CheckReport report;
    // The shared lock is held for the whole check, so no writer changes the
    // book under it.
    platform::File lock;
    std::error_code error;
    // A path that doesn't exist is no pipe either; the error is ignored here and the open below
    // reports it.
    if (std::filesystem::is_fifo(path, error)) {
        // Opening a pipe for reading would wait for a writer.
        report.outcome = CheckReport::Outcome::NotPlain;
        return report;
    }
    if (!lock.Open(path, platform::File::Mode::ReadOnly)) {
        report.outcome = CheckReport::Outcome::NotOpened;
        // Read straight after the failed open, before another call can change it.
        report.error = errno;
        return report;
    }
    if (!lock.TryLockShared()) {
        report.outcome = CheckReport::Outcome::Locked;
        return report;
    }
    bool hasHeader = false;
    book::CheckFigures figures;
    report.problems = book::CheckBookFile(path, book::CheckOptions{true}, &hasHeader, &figures);
    // Looked at before the problems: without a header they say nothing about a book, and the
    // outcome alone tells the caller so.
    if (!hasHeader) {
        // No book at all (a text, a polyglot book): nothing to call damage.
        report.outcome = CheckReport::Outcome::NoBook;
        return report;
    }
    // The figures are passed on only for a book without problems; otherwise the report carries the
    // list of problems and leaves the figures at their initial values.
    if (report.problems.empty()) {
        // A sound book's figures, as the check counted them; read through a
        // hot journal, the reader says so, as every reader of the book does.
        if (figures.throughJournal) platform::ShowMessage(book::ReadAsOfCommitPointNote(path));
        report.nodes = figures.nodes;
        report.edges = figures.edges;
        report.unreached = figures.unreached;
    }
    return report;
}

}  // namespace app
