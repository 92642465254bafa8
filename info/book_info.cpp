/*
 * Turns a command line into one report on an opening book, or into a web server on it, and gives
 * back the exit code. The arguments are parsed first into a CommandLine, with conflicting options
 * and a bad FEN refused before any book is touched. The report functions shared with the JSON and
 * web forms collect the data, and the Show functions here lay it out as text, while PrintJson
 * prints the document form. Messages and results go through one Console, which is asked at the end
 * whether the output was written. The bus error handler has to be set before a book is read, and
 * only the check and the server take a path instead of a book opened here.
 */
#include "info/book_info.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "book/book_types.h"
#include "book/opening_book.h"
#include "chess/move.h"
#include "chess/position.h"
#include "chess/san_text.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/open_book.h"
#include "cli/parse.h"
#include "cli/version.h"
#include "info/info_json.h"
#include "info/info_server.h"
#include "info/reports.h"
#include "platform/bus_error.h"
#include "platform/text.h"

namespace app {

using cli::Console;
using cli::kExitLocked;
using cli::kExitNotOpened;
using cli::kExitOk;
using cli::kExitOutput;
using cli::kExitProblem;
using cli::kExitUsage;
using cli::OpenForReading;

namespace {

// ParseDepth takes nothing below 1, so -1 can't be mistaken for a depth the user gave. It is
// handed on unchanged to WalkTree and JsonTree when --depth is absent.
constexpr int kUnlimitedDepth = -1;

// Printed to standard output for --help and to the error stream after a refused command line, so
// it has to make sense on its own, without kHelp.
constexpr const char* kUsage[] = {
    "Usage: moxbook-info BOOK                         the book's size and space figures",
    "       moxbook-info BOOK MOVE...                 the moves the book has after MOVE...",
    "       moxbook-info --tree BOOK [MOVE...] [--depth N]",
    "                                                 the book as an indented tree",
    "       moxbook-info --fen FEN BOOK               the moves the book has in that position",
    "       moxbook-info --check BOOK                 check the book's structure",
    "       moxbook-info --json ...                   any of these as one JSON document",
    "       moxbook-info --serve BOOK [--port N] [--bind ADDR]",
    "                                                 explore the book in a web browser",
    "       moxbook-info --help | -h                  more about these",
    "       moxbook-info --version                    the version",
};

// Printed straight after kUsage, which is why it begins with an empty line. The text repeats rules
// kept in code, such as the exit codes, the port range and the options that go together, so a
// change to those needs a change here. A hex escape runs on through any hex digits behind it, so
// the sign written as bytes must not be followed directly by a digit or a letter from a to f.
constexpr const char* kHelp[] = {
    "",
    "moxbook-info looks into an opening book file made by moxbook. It only reads.",
    "",
    "BOOK alone: the format version, the nodes, the node and edge blocks, the edges,",
    "  the free chunks and free bytes of the edge blocks, the file size, and the",
    "  share of the edge blocks' payload that edge lists use.",
    "BOOK MOVE...: follows the moves from the initial position and lists the moves",
    "  the book has after them, most frequent first (ties in the order the moves",
    "  were added): move, sides (white, black or both), count, and the node the",
    "  move leads to (- when the line ends there).",
    "  Moves are read as in PGN: e4, Nf3, O-O, exd5, e8=Q, or coordinates as e2e4;",
    "  move numbers (1. or 1.e4) are passed over.",
    "--tree: every line of the book from the initial position (or after MOVE...),",
    "  one move a line, indented by ply, with its sides and count, in the order",
    "  the moves were added. --depth N shows N plies (default: all of them).",
    "  --depth 1 lists the moves of the initial position.",
    "--fen FEN: the moves the book has in the position FEN (one argument: quote",
    "  it) over every line that reaches it, whatever the order of moves: move,",
    "  sides (joined), count (summed), and in how many lines the move stands",
    "  there. A count of 65535, the most an edge holds, is weighed as the larger",
    "  of 65535 and the sum of the counts below it, and marked \xe2\x89\xa5. A position is",
    "  matched by its pieces, side to move, castling rights and en passant file",
    "  (only when a pawn stands ready to take); the move counters are not",
    "  compared. This walks the whole book, so on a big book it takes a while.",
    "  Exit code 1 when no line of the book reaches the position.",
    "--json: the same report as one JSON document on standard output, under the",
    "  names that man moxbook-info lists with the schema; same exit codes.",
    "--serve: a web server on the book, for a browser: a board with the book's",
    "  moves, and the JSON reports at /api/moves?line=e4,e5, /api/fen?fen=FEN and",
    "  /api/stats. It listens on 127.0.0.1 (--bind ADDR to widen it) port 8080",
    "  (--port N; 0 takes a free port), prints the address to open, logs each",
    "  request to standard error, and ends on Ctrl-C. The book stays writable:",
    "  it is locked only while a request is answered.",
    "--check: checks the chains of blocks, the node count, every node's edge list,",
    "  the free lists, that no two of them overlap, and that no node is reached by",
    "  two edges. Nodes that no edge reaches (left by an interrupted run or a",
    "  refused merge) are harmless and reported as a note.",
    "",
    "Moves are shown in standard notation. A move that is not legal in the position",
    "reached (a damaged book, or an old one that games from set-up positions were",
    "merged into) is shown in coordinates, and so are the moves below it.",
    "",
    "The book is opened for reading under a shared lock. A book that moxbook is",
    "writing is refused at once (exit code 4); while moxbook-info reads a book,",
    "moxbook refuses to open it.",
    "",
    "Exit codes:",
    "  0  done; --check: the book is sound",
    "  1  problems found, a move or position not in the book (or a move not",
    "     legal), damage met while reading",
    "  2  usage: a bad command line",
    "  3  the book not opened or not a book (--check: the file can't be opened, or",
    "     has no book header: shorter than 64 bytes or without the MOXBK01 or",
    "     MOXBK02 mark; a book header whose structure is refused is damage, 1)",
    "  4  the book held by a writer, cut short by another program while it was",
    "     read, or its storage failed",
    "  5  the report could not be written (a full disk, say); it replaces 0 and 1",
    "  6  (not used)",
    "  7  out of memory",
    "A closed pipe on standard output (| head) ends moxbook-info at once, as it",
    "does other filters.",
};

// ParseCommandLine settles on one of these per run. RunBookInfo deals with Help, Version, Serve
// and Check before it opens a book, and the other four work on the opened one.
enum class Command { Summary, Moves, Tree, Check, Fen, Serve, Help, Version };

// Filled by ParseCommandLine and to be used only when that returns true, since a refusal can leave
// it half filled. The fen field first holds the argument as typed and then, once accepted, the
// form with single spaces.
struct CommandLine {
    Command command = Command::Summary;
    std::string book;
    std::vector<std::string> moves;
    int depth = kUnlimitedDepth;
    std::string fen;        // --fen
    bool json = false;      // --json
    ExplorerOptions serve;  // --serve, --port, --bind
};

using platform::Quoted;

// A whole number from 1 up, digits only, at most 9 of them.
bool ParseDepth(std::string_view text, int& depth) {
    // Nine digits give at most 999999999, which fits an int, so the cast below loses nothing. On
    // failure depth keeps its old value.
    std::uint64_t value = 0;
    if (!cli::ParseNumber(text, 1, value, 9)) return false;
    depth = static_cast<int>(value);
    return true;
}

// The --fen argument: a whole position and nothing else, its fields
// apart by any run of blanks (spaces, tabs). True with the fields joined by
// single spaces in `normal`; false with the field at fault in `why`. The
// move counters may be left out. (FEN tags of games are read as they always
// were, by Position::SetFromFen alone.)
bool ReadFenArgument(const std::string& fen, std::string& normal, std::string& why) {
    std::vector<std::string> fields;
    // Blanks are skipped one at a time and a field is taken whole, so leading, trailing and
    // repeated blanks never make an empty field. The checks below rely on that when they look at
    // first characters or convert digits.
    for (std::size_t at = 0; at < fen.size();) {
        if (fen[at] == ' ' || fen[at] == '\t') {
            ++at;
            continue;
        }
        const std::size_t end = fen.find_first_of(" \t", at);
        fields.push_back(fen.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? fen.size() : end;
    }
    // The four fields without the counters are the least accepted, and this test has to come first
    // because fields[0] to fields[3] are read below without another look at the size.
    if (fields.size() < 4) {
        why =
            "it needs the placement, the side to move, the castling rights and the en "
            "passant square";
        return false;
    }
    if (fields.size() > 6) {
        why = "there is more after its six fields, from " + Quoted(fields[6]);
        return false;
    }
    // Placement: eight ranks of eight squares.
    int ranks = 0;
    // Squares filled so far in the rank being read. It goes back to 0 when a rank closes, so after
    // a good placement it ends at 0 with ranks at 8.
    int squares = 0;
    // The slash added at the end closes the last rank through the same branch as the others. In
    // "8/8/8/8/8/8/8/8" there are seven slashes, and the added one brings ranks to 8.
    for (const char c : fields[0] + "/") {
        if (c == '/') {
            // A rank that closes short stops the count there. "7/8/8/8/8/8/8/8" stops with ranks 0
            // and squares 7, and the test after the loop refuses it.
            if (squares != 8) break;
            ++ranks;
            squares = 0;
        } else if (c >= '1' && c <= '8') {
            squares += c - '0';
        } else if (std::string_view("pnbrqkPNBRQK").find(c) != std::string_view::npos) {
            ++squares;
        } else {
            // Any non-zero value fails the test below. Leaving the count as it was could hide the
            // bad character, as it is 0 right after a slash.
            squares = -1;
            break;
        }
        // An overfull rank ends the loop with squares above 8: "p8" gives 9. The count is not
        // reset on this way out, so the placement is refused.
        if (squares > 8) break;
    }
    if (ranks != 8 || squares != 0) {
        why = "its placement " + Quoted(fields[0]) + " is not eight ranks of eight squares";
        return false;
    }
    if (fields[1] != "w" && fields[1] != "b") {
        why = "its side to move " + Quoted(fields[1]) + " is neither w nor b";
        return false;
    }
    // Valid only after the test above, which leaves w and b as the choices. The en passant rank,
    // the pawn looked for and the check test all hang on it.
    const bool white = fields[1] == "w";
    const std::string& castling = fields[2];
    bool rights = castling == "-";
    if (!rights) {
        // Letters already met, so that a repeated one is refused. The order is free: "qK" passes
        // here, "KK" does not, and "-K" fails because the dash counts only when it stands alone.
        std::string seen;
        rights = true;
        for (const char c : castling) {
            if (std::string_view("KQkq").find(c) == std::string_view::npos ||
                seen.find(c) != std::string::npos) {
                rights = false;
            }
            seen += c;
        }
    }
    if (!rights) {
        why = "its castling rights " + Quoted(castling) + " are not - or some of KQkq";
        return false;
    }
    // The square lies behind a pawn of the side that has just moved. With white to move that is a
    // black pawn, so e6 can pass and e3 can't; with black to move it is the other way round.
    const std::string& passed = fields[3];
    if (passed != "-" && (passed.size() != 2 || passed[0] < 'a' || passed[0] > 'h' ||
                          passed[1] != (white ? '6' : '3'))) {
        why = "its en passant square " + Quoted(passed) + " is not - or a square of the " +
              (white ? "sixth" : "third") + " rank";
        return false;
    }
    for (std::size_t i = 4; i < fields.size(); ++i) {
        const std::string& text = fields[i];
        // The limit of seven digits keeps std::stoi below within range, where a longer number
        // could make it throw. No field is empty, so it has at least one digit to convert.
        const bool digits = text.size() <= 7 && std::all_of(text.begin(), text.end(), [](char c) {
                                return c >= '0' && c <= '9';
                            });
        // The digit test must stay on the left, as std::stoi runs only when it has passed. Index
        // 4, the half-move clock, may be 0, while index 5, the move number, starts at 1.
        if (!digits || (i == 5 && std::stoi(text) < 1)) {
            why = std::string("its ") + (i == 4 ? "half-move clock " : "move number ") +
                  Quoted(fields[i]) + " is not a whole number" + (i == 4 ? "" : " from 1 up");
            return false;
        }
    }
    // Built before the last tests because SetFromFen reads this form, so it can be filled although
    // the function goes on to return false. The caller uses it only on true.
    normal = fields[0];
    for (std::size_t i = 1; i < fields.size(); ++i) normal += " " + fields[i];
    chess::Position position;
    // The tests above look at each field alone, so that the message can name the one at fault.
    // What depends on the whole board is left to the position itself, and the tests after this one
    // need the board it sets up.
    if (!position.SetFromFen(normal)) {
        why = "its placement " + Quoted(fields[0]) +
              " needs one king a side, at most 8 pawns and 16 pieces a side and no pawn on "
              "the first or last rank; castling rights need their king and rook at home";
        return false;
    }
    // The square passed, empty, with the pawn in front of it and the square
    // it came from empty.
    const chess::Square square = passed == "-" ? 0 : (passed[1] - '1') * 8 + (passed[0] - 'a');
    // Steps from the passed square to the pawn that passed it; the opposite step leads to where
    // the pawn came from. Squares count from a1 as 0, eight to a rank: e6 is 5 * 8 + 4 = 44, so
    // with white to move the pawn must be on 36 (e5), and 52 (e7) must be empty.
    const int ahead = white ? -8 : 8;
    // The pawn belongs to the side not to move, and black's pawn has the negated code.
    const chess::PieceCode pawn = white ? -chess::kPawn : chess::kPawn;
    // The test for a dash comes first because square is then only a filler of 0, and taking a step
    // of 8 down from it would leave the board.
    if (passed != "-" &&
        (position.PieceAt(square) != 0 || position.PieceAt(square + ahead) != pawn ||
         position.PieceAt(square - ahead) != 0)) {
        why = "its en passant square " + Quoted(passed) + " is not one a pawn has just passed";
        return false;
    }
    const chess::Square kings[2] = {position.KingSquare(true), position.KingSquare(false)};
    // Rank and file have to be compared apart. The numbers alone would mislead: h1 is 7 and a2 is
    // 8, yet they are seven files apart, while e1 (4) and f2 (13) touch.
    if (std::abs(kings[0] / 8 - kings[1] / 8) <= 1 && std::abs(kings[0] % 8 - kings[1] % 8) <= 1) {
        why = "its kings stand side by side";
        return false;
    }
    // The side to move could take the king at once, so no legal move can have led to such a
    // position.
    if (position.IsInCheck(!white)) {
        why = std::string("the side not to move, ") + (white ? "black" : "white") + ", is in check";
        return false;
    }
    return true;
}

// A port number from 0 to 65535, digits only.
bool ParsePort(std::string_view text, int& port) {
    // Five digits come to 99999 at most, so the sum below can't overflow an int before the range
    // test. Leading zeros are accepted within that length: "00080" is port 80. The caller's port
    // is written only on success.
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535) return false;
    port = value;
    return true;
}

// --serve goes alone (with --port and --bind, which go with it only).
bool ServeOptionsFit(bool serve, bool tree, bool check, bool fen, bool json,
                     const std::string& serveOption, std::string& reason) {
    // The message names the first conflict in the order of the chain below, so with both --tree
    // and --json given it speaks of --tree.
    if (serve && (tree || check || fen || json)) {
        reason = std::string("--serve and ") +
                 (tree    ? "--tree"
                  : check ? "--check"
                  : fen   ? "--fen"
                          : "--json") +
                 " don't go together";
        return false;
    }
    // An empty serveOption means that neither --port nor --bind was given. Otherwise it holds the
    // later of the two, and that is the one named.
    if (!serveOption.empty() && !serve) {
        reason = serveOption + " goes with --serve only";
        return false;
    }
    return true;
}

// Works in three steps: the loop collects options and positional words, the tests after it refuse
// combinations that don't fit, and the end picks the command. On false, reason holds the message
// that RunBookInfo prints above the usage.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& line,
                      std::string& reason) {
    bool tree = false;
    bool check = false;
    bool fen = false;
    bool depthGiven = false;
    bool serve = false;
    std::string serveOption;  // --port or --bind, given
    bool optionsEnd = false;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-", an empty word and everything after "--" count as positional. That makes "--"
        // the way to name a book whose name starts with a dash.
        if (optionsEnd || argument.size() < 2 || argument[0] != '-') {
            positional.push_back(argument);
        } else if (argument == "--") {
            optionsEnd = true;
        } else if (argument == "--help" || argument == "-h") {
            // Returns at once, so nothing behind --help is looked at and no book is needed. An
            // option refused before it still wins: "--bogus --help" ends as a usage error.
            line.command = Command::Help;
            return true;
        } else if (argument == "--version") {
            line.command = Command::Version;
            return true;
        } else if (argument == "--tree") {
            tree = true;
        } else if (argument == "--check") {
            check = true;
        } else if (argument == "--json") {
            line.json = true;
        } else if (argument == "--serve") {
            serve = true;
        } else if (argument == "--port" || argument.rfind("--port=", 0) == 0 ||
                   argument == "--bind" || argument.rfind("--bind=", 0) == 0) {
            const bool port = argument.rfind("--port", 0) == 0;
            std::string value;
            // Both option names are six characters long, so this tells "--port 80" from
            // "--port=80", where the value starts at index 7.
            if (argument.size() == 6) {
                if (i + 1 == arguments.size()) {
                    reason = port ? "--port needs a port number" : "--bind needs an address";
                    return false;
                }
                // The next argument is taken as the value whatever it looks like, even with a dash
                // in front, and moving i on keeps the loop from reading it again as an option.
                value = arguments[++i];
            } else {
                value = argument.substr(7);
            }
            if (port && !ParsePort(value, line.serve.port)) {
                reason = "--port needs a port number from 0 to 65535, not " + Quoted(value);
                return false;
            }
            // An empty address can come from "--bind=" or from an empty argument, and both are
            // refused here. An empty port needs no such test, as ParsePort refuses it.
            if (!port) {
                if (value.empty()) {
                    reason = "--bind needs an address";
                    return false;
                }
                line.serve.bind = value;
                line.serve.bindGiven = true;
            }
            serveOption = port ? "--port" : "--bind";
        } else if (argument == "--fen" || argument.rfind("--fen=", 0) == 0) {
            if (argument == "--fen") {
                if (i + 1 == arguments.size()) {
                    reason = "--fen needs a position in FEN";
                    return false;
                }
                // Taken unread for now. ReadFenArgument looks at it at the end, so a conflict
                // between options or a missing book is reported before a fault in the FEN.
                line.fen = arguments[++i];
            } else {
                line.fen = argument.substr(6);
            }
            fen = true;
        } else if (argument == "--depth" || argument.rfind("--depth=", 0) == 0) {
            std::string value;
            if (argument == "--depth") {
                if (i + 1 == arguments.size()) {
                    reason = "--depth needs a number of plies";
                    return false;
                }
                value = arguments[++i];
            } else {
                value = argument.substr(8);
            }
            if (!ParseDepth(value, line.depth)) {
                reason = "--depth needs a whole number of plies from 1 up, not " + Quoted(value);
                return false;
            }
            depthGiven = true;
        } else {
            reason = "unknown option " + Quoted(argument);
            return false;
        }
    }
    // Combinations are tested after the loop so that the order of the options makes no difference.
    // Each test returns at once, so only the first conflict found is reported.
    if (tree && check) {
        reason = "--tree and --check don't go together";
        return false;
    }
    if (fen && (tree || check)) {
        reason = std::string("--fen and ") + (tree ? "--tree" : "--check") + " don't go together";
        return false;
    }
    if (!ServeOptionsFit(serve, tree, check, fen, line.json, serveOption, reason)) return false;
    if (depthGiven && !tree) {
        reason = "--depth goes with --tree only";
        return false;
    }
    if (positional.empty()) {
        reason = "no book file named";
        return false;
    }
    // Options may stand anywhere between the positional words: "BOOK e4 --tree e5" gives the book
    // BOOK and the moves e4 and e5. Taking the front needs the test for an empty list above.
    line.book = positional.front();
    line.moves.assign(positional.begin() + 1, positional.end());
    if (check && !line.moves.empty()) {
        reason = "--check takes the book file alone, no moves";
        return false;
    }
    if (fen && !line.moves.empty()) {
        reason = "--fen takes the book file alone, no moves";
        return false;
    }
    if (serve && !line.moves.empty()) {
        reason = "--serve takes the book file alone, no moves";
        return false;
    }
    // The server gets its own copy of the path, because RunExplorer is handed line.serve and not
    // the whole command line.
    line.serve.book = line.book;
    // The conflicting pairs are already refused, so at most one of these flags is set and the
    // order of the branches decides nothing.
    if (serve) {
        line.command = Command::Serve;
    } else if (fen) {
        std::string normal;
        std::string why;
        // The message quotes the argument as it was typed, so line.fen is replaced only after
        // success. From then on the reports and their messages show the form with single spaces.
        if (!ReadFenArgument(line.fen, normal, why)) {
            reason = "--fen needs a position in FEN, not " + Quoted(line.fen) + ": " + why;
            return false;
        }
        line.fen = normal;
        line.command = Command::Fen;
    } else if (tree) {
        line.command = Command::Tree;
    } else if (check) {
        line.command = Command::Check;
    } else {
        // Words after the book are what set a moves report apart from the summary. Move numbers
        // alone, as in "BOOK 1.", still ask for the moves, and ShowMoves then starts at the
        // initial position.
        line.command = line.moves.empty() ? Command::Summary : Command::Moves;
    }
    return true;
}

