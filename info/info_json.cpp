/*
 * Builds the JSON form of each report: figures from the report makers go into an ordered document,
 * wrapped in a JsonReport with exit code, messages and failure kind. The reports that take a move
 * list first go through FollowMoves, which yields the reached node or a filled failure to hand
 * back as it is. A position lookup merges moves over all lines: PositionIndex::Build gathers them
 * in one walk under a compact signature, and JsonPosition reads that index or walks the book
 * itself. JsonTree differs by streaming its text, whose layout has to match what JsonText would
 * print.
 */
#include "info/info_json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include "book/book_types.h"
#include "chess/move.h"
#include "chess/position.h"
#include "chess/rules.h"
#include "chess/san_text.h"
#include "cli/book_lines.h"
#include "cli/exit_codes.h"
#include "cli/open_book.h"
#include "info/book_info.h"
#include "info/reports.h"
#include "platform/text.h"
#include "polyglot/polyglot_book.h"

namespace app {

namespace {

using json = nlohmann::ordered_json;
using platform::Quoted;

// Gives the failure for a damaged book. Callers whose figures are still worth showing move their
// document in; with the default the document stays null, which a JsonReport reads as none.
JsonReport Damaged(const std::string& path, json document = nullptr) {
    JsonReport report;
    report.exitCode = cli::kExitProblem;
    report.document = std::move(document);
    report.errors.push_back(DamageText(path));
    report.failure = ReportFailure::Damaged;
    return report;
}

// The FEN of `position`: placement, side, castling rights, en passant
// square, and the two move counters.
std::string PositionToFen(const chess::Position& position) {
    std::string fen;
    // FEN starts at the eighth rank, so ranks run downwards while files run up; squares count from
    // a1 = 0 to h8 = 63.
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            const chess::PieceCode piece = position.PieceAt(rank * 8 + file);
            if (piece == 0) {
                ++empty;
                continue;
            }
            // The run of empty squares has to be written before the piece that ends it. A run is
            // at most 8 long, so one digit is enough.
            if (empty > 0) fen += static_cast<char>('0' + empty);
            empty = 0;
            // The sign of a piece code is its colour and the absolute value its kind: 5 picks 'q'
            // and becomes 'Q', -5 stays 'q'. The blank at index 0 is not reached, since empty
            // squares have been passed over above.
            const char letter = " pnbrqk"[piece > 0 ? piece : -piece];
            fen += piece > 0 ? static_cast<char>(letter - 'a' + 'A') : letter;
        }
        if (empty > 0) fen += static_cast<char>('0' + empty);
        if (rank > 0) fen += '/';
    }
    fen += position.SideToMove() ? " w " : " b ";
    const char* rights = "KQkq";
    std::string castling;
    for (int right = 0; right < 4; ++right) {
        if (position.HasCastlingRight(right)) castling += rights[right];
    }
    fen += castling.empty() ? "-" : castling;
    const chess::Square enPassant = position.EnPassant();
    // A value off the board stands for no en passant square and becomes "-". Square 20 gives 20 %
    // 8 = 4, 'e', and 20 / 8 = 2, '3', so e3.
    if (enPassant >= 0 && enPassant < 64) {
        fen += ' ';
        fen += static_cast<char>('a' + enPassant % 8);
        fen += static_cast<char>('1' + enPassant / 8);
    } else {
        fen += " -";
    }
    fen += platform::Format(" %d %d", position.HalfMoves(), position.MoveNumber());
    return fen;
}

// Follows `moves` from the root, as moxbook-info BOOK MOVE... does, with
// `line` the moves followed ({san, uci} each). False with `report` filled
// when the line can't be followed.
bool FollowMoves(book::OpeningBook& book, const std::vector<std::string>& moves,
                 const std::string& path, ReachedLine& reached, json& line, JsonReport& report) {
    ReportProblem problem;
    if (!FollowLine(book, moves, path, reached, problem)) {
        report.exitCode = problem.exitCode;
        report.errors = std::move(problem.errors);
        report.failure = problem.failure;
        return false;
    }
    // Set to an array explicitly: a default json is null, and an empty move list has to come out
    // as [].
    line = json::array();
    for (const ReachedLine::Step& step : reached.moves) {
        line.push_back({{"san", step.san}, {"uci", step.uci}});
    }
    report.exitCode = cli::kExitOk;
    return true;
}

