/*
 * Gathers the next-block fields of a book's blocks into one array indexed by block number, then
 * uses it to walk chains without judging link after link. Once the array is filled, from a memory
 * view or a file, a pass over separate segments notes for each block the last one its chain
 * reaches inside that segment. A walk then hops from segment to segment, checking the links that
 * cross over, and afterwards writes out the block positions piece by piece into ranges counted
 * beforehand. The steps depend on that order: links, sorted unreadable list, exits, walk.
 */
#include "book/internal/chain_links.h"

#include <algorithm>
#include <vector>

#include "book/internal/book_format.h"
#include "book/internal/stretches.h"
#include "platform/file.h"
#include "platform/zeroed_memory.h"

namespace book::internal {

namespace f = format;

namespace {

// A thread pays for itself from this many blocks on (2 MiB of file).
constexpr std::size_t kBlocksPerStretch = 4096;
// Counted in blocks, so 16 means a prefetch 8 KiB ahead.
constexpr std::size_t kLinksAhead = 16;
// Blocks read from a file at once (1 MiB).
constexpr std::size_t kBlocksPerRead = 2048;

}  // namespace

// Sets an entry of next_ for every whole block of the file: `read` fills those that a data stretch
// touches, and the rest become 0, which a walk takes as the end of a chain. The stretches must
// come in ascending order, since one that lies before `done` is skipped.
template <typename ReadRange>
void BlockLinks::ReadData(std::int64_t length, const DataStretches& data, unsigned threads,
                          const ReadRange& read) {
    // Rounds down, so a partial block at the file's end gets no entry: 1088 bytes give 2 blocks,
    // and so do 1500.
    count_ = static_cast<std::size_t>((length - f::kHeaderSize) / f::kBlockSize);
    // Not zeroed where a stretch writes every entry.
    next_.reset(new std::uint32_t[count_]);
    std::size_t done = 0;
    for (const auto& [first, end] : data) {
        if (end <= first || end <= f::kHeaderSize) continue;
        // The start rounds down and the stop rounds up, so a block touched by a single data byte
        // is still read. A stretch from 600 to 1100 gives begin 536 / 512 = 1 and stop 1547 / 512
        // = 3, hence blocks 1 and 2. Taking the maximum with `done` keeps a block shared by two
        // stretches from being read twice.
        const auto begin =
            std::max(done, static_cast<std::size_t>(
                               std::max<std::int64_t>(first - f::kHeaderSize, 0) / f::kBlockSize));
        const auto stop = std::min(
            count_,
            static_cast<std::size_t>((end - f::kHeaderSize + f::kBlockSize - 1) / f::kBlockSize));
        if (begin >= stop) continue;
        std::fill(next_.get() + done, next_.get() + begin, 0);
        const std::size_t blocks = stop - begin;
        const std::size_t pieces = PieceCount(blocks, kBlocksPerStretch / 4, threads);
        ForEachPiece(blocks, pieces, [&](std::size_t from, std::size_t to, std::size_t s) {
            // Piece bounds count from the stretch's first block; `read` wants block numbers of the
            // whole file.
            read(begin + from, begin + to, s);
        });
        done = stop;
    }
    std::fill(next_.get() + done, next_.get() + count_, 0);
}

BlockLinks::BlockLinks(const unsigned char* view, std::int64_t length, const DataStretches& data,
                       unsigned threads)
    : BlockLinks(view, length, data, threads, true) {}

// With `exits` false, exit_ stays unset, and Walk must not be called on a file long enough to hold
// a block, because it looks up exit_ for each block it enters.
BlockLinks::BlockLinks(const unsigned char* view, std::int64_t length, const DataStretches& data,
                       unsigned threads, bool exits)
    : view_(view) {
    if (view == nullptr || length < f::kFirstNodeBlock + f::kBlockSize) return;
    ReadData(length, data, threads, [this, view](std::size_t begin, std::size_t end, std::size_t) {
        std::uint32_t* next = next_.get();
        const unsigned char* p = view + f::kHeaderSize + begin * f::kBlockSize;
        for (std::size_t k = begin; k < end; ++k, p += f::kBlockSize) {
            // Links lie a block apart: read ahead of the processor's own
            // reading ahead.
            if (k + kLinksAhead < end) __builtin_prefetch(p + kLinksAhead * f::kBlockSize);
            next[k] = f::Load32(p);
        }
    });
    if (exits) FindExits(length, threads);
}

BlockLinks::BlockLinks(platform::File& file, std::int64_t length, const DataStretches& data,
                       unsigned threads)
    : file_(&file) {
    if (length < f::kFirstNodeBlock + f::kBlockSize) return;
    // One list per piece, so pieces running side by side never append to the same vector.
    std::vector<std::vector<std::size_t>> unreadable(kMaxPieces);
    ReadData(length, data, threads, [&](std::size_t begin, std::size_t end, std::size_t s) {
        std::uint32_t* next = next_.get();
        std::vector<unsigned char> buffer(kBlocksPerRead * f::kBlockSize);
        for (std::size_t at = begin; at < end; at += kBlocksPerRead) {
            const std::size_t blocks = std::min(kBlocksPerRead, end - at);
            const std::int64_t pos = f::kHeaderSize + static_cast<std::int64_t>(at) * f::kBlockSize;
            const std::size_t bytes = blocks * f::kBlockSize;
            // A short read counts as a failure too. The fallback then asks for just the 8 link
            // bytes of each block, so one bad spot doesn't cost the links of the other blocks in
            // the batch.
            if (file.ReadAt(pos, buffer.data(), bytes) == static_cast<std::int64_t>(bytes)) {
                for (std::size_t k = 0; k < blocks; ++k) {
                    next[at + k] = f::Load32(buffer.data() + k * f::kBlockSize);
                }
                continue;
            }
            // A stretch that could not be read whole: link by link.
            for (std::size_t k = 0; k < blocks; ++k) {
                unsigned char link[f::kLinkSize];
                if (file.ReadAt(pos + static_cast<std::int64_t>(k) * f::kBlockSize, link,
                                sizeof link) == f::kLinkSize) {
                    next[at + k] = f::Load32(link);
                } else {
                    // A 0 alone would look like the end of a chain; the index kept in the list is
                    // what tells the two apart.
                    next[at + k] = 0;
                    unreadable[s].push_back(at + k);
                }
            }
        }
    });
    for (const std::vector<std::size_t>& indexes : unreadable) {
        unreadable_.insert(unreadable_.end(), indexes.begin(), indexes.end());
    }
    // IsUnreadable searches this list by halves, and FindExits calls it, so the sorting has to
    // come first.
    std::sort(unreadable_.begin(), unreadable_.end());
    FindExits(length, threads);
}

BlockLinks::~BlockLinks() {
    // The body of a destructor runs before the members go, so both arrays still exist here. exit_
    // may be null when next_ is not.
    if (next_ != nullptr) ReleaseArrayPages(next_.get(), count_ * sizeof(std::uint32_t));
    if (exit_ != nullptr) ReleaseArrayPages(exit_.get(), count_ * sizeof(std::uint32_t));
}

// Sets exit_[k] to the last block that the chain from k reaches without leaving its segment. In a
// segment of blocks 0 to 3, if block 0 links to 1088 (block 2) and block 2 links to 0, then
// exit_[2] = 2 and exit_[0] = 2.
void BlockLinks::FindExits(std::int64_t length, unsigned threads) {
    if (count_ == 0) return;
    const std::size_t segments = PieceCount(count_, kBlocksPerStretch / 4, threads);
    segment_ = (count_ + segments - 1) / segments;
    exit_.reset(new std::uint32_t[count_]);
    const std::int64_t end = std::min(length, f::kMaxBookSize);
    ForEachPiece(count_, segments, [&](std::size_t begin, std::size_t stop, std::size_t) {
        // From the segment's end back: where a link leads, the exit is
        // known already.
        for (std::size_t k = stop; k-- > begin;) {
            const std::int64_t pos = f::kHeaderSize + static_cast<std::int64_t>(k) * f::kBlockSize;
            const std::int64_t to = next_[k];
            const auto target = static_cast<std::size_t>((to - f::kHeaderSize) / f::kBlockSize);
            // Only forward links are followed, which is why the target's exit is known when going
            // backwards. `target < stop` keeps a piece from reading entries that another piece is
            // still writing. A link that fails a test makes k its own exit, so the walk meets that
            // link itself and can name the fault.
            const bool taken = to > pos && f::IsBlockPosition(to) && target < stop &&
                               to + f::kBlockSize <= end &&
                               (unreadable_.empty() || !IsUnreadable(target));
            exit_[k] = taken ? exit_[target] : static_cast<std::uint32_t>(k);
        }
    });
}

// Appends the chain's blocks to `blocks` and reports the same faults as a walk link by link.
// `length` must not exceed the one the links were read with, or indexes would run past the arrays.
template <typename Blocks>
f::ChainWalk BlockLinks::WalkSegments(std::int64_t first, std::int64_t length,
                                      Blocks& blocks) const {
    // The checks of format::WalkChain at each block where the walk enters a
    // segment; within it, the links were judged by FindExits.
    f::ChainWalk walk;
    walk.pos = first;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // first and last block index
    std::int64_t last = blocks.empty() ? -1 : static_cast<std::int64_t>(blocks.back());
    for (;;) {
        const std::int64_t pos = walk.pos;
        if (!f::IsBlockPosition(pos)) {
            walk.fault = f::ChainFault::NotBlockPosition;
            break;
        }
        if (last >= 0 && pos <= last) {
            walk.fault = f::ChainFault::LinksBack;
            break;
        }
        if (pos + f::kBlockSize > length || pos + f::kBlockSize > f::kMaxBookSize) {
            walk.fault = f::ChainFault::PastEnd;
            break;
        }
        BlockLink link;
        if (!Read(pos, link)) {
            walk.fault = f::ChainFault::Unreadable;
            break;
        }
        const auto index = static_cast<std::size_t>((pos - f::kHeaderSize) / f::kBlockSize);
        const std::size_t exit = exit_[index];
        // Recorded before the onward link is judged, so the blocks up to a fault are still
        // appended.
        pieces.emplace_back(index, exit);
        last = f::kHeaderSize + static_cast<std::int64_t>(exit) * f::kBlockSize;
        // When the block is its own exit, `link` already holds the right link from the read above.
        if (exit != index && !Read(last, link)) {
            walk.fault = f::ChainFault::Unreadable;  // never: FindExits passed it
            break;
        }
        if (link.nextBlock == 0) {
            walk.lastLink = link;
            break;
        }
        walk.from = last;
        walk.pos = link.nextBlock;
    }
    // How many blocks each piece has, then the blocks themselves, written
    // where they go; both side by side. The array's new pages are taken in
    // one request before it is sized, not one by one as it is zeroed.
    auto forEachBlock = [&](std::size_t p, auto visit) {
        for (std::size_t k = pieces[p].first;;) {
            visit(k);
            if (k == pieces[p].second) break;
            // Follows the same links that FindExits accepted, so it is bound to arrive at the
            // piece's exit.
            k = static_cast<std::size_t>((next_[k] - f::kHeaderSize) / f::kBlockSize);
        }
    };
    std::vector<std::size_t> at(pieces.size() + 1, blocks.size());
    ForEachStretch(pieces.size(), StretchCount(pieces.size(), 1),
                   [&](std::size_t begin, std::size_t stop, std::size_t) {
                       for (std::size_t p = begin; p < stop; ++p) {
                           std::size_t count = 0;
                           forEachBlock(p, [&count](std::size_t) { ++count; });
                           at[p + 1] = count;
                       }
                   });
    // Turns counts into start indexes. With `blocks` empty and pieces of 3 and 2 blocks, {0, 3, 2}
    // becomes {0, 3, 5}: the second piece starts at index 3, and 5 is the new size.
    for (std::size_t p = 0; p < pieces.size(); ++p) at[p + 1] += at[p];
    const std::size_t before = blocks.size();
    // Reserving first fixes the storage, so the resize below doesn't move it away from the pages
    // just prepared.
    blocks.reserve(at.back());
    using Entry = typename Blocks::value_type;
    platform::PrepareForWriting(blocks.data() + before, (at.back() - before) * sizeof(Entry));
    blocks.resize(at.back());
    ForEachStretch(pieces.size(), StretchCount(pieces.size(), 1),
                   [&](std::size_t begin, std::size_t stop, std::size_t) {
                       for (std::size_t p = begin; p < stop; ++p) {
                           // Each piece writes only from at[p] up to at[p + 1], so the tasks need
                           // no lock.
                           Entry* out = blocks.data() + at[p];
                           forEachBlock(p, [&out](std::size_t k) {
                               *out++ = static_cast<Entry>(
                                   f::kHeaderSize + static_cast<std::int64_t>(k) * f::kBlockSize);
                           });
                       }
                   });
    // Without a fault there is at least one piece, so back() is valid. Until now walk.pos held the
    // block where the last segment was entered.
    if (walk.fault == f::ChainFault::None) {
        // Ended at its last block, which the one before it led to.
        walk.pos = static_cast<std::int64_t>(blocks.back());
        // With two or more blocks in the last piece, the predecessor lies in that piece. With one,
        // walk.from is already right: the exit of the piece before, or 0 for the first block.
        if (at.back() - at[pieces.size() - 1] >= 2) {
            walk.from = static_cast<std::int64_t>(blocks[blocks.size() - 2]);
        }
    }
    return walk;
}

f::ChainWalk BlockLinks::Walk(std::int64_t first, std::int64_t length,
                              std::vector<std::uint32_t>& blocks) const {
    return WalkSegments(first, length, blocks);
}

f::ChainWalk BlockLinks::Walk(std::int64_t first, std::int64_t length,
                              std::vector<std::int64_t>& blocks) const {
    return WalkSegments(first, length, blocks);
}

// Patches win over the view, and the view over the file. A patch changes only what is returned
// here; next_ and exit_ keep what was read at construction. The position isn't checked against the
// length, so callers must do that first.
bool BlockLinks::LinkAt(std::int64_t pos, BlockLink& link) const {
    if (!patches_.empty()) {
        // Works only while patches_ is sorted by position.
        const auto patch = std::lower_bound(patches_.begin(), patches_.end(), pos,
                                            [](const std::pair<std::int64_t, BlockLink>& p,
                                               std::int64_t at) { return p.first < at; });
        if (patch != patches_.end() && patch->first == pos) {
            link = patch->second;
            return true;
        }
    }
    if (view_ != nullptr) {
        link = f::DecodeLink(view_ + pos);
        return true;
    }
    unsigned char bytes[f::kLinkSize];
    if (file_ == nullptr || file_->ReadAt(pos, bytes, sizeof bytes) != f::kLinkSize) return false;
    link = f::DecodeLink(bytes);
    return true;
}

bool BlockLinks::IsUnreadable(std::size_t index) const {
    return std::binary_search(unreadable_.begin(), unreadable_.end(), index);
}

}  // namespace book::internal