void ReportDamage(Console& console, const std::string& path) { console.Err(DamageText(path)); }

// A report of --json: the document, then its messages; the exit code.
int PrintJson(const JsonReport& report, Console& console) {
    // A report can fail before it has a document, and printing a null one would put something on
    // standard output that is no report. The errors follow in either case.
    if (!report.document.is_null()) console.Out(JsonText(report.document));
    for (const std::string& error : report.errors) console.Err(error);
    return report.exitCode;
}

// The messages of a report that has none to give; its exit code.
int PrintProblem(const ReportProblem& problem, Console& console) {
    for (const std::string& error : problem.errors) console.Err(error);
    return problem.exitCode;
}

// ---------------------------------------------------------------------------
// BOOK: the figures

int ShowSummary(book::OpeningBook& book, const std::string& path, Console& console) {
    // The figures are printed even when the report is damaged, and the damage message comes after
    // them, with exit code 1.
    const SummaryReport report = MakeSummary(book, path);
    const book::OpeningBook::Figures& figures = report.figures;
    const long long payload = report.payloadBytes;
    const long long used = report.payloadUsed;

    console.Out("Book: " + path);
    console.Out(platform::Format("Format version: %d", report.formatVersion));
    console.Out(platform::Format("Nodes: %lld", static_cast<long long>(figures.nodes)));
    console.Out(platform::Format("Node blocks: %lld", static_cast<long long>(figures.nodeBlocks)));
    console.Out(platform::Format("Edge blocks: %lld", static_cast<long long>(figures.edgeBlocks)));
    console.Out(platform::Format("Edges: %lld", static_cast<long long>(figures.edges)));
    console.Out(platform::Format("Free chunks: %lld", static_cast<long long>(figures.freeChunks)));
    console.Out(platform::Format("Free bytes: %lld", static_cast<long long>(figures.freeBytes)));
    console.Out(!report.fileSizeKnown
                    ? std::string("File size: unknown")
                    : platform::Format("File size: %llu bytes",
                                       static_cast<unsigned long long>(report.fileSize)));
    // Without the test for 0, a book with no edge payload would divide by zero; it shows 0.0%. As
    // an example, 300 of 1200 bytes shows 25.0%.
    console.Out(platform::Format(
        "Edge payload in use: %lld of %lld bytes (%.1f%%)", used, payload,
        payload > 0 ? 100.0 * static_cast<double>(used) / static_cast<double>(payload) : 0.0));
    if (report.damaged) {
        ReportDamage(console, path);
        return kExitProblem;
    }
    return kExitOk;
}

