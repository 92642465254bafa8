#pragma once
// Reads a PGN text one game at a time: tags, start position, main line and
// variations, every move checked against the rules.
//
// Thread rules: a reader is one thread's at a time; readers on different
// sources run side by side (the import's workers each have their own).

#include <string>
#include <string_view>
#include <vector>

#include "chess/position.h"
#include "pgn/pgn_game.h"
#include "pgn/pgn_lexer.h"

namespace pgn {

class PgnReader : public PgnLexer {
public:
    explicit PgnReader(CharSource& source) : PgnLexer(source) {}

    // The tree keeps the first `plies` moves of every line (all when never
    // set; none for 0 or less). Every move after them is still read and
    // checked, with the same messages; the last move kept of a line that went
    // on says so (GameNode::GoesOn).
    void KeepPlies(int plies) { keptPlies_ = plies < 0 ? 0 : plies; }

    // Reads the next game into `game` (fresh and empty). `message` is emptied,
    // then at most replaced as a whole.
    //   false, empty message: the input has ended;
    //   false with a message: an error that ends this file, among them a
    //   failure to read the input (the game it cut is not returned);
    //   true: a game was read; `message` may hold a warning about it, or an
    //   error that refuses it (LastGameRefused).
    bool ReadGame(PgnGame& game, std::string& message);

    // True when the game ReadGame returned last is not to be used: its FEN
    // is no position (the rest of the game was skipped, as after an invalid
    // move), or a variation of it was not closed (the reading goes on at the
    // "[" or the token after the result it ran into). `message` holds the
    // error; the next call reads the next game.
    bool LastGameRefused() const { return refused_; }

    // True when an invalid move cut the game ReadGame returned last short:
    // it holds the moves before it, and `message` holds the warning.
    bool LastGameCutShort() const { return cutShort_; }

    // True when the game ReadGame returned last ended at its result token and
    // nothing after it has been read: a reader started on the rest of the
    // text, at the line reached, reads on exactly as this one would.
    bool LastGameEndedAtResult() const {
        return LastKind() == PgnToken::GameResult && !TokenPushedBack();
    }

    // Deepest nesting of variations accepted.
    static constexpr int kMaxVariationDepth = 1000;

private:
    // The working state of one line of moves, main line or variation.
    struct LineState {
        chess::Position current;  // after the last move read in this line
        chess::Position before;   // before it: where a variation that follows starts
        GameNode* node;           // reached by the last move; nullptr past the plies kept
        GameNode* nodeBefore;     // the last move was played from it
        int ply;                  // moves from the game's start to `node`
        int plyBefore;            // ... to `nodeBefore`
    };

    // Reads the movetext from `start` below `root`: the main line and, on
    // a stack of lines rather than by recursing, its variations. True when
    // the game ended or was cut at an invalid move (`message` then holds the
    // warning and the rest of the game is skipped), or is refused for a
    // variation not closed (refused_, with the error); false on an error
    // that ends the file.
    bool ReadMoves(const chess::Position& start, GameNode& root, std::string& message);
    void ReadTagPair(PgnGame& game);
    // Enters the move that `text` names (the current token's text, `cut`
    // when the token was longer) and plays it; false when it names no legal
    // move: the game is then cut there with a warning
    // and the rest of it skipped. `depth`: the variations open around it.
    bool PlayMove(LineState& line, std::string_view text, bool cut, std::string& message,
                  int depth);
    // Skips the rest of a game: up to its result (not one that ends a
    // variation still open; `open` are open around the point), the next
    // game's tags (kept) or the end of input.
    void SkipRestOfGame(long long open);
    // True, with the error in `message`, when the input ended by a failure.
    bool ReadFailed(std::string& message);
    // Sets `message` to the error `what` at the current line.
    void SetLineError(std::string& message, const char* what) const;

    int keptPlies_ = 1 << 30;
    bool refused_ = false;
    bool cutShort_ = false;
    // The lines open while reading a game, the main line first; kept from
    // game to game for its room.
    std::vector<LineState> lines_;
};

}  // namespace pgn
