/*
 * Turns move text and perft tables into positions, and counts the move tree below a position.
 * PlaySan and Perft advance a position only by moves that ReadSan or the generator has just
 * produced for it. ReadPerftFile gathers the whole table as text before parsing it into cases,
 * whose FEN field is in the form SetFromTableFen takes. Nothing is kept between calls; results go
 * back through return values and reference arguments.
 */
#include "chess/test_support.h"

#include <cstdio>
#include <sstream>

namespace chess {

std::string MoveText(Move move) {
    std::string text;
    for (Square s : {MoveFrom(move), MoveTo(move)}) {
        // Squares count from a1 = 0 along the ranks: 28 gives 28 % 8 = 4, "e", and 28 / 8 = 3,
        // "4".
        text += static_cast<char>('a' + s % 8);
        text += static_cast<char>('1' + s / 8);
    }
    // Indexed by piece kind; the two blanks fill 0 and 1, which are no promotion.
    static constexpr char kPromotionLetters[] = "  nbrq";
    const int promotion = MovePromotion(move);
    if (promotion >= 2 && promotion <= 5) text += kPromotionLetters[promotion];
    return text;
}

Position PlaySan(const std::string& moves, std::string& refused, std::vector<Move>* codes) {
    Position position;
    refused.clear();
    std::istringstream words(moves);
    std::string word;
    while (words >> word) {
        Move move = 0;
        // On a refusal the position stays as it was before the refused word, and `codes` holds
        // just the moves played.
        if (!position.ReadSan(word, move)) {
            refused = word;
            break;
        }
        if (codes != nullptr) codes->push_back(move);
        position.MakeMove(move);
    }
    return position;
}

std::uint64_t Perft(const Position& position, int depth) {
    if (depth <= 0) return 1;
    MoveList list;
    list.Clear();
    GenerateAllLegalMoves(position, list);
    // The last ply is counted from the list without playing its moves, which spares a copy and a
    // call per leaf.
    if (depth == 1) return static_cast<std::uint64_t>(list.count);
    std::uint64_t nodes = 0;
    for (int i = 0; i < list.count; ++i) {
        Position next = position;
        next.MakeMove(list.moves[i]);
        nodes += Perft(next, depth - 1);
    }
    return nodes;
}

bool FileExists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

bool ReadPerftFile(const std::string& path, std::vector<PerftCase>& cases) {
    const bool packed = path.size() > 3 && path.compare(path.size() - 3, 3, ".xz") == 0;
    if (!FileExists(path)) return false;
    std::string command = "xz -dc '";
    command.append(path).append("' 2>/dev/null");
    std::FILE* file = packed ? popen(command.c_str(), "r") : std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    std::string text;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    // pclose returns the exit status of xz, so an archive that fails partway is refused even
    // though some text was read.
    const int status = packed ? pclose(file) : std::fclose(file);
    if (status != 0) return false;

    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // An "id" line opens a case; "epd" and "perft" lines fill the latest one and are skipped
        // while there is none.
        if (line.rfind("id ", 0) == 0) {
            cases.push_back(PerftCase{line.substr(3), "", {}});
        } else if (line.rfind("epd ", 0) == 0 && !cases.empty()) {
            cases.back().fen = line.substr(4);
        } else if (line.rfind("perft ", 0) == 0 && !cases.empty()) {
            std::istringstream fields(line.substr(6));
            int depth = 0;
            std::uint64_t nodes = 0;
            if (fields >> depth >> nodes) cases.back().counts.emplace_back(depth, nodes);
        }
    }
    return !cases.empty();
}

bool SetFromTableFen(Position& position, const std::string& fen, bool& dropped) {
    dropped = false;
    if (position.SetFromFen(fen)) return true;
    std::istringstream fields(fen);
    std::string placement, side, castling, rest;
    if (!(fields >> placement >> side >> castling)) return false;
    // `rest` keeps its leading space, so it is later appended without one.
    std::getline(fields, rest);
    // Keep the letters whose king and rook stand at home on a scratch set-up.
    Position scratch;
    // With "-" for castling, the pieces can be looked up whatever the castling letters claim.
    std::string noRights = placement;
    noRights.append(" ").append(side).append(" -");
    if (!scratch.SetFromFen(noRights)) return false;
    struct Home {
        char letter;
        Square king;
        PieceCode kingCode;
        Square rook;
        PieceCode rookCode;
    };
    const Home homes[] = {{'K', 4, kKing, 7, kRook},
                          {'Q', 4, kKing, 0, kRook},
                          {'k', 60, -kKing, 63, -kRook},
                          {'q', 60, -kKing, 56, -kRook}};
    std::string kept;
    // With "KQkq", white's king on e1, a lone white rook on h1 and no black king on e8, just "K"
    // is kept.
    for (char c : castling) {
        for (const Home& h : homes) {
            if (c == h.letter && scratch.PieceAt(h.king) == h.kingCode &&
                scratch.PieceAt(h.rook) == h.rookCode) {
                kept += c;
            }
        }
    }
    // The castling field may not be blank, or the fields after it would shift.
    if (kept.empty()) kept.push_back('-');
    dropped = true;
    std::string fixed = placement;
    fixed.append(" ").append(side).append(" ").append(kept).append(rest);
    return position.SetFromFen(fixed);
}

}  // namespace chess