// ---------------------------------------------------------------------------
// BOOK MOVE...: following a line

// Follows `moves` from the root to a node. False after the message, with the
// exit code: a move that can't be followed, or a line that ends at the last
// move (no node after it, exit code 0).
bool FollowMoves(book::OpeningBook& book, const std::vector<std::string>& moves,
                 const std::string& path, ReachedLine& reached, Console& console, int& exitCode) {
    ReportProblem problem;
    // ShowMoves and ShowTree return the exit code set here as their own whenever the result is
    // false, so it has to be set on every way out.
    if (!FollowLine(book, moves, path, reached, problem)) {
        exitCode = PrintProblem(problem, console);
        return false;
    }
    exitCode = kExitOk;
    // An answer and not an error: the move is in the book, so the text goes out as a result and
    // the code stays 0. False only tells the caller that there is no node to list.
    if (reached.leaf) {
        console.Out("After " + reached.text +
                    ": the line ends here, the book has no node after it");
        return false;
    }
    return true;
}

// A string_view need not end in a null character, so each length is passed along as the precision.
// The widths are minimums: a longer text is not cut but pushes the rest of its row to the right.
// ShowPosition uses the last column for its number of lines.
std::string TableRow(std::string_view move, std::string_view sides, std::string_view count,
                     std::string_view child) {
    return platform::Format("%-8.*s %-5.*s %6.*s %6.*s", static_cast<int>(move.size()), move.data(),
                            static_cast<int>(sides.size()), sides.data(),
                            static_cast<int>(count.size()), count.data(),
                            static_cast<int>(child.size()), child.data());
}

