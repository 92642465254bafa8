/*
 * Turns a command line into one export or import run between opening books and polyglot entries,
 * and turns how the run went into messages and an exit code. RunPolyglotTool has the arguments
 * parsed into a CommandLine and hands it to RunExport or RunImport. The conversion is done by
 * ExportBook and ImportPolyglot, which fill a result struct that the runner then reads to word its
 * report and choose its code. Both runners finish with their source file before they open the
 * target, so a source that is refused leaves the target untouched. Messages pass through one
 * Console, whose progress line has to be erased before the report begins.
 */
#include "polyglot_tool/polyglot_tool.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "book/book_types.h"
#include "book/opening_book.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/open_book.h"
#include "cli/parse.h"
#include "cli/version.h"
#include "platform/bus_error.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/output_file.h"
#include "platform/text.h"
#include "polyglot/polyglot_book.h"
#include "polyglot_tool/polyglot_export.h"
#include "polyglot_tool/polyglot_import.h"

namespace app {

using cli::Console;
using cli::kExitLocked;
using cli::kExitNotOpened;
using cli::kExitOk;
using cli::kExitOutput;
using cli::kExitProblem;
using cli::kExitUsage;
using cli::OpenForReading;
using cli::ParseNumber;
using cli::ParseSides;

namespace {

// Printed on two paths: to the error stream after a bad command line, and to the output stream
// ahead of kHelp. A new option has to be added here, in kHelp and in both passes of
// ParseCommandLine.
constexpr const char* kUsage[] = {
    "Usage: moxbook-polyglot export BOOK OUT.bin [--min-count N] [--sides white|black]",
    "                                            [--to-move white|black] [--max-ply N]",
    "       moxbook-polyglot import IN.bin BOOK [--depth N] [--sides white|black|both]",
    "                                           [--nocount] [--all-lines]",
    "       moxbook-polyglot --help | -h | --version",
};

// Each string is one output line, and the empty first one sets the text off from the usage printed
// just before it. The defaults quoted here (count 1, depth 15, both sides) repeat the initial
// values in CommandLine, so the two have to change together.
constexpr const char* kHelp[] = {
    "",
    "moxbook-polyglot carries opening books between moxbook's book files and the",
    "polyglot .bin format that chess GUIs and engines read.",
    "",
    "export BOOK OUT.bin: replays every line of BOOK from the initial position and",
    "  writes one polyglot entry for each position reached and each move the book",
    "  has there. A position reached by several move orders is one position: the",
    "  weight of a move there is the sum of the counts of all the book's edges",
    "  that play it in that position, over every line reaching it. A count of",
    "  65535, the most an edge holds, counts as the larger of 65535 and the sum of",
    "  the counts below it (so a line that reached the cap is ranked by the games",
    "  below it). A position whose largest sum passes 65535 has its weights",
    "  scaled by one factor of its own, so that the largest is 65535 (rounded",
    "  down, at least 1; moves that tie only through the scaling keep their",
    "  order); the other positions keep their sums. Entries are sorted by key,",
    "  then by weight, largest first, then by move code. A move that is not legal",
    "  where it stands (a damaged book, or an old one that merged games from",
    "  set-up positions at its root) is left out with the lines below it; a note",
    "  at the end says how many. BOOK is only read, under a shared lock, as",
    "  moxbook-info reads it.",
    "  OUT.bin named - (or the file that standard output is) takes the entries on",
    "  standard output, and the report goes to standard error. A file is replaced",
    "  whole, through a temporary file beside it (a link's target is replaced and",
    "  the link kept); a pipe or device is written as it stands.",
    "  --min-count N          leave out moves whose summed count is below N",
    "                         (default 1), before any scaling",
    "  --sides white|black    only the edges marked for that side, and the lines",
    "                         below them",
    "  --to-move white|black  only the positions where that side is to move (what",
    "                         a program playing that side looks up)",
    "  --max-ply N            only the moves of the first N plies of each line",
    "",
    "import IN.bin BOOK: merges IN.bin into BOOK (created when missing; held",
    "  exclusively, as moxbook holds it), walking from the initial position to",
    "  --depth plies. By default the walk goes by positions, breadth first: each",
    "  position is expanded once, at the node of the first line that reaches it",
    "  (fewest plies; among equal lines, the file's order), its entries becoming",
    "  edges there in the file's order. A move to a position expanded already, or",
    "  met before on its line (a repetition), gets no child node: its line stops",
    "  there. So every (position, move) within the depth is in BOOK once and the",
    "  export gives it back with its weight; BOOK has about as many nodes as",
    "  IN.bin has positions (a real book of 180,358 entries, at --depth 60: 108,331",
    "  nodes, in under a second). A new move's count is the entry's weight (at",
    "  least 1); a move the book has gains the sides and the weight (counts stop",
    "  at 65535).",
    "  An entry whose move is not legal in its position (a key collision, a",
    "  damaged file) is skipped; a note at the end says how many. Bytes after the",
    "  last whole entry are ignored with a warning; a file shorter than one entry,",
    "  or with its keys out of order, is no polyglot book: it is refused and BOOK",
    "  is not touched. When BOOK can't take a move (a node holds 42 moves), that",
    "  line is cut there with a message naming it, and the rest goes on; at the",
    "  size limit of 2 GiB the import stops at the line named (exit code 1), and",
    "  BOOK holds every move merged before it.",
    "  --depth N              N plies from the initial position (default 15)",
    "  --sides white|black|both",
    "                         the sides the moves are marked for (default both)",
    "  --nocount              moves the book has keep their counts",
    "  --all-lines            a book of lines, for programs that follow a book move",
    "                         by move: every line to the depth, a position reached",
    "                         by two move orders in both (never back into a",
    "                         position of its own line). It grows fast: the same",
    "                         real book gives 1,669,649 nodes at --depth 15 (7 s).",
    "                         The walk goes ring by ring (all lines of ply 1, then",
    "                         of ply 2, ...), so the size limit cuts only the",
    "                         deepest ring.",
    "",
    "On a terminal, a progress line shows how far the work has gone.",
    "",
    "Exit codes:",
    "  0  done, also with notes (or lines cut)",
    "  1  damage met in BOOK (an export holds the lines that could be read), or",
    "     BOOK could not be written (the size limit met by --all-lines included)",
    "  2  usage: a bad command line",
    "  3  a file can't be opened or written (an OUT whose reader left, an IN too",
    "     big or unreadable), BOOK is no book, or IN.bin is no polyglot book",
    "  4  another program holds BOOK (export: a program writing it; import: any",
    "     program using it), BOOK was cut short by another program during the",
    "     run, or its storage failed",
    "  5  the report could not be written",
    "  6  (not used)",
    "  7  out of memory",
};

using platform::Quoted;

enum class Command { Export, Import, Help, Version };

// The settings of both commands side by side. ParseCommandLine refuses an option that belongs to
// the other command, so the fields a command doesn't use keep the defaults given here, and those
// defaults are what a run without options gets.
struct CommandLine {
    Command command = Command::Help;
    std::string from;  // export: BOOK; import: IN.bin
    std::string to;    // export: OUT.bin; import: BOOK
    std::uint64_t minCount = 1;
    // For an export this default is the one way to have both sides, because --sides then takes
    // only white or black.
    book::SideMask sides = book::kBothSides;
    int depth = 15;
    bool countIt = true;
    bool allLines = false;
    ExportSettings::ToMove toMove = ExportSettings::ToMove::Either;
    // 0 means that --max-ply was not given. It can't come from the command line, where the lowest
    // number taken is 1.
    int maxPly = 0;
};

// An option as given, with its value, checked once the command is known.
struct Option {
    // The name with its dashes but without any "=value" part, so that both ways of writing an
    // option compare equal in the second pass.
    std::string name;
    // Empty for the options that take no value, --nocount and --all-lines.
    std::string value;
};

// Works in two passes, because options may stand before the command that decides whether they are
// allowed: the first sorts the arguments into positionals and options, the second checks each
// option against the command. On false, `reason` holds the message and `line` may be partly
// filled, so it must not be used. On true with Help or Version, the paths are empty and the
// options unchecked.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& line,
                      std::string& reason) {
    std::vector<std::string> positional;
    std::vector<Option> options;
    bool optionsEnd = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An argument shorter than two characters is positional even when it is a dash, which lets
        // "export BOOK -" name standard output. After "--" everything is positional, so a file
        // called "-x.bin" can be given.
        if (optionsEnd || argument.size() < 2 || argument[0] != '-') {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnd = true;
            continue;
        }
        // Returns at once, so whatever follows is not looked at: "--help --bogus" shows the help,
        // while "--bogus --help" fails on the unknown option first. --version below works the same
        // way.
        if (argument == "--help" || argument == "-h") {
            line.command = Command::Help;
            return true;
        }
        if (argument == "--version") {
            line.command = Command::Version;
            return true;
        }
        // Only the bare word matches. "--nocount=1" falls through to the options with a value,
        // isn't among them and is refused as unknown.
        if (argument == "--nocount" || argument == "--all-lines") {
            options.push_back(Option{argument, ""});
            continue;
        }
        // Options with a value, as "--name value" or "--name=value".
        const std::size_t equals = argument.find('=');
        // Without an equals sign, `equals` is npos and substr takes the whole argument.
        // "--depth=20" gives the name "--depth" here and the value "20" below.
        const std::string name = argument.substr(0, equals);
        // The first pass has to know the names that take a value, or it couldn't tell whether the
        // next argument is that value or a positional. This also guarantees that the second pass
        // meets known names only.
        if (name != "--min-count" && name != "--sides" && name != "--depth" &&
            name != "--to-move" && name != "--max-ply") {
            reason = "unknown option " + Quoted(argument);
            return false;
        }
        if (equals != std::string::npos) {
            options.push_back(Option{name, argument.substr(equals + 1)});
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken as the value whatever it looks like, and ++i keeps the
            // loop from reading it again. So "--depth --nocount" makes "--nocount" the depth,
            // which the second pass then has to judge.
            options.push_back(Option{name, arguments[++i]});
        } else {
            reason = name + " needs a value";
            return false;
        }
    }
    if (positional.empty()) {
        reason = "no command given (export or import)";
        return false;
    }
    const std::string& command = positional.front();
    if (command == "export") {
        line.command = Command::Export;
    } else if (command == "import") {
        line.command = Command::Import;
    } else {
        reason = "unknown command " + Quoted(command) + " (export or import)";
        return false;
    }
    // Two values are enough from here on: Help and Version have returned already, and any other
    // word was refused above.
    const bool exporting = line.command == Command::Export;
    // The options are applied in the order given, so of a repeated one the last wins: "--depth 10
    // --depth 20" leaves 20. Every value is checked all the same, and a bad earlier one still ends
    // the parse.
    for (const Option& option : options) {
        if (option.name == "--min-count" && exporting) {
            if (!ParseNumber(option.value, 1, line.minCount)) {
                reason = "--min-count needs a whole number from 1 up, not " + Quoted(option.value);
                return false;
            }
        } else if (option.name == "--sides") {
            // The second argument says whether "both" is accepted, which is the case for an import
            // only; the message below names the same choices.
            if (!ParseSides(option.value, !exporting, line.sides)) {
                reason = std::string("--sides needs ") +
                         (exporting ? "white or black" : "white, black or both") + ", not " +
                         Quoted(option.value);
                return false;
            }
        } else if (option.name == "--depth" && !exporting) {
            std::uint64_t depth = 0;
            // Read as 64 bits and limited to 1000000 before the cast, so that the depth always
            // fits an int. --max-ply is bounded in the same way.
            if (!ParseNumber(option.value, 1, depth) || depth > 1000000) {
                reason =
                    "--depth needs a whole number of plies from 1 up, not " + Quoted(option.value);
                return false;
            }
            line.depth = static_cast<int>(depth);
        } else if (option.name == "--nocount" && !exporting) {
            line.countIt = false;
        } else if (option.name == "--all-lines" && !exporting) {
            line.allLines = true;
        } else if (option.name == "--to-move" && exporting) {
            if (option.value == "white") {
                line.toMove = ExportSettings::ToMove::White;
            } else if (option.value == "black") {
                line.toMove = ExportSettings::ToMove::Black;
            } else {
                reason = "--to-move needs white or black, not " + Quoted(option.value);
                return false;
            }
        } else if (option.name == "--max-ply" && exporting) {
            std::uint64_t plies = 0;
            if (!ParseNumber(option.value, 1, plies) || plies > 1000000) {
                reason = "--max-ply needs a whole number of plies from 1 up, not " +
                         Quoted(option.value);
                return false;
            }
            line.maxPly = static_cast<int>(plies);
        } else {
            // Every name here passed the first pass, so reaching this branch means the option
            // belongs to the other command. "export ... --depth 5" gives "--depth goes with import
            // only".
            reason = option.name + " goes with " + (exporting ? "import" : "export") + " only";
            return false;
        }
    }
    // Three counts the command word itself plus two paths. The check comes after the options, so a
    // wrong option is reported before a missing or extra file.
    if (positional.size() != 3) {
        reason = exporting ? "export takes a book file and an output file"
                           : "import takes a polyglot book and a book file";
        return false;
    }
    line.from = positional[1];
    line.to = positional[2];
    return true;
}

