/*
 * Runs the command line tool that turns a book file into a polyglot .bin file, and maps the
 * outcome to an exit code. The arguments are parsed into one record first, and only a complete,
 * valid export command gets as far as the book. The export then opens the book read-only, builds
 * all entries in memory, closes the book and writes the output file, so a book that can't be
 * opened leaves the output untouched. All text goes through one console object, which keeps the
 * redrawn progress line on the error stream apart from ordinary lines.
 */
#include "app/polyglot_tool.h"

#include <chrono>
#include <cstdint>
#include <string_view>

#include "app/book_info.h"
#include "app/polyglot_export.h"
#include "app/version.h"
#include "book/book_types.h"
#include "book/opening_book.h"
#include "platform/text.h"
#include "polyglot/polyglot_book.h"

namespace app {

namespace {

// Printed alone on the error stream after a bad command line, and ahead of the longer help text on
// the output stream for --help.
constexpr const char* kUsage[] = {
    "Usage: moxbook-polyglot export BOOK OUT.bin [--min-count N] [--sides white|black]",
    "       moxbook-polyglot --help | --version",
};

// Each element is printed as one line, and the empty first one separates it from the usage lines.
// The exit codes described here are returned below as the kInfoExit constants, so the two must
// change together.
constexpr const char* kHelp[] = {
    "",
    "moxbook-polyglot carries opening books between moxbook's book files and the",
    "polyglot .bin format that chess GUIs and engines read.",
    "",
    "export BOOK OUT.bin: replays every line of BOOK from the initial position and",
    "  writes one polyglot entry for each position reached and each move the book",
    "  has there. A position reached by several move orders is one position: the",
    "  weight of a move there is the sum of the counts of all the book's edges",
    "  that play it in that position, over every line reaching it. When a sum",
    "  exceeds 65535, all weights are scaled by one factor so that the largest is",
    "  65535 (rounded down, at least 1; moves that tie only through the scaling",
    "  keep their order). Entries are sorted by key, then by weight, largest",
    "  first, then by move code. A move that is not legal where it stands (a",
    "  damaged book, or an old one that merged games from set-up positions at its",
    "  root) is left out with the lines below it; a note at the end says how many.",
    "  BOOK is only read, under a shared lock, as moxbook-info reads it.",
    "  --min-count N          leave out moves whose summed count is below N",
    "                         (default 1), before any scaling",
    "  --sides white|black    only the edges meant for that side, and the lines",
    "                         below them",
    "",
    "On a terminal, a progress line shows how far the work has gone.",
    "",
    "Exit codes: 0 done, also when notes were written; 1 damage met in BOOK (the",
    "export holds the lines that could be read); 2 bad command line; 3 a file",
    "can't be opened or written, or BOOK is no book; 4 BOOK is being written by",
    "another program.",
};

std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    quoted += text;
    quoted += '"';
    return quoted;
}

// The tool's streams, and a progress line on standard error when it is a
// terminal: redrawn at most ten times a second, erased before any other
// text goes there.
class Console {
public:
    // Keeps references to both streams, so they must outlive the console. With `progress` false
    // nothing is ever drawn, and erasing does nothing either.
    Console(std::ostream& out, std::ostream& err, bool progress)
        : out_(out), err_(err), progress_(progress) {}
    // Covers the early returns too: no half-drawn line is left for the shell's prompt to land on.
    ~Console() { EraseProgress(); }
    void Out(std::string_view line) {
        EraseProgress();
        out_ << line << '\n';
    }
    void Err(std::string_view line) {
        EraseProgress();
        // Both streams may show on the same terminal; flushing the output first keeps its earlier
        // lines ahead of this message.
        out_.flush();
        err_ << "moxbook-polyglot: " << line << '\n';
        err_.flush();
    }
    void Usage(std::ostream& stream) {
        EraseProgress();
        out_.flush();
        for (const char* line : kUsage) stream << line << '\n';
        stream.flush();
    }
    void Progress(const std::string& text) {
        if (!progress_) return;
        const auto now = std::chrono::steady_clock::now();
        // The time limit holds only while a line is showing: the first draw, and the first one
        // after an erase, happen at once. Skipped texts are dropped, not queued, so a caller may
        // report as often as it likes.
        if (shown_ > 0 && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        out_.flush();
        std::string line = "\r" + text;
        // The carriage return only moves the cursor back, so a shorter text must blank out the
        // tail of the longer one: with 40 characters shown and 37 to draw, 3 spaces are added.
        if (text.size() < shown_) line.append(shown_ - text.size(), ' ');
        err_ << line;
        err_.flush();
        // Keeps the widest width drawn, not the latest, so that erasing blanks every column used
        // since the last erase.
        shown_ = std::max(shown_, text.size());
    }
    void EraseProgress() {
        // Nothing is drawn, so nothing is written: an error stream that isn't a terminal gets no
        // carriage returns.
        if (shown_ == 0) return;
        err_ << '\r' << std::string(shown_, ' ') << '\r';
        err_.flush();
        shown_ = 0;
    }
    std::ostream& OutStream() { return out_; }

private:
    std::ostream& out_;
    std::ostream& err_;
    bool progress_;
    std::size_t shown_ = 0;
    std::chrono::steady_clock::time_point lastDraw_;
};

enum class Command { Export, Help, Version };

// What the parser fills in. `from` and `to` are set only when the command is Export; for Help and
// Version the other fields may hold options met earlier and are not read.
struct CommandLine {
    Command command = Command::Help;
    std::string from;  // export: BOOK
    std::string to;    // export: OUT.bin
    std::uint64_t minCount = 1;
    book::SideMask sides = book::kBothSides;
};

// A whole number from `least` up, digits only.
bool ParseNumber(std::string_view text, std::uint64_t least, std::uint64_t& number) {
    // At most 18 digits, leading zeros included, keeps the value below 10^18, so the sum in the
    // loop can't overflow 64 bits and needs no check of its own.
    if (text.empty() || text.size() > 18) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // `number` is written only after every check has passed, so a refused text leaves the caller's
    // value as it was.
    if (value < least) return false;
    number = value;
    return true;
}

// Matches the whole word in lower case and leaves `sides` alone when it returns false. "both" is
// accepted only with `bothAllowed`, which the export's option doesn't set.
bool ParseSides(std::string_view text, bool bothAllowed, book::SideMask& sides) {
    if (text == "white") {
        sides = book::kWhite;
    } else if (text == "black") {
        sides = book::kBlack;
    } else if (text == "both" && bothAllowed) {
        sides = book::kBothSides;
    } else {
        return false;
    }
    return true;
}

// Goes through the arguments once, applying options as they come and collecting the rest, so
// options may stand before, between or after the positional arguments. A repeated option takes its
// last value. On false, `reason` holds the message and `line` may be partly filled.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& line,
                      std::string& reason) {
    std::vector<std::string> positional;
    bool optionsEnd = false;
    bool minCountGiven = false;
    bool sidesGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument and a lone "-" are too short to be options and count as positional, as
        // does everything after "--"; that is how a file name beginning with "-" can be given.
        if (optionsEnd || argument.size() < 2 || argument[0] != '-') {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnd = true;
            continue;
        }
        // Returns without looking further: "--help --bogus" prints the help, while "--bogus
        // --help" fails at its first word.
        if (argument == "--help" || argument == "-h") {
            line.command = Command::Help;
            return true;
        }
        if (argument == "--version") {
            line.command = Command::Version;
            return true;
        }
        // Options with a value, as "--name value" or "--name=value".
        const std::size_t equals = argument.find('=');
        // Without a "=" the position is npos and the name is the whole argument; "--min-count=5"
        // splits at 11 into "--min-count" and "5".
        const std::string name = argument.substr(0, equals);
        if (name != "--min-count" && name != "--sides") {
            reason = "unknown option " + Quoted(argument);
            return false;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // Takes the next argument whatever it looks like and steps over it, so "--sides
            // --help" is refused for its value and prints no help.
            value = arguments[++i];
        } else {
            reason = name + " needs a value";
            return false;
        }
        if (name == "--min-count") {
            if (!ParseNumber(value, 1, line.minCount)) {
                reason = "--min-count needs a whole number from 1 up, not " + Quoted(value);
                return false;
            }
            minCountGiven = true;
        } else {
            if (!ParseSides(value, false, line.sides)) {
                reason = "--sides needs white or black, not " + Quoted(value);
                return false;
            }
            sidesGiven = true;
        }
    }
    if (positional.empty()) {
        reason = "no command given (export)";
        return false;
    }
    // Looked at only after all options have been read, so a bad option is reported ahead of an
    // unknown command.
    const std::string command = positional.front();
    if (command != "export") {
        reason = "unknown command " + Quoted(command) + " (export)";
        return false;
    }
    line.command = Command::Export;
    (void)minCountGiven;
    (void)sidesGiven;
    // The command word itself counts: "export a.book out.bin" makes three.
    if (positional.size() != 3) {
        reason = "export takes a book file and an output file";
        return false;
    }
    line.from = positional[1];
    line.to = positional[2];
    return true;
}

