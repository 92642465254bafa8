#pragma once
// The rollback journal beside a book, "BOOK-journal": the book's length at
// its last commit point and the original bytes of each unit (the 64-byte
// header, or a 512-byte block) changed since, each record with a checksum.
// It is written whole and synced before the book is changed, and removed
// once the book is synced at the next commit point; a journal found while
// the book's lock is free is hot: its run was cut off, and the book is the
// journal's records over it, cut to the length it holds.
//
//   0   header: "MOXJRN1\0", nonce u64, book length u64, checksum u64
//   32  records: {pos u32, size u32, checksum u64}, then `size` bytes
//
// All numbers little-endian; the checksums are seeded with the nonce, so
// that no bytes of another journal pass for a record of this one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace book::internal {

// The journal's path for the book at `bookPath`.
std::string JournalPath(const std::string& bookPath);

// The bytes of a journal's header, and those a record of `size` bytes takes.
constexpr std::int64_t kJournalHeaderBytes = 32;
constexpr std::int64_t JournalRecordBytes(std::int64_t size) { return 16 + size; }

// A journal being put together in memory.
class JournalBuilder {
public:
    // Starts with the header for a book of `length` bytes at its commit point.
    explicit JournalBuilder(std::int64_t length);
    // Appends the original bytes of the unit at `pos`.
    void Add(std::int64_t pos, const unsigned char* bytes, std::size_t size);
    const std::vector<unsigned char>& Bytes() const { return bytes_; }
    // Forgets the bytes put together so far (written out by the caller):
    // what is added next follows them in the file.
    void Clear() { bytes_.clear(); }

private:
    std::uint64_t nonce_;
    std::vector<unsigned char> bytes_;
};

// Makes the journal file at `path` (never over one that is there, never
// through a link) with the permission bits `permissions`, open in `file`.
[[nodiscard]] bool MakeJournalFile(platform::File& file, const std::string& path,
                                   unsigned permissions);
// Writes `bytes` at `at` in the open journal `file` (its last piece; the
// whole journal at 0), syncs it, closes it and syncs its folder. False,
// errno set, on a failure.
[[nodiscard]] bool FinishJournalFile(platform::File& file, const std::vector<unsigned char>& bytes,
                                     std::int64_t at = 0);
// MakeJournalFile, then FinishJournalFile; a file it made is removed again
// on a failure, where it can be.
[[nodiscard]] bool WriteJournalFile(const std::string& path, unsigned permissions,
                                    const std::vector<unsigned char>& bytes);
// Removes the journal at `path`, then syncs its folder.
[[nodiscard]] bool RemoveJournalFile(const std::string& path);

// A journal as read back.
struct Journal {
    std::int64_t length = 0;  // the book's length at the commit point
    struct Record {
        std::int64_t pos;
        std::uint32_t size;
        std::size_t at;  // where its bytes are in `bytes`
    };
    std::vector<Record> records;  // the whole ones, in order
    std::vector<unsigned char> bytes;
    const unsigned char* RecordBytes(const Record& record) const {
        return bytes.data() + record.at;
    }
};

enum class JournalState {
    None,        // there is no journal
    Torn,        // there is one, but its header is not whole: nothing to roll back
    Hot,         // its records up to the first one that is not whole are in `journal`
    Link,        // the path is a symbolic link: never followed
    Unreadable,  // it can't be opened or read (errno set)
};
JournalState ReadJournal(const std::string& path, Journal& journal);

// True when a hot `journal` is that of a new book being made (a length of 0)
// and `book` holds that new book whole already (a run killed after the one
// write of its bytes): a reader may read it as it stands, as the writer's
// rollback would make it again.
bool IsWholeNewBookUnderWay(const Journal& journal, platform::File& book);

}  // namespace book::internal