int ShowMoves(book::OpeningBook& book, const CommandLine& line, Console& console) {
    ReachedLine reached;
    int exitCode = kExitOk;
    if (!FollowMoves(book, line.moves, line.book, reached, console, exitCode)) return exitCode;
    MovesReport report;
    // Runs before anything is printed, so damage here gives the message alone and no half table.
    if (!MakeMoves(book, reached.node, false, report)) {
        ReportDamage(console, line.book);
        return kExitProblem;
    }
    const std::size_t count = report.rows.size();
    const std::string moves = count == 0   ? std::string("no moves")
                              : count == 1 ? std::string("1 move")
                                           : std::to_string(count) + " moves";
    // Move numbers alone ("1.") reach no further than the initial position.
    const std::string where =
        reached.text.empty() ? std::string("Initial position") : "After " + reached.text;
    console.Out(platform::Format("%s: node %d, %s to move, %s", where.c_str(), reached.node,
                                 reached.line.WhiteToMove() ? "white" : "black", moves.c_str()));
    if (count == 0) return kExitOk;
    console.Out(TableRow("Move", "Sides", "Count", "Child"));
    // The rows are printed in the order MakeMoves gives them; nothing is sorted here.
    for (const MovesReport::Row& row : report.rows) {
        const book::BookEdge& edge = row.edge;
        // The name is made from the line followed so far, since the same move can read differently
        // in another position. A child of 0 means that no node follows, shown as a dash.
        console.Out(TableRow(reached.line.MoveName(edge.move), SidesName(edge.sides),
                             std::to_string(edge.count),
                             edge.child == 0 ? std::string("-") : std::to_string(edge.child)));
    }
    return kExitOk;
}

