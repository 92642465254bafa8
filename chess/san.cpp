#include <cstdlib>
#include <string>

#include "chess/position.h"
#include "platform/text.h"

namespace chess {

namespace {

// The letter of each piece code at code + 6, upper case for both colours.
constexpr char kPieceLetters[] = "KQRBNP PNBRQK";

constexpr std::string_view kLongCastling[] = {"o-o-o", "o-o-o+", "o-o-o#",
                                              "0-0-0", "0-0-0+", "0-0-0#"};
constexpr std::string_view kShortCastling[] = {"o-o", "o-o+", "o-o#", "0-0", "0-0+", "0-0#"};

bool MatchesAnyNoCase(std::string_view text, const std::string_view (&forms)[6]) {
    for (std::string_view form : forms) {
        if (platform::EqualsNoCase(text, form)) return true;
    }
    return false;
}

int KindOfLetter(char letter) {
    switch (letter) {
        case 'P':
            return kPawn;
        case 'N':
            return kKnight;
        case 'B':
            return kBishop;
        case 'R':
            return kRook;
        case 'Q':
            return kQueen;
        case 'K':
            return kKing;
        default:
            return 0;
    }
}

// A piece letter that may begin a move text: B K N P Q R, or k n p q r
// (a lower-case b is a file).
bool IsLeadingPieceLetter(char c) {
    switch (c) {
        case 'B':
        case 'K':
        case 'N':
        case 'P':
        case 'Q':
        case 'R':
        case 'k':
        case 'n':
        case 'p':
        case 'q':
        case 'r':
            return true;
        default:
            return false;
    }
}

// A promotion letter written without '=': N B R Q in either case.
bool IsPromotionLetter(char c) {
    switch (c) {
        case 'N':
        case 'B':
        case 'R':
        case 'Q':
        case 'n':
        case 'b':
        case 'r':
        case 'q':
            return true;
        default:
            return false;
    }
}

}  // namespace

PieceCode Position::PieceCodeOfLetter(bool white, char letter) {
    const int kind =
        KindOfLetter(static_cast<char>(platform::ToUpperChar(static_cast<unsigned char>(letter))));
    return white ? kind : -kind;
}

bool Position::ParseSan(std::string_view text, char& piece, SquareSpec& origin, SquareSpec& target,
                        char& promotion) const {
    piece = 0;
    origin = kNoSpec;
    target = kNoSpec;
    promotion = 0;

    // Every castling form begins with an O or a zero.
    const bool castlingForm = !text.empty() && (text[0] == 'o' || text[0] == 'O' || text[0] == '0');
    if (castlingForm && MatchesAnyNoCase(text, kLongCastling)) {
        piece = 'k';
        origin = whiteToMove_ ? 4 : 60;
        target = whiteToMove_ ? 2 : 58;
        return true;
    }
    if (castlingForm && MatchesAnyNoCase(text, kShortCastling)) {
        piece = 'k';
        origin = whiteToMove_ ? 4 : 60;
        target = whiteToMove_ ? 6 : 62;
        return true;
    }

    // The current character, 0 once the text is exhausted.
    std::size_t at = 0;
    auto current = [&]() -> char { return at < text.size() ? text[at] : '\0'; };

    const char first = current();
    if (IsLeadingPieceLetter(first)) {
        piece = static_cast<char>(platform::ToUpperChar(static_cast<unsigned char>(first)));
        ++at;
    }
    bool originFile = false;
    if (current() >= 'a' && current() <= 'h') {
        origin = FileSpec(current() - 'a');
        originFile = true;
        ++at;
    }
    if (current() >= '1' && current() <= '8') {
        const int rank = current() - '1';
        origin = originFile ? rank * 8 + FileOf(origin) : RankSpec(rank);
        ++at;
    }
    if (current() == 'x') ++at;
    bool targetFile = false;
    if (current() >= 'a' && current() <= 'h') {
        target = FileSpec(current() - 'a');
        targetFile = true;
        ++at;
    }
    if (current() >= '1' && current() <= '8') {
        const int rank = current() - '1';
        target = targetFile ? rank * 8 + FileOf(target) : RankSpec(rank);
        ++at;
    }
    // One square written (e4, Nf3): it is the target.
    if (origin != kNoSpec && target == kNoSpec) {
        target = origin;
        origin = kNoSpec;
    }
    // Coordinate notation names the piece by the square it leaves.
    if (piece == 0) {
        if (origin >= 0 && origin <= 63 && target >= 0 && target <= 63 && board_[origin] != 0) {
            piece = kPieceLetters[board_[origin] + 6];
        } else {
            piece = 'P';
        }
    }

    // Promotion, with or without '='.
    char c = current();
    if (c == '=') {
        ++at;
        c = static_cast<char>(platform::ToUpperChar(static_cast<unsigned char>(current())));
        if (c == 'N' || c == 'B' || c == 'R' || c == 'Q') {
            promotion = c;
            ++at;
            c = current();
        }
    } else if (IsPromotionLetter(c)) {
        promotion = static_cast<char>(platform::ToUpperChar(static_cast<unsigned char>(c)));
        ++at;
        c = current();
    }

    // Ending: '+', '++' or '#', then nothing more.
    if (c == '+') {
        ++at;
        if (current() == '+') ++at;
        return at == text.size();
    }
    if (c == '#') return at + 1 == text.size();
    return at >= text.size() && c == '\0';
}

namespace {

// The parts of a parsed move text, taken apart once, so that many moves can
// be tested against them.
class SanFit {
public:
    SanFit(char piece, SquareSpec origin, SquareSpec target, char promotion)
        : toRank_(RankOf(target)),
          toFile_(FileOf(target)),
          fromRank_(RankOf(origin)),
          fromFile_(FileOf(origin)),
          promotionKind_(promotion != 0 ? KindOfLetter(promotion) : 0),
          kind_(piece != 'k' ? KindOfLetter(piece) : kAnyKind) {}

