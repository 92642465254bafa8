#include "info/info_json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "cli/exit_codes.h"
#include "cli/open_book.h"
#include "info/book_info.h"
#include "cli/book_lines.h"
#include "info/capped_weight.h"
#include "book/book_check.h"
#include "book/book_types.h"
#include "chess/move.h"
#include "chess/position.h"
#include "chess/rules.h"
#include "chess/san_text.h"
#include "platform/file.h"
#include "platform/text.h"
#include "polyglot/polyglot_book.h"

namespace app {

namespace {

using json = nlohmann::ordered_json;
using platform::Quoted;

std::string DamageText(const std::string& path) {
    return Quoted(path) + " is damaged; moxbook-info --check " + Quoted(path) +
           " lists the problems";
}

JsonReport Damaged(const std::string& path, json document = nullptr) {
    JsonReport report;
    report.exitCode = cli::kExitProblem;
    report.document = std::move(document);
    report.errors.push_back(DamageText(path));
    report.failure = ReportFailure::Damaged;
    return report;
}

std::string SidesName(book::SideMask sides) {
    switch (sides) {
        case book::kWhite:
            return "white";
        case book::kBlack:
            return "black";
        case book::kBothSides:
            return "both";
        default:
            return std::to_string(sides);
    }
}

// The FEN of `position`: placement, side, castling rights, en passant
// square, and the two move counters.
std::string PositionToFen(const chess::Position& position) {
    std::string fen;
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            const chess::PieceCode piece = position.PieceAt(rank * 8 + file);
            if (piece == 0) {
                ++empty;
                continue;
            }
            if (empty > 0) fen += static_cast<char>('0' + empty);
            empty = 0;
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

// A line of play from the initial position; once a move is not legal in
// the position reached, the position is unknown from there on.
struct Line {
    chess::Position position;
    bool known = true;
    int ply = 0;

    std::string MoveName(chess::Move move) const {
        if (known) {
            std::string san = chess::MoveToSan(position, move);
            if (!san.empty()) return san;
        }
        return chess::MoveToCoordinates(move);
    }
    void Play(chess::Move move) {
        if (known && !chess::MoveToSan(position, move).empty()) {
            position.MakeMove(move);
        } else {
            known = false;
        }
        ++ply;
    }
    bool WhiteToMove() const { return ply % 2 == 0; }
    std::string MoveNumber() const {
        return platform::Format(WhiteToMove() ? "%d. " : "%d... ", ply / 2 + 1);
    }
};

struct Reached {
    book::NodeId node = 0;
    bool leaf = false;
    Line line;
    std::string text;
    json moves = json::array();  // {san, uci} of each move followed
};

bool LooksLikeCoordinates(std::string_view text) {
    if (text.size() != 4 && text.size() != 5) return false;
    auto file = [](char c) { return c >= 'a' && c <= 'h'; };
    auto rank = [](char c) { return c >= '1' && c <= '8'; };
    return file(text[0]) && rank(text[1]) && file(text[2]) && rank(text[3]);
}

std::string WithoutMoveNumber(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits == text.size() || text[digits] != '.') return text;
    std::size_t end = digits;
    while (end < text.size() && text[end] == '.') ++end;
    return text.substr(end);
}

// Follows `moves` from the root, as moxbook-info BOOK MOVE... does. False
// with `report` filled when the line can't be followed.
bool FollowMoves(book::OpeningBook& book, const std::vector<std::string>& moves,
                 const std::string& path, Reached& reached, JsonReport& report) {
    std::vector<book::BookEdge> edges;
    int number = 0;
    for (const std::string& argument : moves) {
        const std::string text = WithoutMoveNumber(argument);
        if (text.empty() && !argument.empty()) continue;
        ++number;
        const std::string where =
            reached.text.empty() ? "in the initial position" : "after " + reached.text;
        const std::string which = platform::Format("move %d, ", number) + Quoted(text);
        report.exitCode = cli::kExitProblem;
        if (reached.leaf) {
            report.errors.push_back(which + ", is not in the book: the book's line ends " + where);
            report.failure = ReportFailure::NotInBook;
            return false;
        }
        if (!book.ReadNodeEdges(reached.node, edges)) {
            report = Damaged(path);
            return false;
        }
        chess::Move move = 0;
        const bool legal = reached.line.known && reached.line.position.ReadSan(text, move);
        const book::BookEdge* found = nullptr;
        for (const book::BookEdge& edge : edges) {
            if (legal && edge.move == move) found = &edge;
        }
        const std::string lower = platform::ToLower(text);
        if (found == nullptr && LooksLikeCoordinates(lower)) {
            for (const book::BookEdge& edge : edges) {
                if (found == nullptr && chess::MoveToCoordinates(edge.move) == lower) found = &edge;
            }
        }
        if (found == nullptr) {
            if (reached.line.known && !legal) {
                report.errors.push_back(which + ", is not a legal move " + where +
                                        " (or is ambiguous)");
                report.failure = ReportFailure::BadMove;
            } else {
                report.errors.push_back(which + ", is not in the book " + where);
                report.failure = ReportFailure::NotInBook;
            }
            return false;
        }
        const book::BookEdge edge = *found;
        if (edge.child < 0 || edge.child >= book.GetNodeCount()) {
            report = Damaged(path);
            return false;
        }
        if (!reached.text.empty()) reached.text += ' ';
        if (reached.line.WhiteToMove()) reached.text += reached.line.MoveNumber();
        const std::string name = reached.line.MoveName(edge.move);
        reached.text += name;
        reached.moves.push_back({{"san", name}, {"uci", chess::MoveToCoordinates(edge.move)}});
        reached.line.Play(edge.move);
        reached.node = edge.child;
        reached.leaf = edge.child == 0;
    }
    report.exitCode = cli::kExitOk;
    return true;
}

json FenOf(const Line& line) {
    return line.known ? json(PositionToFen(line.position)) : json(nullptr);
}

double Share(std::uint64_t weight, std::uint64_t total) {
    return total == 0 ? 0.0 : static_cast<double>(weight) / static_cast<double>(total);
}

}  // namespace

std::string JsonText(const json& document, bool indented) {
    return document.dump(indented ? 2 : -1, ' ', false, json::error_handler_t::replace);
}

JsonReport JsonSummary(book::OpeningBook& book, const std::string& path) {
    const book::OpeningBook::Figures figures = book.CountFigures();
    std::error_code error;
    const std::uintmax_t fileSize = std::filesystem::file_size(path, error);
    const long long payload = figures.edgeBlocks * book::kPayloadSize;
    const long long used = static_cast<long long>(figures.edges) * book::kEdgeSize;
    json document = {
        {"report", "summary"},
        {"book", path},
        {"format_version", book.GetVersion()},
        {"nodes", static_cast<long long>(figures.nodes)},
        {"node_blocks", static_cast<long long>(figures.nodeBlocks)},
        {"edge_blocks", static_cast<long long>(figures.edgeBlocks)},
        {"edges", static_cast<long long>(figures.edges)},
        {"free_chunks", static_cast<long long>(figures.freeChunks)},
        {"free_bytes", static_cast<long long>(figures.freeBytes)},
        {"file_size", error ? json(nullptr) : json(static_cast<unsigned long long>(fileSize))},
        {"payload_used", used},
        {"payload_bytes", payload},
        {"payload_share",
         payload > 0 ? static_cast<double>(used) / static_cast<double>(payload) : 0.0},
        {"damaged", figures.damaged > 0},
    };
    if (figures.damaged > 0) return Damaged(path, std::move(document));
    JsonReport report;
    report.document = std::move(document);
    return report;
}

JsonReport JsonMoves(book::OpeningBook& book, const std::string& path,
                     const std::vector<std::string>& moves) {
    JsonReport report;
    Reached reached;
    if (!FollowMoves(book, moves, path, reached, report)) return report;
    json document = {
        {"report", "moves"},          {"book", path},
        {"line", reached.moves},      {"line_text", reached.text},
        {"fen", FenOf(reached.line)}, {"to_move", reached.line.WhiteToMove() ? "white" : "black"},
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
    std::vector<book::BookEdge> edges;
    if (!book.ReadNodeEdges(reached.node, edges)) return Damaged(path);
    std::stable_sort(
        edges.begin(), edges.end(),
        [](const book::BookEdge& a, const book::BookEdge& b) { return a.count > b.count; });
    std::vector<std::uint64_t> weights;
    std::uint64_t total = 0;
    for (const book::BookEdge& edge : edges) {
        weights.push_back(WeighedCount(book, edge));
        total += weights.back();
    }
    json list = json::array();
    std::vector<book::BookEdge> below;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const book::BookEdge& edge = edges[i];
        json childMoves = nullptr;
        if (edge.child > 0 && book.IsNodeId(edge.child) && book.ReadNodeEdges(edge.child, below)) {
            childMoves = below.size();
        }
        list.push_back({
            {"san", reached.line.MoveName(edge.move)},
            {"uci", chess::MoveToCoordinates(edge.move)},
            {"sides", SidesName(edge.sides)},
            {"count", edge.count},
            {"weight", weights[i]},
            {"capped", IsCapped(edge)},
            {"share", Share(weights[i], total)},
            {"child", edge.child == 0 ? json(nullptr) : json(edge.child)},
            {"child_moves", childMoves},
        });
    }
    document["node"] = reached.node;
    document["ends"] = false;
    document["total"] = total;
    document["moves"] = std::move(list);
    report.document = std::move(document);
    return report;
}

namespace {

// A position as the lookup by FEN compares it: placement, side to move,
// castling rights and the en passant file that counts (SamePosition).
using Signature = std::array<unsigned char, 34>;

struct SignatureHash {
    std::size_t operator()(const Signature& signature) const {
        std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (unsigned char byte : signature) hash = (hash ^ byte) * 1099511628211ull;
        return static_cast<std::size_t>(hash);
    }
};

Signature PositionSignature(const chess::Position& position) {
    Signature signature{};
    for (chess::Square square = 0; square < 64; square += 2) {
        signature[static_cast<std::size_t>(square / 2)] = static_cast<unsigned char>(
            (position.PieceAt(square) + 8) | ((position.PieceAt(square + 1) + 8) << 4));
    }
    int rights = position.SideToMove() ? 16 : 0;
    for (int right = 0; right < 4; ++right) {
        if (position.HasCastlingRight(right)) rights |= 1 << right;
    }
    signature[32] = static_cast<unsigned char>(rights);
    signature[33] = static_cast<unsigned char>(chess::KeyEnPassantFile(position) + 1);
    return signature;
}

// The moves met in one position, in the order the walk meets them.
struct FoundMove {
    chess::Move move;
    book::SideMask sides;
    std::uint64_t count;
    std::uint64_t weight;
    bool capped;
    std::uint64_t lines;
};
struct FoundPosition {
    std::uint64_t reached = 0;
    std::vector<FoundMove> moves;
};

void NoteMove(FoundPosition& found, const LineEdge& edge, std::uint64_t weight) {
    const bool capped = edge.count == kCountCap;
    auto known = std::find_if(found.moves.begin(), found.moves.end(),
                              [&](const FoundMove& f) { return f.move == edge.move; });
    if (known == found.moves.end()) {
        found.moves.push_back(FoundMove{edge.move, edge.sides, edge.count, weight, capped, 1});
    } else {
        known->sides = static_cast<book::SideMask>(known->sides | edge.sides);
        known->count += edge.count;
        known->weight += weight;
        known->capped = known->capped || capped;
        ++known->lines;
    }
}

std::uint64_t WeightOf(book::OpeningBook& book, const LineEdge& edge) {
    return WeighedCount(book, book::BookEdge{edge.move, edge.sides, edge.count, edge.child});
}

}  // namespace

struct PositionIndex::Data {
    std::unordered_map<Signature, FoundPosition, SignatureHash> positions;
    long long damage = 0;
};

PositionIndex::PositionIndex() = default;
PositionIndex::~PositionIndex() = default;

bool PositionIndex::Build(book::OpeningBook& book) {
    data_.reset();
    if (book.GetNodeCount() > kMaxNodes) return false;
    auto data = std::make_unique<Data>();
    data->positions[PositionSignature(chess::Position())].reached = 1;
    book::NodeId node = -1;
    FoundPosition* here = nullptr;
    LineWalkReport walk;
    WalkBookLines(
        book,
        [&](const LineEdge& edge) {
            if (edge.node != node || here == nullptr) {
                node = edge.node;
                here = &data->positions[PositionSignature(edge.position)];
            }
            NoteMove(*here, edge, WeightOf(book, edge));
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
        if (known != index->data_->positions.end()) position = known->second;
        damage = index->data_->damage;
    } else {
        const PositionLines lines = FindPositionLines(book, target);
        for (const PositionEdge& edge : lines.edges) {
            const LineEdge met{target,      edge.node,  edge.ply,  edge.move,
                               edge.sides, edge.count, edge.child};
            NoteMove(position, met, WeightOf(book, met));
        }
        position.reached = lines.reached;
        const LineWalkReport& walk = lines.report;
        damage = walk.damage;
    }
    const std::uint64_t reached = position.reached;
    std::vector<FoundMove>& found = position.moves;
    if (reached == 0) {
        report.exitCode = cli::kExitProblem;
        report.errors.push_back("no line of the book reaches the position " + Quoted(fen));
        report.failure = ReportFailure::NoLine;
        if (damage > 0) report.errors.push_back(DamageText(path));
        return report;
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const FoundMove& a, const FoundMove& b) { return a.count > b.count; });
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
        while (at < fen.size()) {
            const std::size_t start = fen.find_first_not_of(' ', at);
            if (start == std::string::npos) break;
            at = fen.find(' ', start);
            fields.push_back(fen.substr(start, at == std::string::npos ? at : at - start));
        }
        auto number = [](const std::string& text) {
            return !text.empty() && text.size() < 6 &&
                   text.find_first_not_of("0123456789") == std::string::npos;
        };
        if (fields.size() == 6 && number(fields[4]) && number(fields[5]) && fields[5] != "0") {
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

JsonReport JsonTree(book::OpeningBook& book, const std::string& path,
                    const std::vector<std::string>& moves, int depth, std::ostream& out) {
    JsonReport report;
    Reached reached;
    if (!FollowMoves(book, moves, path, reached, report)) return report;
    json document = {
        {"report", "tree"},
        {"book", path},
        {"line", reached.moves},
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
    auto finish = [&] { out << (first ? "]\n}\n" : "\n  ]\n}\n"); };
    if (reached.leaf) {
        finish();
        return report;
    }
    struct Frame {
        std::vector<book::BookEdge> edges;
        std::size_t next = 0;
        Line line;
    };
    std::vector<bool> entered(static_cast<std::size_t>(book.GetNodeCount()), false);
    entered[static_cast<std::size_t>(reached.node)] = true;
    bool damaged = false;
    std::vector<Frame> stack(1);
    stack.back().line = reached.line;
    if (!book.ReadNodeEdges(reached.node, stack.back().edges)) damaged = true;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.edges.size()) {
            stack.pop_back();
            continue;
        }
        const book::BookEdge edge = frame.edges[frame.next++];
        const int level = static_cast<int>(stack.size());
        std::string number = frame.line.MoveNumber();
        number.pop_back();  // "1." or "1..."
        json entry = {
            {"level", level},
            {"number", number},
            {"san", frame.line.MoveName(edge.move)},
            {"uci", chess::MoveToCoordinates(edge.move)},
            {"sides", SidesName(edge.sides)},
            {"count", edge.count},
            {"weight", WeighedCount(book, edge)},
            {"capped", IsCapped(edge)},
            {"child", edge.child == 0 ? json(nullptr) : json(edge.child)},
            {"problem", nullptr},
        };
        Frame child;
        bool descend = false;
        if (edge.child != 0) {
            if (edge.child < 0 || edge.child >= book.GetNodeCount()) {
                entry["problem"] = platform::Format("node %d is not in the book", edge.child);
                damaged = true;
            } else if (entered[static_cast<std::size_t>(edge.child)]) {
                entry["problem"] = platform::Format("node %d again, shown above", edge.child);
                damaged = true;
            } else if (depth < 0 || level < depth) {
                entered[static_cast<std::size_t>(edge.child)] = true;
                if (book.ReadNodeEdges(edge.child, child.edges)) {
                    child.line = frame.line;
                    child.line.Play(edge.move);
                    descend = true;
                } else {
                    entry["problem"] = platform::Format("node %d cannot be read", edge.child);
                    damaged = true;
                }
            }
        }
        write(entry);
        // `frame` is not used after this push, which may move the stack.
        if (descend) stack.push_back(std::move(child));
    }
    finish();
    if (damaged) return Damaged(path);
    return report;
}

JsonReport JsonCheck(const std::string& path) {
    JsonReport report;
    auto fail = [&](int code, ReportFailure failure, std::string message) {
        report.exitCode = code;
        report.failure = failure;
        report.errors.push_back(std::move(message));
        return report;
    };
    platform::File lock;
    std::error_code error;
    if (std::filesystem::is_fifo(path, error)) {
        return fail(cli::kExitNotOpened, ReportFailure::NotOpened,
                    Quoted(path) + " is not a plain file");
    }
    if (!lock.Open(path, platform::File::Mode::ReadOnly)) {
        return fail(cli::kExitNotOpened, ReportFailure::NotOpened,
                    "cannot open " + Quoted(path) + " for reading");
    }
    if (!lock.TryLockShared()) {
        return fail(
            cli::kExitLocked, ReportFailure::Locked,
            Quoted(path) + " is being written by another program; try again when it is done");
    }
    bool hasHeader = false;
    std::vector<std::string> problems =
        book::CheckBookFile(path, book::CheckOptions{true}, &hasHeader);
    if (!hasHeader) {
        return fail(
            cli::kExitNotOpened, ReportFailure::NotOpened,
            Quoted(path) + " is no book file: " +
                (problems.empty() ? std::string("its header can't be read") : problems.front()));
    }
    long long nodes = 0;
    long long edges = 0;
    long long unreached = 0;
    if (problems.empty()) {
        // Nodes but the root that no edge reaches.
        book::OpeningBook book;
        std::vector<book::BookEdge> list;
        bool readable = book.OpenBookReadOnly(path);
        if (readable) {
            nodes = book.GetNodeCount();
            std::vector<bool> reached(static_cast<std::size_t>(nodes), false);
            for (book::NodeId id = 0; readable && id < book.GetNodeCount(); ++id) {
                readable = book.ReadNodeEdges(id, list);
                edges += static_cast<long long>(list.size());
                for (const book::BookEdge& edge : list) {
                    if (edge.child > 0 && edge.child < book.GetNodeCount()) {
                        reached[static_cast<std::size_t>(edge.child)] = true;
                    }
                }
            }
            unreached = std::count(reached.begin() + 1, reached.end(), false);
        }
        if (!readable) problems.push_back("the book cannot be read as a book");
    }
    const bool sound = problems.empty();
    report.document = {
        {"report", "check"},
        {"book", path},
        {"sound", sound},
        {"problems", problems},
        {"nodes", sound ? json(nodes) : json(nullptr)},
        {"edges", sound ? json(edges) : json(nullptr)},
        {"unreached", sound ? json(unreached) : json(nullptr)},
    };
    if (!sound) {
        report.exitCode = cli::kExitProblem;
        report.failure = ReportFailure::Damaged;
    }
    return report;
}

}  // namespace app
