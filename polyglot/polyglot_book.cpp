/*
 * Turns positions and moves into book keys and codes, and book bytes into entries and back.
 * ReadBookFile gathers a file's bytes and hands them to ParseBookBytes, which splits them with
 * LoadEntry and refuses falling keys. WriteBookFile packs entries with StoreEntry in the order it
 * gets them, so the caller must have sorted them, as ComesBefore does. FindKey's binary search
 * relies on the same key order.
 */
#include "polyglot/polyglot_book.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "chess/rules.h"
#include "platform/file.h"
#include "platform/text.h"
#include "polyglot/internal/random_table.h"

namespace polyglot {

namespace {

namespace in = internal;

// Squares count along the ranks from a1 = 0, so e8 is 7 * 8 + 4 = 60.
constexpr chess::Square kE1 = 4;
constexpr chess::Square kE8 = 60;

// 0 black pawn, 1 white pawn, 2 black knight, ... 11 white king.
int PieceIndex(chess::PieceCode code) {
    // The sign of a code is its colour, positive for white. A white knight, kind 2, gives 2 * 1 +
    // 1 = 3. An empty square would give -2, so callers must leave it out.
    const int kind = code > 0 ? code : -code;
    return 2 * (kind - 1) + (code > 0 ? 1 : 0);
}

// The corner of the rook that a castling move of the king on `from` takes
// along: h-file on the king side (wing 1), a-file on the queen side.
chess::Square CastlingCorner(chess::Square from, int wing) { return wing ? from + 3 : from - 4; }

}  // namespace

// ---------------------------------------------------------------------------
// Position key

std::uint64_t PositionKey(const chess::Position& position) {
    std::uint64_t key = 0;
    for (chess::Square square = 0; square < 64; ++square) {
        const chess::PieceCode code = position.PieceAt(square);
        // A white king on e1 takes number 64 * 11 + 4 = 708. The largest index, 767, ends just
        // before the castling numbers.
        if (code != 0) key ^= in::kRandom[in::kPieceOffset + 64 * PieceIndex(code) + square];
    }
    // The castling rights are numbered in the key's own order.
    for (int right = 0; right < 4; ++right) {
        if (position.HasCastlingRight(right)) key ^= in::kRandom[in::kCastlingOffset + right];
    }
    const int file = chess::KeyEnPassantFile(position);
    // A negative file means that no en passant capture counts for the key.
    if (file >= 0) key ^= in::kRandom[in::kEnPassantOffset + file];
    if (position.SideToMove()) key ^= in::kRandom[in::kTurnOffset];
    return key;
}

// ---------------------------------------------------------------------------
// Move code

MoveCode EncodeMove(chess::Move move) {
    const chess::Square from = chess::MoveFrom(move);
    chess::Square to = chess::MoveTo(move);
    if (chess::MoveSpecialKind(move) == chess::kCastlingMove) {
        // From e1, king side gives 4 + 3 = 7, h1; from e8, queen side gives 60 - 4 = 56, a8.
        to = CastlingCorner(from, chess::MoveWing(move));
    }
    const int promotion = chess::MovePromotion(move);
    const int promotionCode = promotion >= chess::kKnight && promotion <= chess::kQueen
                                  ? promotion - chess::kKnight + 1
                                  : 0;
    // e2e4 has from 12 and to 28, so its code is 12 * 64 + 28 = 796.
    return static_cast<MoveCode>(to | (from << 6) | (promotionCode << 12));
}

// The code is matched against the legal moves rather than turned into a move directly, so a
// damaged code can't yield an illegal one. On false, move is left as it was.
bool DecodeMove(const chess::Position& position, MoveCode code, chess::Move& move) {
    const chess::Square to = code & 63;
    const chess::Square from = (code >> 6) & 63;
    const int promotionCode = (code >> 12) & 7;
    // Bit 15 has no meaning in the format, and promotion codes 5 to 7 name no piece.
    if ((code >> 15) != 0 || promotionCode > 4) return false;
    const int promotion = promotionCode == 0 ? 0 : promotionCode - 1 + chess::kKnight;
    const chess::PieceCode piece = position.PieceAt(from);
    if (piece == 0 || (piece > 0) != position.SideToMove()) return false;
    // Castling is accepted just from e1 or e8, where the corner worked out from the king's square
    // is a real corner.
    const bool kingAtHome =
        (piece == chess::kKing && from == kE1) || (piece == -chess::kKing && from == kE8);
    chess::MoveList list;
    list.Clear();
    position.GenerateLegalMoves(piece, list);
    for (int i = 0; i < list.count; ++i) {
        const chess::Move candidate = list.moves[i];
        // The list can hold moves from other squares, so the origin is compared too. A pawn code
        // reaching the last rank without a promotion finds no match.
        if (chess::MoveFrom(candidate) != from || chess::MovePromotion(candidate) != promotion) {
            continue;
        }
        const bool castling = chess::MoveSpecialKind(candidate) == chess::kCastlingMove;
        const chess::Square target =
            castling ? CastlingCorner(from, chess::MoveWing(candidate)) : chess::MoveTo(candidate);
        // A castling candidate is compared by its rook's corner, so the code e1h1 finds it and
        // e1g1 doesn't.
        if (target == to && (!castling || kingAtHome)) {
            move = candidate;
            return true;
        }
    }
    return false;
}

std::string MoveCodeText(MoveCode code) {
    std::string text;
    // Square 28 gives 'a' + 4 and '1' + 3, which is e4.
    auto square = [&text](int s) {
        text += static_cast<char>('a' + s % 8);
        text += static_cast<char>('1' + s / 8);
    };
    square((code >> 6) & 63);
    square(code & 63);
    const int promotion = (code >> 12) & 7;
    // Codes 5 to 7 add no letter, which also keeps the index within the four letters.
    if (promotion >= 1 && promotion <= 4) text += "nbrq"[promotion - 1];
    return text;
}

// ---------------------------------------------------------------------------
// Entries

void StoreEntry(const Entry& entry, unsigned char* bytes) {
    // Shifting from 56 down to 0 puts the highest byte first, whatever the byte order of the
    // machine.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(entry.key >> (56 - 8 * i));
    bytes[8] = static_cast<unsigned char>(entry.move >> 8);
    bytes[9] = static_cast<unsigned char>(entry.move);
    bytes[10] = static_cast<unsigned char>(entry.weight >> 8);
    bytes[11] = static_cast<unsigned char>(entry.weight);
    for (int i = 0; i < 4; ++i) {
        bytes[12 + i] = static_cast<unsigned char>(entry.learn >> (24 - 8 * i));
    }
}

Entry LoadEntry(const unsigned char* bytes) {
    Entry entry;
    // The key starts at zero, and eight steps move the first byte read up to the top.
    for (int i = 0; i < 8; ++i) entry.key = (entry.key << 8) | bytes[i];
    entry.move = static_cast<MoveCode>((bytes[8] << 8) | bytes[9]);
    entry.weight = static_cast<std::uint16_t>((bytes[10] << 8) | bytes[11]);
    for (int i = 0; i < 4; ++i) entry.learn = (entry.learn << 8) | bytes[12 + i];
    return entry;
}

bool ComesBefore(const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.weight != b.weight) return a.weight > b.weight;
    // Makes the order definite for entries of equal key and weight; learn takes no part.
    return a.move < b.move;
}

