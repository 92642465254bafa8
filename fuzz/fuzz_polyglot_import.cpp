// Any bytes as a polyglot book, imported into a fresh book and exported again.
//
// Checked, beyond the sanitizers: a file that is refused is refused before
// a book is touched; an accepted one imports into a book that the checker
// finds sound (nodes that a cut line left unreached aside), and every pair
// (key, move) of the export is one of the file's, in a position the walk
// can reach: export after import never invents a move.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "book/book_check.h"
#include "book/opening_book.h"
#include "fuzz/fuzz_support.h"
#include "platform/console.h"
#include "polyglot/polyglot_book.h"
#include "polyglot_tool/polyglot_export.h"
#include "polyglot_tool/polyglot_import.h"

namespace {

const std::string& BookPath() {
    static const std::string path = fuzz::ScratchPath("fuzz_polyglot_import", "book");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::QuietMessages();
    std::vector<polyglot::Entry> entries;
    std::string reason;
    if (!polyglot::ParseBookBytes(data, size, entries, reason)) {
        if (reason.empty()) std::abort();
        return 0;
    }
    unlink(BookPath().c_str());
    {
        book::OpeningBook book;
        if (!book.OpenBook(BookPath(), true)) std::abort();
        app::ImportSettings settings;
        settings.depth = 8;  // the lines of a book of lines grow fast
        // Both walks, by the lowest bit of the first key.
        settings.allLines = size > 0 && (data[0] & 1) != 0;
        app::ImportResult result;
        app::ImportPolyglot(entries, book, settings, result, [](const std::string&) {});
        if (result.writeFailed || result.damage > 0) std::abort();
        if (!book.FinishBook()) std::abort();
    }
    if (!book::CheckBookFile(BookPath(), book::CheckOptions{true}).empty()) std::abort();
    book::OpeningBook book;
    if (!book.OpenBookReadOnly(BookPath())) std::abort();
    app::ExportResult exported;
    app::ExportBook(book, app::ExportSettings{}, exported);
    if (exported.walk.illegalMoves != 0 || exported.walk.damage != 0) std::abort();
    std::vector<std::pair<std::uint64_t, polyglot::MoveCode>> pairs;
    for (const polyglot::Entry& e : entries) pairs.emplace_back(e.key, e.move);
    std::sort(pairs.begin(), pairs.end());
    for (const polyglot::Entry& e : exported.entries) {
        if (!std::binary_search(pairs.begin(), pairs.end(), std::make_pair(e.key, e.move))) {
            std::abort();
        }
    }
    return 0;
}