// ---------------------------------------------------------------------------
// --tree

// Writes each edge met, one a line, indented by its ply below the start,
// with what became of its child when that is damage.
int ShowTree(book::OpeningBook& book, const CommandLine& line, Console& console) {
    ReachedLine reached;
    int exitCode = kExitOk;
    if (!FollowMoves(book, line.moves, line.book, reached, console, exitCode)) return exitCode;
    // Kept outside the callback so that one string serves all the lines; assign below clears what
    // the last entry left.
    std::string text;
    // Each line is printed as the walk meets its edge, so a damaged book still shows what could be
    // read, with the faulty entries marked, before the message and exit code 1.
    const bool sound = WalkTree(book, reached, line.depth, false, [&](const TreeEntry& entry) {
        // Levels have to start at 1, which gives no indent; level 3 gives four spaces. A level of
        // 0 would turn into a huge length, as the cast makes it unsigned.
        text.assign(2 * static_cast<std::size_t>(entry.level - 1), ' ');
        text += entry.line.MoveNumber();
        text += entry.line.MoveName(entry.edge.move);
        text += " (" + SidesName(entry.edge.sides) + ", " + std::to_string(entry.edge.count) + ")";
        if (entry.problem != TreeEntry::Problem::None) text += " [" + entry.ProblemText() + "]";
        console.Out(text);
    });
    if (!sound) {
        ReportDamage(console, line.book);
        return kExitProblem;
    }
    return kExitOk;
}