KeyRange FindKey(const std::vector<Entry>& entries, std::uint64_t key) {
    // Finds the first entry whose key isn't smaller. If the key is absent, both ends of the range
    // are that position and the range is empty.
    const auto first = std::lower_bound(entries.begin(), entries.end(), key,
                                        [](const Entry& e, std::uint64_t k) { return e.key < k; });
    auto last = first;
    while (last != entries.end() && last->key == key) ++last;
    return KeyRange{static_cast<std::size_t>(first - entries.begin()),
                    static_cast<std::size_t>(last - entries.begin())};
}

// ---------------------------------------------------------------------------
// Files

bool ReadBookFile(const std::string& path, std::vector<Entry>& entries, std::string& reason,
                  std::size_t* trailing) {
    entries.clear();
    if (platform::IsFolder(path)) {
        reason = "is a folder, not a polyglot book";
        return false;
    }
    platform::File file;
    if (const platform::Status opened = file.Open(path, platform::File::Mode::ReadOnly); !opened) {
        reason = "cannot be opened for reading: " + opened.Reason();
        return false;
    }
    // Read to the end, whatever the file is (a pipe has no length), but no
    // further than a book can hold: a device that never ends is refused.
    const std::string tooBig = platform::Format(
        "is too big: a polyglot book of more than %llu entries (2 GiB) is not read",
        static_cast<unsigned long long>(kMaxFileBytes / kEntrySize));
    // Refuses a file of known length before reading it; the check in the loop covers those whose
    // length isn't known ahead.
    if (file.Length() > static_cast<std::int64_t>(kMaxFileBytes)) {
        reason = tooBig;
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char buffer[1 << 16];
    for (;;) {
        const std::int64_t got = file.Read(buffer, sizeof buffer);
        if (got < 0) {
            reason = std::string("cannot be read: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        // Tested before the bytes are added, so the vector doesn't grow past the bound.
        if (bytes.size() + static_cast<std::size_t>(got) > kMaxFileBytes) {
            reason = tooBig;
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return ParseBookBytes(bytes.data(), bytes.size(), entries, reason, trailing);
}

bool ParseBookBytes(const unsigned char* bytes, std::size_t size, std::vector<Entry>& entries,
                    std::string& reason, std::size_t* trailing) {
    entries.clear();
    // Set before any refusal here, but left untouched when ReadBookFile fails before parsing.
    if (trailing != nullptr) *trailing = size % kEntrySize;
    if (size > 0 && size < kEntrySize) {
        reason =
            platform::Format("is no polyglot book: it is %zu %s long, shorter than one entry of 16",
                             size, size == 1 ? "byte" : "bytes");
        return false;
    }
    // Of 40 bytes, 32 are kept as two entries and trailing is 8.
    size -= size % kEntrySize;
    entries.reserve(size / kEntrySize);
    for (std::size_t at = 0; at < size; at += kEntrySize) {
        entries.push_back(LoadEntry(bytes + at));
        // Equal keys may follow one another; the order of weights within a key isn't checked.
        if (entries.size() > 1 && entries[entries.size() - 2].key > entries.back().key) {
            reason = platform::Format(
                "is no polyglot book: its keys are out of order at entry %zu (byte %zu)",
                entries.size(), at);
            entries.clear();
            return false;
        }
    }
    return true;
}

platform::Status WriteBookFile(platform::OutputFile& output, const std::vector<Entry>& entries) {
    std::vector<unsigned char> buffer;
    constexpr std::size_t kEntriesPerWrite = 4096;
    buffer.resize(kEntriesPerWrite * kEntrySize);
    for (std::size_t at = 0; at < entries.size(); at += kEntriesPerWrite) {
        // With 5000 entries, the first pass writes 4096 and the second 904.
        const std::size_t n = std::min(kEntriesPerWrite, entries.size() - at);
        for (std::size_t i = 0; i < n; ++i) {
            StoreEntry(entries[at + i], buffer.data() + i * kEntrySize);
        }
        if (const platform::Status written = output.Write(buffer.data(), n * kEntrySize);
            !written) {
            output.Abandon();
            return written;
        }
    }
    // Finishing can fail too, so its status is the result. An empty book comes straight here with
    // nothing written.
    return output.Finish();
}

}  // namespace polyglot
