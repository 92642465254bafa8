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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chess/move.h"
#include "pgn/pgn_game.h"
#include "pgn/pgn_reader.h"

namespace pgn {
class CharSource;
class PgnReader;
}  // namespace pgn

namespace app {

class PgnInput;

// A game's moves as the merge needs them, written out in the order of the
// merge walk: each move, then (when the depth reaches that far) its
// continuations, before its next sibling.
struct FlatMove {
    chess::Move move;
    std::uint32_t childCount;  // its continuations, written out right after it
    bool goesOn;               // the game went on after it: its edge leads to a node
};

// A node of the tree being written out, and its next child to write.
struct FlattenLevel {
    const pgn::GameNode* node;
    int depth;
    std::size_t next;
};

// Appends the continuations of `node` that a merge `depth` plies deep uses
// (none for a depth of 0 or less) and returns how many of them are `node`'s
// own children. `stack` is working room only, kept by the caller from game
// to game.
std::uint32_t FlattenTree(const pgn::GameNode& node, int depth, std::vector<FlatMove>& moves,
                          std::vector<FlattenLevel>& stack);

// Reads the next game of a file from `reader` over `source`, as ReadGame
// does: true when a game was read (`message` may hold a warning about it);
// false when the file ends (no game, an error, or the input failed:
// `message` says which, for a compressed file in its own words).
// A game from a set-up position comes without tags and moves, so that it
// adds nothing to the book, and with a warning after its other messages.
bool ReadGameOfFile(pgn::PgnReader& reader, const pgn::CharSource& source, bool compressed,
                    pgn::PgnGame& game, std::string& message);

// One game of a file, or the file's end, as a sink receives it.
struct GameOfFile {
    // True: a game was read, to be merged; false: the file ends here.
    bool gameRead = false;
    std::string_view message;  // its warning or the error that ends the file; may be empty
    // The game's moves written out by FlattenTree from the root, which has
    // `rootChildren` of them.
    const FlatMove* moves = nullptr;
    std::uint32_t rootChildren = 0;
    // The bytes of the file read when the game had been read, as
    // PgnInput::Position() tells them to a reader reading the file alone,
    // and the reader's line then (of the game's result token, when it ended
    // at one).
    std::int64_t position = 0;
    std::int64_t line = 1;
};

// Reads the games of one text after another on the calling thread, each with
// its moves written out for a merge `depth` plies deep, as a sink takes them
// (the position is the caller's to fill in).
class GameByGame {
public:
    GameByGame(pgn::CharSource& source, bool compressed, int depth);
    // The next game, or the end of the text (gameRead false); what it
    // points at holds until the next call.
    GameOfFile Next();
    bool LastGameEndedAtResult() const;

private:
    pgn::CharSource& source_;
    pgn::PgnReader reader_;
    bool compressed_;
    int depth_;
    pgn::PgnGame game_;
    std::vector<FlatMove> moves_;
    std::vector<FlattenLevel> stack_;
    std::string message_;
};

// Receives the games of one file in the file's order.
class GameSink {
public:
    virtual ~GameSink() = default;
    // False when the import of the file ends here.
    virtual bool Take(const GameOfFile& game) = 0;
    // No game has come for a fifth of a second (the input waits, as a pipe
    // that pauses does); called again every fifth of a second while none
    // comes.
    virtual void Idle() {}
};

struct PipelineSettings {
    int depth = 0;          // of the merge: how far the moves are written out
    unsigned workers = 1;   // threads reading chunks, at least 1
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
