// Any bytes as a book file merged into a small sound book, as a run's book
// argument is.
//
// Input: byte 0 holds the settings (sides 1 + byte % 3; depth (byte >> 2) % 32,
// so 0 too; the count flag in the top bit); the rest is the source's image.
//
// Checked, beyond the sanitizers: the source is never written; the book it
// is merged into stays sound; and a source refused as damaged leaves that
// book byte for byte as it was.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "book/book_check.h"
#include "book/opening_book.h"
#include "chess/move.h"
#include "fuzz/fuzz_support.h"
#include "import/book_merge.h"
#include "platform/console.h"

namespace {

using fuzz::ReadImage;
using fuzz::WriteImage;

std::string ScratchPath(const char* what) { return fuzz::ScratchPath("fuzz_book_merge", what); }

// The book merged into: 1. e4 e5 2. Nf3 and 1. d4, so that merges meet
// edges that are there, with and without children.
bool MakeTarget(book::OpeningBook& target, const std::string& path) {
    std::remove(path.c_str());
    if (!target.OpenBook(path, false)) return false;
    const book::NodeId e4 = target.MergeEdge(
        0, book::EdgeUpdate::WithChild(chess::MakeMoveCode(12, 28, chess::kPawn), 3, true));
    const book::NodeId e5 = target.MergeEdge(
        e4, book::EdgeUpdate::WithChild(chess::MakeMoveCode(52, 36, chess::kPawn), 3, true));
    return e4 > 0 && e5 > 0 &&
           (target.MergeEdge(e5, book::EdgeUpdate::To(chess::MakeMoveCode(6, 21, chess::kKnight), 1,
                                                      0, true)) >= 0) &&
           (target.MergeEdge(0, book::EdgeUpdate::To(chess::MakeMoveCode(11, 27, chess::kPawn), 2,
                                                     0, true)) >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::QuietMessages();
    if (size == 0) return 0;
    const auto sides = static_cast<book::SideMask>(1 + data[0] % 3);
    const int depth = (data[0] >> 2) % 32;
    const bool countIt = (data[0] & 128) != 0;
    static const std::string sourcePath = ScratchPath("source.book");
    static const std::string targetPath = ScratchPath("target.book");
    if (!WriteImage(sourcePath, data + 1, size - 1)) std::abort();
    const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string messages;
    std::string before;
    {
        book::OpeningBook target;
        // Its bytes at a commit point: what a refused source must leave.
        if (!MakeTarget(target, targetPath) || !target.Commit()) std::abort();
        before = ReadImage(targetPath);
        (void)app::MergeBookFile(target, sourcePath, sides, depth, countIt, messages);
    }
    if (ReadImage(sourcePath) != source) std::abort();
    if (messages.find("nothing merged") != std::string::npos && ReadImage(targetPath) != before) {
        std::fprintf(stderr, "a refused source changed the book: %s", messages.c_str());
        std::abort();
    }
    const std::vector<std::string> problems = book::CheckBookFile(targetPath, {true});
    if (!problems.empty()) {
        std::fprintf(stderr, "the merge left the book unsound: %s\n", problems[0].c_str());
        std::abort();
    }
    return 0;
}
