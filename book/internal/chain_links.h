#pragma once
// The links of a book's chains, read for the whole file in one pass in file
// order (every block at 64 + 512k belongs to one chain), so that walking the
// chains is a walk in memory and not one dependent read of a page per block.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <utility>
#include <vector>

#include "book/book_types.h"

namespace platform {
class File;
}  // namespace platform

namespace book::internal {

// The nextBlock field of every whole block of a file's first `length` bytes
// at `view`, by block index, (pos - 64) / 512.
class BlockLinks {
public:
    using DataStretches = std::vector<std::pair<std::int64_t, std::int64_t>>;

    // Reads them on up to `threads` threads (0: as many as pay, see
    // stretches.h). Only the blocks in `data`, the file's stretches of data
    // (platform::DataStretches), are read: the others lie in holes, zeros.
    BlockLinks(const unsigned char* view, std::int64_t length, const DataStretches& data,
               unsigned threads = 0);
    // Reads them from the file, in large stretches side by side; a link
    // that can't be read is told by Read.
    BlockLinks(platform::File& file, std::int64_t length, const DataStretches& data,
               unsigned threads = 0);

    std::size_t Count() const { return count_; }
    // The link of the block at `pos`, the view's bytes where the block is
    // the last of its chain (nextBlock 0), whose whole link counts; false
    // when no whole block of the view is there.
    bool Read(std::int64_t pos, BlockLink& link) const {
        if (pos < kHeaderSize || (pos - kHeaderSize) % kBlockSize != 0) return false;
        const std::size_t index = static_cast<std::size_t>((pos - kHeaderSize) / kBlockSize);
        if (index >= count_) return false;
        if (!unreadable_.empty() && IsUnreadable(index)) return false;
        // A chain's next blocks are a few blocks on: read ahead of the walk.
        if (index + kAhead < count_) __builtin_prefetch(&next_[index + kAhead]);
        link.nextBlock = next_[index];
        link.freeOffset = 0;
        link.reserved = 0;
        if (link.nextBlock == 0) return LinkAt(pos, link);
        return true;
    }

private:
    static constexpr std::size_t kAhead = 64;
    // Sets every link to 0 and calls read(begin, end, stretch) for the
    // block indexes [begin, end) in `data`, each range cut into stretches
    // read side by side; `stretches` is the most of them in one range.
    template <typename ReadRange>
    void ReadData(std::int64_t length, const DataStretches& data, unsigned threads,
                  const ReadRange& read);
    // The whole link of the block at `pos`, read again.
    bool LinkAt(std::int64_t pos, BlockLink& link) const;
    bool IsUnreadable(std::size_t index) const;

    const unsigned char* view_ = nullptr;
    platform::File* file_ = nullptr;
    std::vector<std::size_t> unreadable_;  // block indexes, sorted
    std::size_t count_ = 0;
    std::unique_ptr<std::uint32_t[]> next_;
};

}  // namespace book::internal