// A line whose position is not known gets a null FEN rather than a made-up board.
json FenOf(const Line& line) {
    return line.known ? json(PositionToFen(line.position)) : json(nullptr);
}

// A total of zero yields 0.0 instead of 0/0, a NaN that the JSON library would print as null. A
// weight of 1000 in 4000 gives 0.25.
double Share(std::uint64_t weight, std::uint64_t total) {
    return total == 0 ? 0.0 : static_cast<double>(weight) / static_cast<double>(total);
}

}  // namespace

// An indent of -1 puts the whole document on one line. The library's default error handler throws
// on a string that is not UTF-8; replacing the bad bytes lets a book path with such bytes be
// printed.
std::string JsonText(const json& document, bool indented) {
    return document.dump(indented ? 2 : -1, ' ', false, json::error_handler_t::replace);
}

// Damage does not suppress the figures: the document is complete before the damage flag is looked
// at, and goes out with the problem exit code. An unknown file size becomes null, and an empty
// payload has a share of 0.0 so that nothing is divided by zero.
JsonReport JsonSummary(book::OpeningBook& book, const std::string& path) {
    const SummaryReport summary = MakeSummary(book, path);
    const book::OpeningBook::Figures& figures = summary.figures;
    const long long payload = summary.payloadBytes;
    const long long used = summary.payloadUsed;
    json document = {
        {"report", "summary"},
        {"book", path},
        {"format_version", summary.formatVersion},
        {"nodes", static_cast<long long>(figures.nodes)},
        {"node_blocks", static_cast<long long>(figures.nodeBlocks)},
        {"edge_blocks", static_cast<long long>(figures.edgeBlocks)},
        {"edges", static_cast<long long>(figures.edges)},
        {"free_chunks", static_cast<long long>(figures.freeChunks)},
        {"free_bytes", static_cast<long long>(figures.freeBytes)},
        {"file_size", !summary.fileSizeKnown
                          ? json(nullptr)
                          : json(static_cast<unsigned long long>(summary.fileSize))},
        {"payload_used", used},
        {"payload_bytes", payload},
        {"payload_share",
         payload > 0 ? static_cast<double>(used) / static_cast<double>(payload) : 0.0},
        {"damaged", summary.damaged},
    };
    if (summary.damaged) return Damaged(path, std::move(document));
    JsonReport report;
    report.document = std::move(document);
    return report;
}

// Resolves the line first, then lists the edges of the node it reaches, keeping the order in which
// MakeMoves returns the rows. The leaf branch and the normal one set the same four last keys, so a
// reader finds the same shape either way.
JsonReport JsonMoves(book::OpeningBook& book, const std::string& path,
                     const std::vector<std::string>& moves) {
    JsonReport report;
    ReachedLine reached;
    json line;
    if (!FollowMoves(book, moves, path, reached, line, report)) return report;
    json document = {
        {"report", "moves"},
        {"book", path},
        {"line", line},
        {"line_text", reached.text},
        {"fen", FenOf(reached.line)},
        {"to_move", reached.line.WhiteToMove() ? "white" : "black"},
    };
    if (reached.leaf) {
        // The line ends at its last move: no node, no moves.
        document["node"] = nullptr;
        document["ends"] = true;
        document["total"] = 0;
        document["moves"] = json::array();
        report.document = std::move(document);
        return report;
    }
    MovesReport found;
    // When the node can't be read, the half-built document is dropped and the report carries the
    // damage message alone.
    if (!MakeMoves(book, reached.node, true, found)) return Damaged(path);
    json list = json::array();
    for (const MovesReport::Row& row : found.rows) {
        const book::BookEdge& edge = row.edge;
        // Shares are taken from the weight, not the stored count, because a capped count may stand
        // for more games. Child 0 means that no node follows, as node 0 is the root; it becomes
        // null, as does a negative number of child moves.
        list.push_back({
            {"san", reached.line.MoveName(edge.move)},
            {"uci", chess::MoveToCoordinates(edge.move)},
            {"sides", SidesName(edge.sides)},
            {"count", edge.count},
            {"weight", row.weight},
            {"capped", edge.count == EdgeWeigher::kCapped},
            {"share", Share(row.weight, found.total)},
            {"child", edge.child == 0 ? json(nullptr) : json(edge.child)},
            {"child_moves", row.childMoves < 0 ? json(nullptr) : json(row.childMoves)},
        });
    }
    document["node"] = reached.node;
    document["ends"] = false;
    document["total"] = found.total;
    document["moves"] = std::move(list);
    report.document = std::move(document);
    return report;
}

