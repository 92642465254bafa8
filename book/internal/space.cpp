#include <algorithm>

#include "book/internal/book_format.h"
#include "book/opening_book.h"
#include "platform/console.h"

// The space allocator of OpeningBook: node slots, blocks appended at the
// end, room for edge lists taken from and given back to the free lists of
// the edge blocks.

namespace book {

namespace f = format;

// ---------------------------------------------------------------------------
// Space

NodeId OpeningBook::AllocateNodeSlot() { return ClaimNodeSlot(nullptr); }

NodeId OpeningBook::ClaimNodeSlot(const BookNode* record) {
    if (readOnly_ || nodeCount_ < 0 || nodeBlocks_.empty()) return Fail(Failure::Write, -1);
    // An edge leads to the id already (a node hidden by a lowered node
    // count): handed out, it would join another line to that edge's.
    if (IsNamedHiddenId(nodeCount_)) return Fail(Failure::Damage, -1);
    // The new id is the node count, and ids map to slots in chain order: the
    // slot is the one that id stands for, in the last block or in a new one.
    const std::size_t index = static_cast<std::size_t>(nodeCount_ / f::kNodesPerBlock);
    const int slot = nodeCount_ % f::kNodesPerBlock;
    unsigned char bytes[f::kNodeSize];
    if (record != nullptr) f::EncodeNode(bytes, *record);

    if (index < nodeBlocks_.size()) {
        const std::int32_t block = static_cast<std::int32_t>(nodeBlocks_[index]);
        BlockLink link;
        if (!ReadBlockLink(block, link)) return Fail(Failure::Damage, -1);
        if (record != nullptr &&
            !WriteBytes(block + f::kLinkSize + f::kNodeSize * slot, bytes, sizeof bytes)) {
            return Fail(Failure::Write, -1);
        }
        link.freeOffset = f::NodeFreeOffset(slot + 1);
        if (!WriteBlockLink(block, link)) return Fail(Failure::Write, -1);
    } else {
        // The last block is full. The new block is made whole (record and
        // link) before the chain is linked to it.
        const std::int32_t last = static_cast<std::int32_t>(nodeBlocks_.back());
        BlockLink lastLink;
        if (!ReadBlockLink(last, lastLink)) return Fail(Failure::Damage, -1);
        const std::int32_t fresh = AppendBlock();
        if (fresh < 0) return -1;
        if (record != nullptr && !WriteBytes(fresh + f::kLinkSize, bytes, sizeof bytes)) {
            return Fail(Failure::Write, -1);
        }
        if (!WriteBlockLink(fresh, BlockLink{0, f::NodeFreeOffset(1), 0})) {
            return Fail(Failure::Write, -1);
        }
        lastLink.nextBlock = static_cast<std::uint32_t>(fresh);
        if (!WriteBlockLink(last, lastLink)) return Fail(Failure::Write, -1);
        nodeBlocks_.push_back(static_cast<std::uint32_t>(fresh));
    }
    return nodeCount_++;
}

std::int32_t OpeningBook::AppendBlock() {
    if (!IsOpen() || readOnly_) return Fail(Failure::Write, -1);
    // At the end of the book's blocks, which stay at 64 + 512k.
    const std::int64_t pos = bytes_.Length();
    const std::int64_t lastBlock = std::max<std::int64_t>(
        nodeBlocks_.empty() ? 0 : nodeBlocks_.back(), edgeBlocks_.empty() ? 0 : edgeBlocks_.back());
    if (pos < f::kNewBookSize || pos <= lastBlock) return Fail(Failure::Damage, -1);
    if (pos + f::kBlockSize > sizeLimit_) return Fail(Failure::SizeLimit, -1);
    (void)Damage();  // of the book before its first change
    if (!bytes_.AppendBlock(sizeLimit_)) return Fail(Failure::Write, -1);
    return static_cast<std::int32_t>(pos);
}

std::int32_t OpeningBook::AllocateEdgeStorage(std::int32_t n) {
    if (readOnly_ || edgeBlocks_.empty()) return Fail(Failure::Write, -1);
    if (n < 1 || n > f::kMaxEdges) return Fail(Failure::Refused, -1);
    const int size = static_cast<int>(f::kEdgeSize) * n;
    for (int pass = 0; pass < 2; ++pass) {
        const std::size_t count = edgeBlocks_.size();
        const std::size_t first =
            count > f::kSearchedEdgeBlocks ? count - f::kSearchedEdgeBlocks : 0;
        for (std::size_t i = count; i-- > first;) {
            const std::int32_t blockPos = static_cast<std::int32_t>(edgeBlocks_[i]);
            // Where a list overlaps another or a free chunk, a chunk may
            // hold a list's bytes: no room is taken there.
            if (Damage().IsOverlapBlock(static_cast<std::uint32_t>(blockPos))) continue;
            const unsigned char* block = BytesAt(blockPos, f::kBlockSize);
            if (block == nullptr) return Fail(Failure::Damage, -1);
            BlockLink link = f::DecodeLink(block);
            // First fit along the free list. The walk ends at the first chunk
            // that is not sound (off the grid or outside the payload, of a
            // size that no list has, or on bytes the walk has already passed:
            // a loop or an overlap); nothing is split or written from such a
            // chunk.
            int previous = -1;
            int offset = -1;
            ChunkHeader header;
            (void)f::WalkFreeList(block, [&](int at, const ChunkHeader& chunk) {
                if (chunk.size < size) {
                    previous = at;
                    return true;
                }
                offset = at;
                header = chunk;
                return false;
            });
            if (offset >= 0) {
                std::uint16_t successor = header.nextFree;
                if (header.size >= size + f::kChunkHeaderSize) {
                    successor = static_cast<std::uint16_t>(offset + size);
                    const ChunkHeader rest{header.nextFree,
                                           static_cast<std::uint16_t>(header.size - size)};
                    if (!WriteChunkHeader(blockPos + successor, rest)) {
                        return Fail(Failure::Write, -1);
                    }
                }
                if (previous < 0) {
                    link.freeOffset = successor;
                    if (!WriteBlockLink(blockPos, link)) return Fail(Failure::Write, -1);
                } else {
                    ChunkHeader before = f::DecodeChunkHeader(block + previous);
                    before.nextFree = successor;
                    if (!WriteChunkHeader(blockPos + previous, before)) {
                        return Fail(Failure::Write, -1);
                    }
                }
                return blockPos + offset;
            }
        }
        if (pass > 0) return Fail(Failure::Damage, -1);
        // Nothing fits in the last four blocks: a new block, linked behind
        // the last one once it is on the file. Its one free chunk of 504
        // bytes fits every request.
        const std::int32_t last = static_cast<std::int32_t>(edgeBlocks_.back());
        BlockLink lastLink;
        if (!ReadBlockLink(last, lastLink)) return Fail(Failure::Damage, -1);
        // A damaged record's list lies where the new block would go: the
        // record would read as sound then, with that block's lists.
        if (Damage().IsLaterBlock(static_cast<std::uint32_t>(bytes_.Length()))) {
            return Fail(Failure::Damage, -1);
        }
        const std::int32_t fresh = AppendBlock();
        if (fresh < 0) return -1;
        lastLink.nextBlock = static_cast<std::uint32_t>(fresh);
        if (!WriteBlockLink(last, lastLink)) return Fail(Failure::Write, -1);
        edgeBlocks_.push_back(static_cast<std::uint32_t>(fresh));
        NoteEdgeBlock(static_cast<std::uint32_t>(fresh));
    }
    return -1;
}

bool OpeningBook::FreeEdgeStorage(std::int32_t pos, std::int32_t n) {
    if (readOnly_) return false;
    if (pos < 512) {
        platform::ShowMessage("FreeEdgeStorage: edge pos in 1st block");
        return false;
    }
    // Only a list that lies in one edge block's payload can become a chunk;
    // anything else would write a chunk header over a node record or a link.
    if (n < 1 || !ListIsSound(BookNode{n, pos})) return false;
    const std::int32_t blockPos = static_cast<std::int32_t>(f::BlockOf(pos));
    BlockLink link;
    if (!ReadBlockLink(blockPos, link)) return false;
    const ChunkHeader freed{link.freeOffset, static_cast<std::uint16_t>(f::kEdgeSize * n)};
    if (!WriteChunkHeader(pos, freed)) return false;
    link.freeOffset = static_cast<std::uint16_t>(pos - blockPos);
    return WriteBlockLink(blockPos, link);
}

bool OpeningBook::IsEdgeBlock(std::int64_t blockPos) const {
    return internal::IsMarkedEdgeBlock(isEdgeBlock_, blockPos);
}

void OpeningBook::NoteEdgeBlock(std::uint32_t pos) {
    const std::size_t index = static_cast<std::size_t>((pos - f::kHeaderSize) / f::kBlockSize);
    isEdgeBlock_.Set(index);
}

bool OpeningBook::ListIsSound(const BookNode& node) const {
    return f::CheckRecord(node, [this](std::int64_t block) { return IsEdgeBlock(block); }) ==
           f::RecordFault::None;
}

}  // namespace book
