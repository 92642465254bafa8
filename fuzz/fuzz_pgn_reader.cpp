// Any bytes as a PGN file, read game by game to the end: no fault, every call
// of ReadGame consumes input (so the loop ends), a message only ever comes in
// the forms the reader writes, and every game tree is taken apart cleanly.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pgn/pgn_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pgn::StringCharSource source(std::string(reinterpret_cast<const char*>(data), size));
    pgn::PgnReader reader(source);
    // Each ReadGame reads at least one token, and a token at least one byte.
    for (std::size_t calls = 0;; ++calls) {
        if (calls > size + 1) std::abort();
        pgn::PgnGame game;
        std::string message;
        const bool ok = reader.ReadGame(game, message);
        if (!message.empty() && message.rfind("Warning: Line ", 0) != 0 &&
            message.rfind("Error: Line ", 0) != 0) {
            std::abort();
        }
        // An error comes with a game only when it refuses the game.
        if (ok && (message.rfind("Error", 0) == 0) != reader.LastGameRefused()) std::abort();
        if (!ok) break;
    }
    return 0;
}