namespace {

// A position as the lookup by FEN compares it: placement, side to move,
// castling rights and the en passant file that counts (SamePosition).
using Signature = std::array<unsigned char, 34>;

// The standard library has no hash for std::array, hence this one. The multiplication wraps modulo
// 2^64 as intended. Keys are still compared byte by byte, so two signatures with one hash stay
// separate entries.
struct SignatureHash {
    std::size_t operator()(const Signature& signature) const {
        std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (unsigned char byte : signature) hash = (hash ^ byte) * 1099511628211ull;
        return static_cast<std::size_t>(hash);
    }
};

// The move counters are left out, so lines that reach the same position after different numbers of
// moves share one signature.
Signature PositionSignature(const chess::Position& position) {
    Signature signature{};
    // Two squares share a byte. Adding 8 turns the codes -6 to 6 into 2 to 14, which fit four bits
    // without a sign: a pair of empty squares gives 8 | 8 << 4 = 136, and the 64 squares fill
    // bytes 0 to 31.
    for (chess::Square square = 0; square < 64; square += 2) {
        signature[static_cast<std::size_t>(square / 2)] = static_cast<unsigned char>(
            (position.PieceAt(square) + 8) | ((position.PieceAt(square + 1) + 8) << 4));
    }
    // Bits 0 to 3 hold the castling rights and bit 4 the side to move, so White to move with all
    // four rights gives 16 + 15 = 31.
    int rights = position.SideToMove() ? 16 : 0;
    for (int right = 0; right < 4; ++right) {
        if (position.HasCastlingRight(right)) rights |= 1 << right;
    }
    signature[32] = static_cast<unsigned char>(rights);
    signature[33] = static_cast<unsigned char>(chess::KeyEnPassantFile(position) + 1);
    return signature;
}

}  // namespace

// Defined here to keep the map and its hash out of the header. The damage count is stored with the
// positions because a lookup has to report it without walking again.
struct PositionIndex::Data {
    std::unordered_map<Signature, FoundPosition, SignatureHash> positions;
    long long damage = 0;
};

// Constructor and destructor are defined after Data, since unique_ptr needs the complete type to
// delete it and the header only declares it.
PositionIndex::PositionIndex() = default;
PositionIndex::~PositionIndex() = default;

// Files each edge under the position it leaves and counts one more line for the position it leads
// to. The old data goes first and the new is put in place after the walk, so a refused or
// interrupted build leaves an empty index, for which JsonPosition walks the book.
bool PositionIndex::Build(book::OpeningBook& book) {
    data_.reset();
    if (book.GetNodeCount() > kMaxNodes) return false;
    auto data = std::make_unique<Data>();
    // The starting position is reached by the line without moves. The walk reports edges alone, so
    // that line has to be counted by hand.
    data->positions[PositionSignature(chess::Position())].reached = 1;
    book::NodeId node = -1;
    FoundPosition* here = nullptr;
    EdgeWeigher weigher(book);
    LineWalkReport walk;
    WalkBookLines(
        book,
        [&](const LineEdge& edge) {
            // Edges of one node that come in succession share their position, so the signature is
            // computed and looked up again just when the node changes.
            if (edge.node != node || here == nullptr) {
                node = edge.node;
                here = &data->positions[PositionSignature(edge.position)];
            }
            here->Note(edge.move, edge.sides, edge.count, weigher.Weigh(edge.count, edge.child));
            chess::Position after = edge.position;
            after.MakeMove(edge.move);
            ++data->positions[PositionSignature(after)].reached;
            // `here` stays valid: the map's elements do not move.
            return true;
        },
        walk);
    data->damage = walk.damage;
    data_ = std::move(data);
    return true;
}