// ---------------------------------------------------------------------------
// --fen

int ShowPosition(book::OpeningBook& book, const CommandLine& line, Console& console) {
    chess::Position target;
    if (!target.SetFromFen(line.fen)) return kExitUsage;  // checked with the command line
    // Counts are weighed (EdgeWeigher): a count at 65535 by the moves
    // below it, and such a figure is marked as a lower bound.
    PositionReport report = FindPosition(book, target);
    const std::uint64_t reached = report.position.reached;
    // Damage alone does not stop the report. When some line reaches the position, the message is
    // printed and the table follows, but when none does there is nothing to list and the run ends
    // with 1, after both messages if both apply.
    if (report.damage > 0 || reached == 0) {
        if (reached == 0)
            console.Err("no line of the book reaches the position " + Quoted(line.fen));
        if (report.damage > 0) ReportDamage(console, line.book);
        if (reached == 0) return kExitProblem;
    }
    std::vector<FoundMove>& found = report.position.moves;
    // Being stable, the sort leaves moves of equal weight in the order FindPosition found them, so
    // the same book gives the same table each time.
    std::stable_sort(found.begin(), found.end(),
                     [](const FoundMove& a, const FoundMove& b) { return a.weight > b.weight; });
    const std::string moves = found.empty()       ? std::string("no moves")
                              : found.size() == 1 ? std::string("1 move")
                                                  : std::to_string(found.size()) + " moves";
    console.Out(platform::Format("Position %s: %llu %s, %s to move, %s", line.fen.c_str(),
                                 static_cast<unsigned long long>(reached),
                                 reached == 1 ? "line" : "lines",
                                 target.SideToMove() ? "white" : "black", moves.c_str()));
    if (!found.empty()) {
        console.Out(TableRow("Move", "Sides", "Count", "Lines"));
        bool anyCapped = false;
        for (const FoundMove& f : found) {
            std::string count = std::to_string(f.weight);
            if (f.capped) {
                // "≥" takes three bytes and one column.
                const std::size_t columns = count.size() + 1;
                // Formatted widths count bytes, so TableRow would pad a marked count two columns
                // too little. The blanks are therefore added here: 65535 with its sign fills six
                // columns and needs none, while a count of three digits would get two.
                count = std::string(columns < 6 ? 6 - columns : 0, ' ') + "\xe2\x89\xa5" + count;
                anyCapped = true;
            }
            console.Out(TableRow(chess::MoveToSan(target, f.move), SidesName(f.sides), count,
                                 std::to_string(f.lines)));
        }
        // The explanation is printed only when a row above carries the sign.
        if (anyCapped) {
            console.Out(
                "\xe2\x89\xa5: a count that reached 65535, the most an edge holds, weighed by "
                "the moves below it");
        }
    }
    // The table may be incomplete when damage was met, so the code is 1 even though moves were
    // listed.
    return report.damage > 0 ? kExitProblem : kExitOk;
}

