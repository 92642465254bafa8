#pragma once
// A chess position as a plain fixed-size value: set from the initial array or
// a FEN text, played move by move, with move generation by piece code, the
// attack and check tests, and the reading of move texts.

#include <cstdint>
#include <string>
#include <string_view>

#include "chess/move.h"

namespace chess {

// Moves on the stack. Room for every move that one piece code can have in a
// position a FEN may set up (at most 16 pieces a side), so appending never
// overflows.
struct MoveList {
    static constexpr int kCapacity = 512;
    int count = 0;
    Move moves[kCapacity];

    void Clear() { count = 0; }
    void Append(Move m) {
        if (count < kCapacity) moves[count++] = m;
    }
};

// Castling right indexes.
enum CastlingRight : int {
    kWhiteKingSide = 0,
    kWhiteQueenSide = 1,
    kBlackKingSide = 2,
    kBlackQueenSide = 3
};

class Position {
public:
    // The standard initial position. Builds the rules tables on first use.
    Position();

    // Set-up and play
    // Reads placement, side to move, castling rights and the en passant
    // square of a FEN text. False: refused, the position unchanged.
    [[nodiscard]] bool SetFromFen(std::string_view fen);
    bool SideToMove() const { return whiteToMove_; }  // true: white
    int MoveNumber() const { return moveNumber_; }
    // Plays a move generated for this very position; checks nothing.
    void MakeMove(const Move& move);

    // Generation and legality
    // Appends the pseudo-legal moves of every piece of `code`, squares 0..63.
    void GeneratePieceMoves(PieceCode code, MoveList& list) const;
    // The legal moves of the pieces of `code`, in generation order.
    void GenerateLegalMoves(PieceCode code, MoveList& list) const;
    // Appends the pseudo-legal moves of `code` from the squares in `origins`
    // (bit n for square n) that end on `target`: those of GeneratePieceMoves,
    // in its order. Found from the target: only pieces that can reach it are
    // looked at, and only their moves to it are made.
    void GenerateMovesTo(PieceCode code, std::uint64_t origins, Square target,
                         MoveList& list) const;
    // True when a piece of the other colour than `white` attacks `square`.
    bool IsSquareAttacked(bool white, Square square) const;
    bool IsInCheck(bool white) const;

    // Reading move texts
    // The one legal move of the side to move that `text` names. False when
    // none or more than one fits, or the text is no move text.
    [[nodiscard]] bool ReadSan(std::string_view text, Move& move) const;
    [[nodiscard]] bool ParseSan(std::string_view text, char& piece, SquareSpec& origin,
                                SquareSpec& target, char& promotion) const;
    static PieceCode PieceCodeOfLetter(bool white, char letter);

    // Inspection
    PieceCode PieceAt(Square square) const { return board_[square]; }
    bool HasCastlingRight(int right) const { return castling_[right]; }
    Square EnPassant() const { return enPassant_; }
    int HalfMoves() const { return halfMoves_; }
    Square KingSquare(bool white) const { return kingSquare_[ColourIndex(white)]; }

    bool operator==(const Position&) const = default;

private:
    // Builds the standard initial position that the default constructor copies.
    struct InitialTag {};
    explicit Position(InitialTag);

    // Per-kind generators, dispatched by GeneratePieceMoves. The pawn's
    // serves GenerateMovesTo too: with a `target` other than kNoSquare it
    // makes only its moves that end there, in the same order.
    void AddPawnMoves(Square origin, Square target, MoveList& list) const;
    void AddKnightMoves(Square origin, MoveList& list) const;
    void AddBishopMoves(Square origin, MoveList& list) const;
    void AddRookMoves(Square origin, MoveList& list) const;
    void AddQueenMoves(Square origin, MoveList& list) const;
    void AddKingMoves(Square origin, MoveList& list) const;
    // Origin to target when the target is empty or holds an enemy piece.
    void AddStep(bool white, Square origin, Square target, MoveList& list) const;
    // Origin to target only when the target holds an enemy piece.
    void AddCapture(bool white, Square origin, Square target, MoveList& list) const;
    // The quiet moves along a direction, then the capture that ends it.
    void AddSlide(bool white, Square origin, int direction, MoveList& list) const;
    // The moves of GeneratePieceMoves whose origin is in `origins` (bit n
    // for square n), in the same order.
    void GenerateMovesFrom(PieceCode code, std::uint64_t origins, MoveList& list) const;
    // The origins of moves of `code` that can fit the parsed origin and
    // target (a superset): only moves from there need to be generated.
    static std::uint64_t OriginsThatCanFit(PieceCode code, SquareSpec origin, SquareSpec target);
    // Legality of moves of the side to move, as playing each on a copy and
    // asking IsInCheck decides it. SafeKingSquare gives the mover's king
    // square when that king stands unattacked and `code` is a piece of the
    // side to move, else -1; with it, IsLegalMove passes an ordinary move of
    // a piece other than the king from a square off the king's lines without
    // playing it, since such a move can't uncover the king. An ordinary king
    // move is decided by the attack test on its target, whatever `safeKing`.
    Square SafeKingSquare(PieceCode code) const;
    bool IsLegalMove(const Move& move, Square safeKing) const;
    // Whether the mover's king stands unattacked once `move` is played on a
    // copy. Kept out of line: only the rare moves that CountLegalTo plays
    // need the copy.
    [[gnu::noinline]] bool LeavesKingSafe(Move move) const;
    // The legal moves of `code` from `origins` to `target` (a whole square)
    // whose promotion kind is `promotion` (0 none), as CountFitting counts
    // them, found without a move list: the pieces that reach the target from
    // the attack tables, legality from the checks on the mover's king and
    // the pin of the origin; castling with the tests of the king's moves
    // and played on a copy. The last one in generation order goes to
    // `move`. -1 for a code of the side not to move, or a position without
    // the mover's king, which it leaves to the move list.
    int CountLegalTo(PieceCode code, std::uint64_t origins, Square target, int promotion,
                     Move& move) const;
    // Counts the legal moves of `code` that fit the parsed parts; the last
    // one fitting goes to `move`.
    int CountFitting(char piece, SquareSpec origin, SquareSpec target, char promotion,
                     Move& move) const;
    // MakeMove of an ordinary move without promotion from `from`, which
    // holds `piece` (a code -6..6 other than 0), to another square that
    // holds nothing or a code -6..6.
    [[gnu::always_inline]] inline void PlayOrdinary(Square from, Square to, PieceCode piece);
    // MakeMove of any other code, step by step. Kept out of line, so that
    // the ordinary move's path stays short.
    [[gnu::noinline]] void MakeAnyMove(Move move);
    // Rebuilds occupied_ and kinds_ from board_.
    void SetOccupancy();
    // Puts `code` (0: nothing) on `square`, keeping occupied_ and kinds_ with
    // board_.
    [[gnu::always_inline]] inline void PutPiece(Square square, PieceCode code);

    std::int8_t board_[64];  // PieceCodes; a byte each keeps copies of the position small
    bool whiteToMove_;
    bool castling_[4];
    std::int32_t enPassant_;
    std::int32_t halfMoves_;
    std::int32_t moveNumber_;
    std::int32_t kingSquare_[2];  // [0] black, [1] white
    // The squares each colour holds, bit n for square n, [0] black, [1] white.
    // Derived from board_ and kept with it, so that generation and the attack
    // test visit only occupied squares, still in ascending order.
    std::uint64_t occupied_[2];
    // The squares each piece kind holds, either colour, [0] pawns .. [5]
    // kings: with occupied_, the pieces of one code without a board scan.
    std::uint64_t kinds_[6];
};

}  // namespace chess
