// Any bytes as a PGN file, imported twice into fresh books: once game by game
// on one thread, once by the reading threads with the text cut every few
// bytes (the first byte picks how many). The messages, the result and the
// book bytes must be the same.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "import/book_importer.h"

namespace {

std::string Scratch(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/moxbook-fuzz-" +
           std::to_string(::getpid()) + "-" + name;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
    bool ok;
    std::string messages;
    std::string book;
};

Outcome Import(const std::string& pgn, bool threads, std::size_t chunkBytes) {
    const std::string bookPath = Scratch(threads ? "threads.book" : "one.book");
    std::remove(bookPath.c_str());
    Outcome outcome{false, {}, {}};
    {
        app::BookImporter importer;
        importer.SetReaderThread(threads);
        importer.SetChunkBytesForTesting(chunkBytes);
        if (!importer.Open(bookPath)) std::abort();
        outcome.ok = importer.ImportPgnFile(pgn, book::kBothSides, 15, true, outcome.messages);
    }
    outcome.book = ReadAll(bookPath);
    std::remove(bookPath.c_str());
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunkBytes = 1 + data[0] % 64;
    const std::string pgn = Scratch("input.pgn");
    {
        std::ofstream out(pgn, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    const Outcome one = Import(pgn, false, 0);
    const Outcome cut = Import(pgn, true, chunkBytes);
    std::remove(pgn.c_str());
    if (one.ok != cut.ok || one.messages != cut.messages || one.book != cut.book) std::abort();
    return 0;
}
