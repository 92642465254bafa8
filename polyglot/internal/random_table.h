#pragma once
// The fixed numbers of the position key, and where each part of them starts.

#include <cstdint>

namespace polyglot::internal {

constexpr int kRandomCount = 781;
constexpr int kPieceOffset = 0;        // 768: 64 * piece index + square
constexpr int kCastlingOffset = 768;   // 4: one per castling right
constexpr int kEnPassantOffset = 772;  // 8: one per file
constexpr int kTurnOffset = 780;       // 1: white to move

extern const std::uint64_t kRandom[kRandomCount];

}  // namespace polyglot::internal
