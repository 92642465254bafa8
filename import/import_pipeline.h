#pragma once
// Reading one PGN file on several threads while the calling thread merges its
// games into the book, in the file's order.
//
// One thread reads the file (decompressing it) and cuts it into chunks where
// a game is likely to start: after a blank line, before a "[". Worker threads
// read the games of each chunk as if it were a file of its own, starting on
// the chunk's first line. The calling thread takes the chunks in order and
// uses a chunk's games only when reading it alone gives what reading the
// whole file gives: when the game before the cut ended at its result token
// with nothing but white space after it. Otherwise it keeps the games up to
// the last one that ended so, and reads on from there itself, across the
// cuts, until a game ends at its result just before a cut again.
//
// Thread rules: a sink is called on the calling thread only, one game after
// another in the file's order; the reading and worker threads touch only
// their own readers, games and chunks, and end before the import returns.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "import/game_by_game.h"

namespace app {

class PgnInput;

struct PipelineSettings {
    int depth = 0;                        // of the merge: how far the moves are written out
    unsigned workers = 1;                 // threads reading chunks, at least 1
    std::size_t chunkBytes = 128 * 1024;  // where a cut is first looked for
    // Games a worker reads of one chunk: tiny games take far more room as
    // records than as text, so the calling thread reads the rest of a chunk
    // that has more.
    std::size_t chunkGames = 4096;
    // Called on the merging thread after every fifth of a second it has
    // waited for the next chunk (GameSink::Idle).
    std::function<void()> idle;
};

// Reads all of `input` (opened, its Source() never used) and hands every game
// to `sink`; returns when the sink refused a game or the file has ended.
// False when the threads could not be started: nothing was read then.
[[nodiscard]] bool ReadInParallel(PgnInput& input, const PipelineSettings& settings,
                                  GameSink& sink);

}  // namespace app