// ---------------------------------------------------------------------------
// --check

int CheckBook(const std::string& path, Console& console) {
    // Takes the path and not an opened book, because a file that can't be opened or has no book
    // header is itself one of the outcomes to tell apart here.
    const CheckReport report = MakeCheck(path);
    // Every outcome but Checked returns from inside the switch, so the problems and counts below
    // are read only after a check that ran.
    switch (report.outcome) {
        case CheckReport::Outcome::NotPlain:
            console.Err(Quoted(path) + " is not a plain file");
            return kExitNotOpened;
        case CheckReport::Outcome::NotOpened:
            console.Err("cannot open " + Quoted(path) +
                        " for reading: " + platform::ErrorText(report.error));
            return kExitNotOpened;
        case CheckReport::Outcome::Locked:
            console.Err(Quoted(path) +
                        " is being written by another program; try again when it is done");
            return kExitLocked;
        case CheckReport::Outcome::NoBook:
            // No book at all (a text, a polyglot book): nothing to call damage.
            console.Err(Quoted(path) + " is no book file: " +
                        (report.problems.empty() ? std::string("its header can't be read")
                                                 : report.problems.front()));
            return kExitNotOpened;
        case CheckReport::Outcome::Checked:
            break;
    }
    // Problems are the result that was asked for, so they are printed as output, one a line, while
    // the outcomes above go out as errors.
    if (!report.problems.empty()) {
        console.Out(path + ": problems found:");
        for (const std::string& problem : report.problems) console.Out("  " + problem);
        return kExitProblem;
    }
    const long long nodes = report.nodes;
    const long long edges = report.edges;
    const long long unreached = report.unreached;
    // Unreached nodes don't count as a problem: the note is printed, the book is still called
    // sound and the code stays 0.
    if (unreached > 0) {
        console.Out(platform::Format(
            "Note: %lld %s reached by no edge, left by an interrupted run or a refused merge; "
            "harmless",
            unreached, unreached == 1 ? "node is" : "nodes are"));
    }
    // The path is joined on outside Format, so a percent sign in a file name is not read as a
    // format.
    console.Out(path + platform::Format(": sound, %lld %s, %lld %s", nodes,
                                        nodes == 1 ? "node" : "nodes", edges,
                                        edges == 1 ? "edge" : "edges"));
    return kExitOk;
}
}  // namespace

