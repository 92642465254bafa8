/*
 * Builds, writes and reads back the rollback journal that holds a book's original bytes.
 * JournalBuilder lays out a header and then records in memory, and the file functions put those
 * bytes on disk and sync both the file and its folder. ReadJournal takes the same layout apart
 * again and stops at the first record that fails a check. Both sides must compute the checksums
 * alike, seeded with the nonce from the header, or sound records would be dropped.
 */
#include "book/internal/journal.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "book/internal/book_format.h"
#include "platform/file.h"
#include "platform/file_space.h"

namespace book::internal {

namespace f = format;

namespace {

constexpr char kMagic[8] = {'M', 'O', 'X', 'J', 'R', 'N', '1', '\0'};
constexpr std::size_t kHeaderBytes = static_cast<std::size_t>(kJournalHeaderBytes);
// Position, size and checksum. A 512-byte block thus takes 528 bytes, and a first record of 64
// bytes at offset 32 has its data at 48 and the next record at 112.
constexpr std::size_t kRecordHeaderBytes = 16;

std::uint64_t Load64(const unsigned char* p) {
    return std::uint64_t{f::Load32(p)} | (std::uint64_t{f::Load32(p + 4)} << 32);
}
void Store64(unsigned char* p, std::uint64_t v) {
    f::Store32(p, static_cast<std::uint32_t>(v));
    f::Store32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Each step can be undone (the multiplier is odd), so for one `h` two different values of `v`
// never give the same result.
std::uint64_t Mix(std::uint64_t h, std::uint64_t v) {
    h ^= v;
    h *= 0x9E3779B97F4A7C15u;
    return h ^ (h >> 32);
}

// A 64-bit checksum of `size` bytes, seeded.
std::uint64_t Checksum(std::uint64_t seed, const unsigned char* data, std::size_t size) {
    // The size goes in first, since the zero-padded tail alone could not tell data ending in zero
    // bytes from shorter data.
    std::uint64_t h = Mix(seed, size);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) h = Mix(h, Load64(data + i));
    std::uint64_t tail = 0;
    // The last 0 to 7 bytes, lowest first: of 10 bytes, the loop above takes 8 and the other two
    // land in bits 0-15.
    for (std::size_t k = 0; i + k < size; ++k) tail |= std::uint64_t{data[i + k]} << (8 * k);
    return Mix(Mix(h, tail), 0x5851F42D4C957F2Du);
}

std::uint64_t NewNonce() {
    static std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return random();
}

}  // namespace

std::string JournalPath(const std::string& bookPath) { return bookPath + "-journal"; }

// The nonce is kept apart from the bytes, so records added after Clear() still carry checksums
// that match the header already written out.
JournalBuilder::JournalBuilder(std::int64_t length) : nonce_(NewNonce()), bytes_(kHeaderBytes) {
    std::memcpy(bytes_.data(), kMagic, sizeof kMagic);
    Store64(bytes_.data() + 8, nonce_);
    Store64(bytes_.data() + 16, static_cast<std::uint64_t>(length));
    Store64(bytes_.data() + 24, Checksum(nonce_, bytes_.data(), 24));
}

// `bytes` must not point into this builder's own buffer, which the resize may move. Position and
// size are stored in 32 bits each.
void JournalBuilder::Add(std::int64_t pos, const unsigned char* bytes, std::size_t size) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + kRecordHeaderBytes + size);
    unsigned char* record = bytes_.data() + at;
    f::Store32(record, static_cast<std::uint32_t>(pos));
    f::Store32(record + 4, static_cast<std::uint32_t>(size));
    std::memcpy(record + kRecordHeaderBytes, bytes, size);
    // Over the position, the size and the bytes.
    const std::uint64_t sum =
        Mix(Checksum(nonce_, record + kRecordHeaderBytes, size), Load64(record));
    // The sum sits after the 8 bytes of position and size it covers, so a record with sound data
    // but a changed position fails too.
    Store64(record + 8, sum);
}

bool MakeJournalFile(platform::File& file, const std::string& path, unsigned permissions) {
    if (!file.Open(path, platform::File::Mode::CreateNew, permissions)) return false;
    // The mode given at creation can be narrowed by the process's umask, so the bits are compared
    // and set again where they differ.
    if (platform::Permissions(file) == static_cast<int>(permissions) ||
        platform::SetPermissions(file, permissions)) {
        return true;
    }
    // Kept because closing and removing the file may overwrite errno.
    const int error = errno;
    file.Close();
    (void)platform::RemoveFile(path);
    errno = error;
    return false;
}