// Opens the book read-only; 0, or the exit code after the message.
int OpenForReading(book::OpeningBook& book, const std::string& path, Console& console) {
    using Failure = book::OpeningBook::OpenFailure;
    Failure failure = Failure::None;
    if (book.OpenBookReadOnly(path, &failure)) return kInfoExitOk;
    // A locked book gets an exit code of its own, so a script can tell "try again later" from a
    // file that will not open.
    switch (failure) {
        case Failure::Locked:
            console.Err(Quoted(path) +
                        " is being written by another program; try again when it is done");
            return kInfoExitLocked;
        case Failure::NotABook:
            console.Err(Quoted(path) + " is not a sound book file; moxbook-info --check " +
                        Quoted(path) + " tells why");
            return kInfoExitNotOpened;
        case Failure::CannotOpen:
        case Failure::Reading:  // only a writer's open meets it
        case Failure::None:
            break;
    }
    console.Err("cannot open " + Quoted(path) + " for reading");
    return kInfoExitNotOpened;
}

// Only exactly 1 takes the singular: "1 entry", but "0 entries".
std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return platform::Format("%llu %s", static_cast<unsigned long long>(n), n == 1 ? one : many);
}

// ---------------------------------------------------------------------------
// export

int RunExport(const CommandLine& line, Console& console) {
    book::OpeningBook book;
    const int opened = OpenForReading(book, line.from, console);
    if (opened != kInfoExitOk) return opened;
    ExportSettings settings;
    settings.minCount = line.minCount;
    settings.sides = line.sides;
    ExportResult result;
    ExportBook(book, settings, result, [&console](double share) {
        console.Progress(platform::Format("Exporting: %.1f%% of the book's nodes", 100 * share));
    });
    // The entries are all in `result` by now, so the book need not stay open while the output is
    // written.
    book.CloseBook();
    // The next message would erase the line too, but only once the file is written; until then the
    // last percentage would stay on the screen.
    console.EraseProgress();
    std::string reason;
    if (!polyglot::WriteBookFile(line.to, result.entries, reason)) {
        console.Err(Quoted(line.to) + " " + reason);
        return kInfoExitNotOpened;
    }
    console.Out("Exported " + Quoted(line.from) + " to " + Quoted(line.to) + ": " +
                Plural(result.entries.size(), "entry", "entries") + ", " +
                Plural(result.positions, "position", "positions"));
    if (result.scaled) {
        // For example, a largest sum of 131070 means that every weight was multiplied by 65535 /
        // 131070, or one half.
        console.Out(platform::Format(
            "Weights scaled down: the largest summed count, %llu, became 65535",
            static_cast<unsigned long long>(result.largestSum)));
    }
    // Moves left out as illegal are only a note and don't change the exit code, unlike damage
    // below.
    if (result.walk.illegalMoves == 1) {
        console.Err("note: 1 move that is not legal where it stands was left out, with the "
                    "lines below it");
    } else if (result.walk.illegalMoves > 1) {
        console.Err(platform::Format("note: %lld moves that are not legal where they stand were "
                                     "left out, with the lines below them",
                                     result.walk.illegalMoves));
    }
    // Tested last, after the file is written and the summary printed: damage changes the exit code
    // but doesn't hold back the export.
    if (result.walk.damage > 0) {
        console.Err(Quoted(line.from) +
                    " is damaged; the export holds the lines that could be read; "
                    "moxbook-info --check " +
                    Quoted(line.from) + " lists the problems");
        return kInfoExitProblem;
    }
    return kInfoExitOk;
}

}  // namespace

// Returns the process's exit code. A bad command line ends here with the reason and the usage on
// `err`, before any file is opened.
int RunPolyglotTool(const std::vector<std::string>& arguments, std::ostream& out,
                    std::ostream& err, bool progress) {
    Console console(out, err, progress);
    CommandLine line;
    std::string reason;
    if (!ParseCommandLine(arguments, line, reason)) {
        console.Err(reason);
        console.Usage(err);
        return kInfoExitUsage;
    }
    int exitCode = kInfoExitOk;
    switch (line.command) {
        case Command::Help:
            console.Usage(out);
            for (const char* text : kHelp) console.Out(text);
            break;
        case Command::Version:
            console.Out(std::string("moxbook-polyglot ") + std::string(kVersion));
            break;
        case Command::Export:
            exitCode = RunExport(line, console);
            break;
    }
    // Only the error and usage paths flush `out` themselves, so lines printed last may still be
    // buffered here.
    out.flush();
    return exitCode;
}

}  // namespace app
