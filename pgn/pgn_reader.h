#pragma once
// Reads a PGN text one game at a time: tags, start position, main line and
// variations, every move checked against the rules.

#include <string>

#include "chess/position.h"
#include "pgn/pgn_game.h"
#include "pgn/pgn_lexer.h"

namespace pgn {

class PgnReader : public PgnLexer {
public:
    explicit PgnReader(CharSource& source) : PgnLexer(source) {}

    // Reads the next game into `game` (fresh and empty). `message` is emptied,
    // then at most replaced as a whole.
    //   false, empty message: the input has ended;
    //   false with a message: an error that ends this file;
    //   true: a game was read; `message` may hold a warning about it.
    bool ReadGame(PgnGame& game, std::string& message);

    // Reads one line of moves from `start` below `node`; variations recurse.
    // True when the line ended or was cut at an invalid move; false on an error.
    bool ReadMoves(const chess::Position& start, GameNode& node, std::string& message);

    // Deepest nesting of variations accepted.
    static constexpr int kMaxVariationDepth = 1000;

private:
    bool ReadMoves(const chess::Position& start, GameNode& node, std::string& message,
                   int depth);
    void ReadTagPair(PgnGame& game);
};

}  // namespace pgn