    // Whether `move`, whose origin holds `mover`, fits the text when the
    // side `whiteToMove` is to move. 'k' (castling) fits a piece of any kind.
    bool Fits(Move move, PieceCode mover, bool whiteToMove) const {
        const Square to = MoveTo(move);
        const Square from = MoveFrom(move);
        if ((toRank_ >= 0 && toRank_ != to / 8) || (toFile_ >= 0 && toFile_ != to % 8)) {
            return false;
        }
        if (MovePromotion(move) != promotionKind_) return false;
        if ((fromRank_ >= 0 && fromRank_ != from / 8) ||
            (fromFile_ >= 0 && fromFile_ != from % 8)) {
            return false;
        }
        if (mover == 0 || (mover > 0) != whiteToMove) return false;
        return kind_ == kAnyKind || std::abs(mover) == kind_;
    }

private:
    static constexpr int kAnyKind = -1;  // an unknown letter (kind 0) fits none

    int toRank_;
    int toFile_;
    int fromRank_;
    int fromFile_;
    int promotionKind_;
    int kind_;
};

}  // namespace

int Position::CountFitting(char piece, SquareSpec origin, SquareSpec target, char promotion,
                           Move& move) const {
    // The fitting moves among the legal ones, in generation order: the fit
    // is tested first, since it is cheap and leaves few to test for legality.
    const PieceCode code = PieceCodeOfLetter(whiteToMove_, piece);
    MoveList list;
    list.Clear();
    const std::uint64_t origins = OriginsThatCanFit(code, origin, target);
    if (target >= 0 && target <= 63) {
        // Nearly every text names its target: found without a move list.
        const int counted =
            CountLegalTo(code, origins, target, promotion != 0 ? KindOfLetter(promotion) : 0, move);
        if (counted >= 0) return counted;
        GenerateMovesTo(code, origins, target, list);
    } else {
        GenerateMovesFrom(code, origins, list);
    }
    const SanFit fit(piece, origin, target, promotion);
    int fitting = 0;
    bool kingKnown = false;
    Square safeKing = kNoSquare;
    for (int i = 0; i < list.count; ++i) {
        const Move candidate = list.moves[i];
        const PieceCode mover = board_[MoveFrom(candidate)];
        if (!fit.Fits(candidate, mover, whiteToMove_)) continue;
        // An ordinary king move is judged without the king's square.
        const bool kingStep =
            MoveSpecialKind(candidate) == kOrdinaryMove && std::abs(mover) == kKing;
        if (!kingKnown && !kingStep) {
            safeKing = SafeKingSquare(code);
            kingKnown = true;
        }
        if (IsLegalMove(candidate, safeKing)) {
            move = candidate;
            ++fitting;
        }
    }
    return fitting;
}

namespace {

bool IsFileChar(char c) { return c >= 'a' && c <= 'h'; }
bool IsRankChar(char c) { return c >= '1' && c <= '8'; }

// The plain forms of move texts, as ParseSan reads them: an upper-case
// piece letter or none, origin file, rank or square, "x", the target
// square, "=" and an upper-case promotion letter, then "+", "++" or "#".
// False for every other form (castling, coordinates, a pawn without its
// file first, lower-case letters), which ParseSan reads instead.
bool ParsePlainSan(std::string_view text, char& piece, SquareSpec& origin, Square& target,
                   char& promotion) {
    std::size_t end = text.size();
    if (end > 0 && text[end - 1] == '#') {
        --end;
    } else if (end > 0 && text[end - 1] == '+') {
        --end;
        if (end > 0 && text[end - 1] == '+') --end;
    }
    promotion = 0;
    if (end >= 2 && text[end - 2] == '=') {
        const char c = text[end - 1];
        if (c != 'N' && c != 'B' && c != 'R' && c != 'Q') return false;
        promotion = c;
        end -= 2;
    }
    if (end < 2 || !IsFileChar(text[end - 2]) || !IsRankChar(text[end - 1])) return false;
    target = (text[end - 1] - '1') * 8 + (text[end - 2] - 'a');
    end -= 2;
    if (end > 0 && text[end - 1] == 'x') --end;
    const char first = text.empty() ? '\0' : text[0];
    origin = kNoSpec;
    if (first == 'N' || first == 'B' || first == 'R' || first == 'Q' || first == 'K') {
        piece = first;
        // Between the letter and the target: nothing, a file, a rank or a square.
        switch (end) {
            case 1:
                return true;
            case 2:
                if (IsFileChar(text[1])) {
                    origin = FileSpec(text[1] - 'a');
                } else if (IsRankChar(text[1])) {
                    origin = RankSpec(text[1] - '1');
                } else {
                    return false;
                }
                return true;
            case 3:
                if (!IsFileChar(text[1]) || !IsRankChar(text[2])) return false;
                origin = (text[2] - '1') * 8 + (text[1] - 'a');
                return true;
            default:
                return false;
        }
    }
    piece = 'P';
    // A pawn: its push, or its file and "x" before the target.
    if (end == 0) return !text.empty() && !(text.size() >= 2 && text[0] == 'b' && text[1] == 'b');
    if (end == 1 && IsFileChar(first) && text[1] == 'x') {
        origin = FileSpec(first - 'a');
        return true;
    }
    return false;
}

// "O-O" or "O-O-O", then "+", "#" or nothing.
bool IsPlainCastling(std::string_view text) {
    std::size_t end = text.size();
    if (end > 0 && (text[end - 1] == '+' || text[end - 1] == '#')) --end;
    const std::string_view body = text.substr(0, end);
    return body == "O-O" || body == "O-O-O";
}

}  // namespace

bool Position::ReadSan(std::string_view text, Move& move) const {
    {
        // Nearly every text of a game has a plain form: read without the
        // general parse. A text that fits no legal move this way goes on to
        // the general reading, which then finds none either, or reads it
        // as a bishop move ("bc3").
        char piece = 0;
        SquareSpec origin = kNoSpec;
        Square target = kNoSquare;
        char promotion = 0;
        if (ParsePlainSan(text, piece, origin, target, promotion)) {
            // The origin's file and rank: CountLegalTo looks only at pieces
            // that reach the target.
            constexpr std::uint64_t kFileA = 0x0101010101010101;
            constexpr std::uint64_t kRank1 = 0xFF;
            std::uint64_t origins = ~std::uint64_t{0};
            if (origin >= 0) {
                origins = std::uint64_t{1} << origin;
            } else if (origin >= FileSpec(0) && origin <= FileSpec(7)) {
                origins = kFileA << (origin - FileSpec(0));
            } else if (origin >= RankSpec(0) && origin <= RankSpec(7)) {
                origins = kRank1 << (8 * (origin - RankSpec(0)));
            }
            const int counted =
                CountLegalTo(PieceCodeOfLetter(whiteToMove_, piece), origins, target,
                             promotion != 0 ? KindOfLetter(promotion) : 0, move);
            if (counted >= 1) return counted == 1;
        } else if (IsPlainCastling(text)) {
            // "O-O" and "O-O-O", with "+" or "#" or not: the king's move
            // from its square two files along, as the general parse reads it.
            const Square from = whiteToMove_ ? 4 : 60;
            const Square to = text.size() >= 5 && text[3] == '-' ? from - 2 : from + 2;
            const int counted = CountLegalTo(PieceCodeOfLetter(whiteToMove_, 'K'),
                                             std::uint64_t{1} << from, to, 0, move);
            if (counted >= 0) return counted == 1;
        }
    }
    char piece = 0;
    SquareSpec origin = kNoSpec;
    SquareSpec target = kNoSpec;
    char promotion = 0;
    if (!ParseSan(text, piece, origin, target, promotion)) return false;

    // 'bb5': a bishop move written with a lower-case letter.
    if (piece == 'P' && text.substr(0, 2) == "bb") {
        piece = 'B';
        origin = kNoSpec;
    }
    const int fitting = CountFitting(piece, origin, target, promotion, move);
    if (fitting == 1) return true;
    if (fitting > 1) return false;

    // 'bc3', 'bxc3': a b-pawn move first, else a bishop move.
    if (piece == 'P' && !text.empty() && text[0] == 'b' && origin == FileSpec(1) && target >= 0 &&
        target <= 63) {
        std::string bishopText(1, 'B');
        bishopText.append(text.substr(1));
        if (!ParseSan(bishopText, piece, origin, target, promotion)) return false;
        return CountFitting(piece, origin, target, promotion, move) == 1;
    }
    return false;
}

}  // namespace chess
