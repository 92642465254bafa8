#pragma once
// The polyglot opening-book format, which chess GUIs and engines read: a
// file of 16-byte entries (position key, move, weight, learn), big-endian,
// sorted by key. This room knows the position key (a Zobrist hash over 781
// fixed 64-bit numbers), the move code, and the reading and writing of
// entries and files; it knows nothing of MoxBook's own book.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chess/move.h"
#include "chess/position.h"
#include "platform/output_file.h"

namespace polyglot {

// Position key
// The key of `position`: the exclusive or of one number per piece on its
// square, one per castling right still held, one for the en passant file
// when it counts (chess::KeyEnPassantFile: a pawn of the side to move stands
// beside the pawn that has just made a double step), and one when white is
// to move.
std::uint64_t PositionKey(const chess::Position& position);

// Move code
//   bits 0-2 destination file, 3-5 destination rank, 6-8 origin file,
//   9-11 origin rank, 12-14 promotion: 0 none, 1 knight, 2 bishop, 3 rook,
//   4 queen. Castling is the king taking its own rook: e1h1, e1a1, e8h8, e8a8.
using MoveCode = std::uint16_t;
MoveCode EncodeMove(chess::Move move);
// The legal move of the side to move in `position` that `code` stands for;
// false when there is none (a code from a key collision or a damaged file).
// A king on its home square "taking" its own rook's corner is castling.
[[nodiscard]] bool DecodeMove(const chess::Position& position, MoveCode code, chess::Move& move);
// The code as coordinates, e2e4 or e7e8q (castling as the king's origin and
// the rook's corner, e1h1), whatever position it belongs to.
std::string MoveCodeText(MoveCode code);

// Entries
struct Entry {
    std::uint64_t key = 0;
    MoveCode move = 0;
    std::uint16_t weight = 0;
    std::uint32_t learn = 0;

    bool operator==(const Entry&) const = default;
};
constexpr std::size_t kEntrySize = 16;
// The most a polyglot file read may hold: 2^27 entries, 2 GiB, more than a
// book can take.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 31;
void StoreEntry(const Entry& entry, unsigned char* bytes);  // 16 bytes, big-endian
Entry LoadEntry(const unsigned char* bytes);
// The order a book is written in: by key, smallest first; within a key by
// weight, largest first; equal weights by move code, smallest first.
bool ComesBefore(const Entry& a, const Entry& b);
// The index range [first, last) of the entries with `key` in `entries`,
// which are sorted by key.
struct KeyRange {
    std::size_t first = 0;
    std::size_t last = 0;
};
KeyRange FindKey(const std::vector<Entry>& entries, std::uint64_t key);

// Files
// The entries of a book's bytes, up to the last whole entry: bytes after it
// (a file cut short, or padded) are left out and counted in `trailing`, when
// given. False, with the reason and `entries` empty, when the bytes hold no
// whole entry but some bytes, or the keys are out of order. No bytes at all
// are a book without entries.
[[nodiscard]] bool ParseBookBytes(const unsigned char* bytes, std::size_t size,
                                  std::vector<Entry>& entries, std::string& reason,
                                  std::size_t* trailing = nullptr);
// Reads a whole book, as ParseBookBytes reads it. False, with the reason in
// `reason` (a sentence without the file's name, such as "is no polyglot
// book: its keys are out of order at entry 3 (byte 32)"), when the file
// can't be read, when it holds more than kMaxFileBytes (a pipe or device is
// read up to that bound, no further), or when ParseBookBytes refuses it;
// `entries` is then empty.
[[nodiscard]] bool ReadBookFile(const std::string& path, std::vector<Entry>& entries,
                                std::string& reason, std::size_t* trailing = nullptr);
// Writes `entries` as they stand to `output`, open and not yet written,
// and finishes it. A failure, with the system's error, when it can't be
// written whole: a temporary file of the output is gone.
platform::Status WriteBookFile(platform::OutputFile& output, const std::vector<Entry>& entries);

}  // namespace polyglot
