#pragma once
// The bytes of an open book file: the file (which holds the lock), a view
// of its blocks, and the room taken ahead for growth. Every change to the
// book's bytes goes through Write, the one write path; the file grows only
// by AppendBlock, which claims the disk space before the view takes the new
// block in. One thread uses a BlockFile at a time.

#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "platform/mapped_file.h"

namespace book::internal {

class BlockFile {
public:
    BlockFile() = default;
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;

    platform::File& File() { return file_; }
    const platform::File& File() const { return file_; }

    // Maps the file's first `length` bytes, which are its blocks: for
    // reading only, or for reading and writing with address room for growth.
    [[nodiscard]] bool Map(std::int64_t length, bool readOnly);
    // Writes `size` bytes at the start of the empty file (a new book) and
    // maps them.
    [[nodiscard]] bool Create(const void* data, std::size_t size);
    // Unmaps and closes the file; false when the close reports an error.
    bool Close();
    void Unmap() { view_.Unmap(); }
    bool IsMapped() const { return view_.IsMapped(); }
    // The start of the view, for the messages that name where a list is read.
    const void* ViewStart() const { return view_.Data(); }

    // The end of the last block.
    std::int64_t Length() const { return length_; }
    // The file's size, with the room taken ahead.
    std::int64_t Allocated() const { return allocated_; }

    // The bytes at [pos, pos + size) in the view, or nullptr.
    const unsigned char* BytesAt(std::int64_t pos, std::size_t size) const;
    [[nodiscard]] bool Read(std::int64_t pos, void* out, std::size_t size) const;
    // The one path by which the book's bytes change: only into the blocks
    // the file has, and never in a book open for reading only.
    [[nodiscard]] bool Write(std::int64_t pos, const void* data, std::size_t size);

    // Appends a fresh block (the template of either chain) at the end of
    // the last block, claiming its disk space first, within `limit`; false
    // (errno set) when the file can't grow.
    [[nodiscard]] bool AppendBlock(std::int64_t limit);
    // Cuts the file back to the blocks, dropping the room taken ahead.
    [[nodiscard]] bool TrimToLength();
    // On opening: the file of `fileLength` bytes keeps its first `end`
    // (cut where it is longer); the blocks end with the last whole block
    // in them (a piece of a block stays, to be overwritten), and so does
    // the view.
    void CutTail(std::int64_t fileLength, std::int64_t end);
    // Empties the file; false with errno set.
    [[nodiscard]] bool Empty();
    // The view, then the file, synced, cut back to the blocks first so that
    // the room taken ahead is not written. False (errno set) on an error.
    [[nodiscard]] bool Sync();
    // The end of the last stretch of data from `from` on in the first
    // `length` bytes (see platform::DataEnd).
    std::int64_t DataEnd(std::int64_t from, std::int64_t length) const;

    void Reset();

private:
    // Claims disk space for the file up to `end` (a block's end), in a large
    // step where it can, never past `limit`; false (errno set) when not
    // even that fits.
    [[nodiscard]] bool Reserve(std::int64_t end, std::int64_t limit);

    // The file grows in steps of a share of the book, within these bounds.
    static constexpr std::int64_t kMinGrowth = std::int64_t{256} << 10;
    static constexpr std::int64_t kMaxGrowth = std::int64_t{16} << 20;

    platform::File file_;  // holds the lock
    platform::MappedFile view_;
    std::int64_t length_ = 0;
    std::int64_t allocated_ = 0;
    bool readOnly_ = false;
};

}  // namespace book::internal
