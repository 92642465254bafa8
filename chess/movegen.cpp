#include <array>
#include <bit>
#include <cstdlib>

#include "chess/position.h"
#include "chess/tables.h"

namespace chess {

namespace {

constexpr std::uint32_t kSlideAttackBits = kPairBishopLine | kPairRookLine | kPairQueenLine;

bool IsEnemy(bool white, PieceCode code) { return white ? code < 0 : code > 0; }

// For each piece code (at code + 6) and target, the squares from which such
// a piece can reach the target by the way it moves: pawns one or two ranks
// ahead or one diagonal step, kings one step or two along the rank when
// castling. A superset of what generation gives, used only to skip pieces.
constexpr std::array<std::array<std::uint64_t, 64>, 13> BuildReachingSquares() {
    std::array<std::array<std::uint64_t, 64>, 13> reach{};
    for (int target = 0; target < 64; ++target) {
        for (int origin = 0; origin < 64; ++origin) {
            const int dr = target / 8 - origin / 8;
            const int df = target % 8 - origin % 8;
            const int adr = dr < 0 ? -dr : dr;
            const int adf = df < 0 ? -df : df;
            const bool diagonal = adr == adf && adr != 0;
            const bool straight = (dr == 0) != (df == 0);
            const bool reaches[7] = {
                false,
                false,  // pawns below, by colour
                (adr == 1 && adf == 2) || (adr == 2 && adf == 1),
                diagonal,
                straight,
                diagonal || straight,
                (adr <= 1 && adf <= 1 && adr + adf > 0) || (dr == 0 && adf == 2),
            };
            const std::uint64_t bit = std::uint64_t{1} << origin;
            for (int kind = kKnight; kind <= kKing; ++kind) {
                if (reaches[kind]) {
                    reach[static_cast<std::size_t>(6 + kind)][static_cast<std::size_t>(target)] |=
                        bit;
                    reach[static_cast<std::size_t>(6 - kind)][static_cast<std::size_t>(target)] |=
                        bit;
                }
            }
            if ((dr == 1 && adf <= 1) || (dr == 2 && df == 0)) {
                reach[6 + kPawn][static_cast<std::size_t>(target)] |= bit;
            }
            if ((dr == -1 && adf <= 1) || (dr == -2 && df == 0)) {
                reach[6 - kPawn][static_cast<std::size_t>(target)] |= bit;
            }
        }
    }
    return reach;
}
constexpr std::array<std::array<std::uint64_t, 64>, 13> kReachingSquares = BuildReachingSquares();

// For each square, the squares on a rank, file or diagonal through it: where
// a queen reaches it from.
constexpr std::array<std::uint64_t, 64> kLineSquares = [] {
    std::array<std::uint64_t, 64> lines{};
    for (std::size_t target = 0; target < 64; ++target) {
        lines[target] = kReachingSquares[6 + kQueen][target];
    }
    return lines;
}();

// For each target, the squares from which a piece that takes one step (a
// king, a black pawn, a white pawn) attacks it.
constexpr std::array<std::array<std::uint64_t, 64>, 3> kStepAttackers = [] {
    std::array<std::array<std::uint64_t, 64>, 3> from{};
    for (int target = 0; target < 64; ++target) {
        for (int origin = 0; origin < 64; ++origin) {
            const int dr = target / 8 - origin / 8;
            const int df = target % 8 - origin % 8;
            const int adr = dr < 0 ? -dr : dr;
            const int adf = df < 0 ? -df : df;
            const std::uint64_t bit = std::uint64_t{1} << origin;
            const auto t = static_cast<std::size_t>(target);
            if (adr <= 1 && adf <= 1 && adr + adf > 0) from[0][t] |= bit;
            if (adf == 1 && dr == -1) from[1][t] |= bit;
            if (adf == 1 && dr == 1) from[2][t] |= bit;
        }
    }
    return from;
}();

// For each direction index (as DirectionStep) and square, the squares from
// there to the board's edge in that direction, the square itself not counted.
constexpr std::array<std::array<std::uint64_t, 64>, 8> kRays = [] {
    constexpr int kRankStep[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    constexpr int kFileStep[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    std::array<std::array<std::uint64_t, 64>, 8> rays{};
    for (int direction = 0; direction < 8; ++direction) {
        for (int square = 0; square < 64; ++square) {
            int rank = square / 8 + kRankStep[direction];
            int file = square % 8 + kFileStep[direction];
            while (rank >= 0 && rank < 8 && file >= 0 && file < 8) {
                rays[static_cast<std::size_t>(direction)][static_cast<std::size_t>(square)] |=
                    std::uint64_t{1} << (rank * 8 + file);
                rank += kRankStep[direction];
                file += kFileStep[direction];
            }
        }
    }
    return rays;
}();

// The squares strictly between two squares on one line, `direction` leading
// from `origin` to `target`.
constexpr std::uint64_t SquaresBetween(int direction, Square origin, Square target) {
    return kRays[static_cast<std::size_t>(direction)][static_cast<std::size_t>(origin)] &
           kRays[static_cast<std::size_t>((direction + 4) & 7)][static_cast<std::size_t>(target)];
}

// For each pair of squares on one rank, file or diagonal, the squares
// strictly between them; 0 for every other pair.
constexpr std::array<std::array<std::uint64_t, 64>, 64> kBetween = [] {
    std::array<std::array<std::uint64_t, 64>, 64> between{};
    for (int origin = 0; origin < 64; ++origin) {
        for (int direction = 0; direction < 8; ++direction) {
            const std::uint64_t ray =
                kRays[static_cast<std::size_t>(direction)][static_cast<std::size_t>(origin)];
            for (std::uint64_t rest = ray; rest != 0; rest &= rest - 1) {
                const int target = std::countr_zero(rest);
                between[static_cast<std::size_t>(origin)][static_cast<std::size_t>(target)] =
                    SquaresBetween(direction, origin, target);
            }
        }
    }
    return between;
}();

}  // namespace

void Position::AddStep(bool white, Square origin, Square target, MoveList& list) const {
    const PieceCode there = board_[target];
    if (there == 0 || IsEnemy(white, there)) {
        list.Append(MakeMoveCode(origin, target, std::abs(board_[origin]), std::abs(there)));
    }
}

void Position::AddCapture(bool white, Square origin, Square target, MoveList& list) const {
    const PieceCode there = board_[target];
    if (IsEnemy(white, there)) {
        list.Append(MakeMoveCode(origin, target, std::abs(board_[origin]), std::abs(there)));
    }
}

void Position::AddSlide(bool white, Square origin, int direction, MoveList& list) const {
    const int step = DirectionStep[direction];
    const int kind = std::abs(board_[origin]);
    Square s = origin + step;
    for (int n = RayLength[direction][origin]; n > 0; --n, s += step) {
        if (board_[s] != 0) {
            AddCapture(white, origin, s, list);
            return;
        }
        list.Append(MakeMoveCode(origin, s, kind));
    }
}

void Position::AddPawnMoves(Square origin, Square target, MoveList& list) const {
    const bool white = board_[origin] > 0;
    const int forward = white ? 8 : -8;
    const Square ahead = origin + forward;
    const int file = origin % 8;
    const int rank = origin / 8;
    const Square left = ahead - 1;
    const Square right = ahead + 1;
    // Every move, or only those that end on `target`.
    auto wanted = [target](Square to) { return target == kNoSquare || target == to; };

    if (rank == (white ? 6 : 1)) {
        static constexpr int kPromotions[4] = {kQueen, kRook, kBishop, kKnight};
        if (file > 0 && wanted(left) && IsEnemy(white, board_[left])) {
            for (int promotion : kPromotions) {
                list.Append(MakeMoveCode(origin, left, kPawn, std::abs(board_[left]), kOrdinaryMove,
                                         0, promotion));
            }
        }
        if (file < 7 && wanted(right) && IsEnemy(white, board_[right])) {
            for (int promotion : kPromotions) {
                list.Append(MakeMoveCode(origin, right, kPawn, std::abs(board_[right]),
                                         kOrdinaryMove, 0, promotion));
            }
        }
        if (wanted(ahead) && board_[ahead] == 0) {
            for (int promotion : kPromotions) {
                list.Append(MakeMoveCode(origin, ahead, kPawn, 0, kOrdinaryMove, 0, promotion));
            }
        }
        return;
    }

    if (enPassant_ != kNoSquare && wanted(enPassant_) && rank == (white ? 4 : 3)) {
        if (file > 0 && left == enPassant_) {
            list.Append(MakeMoveCode(origin, left, kPawn, kPawn, kEnPassantMove, 0));
        } else if (file < 7 && right == enPassant_) {
            list.Append(MakeMoveCode(origin, right, kPawn, kPawn, kEnPassantMove, 1));
        }
    }
    if (file > 0 && wanted(left)) AddCapture(white, origin, left, list);
    if (file < 7 && wanted(right)) AddCapture(white, origin, right, list);
    if (board_[ahead] == 0) {
        if (wanted(ahead)) list.Append(MakeMoveCode(origin, ahead, kPawn));
        if (rank == (white ? 1 : 6) && wanted(ahead + forward) && board_[ahead + forward] == 0) {
            list.Append(MakeMoveCode(origin, ahead + forward, kPawn));
        }
    }
}

void Position::AddKnightMoves(Square origin, MoveList& list) const {
    const bool white = board_[origin] > 0;
    const int r = origin / 8;
    const int f = origin % 8;
    if (r < 7 && f < 6) AddStep(white, origin, origin + 10, list);
    if (r < 6 && f < 7) AddStep(white, origin, origin + 17, list);
    if (r < 6 && f > 0) AddStep(white, origin, origin + 15, list);
    if (r < 7 && f > 1) AddStep(white, origin, origin + 6, list);
    if (r > 0 && f < 6) AddStep(white, origin, origin - 6, list);
    if (r > 1 && f < 7) AddStep(white, origin, origin - 15, list);
    if (r > 1 && f > 0) AddStep(white, origin, origin - 17, list);
    if (r > 0 && f > 1) AddStep(white, origin, origin - 10, list);
}

void Position::AddBishopMoves(Square origin, MoveList& list) const {
    const bool white = board_[origin] > 0;
    for (int direction : {1, 3, 5, 7}) AddSlide(white, origin, direction, list);
}

void Position::AddRookMoves(Square origin, MoveList& list) const {
    const bool white = board_[origin] > 0;
    for (int direction : {0, 2, 4, 6}) AddSlide(white, origin, direction, list);
}

void Position::AddQueenMoves(Square origin, MoveList& list) const {
    const bool white = board_[origin] > 0;
    for (int direction = 0; direction < 8; ++direction) AddSlide(white, origin, direction, list);
}

void Position::AddKingMoves(Square origin, MoveList& list) const {
    const bool white = board_[origin] > 0;
    for (int direction = 0; direction < 8; ++direction) {
        if (RayLength[direction][origin] > 0) {
            AddStep(white, origin, origin + DirectionStep[direction], list);
        }
    }
    const int pair = white ? kWhiteKingSide : kBlackKingSide;
    const bool kingSide = castling_[pair];
    const bool queenSide = castling_[pair + 1];
    if (!kingSide && !queenSide) return;
    if (IsSquareAttacked(white, origin)) return;
    // A right stands for its king and rook on their home squares, so the
    // squares named here lie on the back rank.
    if (kingSide && board_[origin + 1] == 0 && board_[origin + 2] == 0 &&
        !IsSquareAttacked(white, origin + 1)) {
        list.Append(MakeMoveCode(origin, origin + 2, kKing, 0, kCastlingMove, 1));
    }
    if (queenSide && board_[origin - 1] == 0 && board_[origin - 2] == 0 &&
        board_[origin - 3] == 0 && !IsSquareAttacked(white, origin - 1)) {
        list.Append(MakeMoveCode(origin, origin - 2, kKing, 0, kCastlingMove, 0));
    }
}

void Position::GeneratePieceMoves(PieceCode code, MoveList& list) const {
    GenerateMovesFrom(code, ~std::uint64_t{0}, list);
}

void Position::GenerateMovesFrom(PieceCode code, std::uint64_t origins, MoveList& list) const {
    if (code == 0 || code < -kKing || code > kKing) return;
    // Ascending squares: the lowest set bit first.
    for (std::uint64_t squares =
             occupied_[ColourIndex(code > 0)] & kinds_[std::abs(code) - 1] & origins;
         squares != 0; squares &= squares - 1) {
        const Square origin = std::countr_zero(squares);
        if (board_[origin] != code) continue;
        switch (std::abs(code)) {
            case kPawn:
                AddPawnMoves(origin, kNoSquare, list);
                break;
            case kKnight:
                AddKnightMoves(origin, list);
                break;
            case kBishop:
                AddBishopMoves(origin, list);
                break;
            case kRook:
                AddRookMoves(origin, list);
                break;
            case kQueen:
                AddQueenMoves(origin, list);
                break;
            default:
                AddKingMoves(origin, list);
                break;
        }
    }
}

void Position::GenerateMovesTo(PieceCode code, std::uint64_t origins, Square target,
                               MoveList& list) const {
    if (code == 0 || code < -kKing || code > kKing || target < 0 || target > 63) return;
    const bool white = code > 0;
    const int kind = std::abs(code);
    // Only a piece on a square that reaches the target by the way it moves
    // can have a move there; the reaching squares of a pawn, a knight and a
    // king step are exactly those, a slider still needs a free way.
    for (std::uint64_t squares =
             occupied_[ColourIndex(white)] & kinds_[kind - 1] & origins &
             kReachingSquares[static_cast<std::size_t>(code + 6)][static_cast<std::size_t>(target)];
         squares != 0; squares &= squares - 1) {
        const Square origin = std::countr_zero(squares);
        if (board_[origin] != code) continue;
        switch (kind) {
            case kPawn:
                AddPawnMoves(origin, target, list);
                break;
            case kKnight:
                AddStep(white, origin, target, list);
                break;
            case kKing: {
                const int df = target % 8 - origin % 8;
                if (df == 2 || df == -2) {
                    // Castling, with its tests: the king's own moves, kept
                    // when they end on the target.
                    MoveList moves;
                    moves.Clear();
                    AddKingMoves(origin, moves);
                    for (int i = 0; i < moves.count; ++i) {
                        if (MoveTo(moves.moves[i]) == target) list.Append(moves.moves[i]);
                    }
                } else {
                    AddStep(white, origin, target, list);
                }
                break;
            }
            default: {
                // A bishop, rook or queen: along the line from the origin,
                // every square before the target empty.
                const std::uint32_t relation = SquarePairTable[origin * 64 + target];
                const int direction = static_cast<int>(relation & kPairDirectionMask);
                if ((SquaresBetween(direction, origin, target) & (occupied_[0] | occupied_[1])) ==
                    0) {
                    AddStep(white, origin, target, list);
                }
                break;
            }
        }
    }
}

int Position::CountLegalTo(PieceCode code, std::uint64_t origins, Square target, int promotion,
                           Move& move) const {
    const bool white = whiteToMove_;
    const int kind = std::abs(code);
    if (code == 0 || kind > kKing || target < 0 || target > 63) return 0;
    if ((code > 0) != white) return -1;
    // Only a pawn promotes.
    if (kind != kPawn && promotion != 0) return 0;
    const Square king = kingSquare_[ColourIndex(white)];
    if (king < 0 || king > 63) return -1;
    const PieceCode there = board_[target];
    // No move ends on a piece of the mover's own colour.
    if (there != 0 && !IsEnemy(white, there)) return 0;
    const std::uint64_t all = occupied_[0] | occupied_[1];
    const std::uint64_t pieces = occupied_[ColourIndex(white)] & kinds_[kind - 1] & origins;
    const auto t = static_cast<std::size_t>(target);
    const std::uint64_t reach = kReachingSquares[static_cast<std::size_t>(code + 6)][t];
    const int captured = std::abs(there);

    // The origins of the moves to the target, generation's tests made.
    std::uint64_t from = 0;
    bool enPassant = false;
    switch (kind) {
        case kPawn: {
            // A pawn move ends on the last rank just when it promotes.
            if ((target / 8 == (white ? 7 : 0)) != (promotion != 0)) return 0;
            const int forward = white ? 8 : -8;
            if (there != 0) {
                from = pieces & kStepAttackers[white ? 2 : 1][t];
                break;
            }
            const Square one = target - forward;
            if (one >= 0 && one < 64) {
                if (board_[one] == code) {
                    from = std::uint64_t{1} << one;
                } else if (board_[one] == 0 && target / 8 == (white ? 3 : 4)) {
                    if (board_[one - forward] == code) from = std::uint64_t{1} << (one - forward);
                }
            }
            if (target == enPassant_) {
                // Only a pawn beside the one that stepped over the square.
                constexpr std::uint64_t kRank1 = 0xFF;
                from |= pieces & kStepAttackers[white ? 2 : 1][t] & (kRank1 << (white ? 32 : 24));
                enPassant = true;
            }
            from &= pieces;
            break;
        }
        case kKnight:
            from = pieces & reach;
            break;
        case kKing: {
            // Two squares along the rank is castling, with its own tests:
            // those of the king's moves, then the move played on a copy.
            const std::uint64_t castling = pieces & reach & ~kStepAttackers[0][t];
            if (castling != 0) {
                const Square origin = std::countr_zero(castling);
                const bool kingSide = target > origin;
                const int right = (white ? kWhiteKingSide : kBlackKingSide) + (kingSide ? 0 : 1);
                if (!castling_[right] || IsSquareAttacked(white, origin)) return 0;
                const int step = kingSide ? 1 : -1;
                if (board_[origin + step] != 0 || board_[origin + 2 * step] != 0 ||
                    (!kingSide && board_[origin - 3] != 0) ||
                    IsSquareAttacked(white, origin + step)) {
                    return 0;
                }
                const Move candidate =
                    MakeMoveCode(origin, target, kKing, 0, kCastlingMove, kingSide ? 1 : 0);
                if (!LeavesKingSafe(candidate)) return 0;
                move = candidate;
                return 1;
            }
            from = pieces & kStepAttackers[0][t];
            break;
        }
        default:
            // A bishop, rook or queen with every square before the target empty.
            for (std::uint64_t squares = pieces & reach; squares != 0; squares &= squares - 1) {
                const Square s = std::countr_zero(squares);
                if ((kBetween[static_cast<std::size_t>(s)][t] & all) == 0) {
                    from |= std::uint64_t{1} << s;
                }
            }
            break;
    }
    if (from == 0) return 0;

    int count = 0;
    if (kind == kKing) {
        // The attack test passes over the king, which leaves its square.
        if (!IsSquareAttacked(white, target)) {
            move = MakeMoveCode(std::countr_zero(from), target, kKing, captured);
            count = 1;
        }
        return count;
    }
    // The enemy pieces that give check, and the mover's pieces pinned to the
    // king: the only piece between the king and an enemy piece that slides
    // along their line (a king of the mover's colour never stands between).
    const auto k = static_cast<std::size_t>(king);
    const std::uint64_t own = occupied_[ColourIndex(white)];
    const std::uint64_t enemy = occupied_[ColourIndex(!white)];
    std::uint64_t checkers = enemy & ((kinds_[kKnight - 1] & kReachingSquares[6 + kKnight][k]) |
                                      (kinds_[kKing - 1] & kStepAttackers[0][k]) |
                                      (kinds_[kPawn - 1] & kStepAttackers[white ? 1 : 2][k]));
    std::uint64_t pinned = 0;
    for (std::uint64_t sliders =
             enemy &
             (((kinds_[kBishop - 1] | kinds_[kQueen - 1]) & kReachingSquares[6 + kBishop][k]) |
              ((kinds_[kRook - 1] | kinds_[kQueen - 1]) & kReachingSquares[6 + kRook][k]));
         sliders != 0; sliders &= sliders - 1) {
        const Square s = std::countr_zero(sliders);
        const std::uint64_t between = kBetween[k][static_cast<std::size_t>(s)] & all;
        if (between == 0) {
            checkers |= std::uint64_t{1} << s;
        } else if ((between & (between - 1)) == 0) {
            pinned |= between & own;
        }
    }
    // In check, a move other than the king's must take the one piece giving
    // check or step between it and the king; en passant is played on a copy.
    if (!enPassant && checkers != 0) {
        if ((checkers & (checkers - 1)) != 0) return 0;
        const std::uint64_t answers =
            checkers | kBetween[k][static_cast<std::size_t>(std::countr_zero(checkers))];
        if (((answers >> target) & 1) == 0) return 0;
    }
    for (std::uint64_t squares = from; squares != 0; squares &= squares - 1) {
        const Square s = std::countr_zero(squares);
        if (enPassant) {
            // En passant empties two squares: decided by playing it.
            const Move candidate = MakeMoveCode(s, target, kPawn, kPawn, kEnPassantMove,
                                                target == s + (white ? 9 : -7) ? 1 : 0);
            if (LeavesKingSafe(candidate)) {
                move = candidate;
                ++count;
            }
            continue;
        }
        // A pinned piece stays legal along its line from the king alone:
        // towards the king, or beyond itself up to the piece pinning it.
        if (((pinned >> s) & 1) != 0 && ((kBetween[k][t] >> s) & 1) == 0 &&
            ((kBetween[k][static_cast<std::size_t>(s)] >> target) & 1) == 0) {
            continue;
        }
        move = MakeMoveCode(s, target, kind, captured, kOrdinaryMove, 0, promotion);
        ++count;
    }
    return count;
}

bool Position::LeavesKingSafe(Move move) const {
    Position after = *this;
    after.MakeMove(move);
    return !after.IsInCheck(whiteToMove_);
}

void Position::GenerateLegalMoves(PieceCode code, MoveList& list) const {
    MoveList candidates;
    candidates.Clear();
    GeneratePieceMoves(code, candidates);
    if (candidates.count == 0) return;
    const Square safeKing = SafeKingSquare(code);
    for (int i = 0; i < candidates.count; ++i) {
        if (IsLegalMove(candidates.moves[i], safeKing)) list.Append(candidates.moves[i]);
    }
}

std::uint64_t Position::OriginsThatCanFit(PieceCode code, SquareSpec origin, SquareSpec target) {
    constexpr std::uint64_t kFileA = 0x0101010101010101;
    constexpr std::uint64_t kRank1 = 0xFF;
    std::uint64_t origins = ~std::uint64_t{0};
    if (FileOf(origin) >= 0) origins &= kFileA << FileOf(origin);
    if (RankOf(origin) >= 0) origins &= kRank1 << (8 * RankOf(origin));
    if (code >= -kKing && code <= kKing && FileOf(target) >= 0 && RankOf(target) >= 0) {
        origins &= kReachingSquares[static_cast<std::size_t>(code + 6)]
                                   [static_cast<std::size_t>(RankOf(target) * 8 + FileOf(target))];
    }
    return origins;
}

Square Position::SafeKingSquare(PieceCode code) const {
    if (code == 0 || (code > 0) != whiteToMove_) return kNoSquare;
    const Square king = kingSquare_[ColourIndex(whiteToMove_)];
    if (king < 0 || king > 63 || IsSquareAttacked(whiteToMove_, king)) return kNoSquare;
    return king;
}

bool Position::IsLegalMove(const Move& move, Square safeKing) const {
    // Played, a move of the side to move changes the board at its origin
    // (emptied) and its destination (the mover's colour now), and nothing
    // else unless it is en passant or castling. Filling a square and taking
    // an enemy piece away can't make the king's square attacked; emptying
    // the origin can only when it lies on a line through that square. An
    // ordinary king move changes the square itself: the king is attacked on
    // its target just when the attack test finds it so now, since that test
    // passes over the king (which leaves its square) and never counts the
    // piece on the target (which the king takes).
    if (MoveSpecialKind(move) == kOrdinaryMove &&
        board_[MoveFrom(move)] == (whiteToMove_ ? kKing : -kKing)) {
        return !IsSquareAttacked(whiteToMove_, MoveTo(move));
    }
    if (safeKing >= 0) {
        const Square from = MoveFrom(move);
        const PieceCode mover = board_[from];
        if (MoveSpecialKind(move) == kOrdinaryMove && mover != 0 && (mover > 0) == whiteToMove_ &&
            std::abs(mover) != kKing) {
            if (((kLineSquares[safeKing] >> from) & 1) == 0) return true;
            // Once an origin on a line through the king is empty, the king
            // can be attacked only along that line, by the first piece
            // beyond the origin (passing over a king of the mover's colour,
            // which doesn't block), and only if that is an enemy piece that
            // slides along such a line.
            const std::uint32_t relation = SquarePairTable[safeKing * 64 + from];
            const int direction = static_cast<int>(relation & kPairDirectionMask);
            const std::uint64_t ownKing = kinds_[kKing - 1] & occupied_[ColourIndex(whiteToMove_)];
            const std::uint64_t beyond =
                kRays[static_cast<std::size_t>(direction)][static_cast<std::size_t>(from)] &
                (occupied_[0] | occupied_[1]) & ~ownKing;
            if (beyond == 0) return true;
            // The first piece beyond: the lowest square up the board, the
            // highest down it.
            const Square s =
                direction < 4 ? std::countr_zero(beyond) : 63 - std::countl_zero(beyond);
            if (!IsEnemy(whiteToMove_, board_[s]) ||
                (kRelationBits[board_[s] + 6] & relation & kSlideAttackBits) == 0) {
                return true;
            }
        }
    }
    Position after = *this;
    after.MakeMove(move);
    return !after.IsInCheck(whiteToMove_);
}

bool Position::IsSquareAttacked(bool white, Square target) const {
    const std::uint64_t enemy = occupied_[ColourIndex(!white)];
    const auto t = static_cast<std::size_t>(target);
    // The pieces that take one step or jump attack by their square alone.
    const std::uint64_t steppers = (kinds_[kKnight - 1] & kReachingSquares[6 + kKnight][t]) |
                                   (kinds_[kKing - 1] & kStepAttackers[0][t]) |
                                   (kinds_[kPawn - 1] & kStepAttackers[white ? 1 : 2][t]);
    if ((enemy & steppers) != 0) return true;
    // A slider on a line through the target attacks it when every square
    // between is empty; a king of the colour attacked doesn't block (the
    // test passes over it, as over a king leaving its square).
    const std::uint64_t diagonal = kinds_[kBishop - 1] | kinds_[kQueen - 1];
    const std::uint64_t straight = kinds_[kRook - 1] | kinds_[kQueen - 1];
    const PieceCode ownKing = white ? kKing : -kKing;
    for (std::uint64_t squares = enemy & ((diagonal & kReachingSquares[6 + kBishop][t]) |
                                          (straight & kReachingSquares[6 + kRook][t]));
         squares != 0; squares &= squares - 1) {
        const Square s = std::countr_zero(squares);
        const std::uint32_t relation = SquarePairTable[s * 64 + target];
        const int step = DirectionStep[relation & kPairDirectionMask];
        Square at = s + step;
        while (at != target && (board_[at] == 0 || board_[at] == ownKing)) at += step;
        if (at == target) return true;
    }
    return false;
}

bool Position::IsInCheck(bool white) const {
    return IsSquareAttacked(white, kingSquare_[ColourIndex(white)]);
}

}  // namespace chess
