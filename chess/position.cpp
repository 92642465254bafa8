#include "chess/position.h"

#include <cstdlib>

#include "chess/tables.h"
#include "platform/text.h"

namespace chess {

namespace {

constexpr PieceCode kInitialBackRank[8] = {kRook, kKnight, kBishop, kQueen,
                                           kKing, kBishop, kKnight, kRook};

constexpr Square kA1 = 0;
constexpr Square kE1 = 4;
constexpr Square kH1 = 7;
constexpr Square kA8 = 56;
constexpr Square kE8 = 60;
constexpr Square kH8 = 63;

// The piece code of a FEN placement letter (upper case white, lower case
// black), 0 for any other character.
PieceCode FenPieceCode(char c) { return Position::PieceCodeOfLetter(c >= 'A' && c <= 'Z', c); }

}  // namespace

Position::Position() {
    // Built once (with the rules tables), then copied: a reader starts every
    // game from it.
    static const Position initial(InitialTag{});
    *this = initial;
}

Position::Position(InitialTag) {
    InitRulesTables();
    for (Square s = 0; s < 64; ++s) board_[s] = 0;
    for (int file = 0; file < 8; ++file) {
        board_[file] = kInitialBackRank[file];
        board_[8 + file] = kPawn;
        board_[48 + file] = -kPawn;
        board_[56 + file] = -kInitialBackRank[file];
    }
    whiteToMove_ = true;
    for (bool& right : castling_) right = true;
    enPassant_ = kNoSquare;
    halfMoves_ = 0;
    moveNumber_ = 1;
    kingSquare_[0] = kE8;
    kingSquare_[1] = kE1;
    SetOccupancy();
}

void Position::SetOccupancy() {
    occupied_[0] = 0;
    occupied_[1] = 0;
    for (std::uint64_t& kind : kinds_) kind = 0;
    for (Square s = 0; s < 64; ++s) {
        const PieceCode code = board_[s];
        if (code == 0) continue;
        occupied_[ColourIndex(code > 0)] |= std::uint64_t{1} << s;
        if (code >= -kKing && code <= kKing) kinds_[std::abs(code) - 1] |= std::uint64_t{1} << s;
    }
}

inline void Position::PutPiece(Square square, PieceCode code) {
    const std::uint64_t bit = std::uint64_t{1} << square;
    const PieceCode old = board_[square];
    if (old != 0) {
        occupied_[ColourIndex(old > 0)] &= ~bit;
        if (old >= -kKing && old <= kKing) kinds_[std::abs(old) - 1] &= ~bit;
    }
    // The board holds a byte: a code is kept as that byte reads it.
    board_[square] = static_cast<std::int8_t>(code);
    const PieceCode now = board_[square];
    if (now != 0) {
        occupied_[ColourIndex(now > 0)] |= bit;
        if (now >= -kKing && now <= kKing) kinds_[std::abs(now) - 1] |= bit;
    }
}

bool Position::SetFromFen(std::string_view fen) {
    const std::size_t size = fen.size();
    std::size_t at = 0;
    auto skipSpace = [&] {
        while (at < size && platform::IsSpaceChar(static_cast<unsigned char>(fen[at]))) ++at;
    };

    std::int32_t board[64] = {};
    int pawns[2] = {0, 0};
    int pieces[2] = {0, 0};
    int kings[2] = {0, 0};
    Square kingSquare[2] = {kNoSquare, kNoSquare};

    // Placement, from the eighth rank down.
    skipSpace();
    int rank = 7;
    int file = 0;
    while (at < size) {
        const char c = fen[at];
        if (c == '/') {
            ++at;
            --rank;
            file = 0;
            if (rank < 0) break;
            continue;
        }
        if (c == ' ') break;
        const PieceCode code = FenPieceCode(c);
        const bool digit = c >= '1' && c <= '8';
        if (!digit && code == 0) return false;
        if (file >= 8) return false;
        ++at;
        if (digit) {
            file += c - '0';
            continue;
        }
        const Square square = rank * 8 + file;
        const int colour = ColourIndex(code > 0);
        const int kind = std::abs(code);
        // A pawn on its first or last rank could never have got there, and
        // pawn generation would step off the board from it.
        if (kind == kPawn && (rank == 0 || rank == 7)) return false;
        board[square] = code;
        ++pieces[colour];
        if (kind == kPawn) ++pawns[colour];
        if (kind == kKing) {
            ++kings[colour];
            kingSquare[colour] = square;
        }
        ++file;
    }

    // Counts.
    for (int colour = 0; colour < 2; ++colour) {
        if (kings[colour] != 1 || pawns[colour] > 8 || pieces[colour] > 16) return false;
    }

    // Side to move; a text that ends here keeps the side the position had.
    skipSpace();
    bool whiteToMove = whiteToMove_;
    if (at < size) {
        const int side = platform::ToLowerChar(static_cast<unsigned char>(fen[at]));
        ++at;
        if (side == 'w') {
            whiteToMove = true;
        } else if (side == 'b') {
            whiteToMove = false;
        } else {
            return false;
        }
    }

    // Castling rights. Each needs its king and rook on their home squares.
    skipSpace();
    bool castling[4] = {false, false, false, false};
    if (at < size && fen[at] == '-') {
        ++at;
    } else {
        while (at < size && !platform::IsSpaceChar(static_cast<unsigned char>(fen[at]))) {
            int right = 0;
            Square kingHome = kE1;
            Square rookHome = kH1;
            PieceCode rook = kRook;
            switch (fen[at]) {
                case 'K':
                    right = kWhiteKingSide;
                    kingHome = kE1;
                    rookHome = kH1;
                    rook = kRook;
                    break;
                case 'Q':
                    right = kWhiteQueenSide;
                    kingHome = kE1;
                    rookHome = kA1;
                    rook = kRook;
                    break;
                case 'k':
                    right = kBlackKingSide;
                    kingHome = kE8;
                    rookHome = kH8;
                    rook = -kRook;
                    break;
                case 'q':
                    right = kBlackQueenSide;
                    kingHome = kE8;
                    rookHome = kA8;
                    rook = -kRook;
                    break;
                default:
                    return false;
            }
            const PieceCode king = rook > 0 ? kKing : -kKing;
            if (castling[right] || board[kingHome] != king || board[rookHome] != rook) {
                return false;
            }
            castling[right] = true;
            ++at;
        }
    }

    // En passant square: taken only when it fits a double step of the side
    // that has just moved (its pawn in front of the square, the square and
    // the one the pawn came from empty); anything else means none.
    while (at < size && !platform::IsSpaceChar(static_cast<unsigned char>(fen[at]))) ++at;
    skipSpace();
    Square enPassant = kNoSquare;
    if (at + 2 <= size && fen[at] >= 'a' && fen[at] <= 'h' && fen[at + 1] >= '1' &&
        fen[at + 1] <= '8' &&
        (at + 2 == size || platform::IsSpaceChar(static_cast<unsigned char>(fen[at + 2])))) {
        const int epFile = fen[at] - 'a';
        const int epRank = fen[at + 1] - '1';
        const Square square = epRank * 8 + epFile;
        if (whiteToMove && epRank == 5 && board[square - 8] == -kPawn && board[square] == 0 &&
            board[square + 8] == 0) {
            enPassant = square;
        } else if (!whiteToMove && epRank == 2 && board[square + 8] == kPawn &&
                   board[square] == 0 && board[square - 8] == 0) {
            enPassant = square;
        }
    }

    // Accepted: the half-move clock and the move number keep their values.
    for (Square s = 0; s < 64; ++s) board_[s] = board[s];
    whiteToMove_ = whiteToMove;
    for (int right = 0; right < 4; ++right) castling_[right] = castling[right];
    enPassant_ = enPassant;
    kingSquare_[0] = kingSquare[0];
    kingSquare_[1] = kingSquare[1];
    SetOccupancy();
    return true;
}

inline void Position::PlayOrdinary(Square from, Square to, PieceCode piece) {
    const std::uint64_t fromBit = std::uint64_t{1} << from;
    const std::uint64_t toBit = std::uint64_t{1} << to;
    const PieceCode captured = board_[to];
    if (captured != 0) {
        occupied_[ColourIndex(captured > 0)] &= ~toBit;
        kinds_[std::abs(captured) - 1] &= ~toBit;
    }
    const int kind = std::abs(piece);
    std::uint64_t& own = occupied_[ColourIndex(piece > 0)];
    own = (own & ~fromBit) | toBit;
    kinds_[kind - 1] = (kinds_[kind - 1] & ~fromBit) | toBit;
    board_[from] = 0;
    board_[to] = static_cast<std::int8_t>(piece);

    const bool pawn = kind == kPawn;
    if (pawn || captured != 0) {
        halfMoves_ = 0;
    } else {
        ++halfMoves_;
    }
    enPassant_ = (pawn && std::abs(from - to) == 16) ? (from + to) / 2 : kNoSquare;
    // Once both sides have castled or lost their rights, nothing below
    // changes them.
    if (castling_[0] || castling_[1] || castling_[2] || castling_[3]) {
        if (whiteToMove_) {
            if (piece == kKing || (piece == kRook && from == kH1))
                castling_[kWhiteKingSide] = false;
            if (piece == kKing || (piece == kRook && from == kA1))
                castling_[kWhiteQueenSide] = false;
        } else {
            if (piece == -kKing || (piece == -kRook && from == kH8))
                castling_[kBlackKingSide] = false;
            if (piece == -kKing || (piece == -kRook && from == kA8))
                castling_[kBlackQueenSide] = false;
        }
        if (captured == kRook && to == kH1) castling_[kWhiteKingSide] = false;
        if (captured == kRook && to == kA1) castling_[kWhiteQueenSide] = false;
        if (captured == -kRook && to == kH8) castling_[kBlackKingSide] = false;
        if (captured == -kRook && to == kA8) castling_[kBlackQueenSide] = false;
    }
    if (kind == kKing && (piece > 0) == whiteToMove_) kingSquare_[ColourIndex(whiteToMove_)] = to;
    whiteToMove_ = !whiteToMove_;
    if (whiteToMove_) ++moveNumber_;
}

void Position::MakeMove(const Move& move) {
    const Square to = MoveTo(move);
    const Square from = MoveFrom(move);
    const PieceCode piece = board_[from];
    // Nearly every move of a game is an ordinary one of a piece on a square
    // of its own onto another: played with the square sets changed at once,
    // as MakeAnyMove's steps would change them.
    if (MoveSpecialKind(move) == kOrdinaryMove && MovePromotion(move) == 0 && from != to &&
        piece != 0 && piece >= -kKing && piece <= kKing && board_[to] >= -kKing &&
        board_[to] <= kKing) {
        PlayOrdinary(from, to, piece);
    } else {
        MakeAnyMove(move);
    }
}

void Position::MakeAnyMove(Move move) {
    const Square to = MoveTo(move);
    const Square from = MoveFrom(move);
    PieceCode piece = board_[from];
    const bool pawn = std::abs(piece) == kPawn;
    PutPiece(from, 0);

    switch (MoveSpecialKind(move)) {
        // A code not generated for this position could name a neighbour off
        // the board; such a code moves only its piece.
        case kEnPassantMove: {
            const Square taken = MoveWing(move) ? from + 1 : from - 1;
            if (taken < 0 || taken > 63) break;
            PutPiece(taken, 0);
            break;
        }
        case kCastlingMove: {
            const Square rookFrom = MoveWing(move) ? from + 3 : from - 4;
            const Square rookTo = MoveWing(move) ? from + 1 : from - 1;
            if (rookFrom < 0 || rookFrom > 63) break;
            const PieceCode rook = board_[rookFrom];
            PutPiece(rookFrom, 0);
            PutPiece(rookTo, rook);
            break;
        }
        default:
            if (pawn && MovePromotion(move) != 0) {
                piece = whiteToMove_ ? MovePromotion(move) : -MovePromotion(move);
            }
            break;
    }

    const PieceCode captured = board_[to];
    if (pawn || captured != 0) {
        halfMoves_ = 0;
    } else {
        ++halfMoves_;
    }
    enPassant_ = (pawn && std::abs(from - to) == 16) ? (from + to) / 2 : kNoSquare;

    if (whiteToMove_) {
        if (piece == kKing || (piece == kRook && from == kH1)) castling_[kWhiteKingSide] = false;
        if (piece == kKing || (piece == kRook && from == kA1)) castling_[kWhiteQueenSide] = false;
        if (piece == kKing) kingSquare_[1] = to;
    } else {
        if (piece == -kKing || (piece == -kRook && from == kH8)) castling_[kBlackKingSide] = false;
        if (piece == -kKing || (piece == -kRook && from == kA8)) castling_[kBlackQueenSide] = false;
        if (piece == -kKing) kingSquare_[0] = to;
    }
    // A rook taken on its corner takes its owner's right on that wing along.
    if (captured == kRook && to == kH1) castling_[kWhiteKingSide] = false;
    if (captured == kRook && to == kA1) castling_[kWhiteQueenSide] = false;
    if (captured == -kRook && to == kH8) castling_[kBlackKingSide] = false;
    if (captured == -kRook && to == kA8) castling_[kBlackQueenSide] = false;

    whiteToMove_ = !whiteToMove_;
    if (whiteToMove_) ++moveNumber_;

    PutPiece(to, piece);
}

}  // namespace chess
