#pragma once
// Work over the indexes [0, count) cut into stretches (or smaller pieces)
// done side by side on threads: the open-time passes over every block of a
// big book go at the speed of memory, not of one core's dependent reads.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/thread.h"
#include "platform/zeroed_memory.h"

namespace book::internal {

// The most threads one pass uses.
constexpr unsigned kMaxStretches = 16;
// The most pieces PieceCount cuts a pass into.
constexpr unsigned kMaxPieces = 4 * kMaxStretches;

// How many stretches `count` indexes make: with `threads` 0, one per
// processor the process may use, as far as each has `minStretch` indexes;
// else `threads` (tests), as far as each has one. At most kMaxStretches, at
// least 1.
inline std::size_t StretchCount(std::size_t count, std::size_t minStretch, unsigned threads = 0) {
    if (threads != 0) {
        return std::clamp<std::size_t>(std::min<std::size_t>(threads, kMaxStretches), 1,
                                       std::max<std::size_t>(count, 1));
    }
    const unsigned most = std::min(platform::Thread::ProcessorCount(), kMaxStretches);
    const std::size_t byWork = count / std::max<std::size_t>(minStretch, 1);
    return std::clamp<std::size_t>(byWork, 1, most);
}

// The pieces a pass over `count` indexes is cut into, for ForEachPiece: with
// `threads` 0, a few for each processor the process may use (a pass waits
// for its last piece: on a busy machine, small pieces keep the threads that
// got a processor busy), as far as each has `minPiece` indexes; else
// `threads` (tests), as with StretchCount.
inline std::size_t PieceCount(std::size_t count, std::size_t minPiece, unsigned threads = 0) {
    if (threads != 0) return StretchCount(count, minPiece, threads);
    const std::size_t most =
        kMaxPieces / kMaxStretches *
        std::min<std::size_t>(platform::Thread::ProcessorCount(), kMaxStretches);
    return std::clamp<std::size_t>(count / std::max<std::size_t>(minPiece, 1), 1, most);
}

// Calls work(begin, end, piece) for each of `pieces` pieces of [0, count),
// each of as many indexes as the pieces share evenly (the last fewer), on no
// more threads than the process has processors (at most kMaxStretches),
// each taking the next piece not yet taken; returns when every piece is done.
template <typename Work>
void ForEachPiece(std::size_t count, std::size_t pieces, const Work& work) {
    pieces = std::max<std::size_t>(pieces, 1);
    const std::size_t size = (count + pieces - 1) / pieces;
    auto first = [&](std::size_t p) { return std::min(count, p * size); };
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t p = next++; p < pieces; p = next++) work(first(p), first(p + 1), p);
    };
    const std::size_t workers = std::min<std::size_t>(
        {pieces, platform::Thread::ProcessorCount(), std::size_t{kMaxStretches}});
    // A thread the system refuses: the others take its pieces.
    platform::RunSideBySide(static_cast<unsigned>(workers - 1), run);
}

// Calls work(begin, end, stretch) for each of `stretches` stretches of
// [0, count) side by side (as ForEachPiece does), and returns when every
// stretch is done.
template <typename Work>
void ForEachStretch(std::size_t count, std::size_t stretches, const Work& work) {
    ForEachPiece(count, stretches, work);
}

// Calls work(from, to) for each piece of `piece` bytes of [0, bytes) (the
// last fewer), as ForEachPiece does, on threads as far as `minPieces` pieces
// pay for one.
template <typename Work>
void ForEachByteRange(std::size_t bytes, std::size_t piece, std::size_t minPieces,
                      const Work& work) {
    const std::size_t pieces = (bytes + piece - 1) / piece;
    ForEachPiece(pieces, PieceCount(pieces, minPieces),
                 [&](std::size_t begin, std::size_t end, std::size_t) {
                     work(begin * piece, std::min(bytes, end * piece));
                 });
}

// Hands back the pages of a big array about to be freed (`bytes` bytes at
// `data`), on threads: freeing it would tear them down one by one.
inline void ReleaseArrayPages(void* data, std::size_t bytes) {
    // Pieces of whole pages from the array's first whole page on.
    const std::size_t page = platform::PageBytes();
    const std::size_t lead =
        std::min(bytes, (page - reinterpret_cast<std::uintptr_t>(data) % page) % page);
    auto* const first = static_cast<unsigned char*>(data) + lead;
    ForEachByteRange(bytes - lead, 256 * page, 4, [first](std::size_t from, std::size_t to) {
        platform::ReleasePages(first + from, to - from);
    });
}

}  // namespace book::internal