// Both sources, index and walk, end in the same FoundPosition and damage count, so everything
// after that is shared. An index that holds no data counts as no index.
JsonReport JsonPosition(book::OpeningBook& book, const std::string& path, const std::string& fen,
                        const PositionIndex* index) {
    JsonReport report;
    chess::Position target;
    if (!target.SetFromFen(fen)) {
        report.exitCode = cli::kExitUsage;
        report.errors.push_back("--fen needs a position in FEN, not " + Quoted(fen));
        report.failure = ReportFailure::BadFen;
        return report;
    }
    FoundPosition position;
    long long damage = 0;
    if (index != nullptr && index->data_ != nullptr) {
        const auto known = index->data_->positions.find(PositionSignature(target));
        // Copied, not referenced: the moves are sorted below, and the index is const and has to
        // serve later lookups unchanged. A position that isn't in the map leaves the default,
        // which the check for zero lines then catches.
        if (known != index->data_->positions.end()) position = known->second;
        damage = index->data_->damage;
    } else {
        PositionReport walked = FindPosition(book, target);
        position = std::move(walked.position);
        damage = walked.damage;
    }
    const std::uint64_t reached = position.reached;
    std::vector<FoundMove>& found = position.moves;
    // Damage is added as a second message here, but the failure stays NoLine and no document is
    // given.
    if (reached == 0) {
        report.exitCode = cli::kExitProblem;
        report.errors.push_back("no line of the book reaches the position " + Quoted(fen));
        report.failure = ReportFailure::NoLine;
        if (damage > 0) report.errors.push_back(DamageText(path));
        return report;
    }
    // Sorted by stored count, not by weight. Stability keeps moves of equal count in the order in
    // which they were gathered.
    std::stable_sort(found.begin(), found.end(),
                     [](const FoundMove& a, const FoundMove& b) { return a.count > b.count; });
    // The sum needs a pass of its own, because each entry's share depends on the finished total.
    std::uint64_t total = 0;
    for (const FoundMove& f : found) total += f.weight;
    json list = json::array();
    for (const FoundMove& f : found) {
        chess::Position after = target;
        after.MakeMove(f.move);
        list.push_back({
            {"san", chess::MoveToSan(target, f.move)},
            {"uci", chess::MoveToCoordinates(f.move)},
            {"sides", SidesName(f.sides)},
            {"count", f.count},
            {"weight", f.weight},
            {"capped", f.capped},
            {"share", Share(f.weight, total)},
            {"lines", f.lines},
            {"fen_after", PositionToFen(after)},
        });
    }
    // The position written out again, with the move counters as given.
    std::string written = PositionToFen(target);
    {
        std::vector<std::string> fields;
        std::size_t at = 0;
        // Splits on runs of blanks. After the last field `at` is npos, which is beyond any size
        // and so ends the loop.
        while (at < fen.size()) {
            const std::size_t start = fen.find_first_not_of(' ', at);
            if (start == std::string::npos) break;
            at = fen.find(' ', start);
            fields.push_back(fen.substr(start, at == std::string::npos ? at : at - start));
        }
        // Accepts one to five digits and nothing else, so signs and very long numbers are not
        // copied into the output.
        auto number = [](const std::string& text) {
            return !text.empty() && text.size() < 6 &&
                   text.find_first_not_of("0123456789") == std::string::npos;
        };
        if (fields.size() == 6 && number(fields[4]) && number(fields[5]) && fields[5] != "0") {
            // Cuts the last two fields at the second blank from the end and puts the given
            // counters there: "... KQkq - 0 1" with 5 and 12 given becomes "... KQkq - 5 12".
            written = written.substr(0, written.rfind(' ', written.rfind(' ') - 1)) + " " +
                      fields[4] + " " + fields[5];
        }
    }
    json document = {
        {"report", "position"},     {"book", path},
        {"fen", written},           {"to_move", target.SideToMove() ? "white" : "black"},
        {"lines", reached},         {"total", total},
        {"moves", std::move(list)},
    };
    if (damage > 0) return Damaged(path, std::move(document));
    report.document = std::move(document);
    return report;
}