// Only 1 takes the singular, so zero reads "0 entries". Signed counters have to be cast by the
// caller.
std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return platform::Format("%llu %s", static_cast<unsigned long long>(n), n == 1 ? one : many);
}

// ---------------------------------------------------------------------------
// export

// True when both paths name one file that exists.
bool SameFile(const std::string& a, const std::string& b) {
    // Compares what the paths lead to, not how they are spelled, so "a.book" and "./a.book" match.
    // If either identity can't be had, as for an output that doesn't exist yet, the answer is
    // false and the export goes ahead.
    platform::FileId first;
    platform::FileId second;
    return platform::IdentityOfPath(a, first) && platform::IdentityOfPath(b, second) &&
           first == second;
}

std::string WriteFailure(const std::string& path, int error) {
    return "Error: Failed to write " + Quoted(path) + ": " + platform::ErrorText(error);
}

// Walks the book into `result` first and opens the output only afterwards, so a book that can't be
// opened leaves an existing OUT.bin as it was. Damage doesn't stop the run: what could be read is
// written, and the exit code tells of the rest.
int RunExport(const CommandLine& line, Console& console) {
    // The export is renamed over OUT.bin: the book itself would be lost.
    if (SameFile(line.from, line.to)) {
        console.Err(Quoted(line.to) + " is the book itself; name another output file");
        return kExitUsage;
    }
    book::OpeningBook book;
    const int opened = OpenForReading(book, line.from, console);
    if (opened != kExitOk) return opened;
    ExportSettings settings;
    settings.minCount = line.minCount;
    settings.sides = line.sides;
    settings.toMove = line.toMove;
    settings.maxPly = line.maxPly;
    ExportResult result;
    // The callback gets a fraction of the nodes, not a percentage: 0.256 is shown as 25.6%.
    ExportBook(book, settings, result, [&console](double share) {
        console.Progress(platform::Format("Exporting: %.1f%% of the book's nodes", 100 * share));
    });
    // All that follows needs only `result`, so the book isn't kept open while the entries go out,
    // which can take long when a pipe's reader is slow.
    book.CloseBook();
    console.EraseProgress();
    // "-" is standard output; so is a name of the file it already is. The
    // report then goes to standard error.
    platform::OutputFile output;
    if (line.to == "-") {
        output.OpenStandardOutput();
    } else if (const platform::Status made = output.Open(line.to); !made) {
        // A folder gets its own wording because it is a likely slip on the command line; other
        // errors share the text used for a failed write below.
        console.Err(made.Error() == EISDIR ? Quoted(line.to) + " is a folder"
                                           : WriteFailure(line.to, made.Error()));
        return kExitNotOpened;
    }
    // Has to come before the first Out call, or report lines would be mixed into the binary
    // entries. Asking the output, not comparing with "-", also covers a path that turned out to be
    // standard output.
    if (output.ToStandardOutput()) console.ReportToErr();
    // A failed write returns before the report, so "Exported" is never printed for an output that
    // wasn't completed.
    if (const platform::Status written = polyglot::WriteBookFile(output, result.entries);
        !written) {
        console.Err(WriteFailure(line.to, written.Error()));
        return kExitNotOpened;
    }
    console.Out("Exported " + Quoted(line.from) + " to " + Quoted(line.to) + ": " +
                Plural(result.entries.size(), "entry", "entries") + ", " +
                Plural(result.positions, "position", "positions"));
    if (result.cappedEdges > 0) {
        console.Out("Counts at 65535 weighed by the moves below them: " +
                    Plural(result.cappedEdges, "edge", "edges"));
    }
    if (result.scaledPositions > 0) {
        console.Out(platform::Format(
            "Weights scaled down in %s whose largest summed count passed 65535 (up to %llu): "
            "the largest of each became 65535",
            Plural(result.scaledPositions, "position", "positions").c_str(),
            static_cast<unsigned long long>(result.largestSum)));
    }
    // The singular has a text of its own because verb and pronoun change with the number. Either
    // way this is a note: illegal moves alone leave the exit code at 0.
    if (result.walk.illegalMoves == 1) {
        console.Err(
            "note: 1 move that is not legal where it stands was left out, with the "
            "lines below it");
    } else if (result.walk.illegalMoves > 1) {
        console.Err(
            platform::Format("note: %lld moves that are not legal where they stand were "
                             "left out, with the lines below them",
                             result.walk.illegalMoves));
    }
    // Checked last, when the entries are written and reported, so exit code 1 from an export comes
    // with a usable output file.
    if (result.walk.damage > 0) {
        console.Err(Quoted(line.from) +
                    " is damaged; the export holds the lines that could be read; "
                    "moxbook-info --check " +
                    Quoted(line.from) + " lists the problems");
        return kExitProblem;
    }
    return kExitOk;
}

