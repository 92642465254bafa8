#pragma once
// Input for the reliability tests: PGN text of random legal games, and a
// book's graph read back through the book's public operations.

#include <cstdint>
#include <map>
#include <string>

namespace reliability {

// `games` games of `plies` random legal moves each, in coordinate notation,
// from the seed. The first moves are drawn from few choices, so the games
// share their openings and the book gets both deep lines and wide nodes.
std::string RandomGamesPgn(unsigned seed, int games, int plies);

struct EdgeFacts {
    std::uint16_t sides = 0;
    std::uint16_t count = 0;
    bool hasChild = false;
};

// Every edge of the book at `path` reached from the root, keyed by the moves
// that lead to it (stored codes, in hex, joined by blanks). Empty when the
// book does not open. For sound books: each node is visited once.
std::map<std::string, EdgeFacts> BookEdges(const std::string& path);

}  // namespace reliability
