// Any bytes as a book file, then a few store calls driven by the input.
//
// Input: byte 0 is the number k of 4-byte operations that follow (k = byte 0
// mod 16); after them, the rest is the book image. Each operation is
// {kind, node, move, child}: FindChild, NewNode or MergeEdge on a node picked
// among the book's nodes (or just outside them) with a move from a small set.
//
// Checked, beyond the sanitizers: a refused file is left byte for byte as it
// was; the file shrinks only by a tail of room ahead that a killed run
// leaves (blocks of zeros or fresh blocks, which opening for writing cuts
// off) or a piece of a block at the very end; a MergeEdge that succeeds with a child makes
// FindChild give that child; and a book that the checker finds sound before
// the calls is still sound after them.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "book/book_check.h"
#include "book/internal/book_format.h"
#include "book/opening_book.h"
#include "chess/move.h"
#include "fuzz/fuzz_support.h"
#include "platform/console.h"

namespace {

using fuzz::ReadImage;
using fuzz::WriteImage;

const std::string& ImagePath() {
    static const std::string path = fuzz::ScratchPath("fuzz_book_open", "book");
    return path;
}

// A few moves that real books hold, and one that none does.
const chess::Move kMoves[] = {
    chess::MakeMoveCode(12, 28, chess::kPawn), chess::MakeMoveCode(52, 36, chess::kPawn),
    chess::MakeMoveCode(11, 27, chess::kPawn), chess::MakeMoveCode(6, 21, chess::kKnight),
    chess::MakeMoveCode(50, 34, chess::kPawn), chess::MakeMoveCode(62, 45, chess::kKnight),
    chess::MakeMoveCode(10, 26, chess::kPawn), chess::MakeMoveCode(0, 63, chess::kQueen),
};

// Whether the bytes cut off the end of a book, `image` from `from` on, were
// room ahead only: each block of them all zeros or a fresh block, but for a
// piece shorter than a block at the very end, which no block holds.
bool CutOffRoomAhead(const std::string& image, std::size_t from) {
    unsigned char fresh[book::format::kBlockSize];
    book::format::FillBlockTemplate(fresh);
    static const unsigned char kZeros[book::format::kBlockSize] = {};
    for (std::size_t at = from; at < image.size(); at += book::format::kBlockSize) {
        const std::size_t size = std::min<std::size_t>(book::format::kBlockSize, image.size() - at);
        if (size < book::format::kBlockSize) break;
        if (std::memcmp(image.data() + at, kZeros, size) != 0 &&
            std::memcmp(image.data() + at, fresh, size) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::QuietMessages();
    if (size == 0) return 0;
    const std::size_t ops = std::min<std::size_t>(data[0] % 16, (size - 1) / 4);
    const std::uint8_t* op = data + 1;
    const std::uint8_t* image = op + 4 * ops;
    const std::size_t imageSize = size - 1 - 4 * ops;
    const std::string& path = ImagePath();
    if (!WriteImage(path, image, imageSize)) std::abort();
    const std::string before(reinterpret_cast<const char*>(image), imageSize);
    const bool soundBefore = imageSize > 0 && book::CheckBookFile(path, {true}).empty();

    {
        book::OpeningBook book;
        if (!book.OpenBook(path, true)) {
            if (ReadImage(path) != before) std::abort();
            return 0;
        }
        for (std::size_t i = 0; i < ops; ++i, op += 4) {
            // A book whose last node block counts no slot opens without nodes.
            const int count = book.GetNodeCount();
            if (count < 0) std::abort();
            // Mostly nodes of the book, sometimes just beyond them or negative.
            const book::NodeId node =
                op[1] >= 250 || count == 0 ? count + (op[1] % 6 - 3) : op[1] % count;
            const chess::Move move = kMoves[op[2] % 8];
            switch (op[0] % 3) {
                case 0:
                    (void)book.FindChild(node, move);
                    break;
                case 1:
                    (void)book.NewNode();
                    break;
                default: {
                    // A child is a new node or none: a node that an edge already
                    // reaches may not be handed to a second one.
                    const book::NodeId child = op[3] >= 128 ? book.NewNode() : 0;
                    if ((book.MergeEdge(node, book::EdgeUpdate::To(move, 1 + op[3] % 3,
                                                                   child < 0 ? 0 : child, true)) >=
                         0) &&
                        child > 0 && book.FindChild(node, move) != child) {
                        std::abort();
                    }
                    break;
                }
            }
        }
    }
    if (const std::size_t after = ReadImage(path).size();
        after < imageSize && !CutOffRoomAhead(before, after)) {
        std::abort();
    }
    if (soundBefore) {
        const std::vector<std::string> problems = book::CheckBookFile(path, {true});
        if (!problems.empty()) {
            std::fprintf(stderr, "a sound book became unsound: %s\n", problems[0].c_str());
            std::abort();
        }
    }
    return 0;
}