// Closes the file on success and failure alike, but leaves a failed one on the disk for the caller
// to remove.
bool FinishJournalFile(platform::File& file, const std::vector<unsigned char>& bytes,
                       std::int64_t at) {
    const std::string path = file.Path();
    bool written = (bytes.empty() || file.WriteAt(at, bytes.data(), bytes.size())) && file.Sync();
    const int error = errno;
    if (!file.Close()) written = false;
    if (!written) {
        if (errno == 0) errno = error != 0 ? error : EIO;
        return false;
    }
    // Without the folder's sync, a power cut could lose the new file's name although its bytes
    // were synced.
    return platform::SyncFolderOf(path);
}

bool WriteJournalFile(const std::string& path, unsigned permissions,
                      const std::vector<unsigned char>& bytes) {
    platform::File file;
    if (!MakeJournalFile(file, path, permissions)) return false;
    if (FinishJournalFile(file, bytes)) return true;
    const int error = errno != 0 ? errno : EIO;
    (void)platform::RemoveFile(path);
    errno = error;
    return false;
}

// The folder is synced so that the removal lasts: a journal that came back after a power cut would
// roll back a committed book.
bool RemoveJournalFile(const std::string& path) {
    return platform::RemoveFile(path) && platform::SyncFolderOf(path);
}

// Only Hot fills in `length` and `records`. A missing file is told apart from one that can't be
// opened by errno.
JournalState ReadJournal(const std::string& path, Journal& journal) {
    journal = Journal{};
    platform::File file;
    if (!file.Open(path, platform::File::Mode::ReadOnlyNoFollow)) {
        if (errno == ENOENT) return JournalState::None;
        if (errno == ELOOP) return JournalState::Link;
        return JournalState::Unreadable;
    }
    const std::int64_t size = file.Length();
    // A journal never holds more than the book's 2 GiB with its record heads.
    if (size < 0 || size > 2 * f::kMaxBookSize) {
        // No call failed here, so errno is set by hand; for a negative size it is left as it was.
        if (size >= 0) errno = EFBIG;
        return JournalState::Unreadable;
    }
    journal.bytes.resize(static_cast<std::size_t>(size));
    if (file.ReadAt(0, journal.bytes.data(), journal.bytes.size()) != size) {
        if (errno == 0) errno = EIO;
        return JournalState::Unreadable;
    }
    const unsigned char* bytes = journal.bytes.data();
    if (journal.bytes.size() < kHeaderBytes || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        return JournalState::Torn;
    }
    const std::uint64_t nonce = Load64(bytes + 8);
    const std::uint64_t length = Load64(bytes + 16);
    if (Load64(bytes + 24) != Checksum(nonce, bytes, 24) ||
        length > static_cast<std::uint64_t>(f::kMaxBookSize)) {
        return JournalState::Torn;
    }
    journal.length = static_cast<std::int64_t>(length);
    // The whole records; the first that is not whole ends them (records are
    // synced before the book is changed, so one that is not whole was never
    // followed by a change).
    for (std::size_t at = kHeaderBytes; at + kRecordHeaderBytes <= journal.bytes.size();) {
        const unsigned char* record = bytes + at;
        // Held in 64 bits, so that adding the record's size below can't wrap round.
        const std::int64_t pos = f::Load32(record);
        const std::uint32_t recordSize = f::Load32(record + 4);
        // The size is checked against the file before the checksum reads that many bytes. A record
        // must also end within the book's old length: with a length of 1088, a 512-byte block at
        // 576 just fits.
        if (recordSize == 0 || recordSize > f::kBlockSize ||
            at + kRecordHeaderBytes + recordSize > journal.bytes.size() ||
            pos + recordSize > journal.length) {
            break;
        }
        const std::uint64_t sum =
            Mix(Checksum(nonce, record + kRecordHeaderBytes, recordSize), Load64(record));
        if (Load64(record + 8) != sum) break;
        journal.records.push_back({pos, recordSize, at + kRecordHeaderBytes});
        at += kRecordHeaderBytes + recordSize;
    }
    return JournalState::Hot;
}

// A length of 0 leaves no room for records, as ReadJournal refuses those ending past the length,
// so comparing the book's bytes is enough.
bool IsWholeNewBookUnderWay(const Journal& journal, platform::File& book) {
    if (journal.length != 0 || book.Length() != f::kNewBookSize) return false;
    unsigned char expected[f::kNewBookSize];
    unsigned char bytes[f::kNewBookSize];
    f::FillNewBook(expected);
    return book.ReadAt(0, bytes, sizeof bytes) == f::kNewBookSize &&
           std::memcmp(bytes, expected, sizeof bytes) == 0;
}

}  // namespace book::internal