// ---------------------------------------------------------------------------
// import

// Opens BOOK for writing, created when missing; 0, or the exit code after
// the message, which says what the open found.
int OpenForWriting(book::OpeningBook& book, const std::string& path, Console& console) {
    using Failure = book::OpeningBook::OpenFailure;
    const book::OpeningBook::OpenStatus opened = book.OpenBook(path, true);
    if (opened) return kExitOk;
    // Each kind of failure that the user can act on returns with its own message; the kinds that
    // only break go on to the general message below, which carries the reason given by the open.
    switch (opened.GetKind()) {
        case Failure::Locked:
        // Both kinds mean that another program has the book, and they share the exit code that
        // tells a script to try again later.
        case Failure::Reading:
            console.Err(Quoted(path) + " is in use by another program; try again when it is done");
            return kExitLocked;
        case Failure::NotABook:
            console.Err(Quoted(path) + " is not a sound book file; moxbook-info --check " +
                        Quoted(path) + " tells why");
            return kExitNotOpened;
        case Failure::CannotOpen:
        case Failure::None:
            break;
    }
    console.Err("cannot open or create " + Quoted(path) + " as a book: " + opened.Reason());
    return kExitNotOpened;
}

// Once the import has begun there is no early return: a failed write or the size limit is
// reported, but the book is still finished and the counts printed, so that the user learns how
// much was merged.
int RunImport(const CommandLine& line, Console& console) {
    // The polyglot book is read and checked whole before BOOK is opened, so
    // that a file that is refused leaves BOOK as it was (or absent).
    std::vector<polyglot::Entry> entries;
    std::string reason;
    std::size_t trailing = 0;
    if (!polyglot::ReadBookFile(line.from, entries, reason, &trailing)) {
        console.Err(Quoted(line.from) + " " + reason);
        return kExitNotOpened;
    }
    // Only a warning. The whole entries before the trailing bytes are imported, and the exit code
    // isn't affected.
    if (trailing > 0) {
        console.Err("Warning: " + Plural(trailing, "trailing byte", "trailing bytes") +
                    " after the last entry ignored");
    }
    book::OpeningBook book;
    const int opened = OpenForWriting(book, line.to, console);
    if (opened != kExitOk) return opened;
    ImportSettings settings;
    settings.depth = line.depth;
    settings.sides = line.sides;
    settings.countIt = line.countIt;
    settings.allLines = line.allLines;
    ImportResult result;
    // The first callback gets a message for each line that is cut, the second the number of moves
    // merged so far. A cut line is reported as it happens and doesn't end the import by itself.
    ImportPolyglot(
        entries, book, settings, result,
        [&console](const std::string& text) { console.Err("line cut: " + text); },
        [&console](long long edges) {
            console.Progress(platform::Format("Importing: %lld moves merged", edges));
        });
    console.EraseProgress();
    // The error number may be 0 when the failure left none; EIO stands in for it, as strerror(0)
    // would describe a success.
    if (result.writeFailed) {
        console.Err("cannot write " + Quoted(line.to) + ": " +
                    std::strerror(result.writeError != 0 ? result.writeError : EIO) +
                    "; the import stopped there, the moves merged before are in the book");
    }
    if (result.sizeLimit) {
        console.Err(Quoted(line.to) +
                    " has reached its size limit of 2 GiB; the import stopped at the line "
                    "named, the lines merged before are in the book");
    }
    // Everything merged is on the storage before the run reports it done; a
    // write-back error may show only here.
    const int nodes = book.GetNodeCount();
    // Runs after a failed or size-limited import too, since the moves merged before the stop are
    // meant to stay. The node count was taken just above, while the book was still in use. A
    // failure here is folded into writeFailed, so that the last line needs to look at one flag
    // only.
    if (const platform::Status finished = book.FinishBook(); !finished) {
        console.Err("cannot write " + Quoted(line.to) + ": " + finished.Reason());
        result.writeFailed = true;
    }
    console.Out("Imported " + Quoted(line.from) + " into " + Quoted(line.to) + ": " +
                Plural(static_cast<std::uint64_t>(result.edgesMerged), "move", "moves") +
                " merged, book now contains " +
                Plural(static_cast<std::uint64_t>(nodes), "node", "nodes"));
    // Skipped entries, like trailing bytes and cut lines, are notes and leave the exit code at 0.
    if (result.illegalEntries == 1) {
        console.Err("note: 1 entry whose move is not legal in its position was skipped");
    } else if (result.illegalEntries > 1) {
        console.Err(platform::Format(
            "note: %lld entries whose move is not legal in their position were skipped",
            result.illegalEntries));
    }
    if (result.damage > 0) {
        console.Err(Quoted(line.to) + " is damaged; moxbook-info --check " + Quoted(line.to) +
                    " lists the problems");
    }
    // The conditional binds weaker than ||, so any one of the three problems gives exit code 1.
    return result.writeFailed || result.sizeLimit || result.damage > 0 ? kExitProblem : kExitOk;
}

}  // namespace

