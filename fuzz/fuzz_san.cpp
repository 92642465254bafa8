// Any bytes as a move text in a few fixed positions: reading never changes
// the position, and a move it returns is one of the legal moves.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chess/position.h"

namespace {

const char* const kFens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
    "r3k2r/1P6/8/3pP3/8/8/1p6/R3K2R w KQkq d6",
    "4k3/8/8/8/8/2n5/1P1B4/4K3 b - -",
};

bool IsLegal(const chess::Position& position, chess::Move move) {
    const int sign = position.SideToMove() ? 1 : -1;
    for (int kind = chess::kPawn; kind <= chess::kKing; ++kind) {
        chess::MoveList list;
        position.GenerateLegalMoves(sign * kind, list);
        for (int i = 0; i < list.count; ++i) {
            if (list.moves[i] == move) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char* fen : kFens) {
        chess::Position position;
        if (!position.SetFromFen(fen)) std::abort();
        const chess::Position before = position;
        chess::Move move = 0;
        const bool read = position.ReadSan(text, move);
        if (!(position == before)) std::abort();
        if (read && !IsLegal(position, move)) std::abort();
    }
    return 0;
}
