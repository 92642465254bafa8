#pragma once
// Helpers shared by the tests of the rules and of what plays by them: move
// texts, lines of SAN, perft counting and the reading of perft tables.

#include <cstdint>
#include <string>
#include <vector>

#include "chess/position.h"
#include "chess/rules.h"

namespace chess {

// Coordinate text of a move: origin, destination and promotion letter
// ("e2e4", "e7e8q", "e1g1").
std::string MoveText(Move move);

// The position after SAN moves ("e4 e5 Nf3") from the initial one, each
// move's code appended to `codes` when given. The first word that is no legal
// move where it stands ends the play and is left in `refused` (empty when
// every move was played).
Position PlaySan(const std::string& moves, std::string& refused,
                 std::vector<Move>* codes = nullptr);

// Number of legal move sequences of `depth` plies from `position`.
std::uint64_t Perft(const Position& position, int depth);

// One position of a perft table with its published counts.
struct PerftCase {
    std::string id;
    std::string fen;
    std::vector<std::pair<int, std::uint64_t>> counts;  // depth, nodes
};

// Reads a table of "id", "epd" and "perft DEPTH NODES" lines; a path ending
// in ".xz" is unpacked through the xz program. False when it can't be read.
bool ReadPerftFile(const std::string& path, std::vector<PerftCase>& cases);

// Sets `position` from a perft table's placement, side, castling and en
// passant fields. Castling letters without their king and rook at home
// (which such tables sometimes carry) are dropped first; `dropped` tells.
bool SetFromTableFen(Position& position, const std::string& fen, bool& dropped);

// True when a file exists at `path`.
bool FileExists(const std::string& path);

}  // namespace chess
