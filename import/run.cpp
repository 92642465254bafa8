#include "import/run.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "book/opening_book.h"
#include "cli/exit_codes.h"
#include "cli/progress_line.h"
#include "cli/version.h"
#include "import/book_importer.h"
#include "import/options.h"
#include "import/pgn_input.h"
#include "platform/bus_error.h"
#include "platform/console.h"
#include "platform/spill_text.h"
#include "platform/text.h"

namespace app {

namespace {

using cli::kImportExitBookNotOpened;
using cli::kImportExitBookNotWritten;
using cli::kImportExitDone;
using cli::kImportExitInputFailed;
using cli::kImportExitNoBookFile;

constexpr const char* kBanner =
    "MoxBook v" MOXBOOK_VERSION " - Manipulates opening book files for Ostrel Chess.";
constexpr const char* kNotice =
    "Copyright (c) 2026 the MoxBook developers. Free software under the MIT licence.";

constexpr const char* kUsage[] = {
    "",
    "Usage: MoxBook <book file> [[options ...] <pgn file> ...]",
    "",
    "Options stay in force until changed by another similar option:",
    "  -W         Add following files for white only",
    "  -B         Add following files for black only",
    "  -WB        Add following files both white and black",
    "  -DEPTH n   Add following files to depth n (ply) only [default=15]",
    "  -NOCOUNT   Don't put move frequency counts in book (for compatibility",
    "             with older versions)",
    "",
    "<book file>  This is the book you want to modify",
    "             Ostrel expects this to be \"opening.book\"",
    "<pgn file>   Read lines from this file and add to book",
};

// After the usage text, for --help: what the usage text does not tell.
constexpr const char* kHelp[] = {
    "",
    "A <pgn file> named - is read from standard input. An argument that begins",
    "with / is an option only when it names one (/W, /DEPTH 8); any other, such",
    "as /home/me/games.pgn, is a <pgn file>. Files compressed with gzip, bzip2,",
    "xz or zstd are known by their first bytes and decompressed as they are read.",
    "A <pgn file> that is a book file is merged into the book with the options in",
    "force, as the games that made it would be.",
    "",
    "The options have GNU long forms too: --white (-W), --black (-B), --both",
    "(-WB or -BW), --depth N or --depth=N (-DEPTH N) and --nocount (-NOCOUNT).",
    "A depth is digits alone; any other value is warned about, changes nothing,",
    "and is read as the next argument.",
    "",
    "Exit codes:",
    "  0  done, also with game warnings",
    "  1  reserved (start-up)",
    "  2  usage: no book file named",
    "  3  the book not opened, not a book, or in use",
    "  4  the book could not be written (storage failure, cut short, growth",
    "     refused by the system): no later file is imported; or it met its size",
    "     limit of 2147483647 bytes: later files are still read, as far as the",
    "     book takes them",
    "  5  (not used)",
    "  6  an input could not be opened or read to its end (later files are",
    "     still imported)",
    "  7  out of memory",
    "When several apply, the code is that of the event that ended the run; a run",
    "that reached its end gives 4 if the size limit was met, else 6 if an input",
    "failed, else 0.",
    "",
    "  moxbook --help      This text (also -h or -?); no book is opened",
    "  moxbook --version   The version",
    "",
    "More in the manual: man moxbook (and man moxbook-info, the tool that looks",
    "into a book).",
};

void WriteUsage() {
    for (const char* line : kUsage) platform::WriteOutLine(line);
}

// True for the arguments that ask for the help text.
bool AsksForHelp(std::string_view argument) {
    return argument == "-h" || argument == "--help" || argument == "-?";
}

using platform::Quoted;

std::string NodeCountText(int count) { return platform::Format("%d nodes", count); }

std::string BookNotWritten(const std::string& bookPath, const std::string& reason) {
    return "Error: Failed to write book file " + Quoted(bookPath) + ": " + reason;
}

// What a SIGBUS from the mapping of the book says.
std::string BusErrorMessage(const std::string& bookPath) {
    return "Error: Book file " + Quoted(bookPath) + " was cut short or its storage failed";
}

// Imports one PGN file under the current settings, writes the book through
// to its storage and reports it. False when the book could not be written:
// the file's messages and that error are out, and the run must stop.
// `inputFailed` is set when the file could not be opened or read to its end,
// `sizeLimitMet` when the book met its size limit (the later files are
// still read: what fits in the book as it is still goes in).
bool ImportFile(BookImporter& importer, const std::string& bookPath, const std::string& path,
                const RunSettings& settings, bool& inputFailed, bool& sizeLimitMet) {
    platform::WriteOutLine("");
    platform::WriteOutLine("Importing " + path + " as " + SideWords(settings.sides) + ".");
    // Held until the file is done, then written just before its result line;
    // past a modest size they wait in a temporary file, beside the book when
    // the temporary folder has no room.
    std::string bookFolder = std::filesystem::path(bookPath).parent_path().string();
    if (bookFolder.empty()) bookFolder = ".";
    platform::SpillText messages(platform::SpillText::kMemoryBytes,
                                 {platform::SpillText::TemporaryFolder(), bookFolder});
    // On a terminal, a progress line while the file is read; erased before
    // the file's messages and result line.
    std::unique_ptr<cli::ProgressLine> progress = cli::MakeTerminalProgressLine();
    // A book file is merged as the games that made it would be; standard
    // input is always PGN text. The source book is read through a mapping
    // too: while it is, a SIGBUS may come from either book.
    bool imported = false;
    if (path != PgnInput::kStandardInput && book::HasBookHeader(path)) {
        platform::ExitOnBusError("Error: Book file " + Quoted(bookPath) + " or " + Quoted(path) +
                                     " was cut short or its storage failed",
                                 kImportExitBookNotWritten);
        std::string bookMessages;
        imported = importer.ImportBookFile(path, settings.sides, settings.depth, settings.countIt,
                                           bookMessages);
        messages.Append(bookMessages);
        platform::ExitOnBusError(BusErrorMessage(bookPath), kImportExitBookNotWritten);
    } else {
        imported = importer.ImportPgnFile(path, settings.sides, settings.depth, settings.countIt,
                                          messages, progress.get());
    }
    progress.reset();
    const auto writeMessages = [&messages] {
        messages.ForEachPiece([](std::string_view piece) { platform::WriteErr(piece); });
    };
    // What could be merged is synced, also when the book stopped growing
    // (a full disk, a file size limit): that ends the run as a failed write.
    platform::Status written = importer.SyncBook();
    if (written) written = importer.LastImportWrite();
    if (!written) {
        writeMessages();
        platform::WriteErr(BookNotWritten(bookPath, written.Reason()) + "\n\n");
        return false;
    }
    if (!imported) {
        writeMessages();
        platform::WriteErr("\n");
    }
    platform::WriteOutLine("Book now contains " + NodeCountText(importer.GetNodeCount()));
    if (importer.LastImportEnd() == ImportEnd::InputFailed) inputFailed = true;
    if (importer.LastImportEnd() == ImportEnd::SizeLimit) sizeLimitMet = true;
    return true;
}

// The arguments after the book file, left to right: options change the
// settings for the files after them, PGN files are imported with them.
// The run's exit code so far: kImportExitBookNotWritten when the book could not be
// written (no later file is imported) or met its size limit, else
// kImportExitInputFailed when a file could not be opened or read to its end, else
// kImportExitDone.
int RunArguments(BookImporter& importer, const std::string& bookPath, int count, char** arguments) {
    RunSettings settings;
    bool inputFailed = false;
    bool sizeLimitMet = false;
    for (int i = 0; i < count; ++i) {
        const std::string argument = arguments[i];
        const OptionKind kind = ClassifyArgument(argument, i + 1 < count);
        if (kind == OptionKind::PgnFile) {
            if (!ImportFile(importer, bookPath, argument, settings, inputFailed, sizeLimitMet)) {
                return kImportExitBookNotWritten;
            }
            continue;
        }
        if (kind == OptionKind::Invalid) {
            platform::WriteOutLine("Warning: Invalid parameter " + Quoted(argument) + " ignored");
            continue;
        }
        std::string_view value;
        if (kind == OptionKind::Depth) value = arguments[i + 1];
        if (kind == OptionKind::DepthHere) value = DepthHereValue(argument);
        if (!ApplyOption(kind, value, settings)) {
            // Not a depth: it stays as it was, and a value that followed is
            // read as the argument it is.
            platform::WriteOutLine("Warning: Invalid depth " + Quoted(value) + " ignored");
            continue;
        }
        if (kind == OptionKind::Depth) ++i;
    }
    if (sizeLimitMet) return kImportExitBookNotWritten;
    return inputFailed ? kImportExitInputFailed : kImportExitDone;
}

}  // namespace

int RunMoxBook(int argc, char** argv) {
    // The run's job is the book: a standard output that is closed under it
    // (`| head -n 1`) or cannot be written does not stop the import. Its
    // lines are lost then, and nothing more is said about it.
    platform::IgnoreBrokenPipe();
    // Alone, --version and the help options are answered and nothing is
    // opened; after a book file they are what they always were.
    if (argc == 2 && argv != nullptr && argv[1] != nullptr &&
        std::string_view(argv[1]) == "--version") {
        platform::WriteOutLine("moxbook " + std::string(kVersion));
        return kImportExitDone;
    }
    // Nothing needs setting up before the first line, so there is no start-up
    // failure here; exit code 1 stays reserved for one.
    platform::WriteOutLine("");
    platform::WriteOutLine(kBanner);
    platform::WriteOutLine(kNotice);
    if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
        WriteUsage();
        return kImportExitNoBookFile;
    }
    if (argc == 2 && AsksForHelp(argv[1])) {
        WriteUsage();
        for (const char* line : kHelp) platform::WriteOutLine(line);
        return kImportExitDone;
    }

