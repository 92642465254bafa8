#pragma once
// The games of a PGN text as the merge takes them: each game read, checked
// and its move tree written out in the order of the merge walk, one after
// another on the calling thread, and the sink they are handed to. The import
// pipeline (import/import_pipeline.h) reads them so too, on several threads.
//
// Thread rules: a GameByGame is one thread's at a time; a sink is called on
// the thread that reads, one game after another in the file's order.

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
}  // namespace pgn

namespace app {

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
// A game that adds nothing to the book comes without tags and moves: one the
// reader refused (its error in `message`), and one from a set-up position or
// of another variant than chess, with a warning after its other messages.
bool ReadGameOfFile(pgn::PgnReader& reader, const pgn::CharSource& source, bool compressed,
                    pgn::PgnGame& game, std::string& message);

// One game of a file, or the file's end, as a sink receives it.
struct GameOfFile {
    // True: a game was read, to be merged; false: the file ends here.
    bool gameRead = false;
    // The file ends because its input could not be read to its end (a read
    // error, damaged compressed data).
    bool inputFailed = false;
    std::string_view message;  // its warning or the error that ends the file; may be empty
    // An invalid move cut the game short (PgnReader::LastGameCutShort).
    bool cutShort = false;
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

}  // namespace app