// The exit code of the command is settled first and a failed report can replace only a 0.
// Everything process-wide, the broken pipe setting and the bus error exit, is put in place before
// a file is opened.
int RunPolyglotTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                    bool progress) {
    // A closed pipe, on standard output or as the output file, is a write
    // that fails and is reported, never a silent death.
    platform::IgnoreBrokenPipe();
    Console console("moxbook-polyglot", out, err, progress);
    CommandLine line;
    std::string reason;
    // Here the usage goes to `err`, after the reason; asked for with --help it goes to `out`, as
    // the result of the run.
    if (!ParseCommandLine(arguments, line, reason)) {
        console.Err(reason);
        console.Usage(kUsage, err);
        return kExitUsage;
    }
    int exitCode = kExitOk;
    switch (line.command) {
        case Command::Help:
            console.Usage(kUsage, out);
            for (const char* text : kHelp) console.Out(text);
            break;
        case Command::Version:
            console.Out(std::string("moxbook-polyglot ") + std::string(kVersion));
            break;
        case Command::Export:
        case Command::Import:
            // Books are read and written through a mapping: one cut short by
            // another program, or storage that fails under it, ends the run
            // here instead of killing it.
            platform::ExitOnBusError(
                "moxbook-polyglot: Error: Book file " +
                    Quoted(line.command == Command::Export ? line.from : line.to) +
                    " was cut short or its storage failed",
                kExitLocked);
            // The bus error exit has to be set before either call, because both work on a mapped
            // book. Its message names `from` for an export and `to` for an import, as the book
            // stands on opposite sides of the two commands.
            exitCode = line.command == Command::Export ? RunExport(line, console)
                                                       : RunImport(line, console);
            break;
    }
    // A report that could not be written whole is no report: that decides
    // the exit code of a run that had nothing else to say.
    if (!console.OutputWritten() && exitCode == kExitOk) exitCode = kExitOutput;
    // For example, --help into a full disk ends with the code for lost output, while an export
    // that met damage keeps 1 even if its report was lost as well.
    return exitCode;
}

}  // namespace app