    const std::string bookPath = argv[1];
    // The book is read and written through a mapping: a book cut short by
    // another program, or storage that fails under it, ends the run here
    // instead of killing it.
    platform::ExitOnBusError(BusErrorMessage(bookPath), kImportExitBookNotWritten);
    BookImporter importer;
    if (const book::OpeningBook::OpenStatus opened = importer.Open(bookPath); !opened) {
        platform::WriteErrLine("");
        platform::WriteErrLine("Error: Failed to open book file " + Quoted(bookPath) + ": " +
                               opened.Reason());
        WriteUsage();
        return kImportExitBookNotOpened;
    }
    platform::WriteOutLine("");
    platform::WriteOutLine("Book " + Quoted(bookPath) + " contains " +
                           NodeCountText(importer.GetNodeCount()));
    platform::WriteOutLine(platform::Format("Book file version: %d", importer.GetVersion()));

    const int exitCode = RunArguments(importer, bookPath, argc - 2, argv + 2);
    if (exitCode == kImportExitBookNotWritten) return exitCode;
    if (const platform::Status closed = importer.CloseBook(); !closed) {
        platform::WriteErrLine("");
        platform::WriteErrLine(BookNotWritten(bookPath, closed.Reason()));
        return kImportExitBookNotWritten;
    }
    return exitCode;
}

}  // namespace app