// Every way out returns an exit code from here, apart from a bus error, which ends the process
// through the handler set below. Help and Version come before that handler because they read no
// book.
int RunBookInfo(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    Console console("moxbook-info", out, err);
    CommandLine line;
    std::string reason;
    if (!ParseCommandLine(arguments, line, reason)) {
        console.Err(reason);
        console.Usage(kUsage, err);
        return kExitUsage;
    }
    if (line.command == Command::Help) {
        console.Usage(kUsage, out);
        for (const char* text : kHelp) console.Out(text);
        // Help and Version return early, so they have to ask for themselves whether the text was
        // written; the test at the end is not reached.
        return console.OutputWritten() ? kExitOk : kExitOutput;
    }
    if (line.command == Command::Version) {
        console.Out("moxbook-info " + std::string(kVersion));
        return console.OutputWritten() ? kExitOk : kExitOutput;
    }
    // Books are read through a mapping: one cut short by another program
    // while it is read, or storage that fails under it, ends the run here
    // instead of killing it.
    platform::ExitOnBusError("moxbook-info: Error: Book file " + Quoted(line.book) +
                                 " was cut short or its storage failed",
                             kExitLocked);
    // The server gets the two streams themselves and its code is returned as it is, without the
    // output test at the end.
    if (line.command == Command::Serve) return RunExplorer(line.serve, out, err);
    int exitCode = kExitOk;
    if (line.command == Command::Check) {
        exitCode =
            line.json ? PrintJson(JsonCheck(line.book), console) : CheckBook(line.book, console);
    } else {
        book::OpeningBook book;
        // A failure to open becomes the exit code and skips the switch. The book lives until the
        // end of this block, so it outlasts the report that reads from it.
        exitCode = OpenForReading(book, line.book, console);
        if (exitCode == kExitOk) {
            switch (line.command) {
                case Command::Summary:
                    exitCode = line.json ? PrintJson(JsonSummary(book, line.book), console)
                                         : ShowSummary(book, line.book, console);
                    break;
                case Command::Moves:
                    exitCode = line.json
                                   ? PrintJson(JsonMoves(book, line.book, line.moves), console)
                                   : ShowMoves(book, line, console);
                    break;
                case Command::Tree:
                    // Of the JSON calls here, JsonTree is the only one handed the output stream as
                    // well. Its result still passes through PrintJson, which prints a document
                    // only when there is one.
                    exitCode =
                        line.json
                            ? PrintJson(JsonTree(book, line.book, line.moves, line.depth, out),
                                        console)
                            : ShowTree(book, line, console);
                    break;
                case Command::Fen:
                    exitCode = line.json
                                   ? PrintJson(JsonPosition(book, line.book, line.fen), console)
                                   : ShowPosition(book, line, console);
                    break;
                // Dealt with before this point. They are listed instead of covered by a default so
                // that a compiler can warn when a new command is left out.
                case Command::Check:
                case Command::Serve:
                case Command::Help:
                case Command::Version:
                    break;
            }
        }
    }
    // A report that could not be written whole is no report: that decides
    // the exit code unless the run failed before it had one to give.
    if (!console.OutputWritten() && (exitCode == kExitOk || exitCode == kExitProblem)) {
        exitCode = kExitOutput;
    }
    return exitCode;
}

}  // namespace app
