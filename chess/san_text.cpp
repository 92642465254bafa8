/*
 * Writes move codes as text: SAN for a legal move, coordinates for any code, and a numbered line
 * of moves. MoveToSan looks the move up among the generated legal moves of its piece kind, then
 * uses the same list to decide how much of the origin to write. An empty result means the move was
 * not legal, and LineToText answers that by falling back to coordinates.
 */
#include "chess/san_text.h"

namespace chess {

namespace {

// The blank fills index 0, so a piece kind indexes its letter directly.
constexpr char kPieceLetters[] = " PNBRQK";

// Square 28 gives 28 % 8 = 4, 'e', and 28 / 8 = 3, '4', so "e4".
void AppendSquare(std::string& text, Square square) {
    text += static_cast<char>('a' + square % 8);
    text += static_cast<char>('1' + square / 8);
}

bool HasLegalMove(const Position& position) {
    const bool white = position.SideToMove();
    MoveList list;
    for (int kind = kPawn; kind <= kKing; ++kind) {
        list.Clear();
        position.GenerateLegalMoves(white ? kind : -kind, list);
        if (list.count > 0) return true;
    }
    return false;
}

}  // namespace

std::string MoveToSan(const Position& position, Move move) {
    const int kind = MovePiece(move);
    // Must come before the kind is used as a piece code or as an index into the letters; the zero
    // code ends here too.
    if (kind < kPawn || kind > kKing) return {};
    const bool white = position.SideToMove();
    MoveList list;
    position.GenerateLegalMoves(white ? kind : -kind, list);
    bool legal = false;
    // Compares whole codes, so e2-e4 marked as a capture is refused although its squares fit.
    for (int i = 0; i < list.count && !legal; ++i) legal = list.moves[i] == move;
    if (!legal) return {};

    const Square from = MoveFrom(move);
    const Square to = MoveTo(move);
    std::string text;
    if (MoveSpecialKind(move) == kCastlingMove) {
        text = MoveWing(move) == 1 ? "O-O" : "O-O-O";
    } else {
        const bool capture = MoveCaptured(move) != 0;
        if (kind == kPawn) {
            if (capture) text += static_cast<char>('a' + from % 8);
        } else {
            text += kPieceLetters[kind];
            // The other pieces of this kind that can go to the same square.
            bool rival = false;
            bool sameFile = false;
            bool sameRank = false;
            for (int i = 0; i < list.count; ++i) {
                const Move other = list.moves[i];
                if (MoveTo(other) != to || MoveFrom(other) == from) continue;
                rival = true;
                sameFile = sameFile || MoveFrom(other) % 8 == from % 8;
                sameRank = sameRank || MoveFrom(other) / 8 == from / 8;
            }
            // Knights on b1 and f3 heading for d2 share no file, so the first gives "Nbd2".
            if (rival && !sameFile) {
                text += static_cast<char>('a' + from % 8);
            } else if (rival && !sameRank) {
                text += static_cast<char>('1' + from / 8);
            } else if (rival) {
                AppendSquare(text, from);
            }
        }
        if (capture) text += 'x';
        AppendSquare(text, to);
        const int promotion = MovePromotion(move);
        if (promotion >= kKnight && promotion <= kQueen) {
            text += '=';
            text += kPieceLetters[promotion];
        }
    }
    Position after = position;
    after.MakeMove(move);
    // Replies are searched only when there is check, so stalemate adds no mark.
    if (after.IsInCheck(after.SideToMove())) text += HasLegalMove(after) ? '+' : '#';
    return text;
}

std::string MoveToCoordinates(Move move) {
    std::string text;
    AppendSquare(text, MoveFrom(move));
    AppendSquare(text, MoveTo(move));
    const int promotion = MovePromotion(move);
    if (promotion >= kKnight && promotion <= kQueen) text += "  nbrq"[promotion];
    return text;
}

std::string LineToText(const std::vector<Move>& moves) {
    Position position;
    std::string text;
    for (const Move move : moves) {
        if (!text.empty()) text += ' ';
        if (position.SideToMove()) text += std::to_string(position.MoveNumber()) + ". ";
        const std::string san = MoveToSan(position, move);
        text += san.empty() ? MoveToCoordinates(move) : san;
        // Played after its text is made, since SAN depends on the position before the move. This
        // happens for illegal moves too, and later ones are judged from there.
        position.MakeMove(move);
    }
    return text;
}

}  // namespace chess
