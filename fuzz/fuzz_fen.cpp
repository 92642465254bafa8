// Any bytes as a FEN text: a refusal leaves the position as it was, and an
// accepted position can be generated and played from without faults.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chess/position.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    chess::Position position;
    const chess::Position before = position;
    const std::string_view fen(reinterpret_cast<const char*>(data), size);
    if (!position.SetFromFen(fen)) {
        if (!(position == before)) std::abort();
        return 0;
    }
    // Two plies of every legal move.
    const int sign = position.SideToMove() ? 1 : -1;
    for (int kind = chess::kPawn; kind <= chess::kKing; ++kind) {
        chess::MoveList list;
        position.GenerateLegalMoves(sign * kind, list);
        for (int i = 0; i < list.count; ++i) {
            chess::Position next = position;
            next.MakeMove(list.moves[i]);
            for (int reply = chess::kPawn; reply <= chess::kKing; ++reply) {
                chess::MoveList replies;
                next.GenerateLegalMoves(-sign * reply, replies);
            }
        }
    }
    return 0;
}