// On success and on damage the returned document is null, because the text has already gone to
// `out`. A line that can't be followed returns before anything is written.
JsonReport JsonTree(book::OpeningBook& book, const std::string& path,
                    const std::vector<std::string>& moves, int depth, std::ostream& out) {
    JsonReport report;
    ReachedLine reached;
    json line;
    if (!FollowMoves(book, moves, path, reached, line, report)) return report;
    json document = {
        {"report", "tree"},
        {"book", path},
        {"line", line},
        {"line_text", reached.text},
        {"depth", depth < 0 ? json(nullptr) : json(depth)},
    };
    document["ends"] = reached.leaf;
    // The document as JsonText writes it, with the moves written as the walk
    // meets them: a whole book's tree is not held in memory.
    std::string head = JsonText(document);
    head.erase(head.size() - 2);  // the line break and the closing brace
    out << head << ",\n  \"moves\": [";
    bool first = true;
    // Shifts an entry by four blanks, its depth inside "moves". Strings in JSON hold line breaks
    // in escaped form, so each '\n' met here is layout and can be indented without changing a
    // value.
    auto write = [&](const json& entry) {
        std::string text = JsonText(entry);
        std::string indented = "    ";
        for (const char c : text) {
            indented += c;
            if (c == '\n') indented += "    ";
        }
        out << (first ? "\n" : ",\n") << indented;
        first = false;
    };
    // With no entry written the bracket closes on the same line, giving "[]" as the library prints
    // an empty array.
    auto finish = [&] { out << (first ? "]\n}\n" : "\n  ]\n}\n"); };
    if (reached.leaf) {
        finish();
        return report;
    }
    const bool sound = WalkTree(book, reached, depth, true, [&](const TreeEntry& tree) {
        const book::BookEdge& edge = tree.edge;
        std::string number = tree.line.MoveNumber();
        // MoveNumber's text ends in one character more than the field carries; without it the
        // result is as shown.
        number.pop_back();  // "1." or "1..."
        const json problem =
            tree.problem == TreeEntry::Problem::None ? json(nullptr) : json(tree.ProblemText());
        write({
            {"level", tree.level},
            {"number", number},
            {"san", tree.line.MoveName(edge.move)},
            {"uci", chess::MoveToCoordinates(edge.move)},
            {"sides", SidesName(edge.sides)},
            {"count", edge.count},
            {"weight", tree.weight},
            {"capped", edge.count == EdgeWeigher::kCapped},
            {"child", edge.child == 0 ? json(nullptr) : json(edge.child)},
            {"problem", problem},
        });
    });
    // The array and object are closed before the walk's result is looked at, so that a damaged
    // book still yields complete JSON.
    finish();
    if (!sound) return Damaged(path);
    return report;
}

JsonReport JsonCheck(const std::string& path) {
    JsonReport report;
    // Fills the shared report and returns a copy, which lets each case of the switch end in one
    // statement.
    auto fail = [&](int code, ReportFailure failure, std::string message) {
        report.exitCode = code;
        report.failure = failure;
        report.errors.push_back(std::move(message));
        return report;
    };
    const CheckReport check = MakeCheck(path);
    switch (check.outcome) {
        case CheckReport::Outcome::NotPlain:
            return fail(cli::kExitNotOpened, ReportFailure::NotOpened,
                        Quoted(path) + " is not a plain file");
        case CheckReport::Outcome::NotOpened:
            return fail(cli::kExitNotOpened, ReportFailure::NotOpened,
                        "cannot open " + Quoted(path) + " for reading");
        case CheckReport::Outcome::Locked:
            return fail(
                cli::kExitLocked, ReportFailure::Locked,
                Quoted(path) + " is being written by another program; try again when it is done");
        // The first problem found serves as the reason. The list may be empty, and front() must
        // not be called then, so a general reason stands in.
        case CheckReport::Outcome::NoBook:
            return fail(cli::kExitNotOpened, ReportFailure::NotOpened,
                        Quoted(path) + " is no book file: " +
                            (check.problems.empty() ? std::string("its header can't be read")
                                                    : check.problems.front()));
        case CheckReport::Outcome::Checked:
            break;
    }
    // A finished check may still have found problems. The counts are then null, and the problems
    // stay in the document without any text in `errors`, unlike the reports that go through
    // Damaged.
    const bool sound = check.problems.empty();
    report.document = {
        {"report", "check"},
        {"book", path},
        {"sound", sound},
        {"problems", check.problems},
        {"nodes", sound ? json(check.nodes) : json(nullptr)},
        {"edges", sound ? json(check.edges) : json(nullptr)},
        {"unreached", sound ? json(check.unreached) : json(nullptr)},
    };
    if (!sound) {
        report.exitCode = cli::kExitProblem;
        report.failure = ReportFailure::Damaged;
    }
    return report;
}

}  // namespace app
