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
#include "book/internal/book_format.h"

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
    // The same where the blocks at `patched` (sorted positions) are not the
    // view's but `bytesAt(pos)`'s (a book read through its journal), whose
    // link is read from there.
    template <typename BytesAt>
    BlockLinks(const unsigned char* view, std::int64_t length, const DataStretches& data,
               const std::vector<std::int64_t>& patched, const BytesAt& bytesAt,
               unsigned threads = 0)
        : BlockLinks(view, length, data, threads, false) {
        for (const std::int64_t pos : patched) {
            const unsigned char* bytes = bytesAt(pos);
            if (bytes == nullptr || pos < kHeaderSize || (pos - kHeaderSize) % kBlockSize != 0) {
                continue;
            }
            const auto index = static_cast<std::size_t>((pos - kHeaderSize) / kBlockSize);
            if (index >= count_) continue;
            const BlockLink link = format::DecodeLink(bytes);
            next_[index] = link.nextBlock;
            patches_.emplace_back(pos, link);
        }
        FindExits(length, threads);
    }
    // Reads them from the file, in large stretches side by side; a link
    // that can't be read is told by Read.
    BlockLinks(platform::File& file, std::int64_t length, const DataStretches& data,
               unsigned threads = 0);

    // A big book's arrays are handed back on threads before they go.
    ~BlockLinks();
    BlockLinks(BlockLinks&&) = default;
    BlockLinks& operator=(BlockLinks&&) = default;

    std::size_t Count() const { return count_; }

    // The walk along the chain from `first` that format::WalkChain makes
    // with Read, blocks, faults and all, in a file of `length` bytes (the
    // one read); `blocks` is empty at the start. The stretches of blocks
    // that a chain passes within one segment of the file are found side by
    // side, so that the walk itself takes a step per segment.
    format::ChainWalk Walk(std::int64_t first, std::int64_t length,
                           std::vector<std::uint32_t>& blocks) const;
    format::ChainWalk Walk(std::int64_t first, std::int64_t length,
                           std::vector<std::int64_t>& blocks) const;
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
    // Reads the view's links; the exits are found when `exits`.
    BlockLinks(const unsigned char* view, std::int64_t length, const DataStretches& data,
               unsigned threads, bool exits);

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
    // Fills exit_: for each block, the last block of its segment that the
    // links from it reach, each link to a block beyond it that the walk
    // takes without a fault.
    void FindExits(std::int64_t length, unsigned threads);
    template <typename Blocks>
    format::ChainWalk WalkSegments(std::int64_t first, std::int64_t length, Blocks& blocks) const;

    const unsigned char* view_ = nullptr;
    platform::File* file_ = nullptr;
    std::vector<std::size_t> unreadable_;  // block indexes, sorted
    std::size_t count_ = 0;
    std::unique_ptr<std::uint32_t[]> next_;
    std::size_t segment_ = 1;  // blocks a segment
    std::unique_ptr<std::uint32_t[]> exit_;
    // The blocks whose links are not the view's, by position.
    std::vector<std::pair<std::int64_t, BlockLink>> patches_;
};

}  // namespace book::internal
