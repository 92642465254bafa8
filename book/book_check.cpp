#include "book/book_check.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "book/book_walk.h"
#include "book/internal/block_file.h"
#include "book/internal/book_format.h"
#include "book/internal/chain_links.h"
#include "book/internal/journal.h"
#include "book/internal/stretches.h"
#include "book/opening_book.h"
#include "platform/file.h"
#include "platform/file_space.h"
#include "platform/mapped_file.h"
#include "platform/text.h"

namespace book {

namespace f = format;

namespace {

constexpr std::size_t kMaxProblems = 100;
// A thread pays for itself from this many blocks on.
constexpr std::size_t kBlocksPerStretch = 2048;
// The places of the 12-byte grid in a block's payload: where a list starts.
constexpr std::size_t kPlaces = (f::kBlockSize - f::kLinkSize) / f::kEdgeSize;

// What a stretch of the check found, in the order of one pass: at most one
// more than are listed, which is enough to tell that more were found.
using Findings = std::vector<std::string>;

[[gnu::format(printf, 2, 3)]] void Note(Findings& findings, const char* format, ...) {
    if (findings.size() > kMaxProblems) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    findings.emplace_back(text);
}

class Checker {
public:
    // With `journal` (a hot one), the file is read through it.
    Checker(platform::File& file, std::int64_t length, const CheckOptions& options,
            const internal::Journal* journal)
        : file_(file), length_(length), options_(options), journal_(journal) {
        if (journal_ == nullptr) return;
        length_ = std::min(length_, journal_->length);
        for (std::size_t i = 0; i < journal_->records.size(); ++i) {
            journalled_[journal_->records[i].pos] = i;
        }
    }

    std::vector<std::string> Run();
    bool HasHeader() const { return hasHeader_; }
    // The figures counted, valid when Run found no problem.
    CheckFigures Figures() const {
        return CheckFigures{nodeCount_, edges_, unreached_, journal_ != nullptr};
    }

private:
    // One node's edge list as its record gives it: pos is an offset in the file, not in the block,
    // and count is in edges, not bytes.
    struct List {
        std::int64_t pos;
        NodeId node;
        int count;
    };

    [[gnu::format(printf, 2, 3)]] void Problem(const char* format, ...);
    // The findings of a stretch, after those found before it.
    void Take(const Findings& findings);
    bool Full() const { return problems_.size() > kMaxProblems; }
    bool ReadBlock(std::int64_t pos, unsigned char* block);
    // `size` bytes at `pos`: from the view of the file where there is one.
    bool ReadAt(std::int64_t pos, unsigned char* bytes, std::int64_t size);
    // False when the chain is broken; its sound part is in `blocks` then.
    bool WalkChain(const char* name, std::int64_t first, const internal::BlockLinks& links,
                   std::vector<std::int64_t>& blocks, BlockLink& lastLink);
    bool IsEdgeBlock(std::int64_t pos) const {
        if (pos < f::kHeaderSize || (pos - f::kHeaderSize) % f::kBlockSize != 0) return false;
        const auto index = static_cast<std::size_t>((pos - f::kHeaderSize) / f::kBlockSize);
        return index < isEdgeBlock_.size() * 64 &&
               (isEdgeBlock_[index / 64] >> (index % 64) & 1) != 0;
    }
    void CheckNodes();
    // The node blocks [begin, end) and their findings; the edges of their
    // sound records.
    long long CheckNodeBlocks(std::size_t begin, std::size_t end, Findings& findings);
    void CheckEdgeBlocks();
    // The lists [firstList, endList) of the edge block at `blockPos`, in
    // the order of their positions: their findings, and each edge's child
    // counted in reached_.
    void CheckEdgeBlock(std::int64_t blockPos, const List* firstList, const List* endList,
                        Findings& findings);
    // Every node but the root reached by one edge (by none, where that is
    // allowed); the nodes reached by none counted.
    void CheckReach();

    platform::File& file_;
    std::int64_t length_;
    CheckOptions options_;
    const internal::Journal* journal_;
    std::unordered_map<std::int64_t, std::size_t> journalled_;  // by position, into records
    std::vector<std::string> problems_;
    std::vector<std::int64_t> nodeBlocks_;
    std::vector<std::int64_t> edgeBlocks_;
    std::int64_t nodeCount_ = 0;
    std::vector<std::uint64_t> isEdgeBlock_;  // a bit per block index
    // Per node: where its list is and how many edges it has, -1 when its
    // record is not sound (the position is set only for a count above 0).
    // Made without setting them: each stretch of the records' pass sets
    // those of its nodes, so that their pages are first touched side by side.
    std::unique_ptr<std::int32_t[]> listPos_;
    std::unique_ptr<std::int8_t[]> listCount_;
    platform::MappedFile view_;
    // Edges into each node from the lists of sound records, stopping at 2
    // (or a few more where threads count at once): counted through
    // std::atomic_ref, set to 0 with listCount_.
    std::unique_ptr<std::uint8_t[]> reached_;
    long long edges_ = 0;      // of the sound records
    long long unreached_ = 0;  // nodes but the root
    bool hasHeader_ = false;
};

void Checker::Problem(const char* format, ...) {
    if (Full()) return;
    if (problems_.size() == kMaxProblems) {
        problems_.push_back("more problems were found; the first 100 are listed");
        return;
    }
    // A longer text is cut to 511 characters by vsnprintf, which still ends it with a 0 byte.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    problems_.emplace_back(text);
}

void Checker::Take(const Findings& findings) {
    for (const std::string& text : findings) {
        if (Full()) return;
        if (problems_.size() == kMaxProblems) {
            problems_.push_back("more problems were found; the first 100 are listed");
            return;
        }
        problems_.push_back(text);
    }
}

bool Checker::ReadBlock(std::int64_t pos, unsigned char* block) {
    return ReadAt(pos, block, f::kBlockSize);
}

bool Checker::ReadAt(std::int64_t pos, unsigned char* bytes, std::int64_t size) {
    if (view_.IsMapped() && pos >= 0 && pos <= length_ - size) {
        std::memcpy(bytes, view_.Data() + pos, static_cast<std::size_t>(size));
    } else if (file_.ReadAt(pos, bytes, size) != size) {
        return false;
    }
    if (journal_ == nullptr) return true;
    // Under a hot journal its units stand in for the book's: the header, or
    // the blocks the bytes read touch.
    const std::int64_t end = pos + size;
    std::int64_t unit = pos < f::kHeaderSize ? 0 : f::BlockOf(pos);
    while (unit < end) {
        if (const auto found = journalled_.find(unit); found != journalled_.end()) {
            const internal::Journal::Record& record = journal_->records[found->second];
            const std::int64_t from = std::max(pos, record.pos);
            const std::int64_t to = std::min(end, record.pos + record.size);
            if (from < to) {
                std::memcpy(bytes + (from - pos),
                            journal_->RecordBytes(record) + (from - record.pos),
                            static_cast<std::size_t>(to - from));
            }
        }
        unit = unit == 0 ? f::kHeaderSize : unit + f::kBlockSize;
    }
    return true;
}

bool Checker::WalkChain(const char* name, std::int64_t first, const internal::BlockLinks& links,
                        std::vector<std::int64_t>& blocks, BlockLink& lastLink) {
    // Under a hot journal its blocks stand in for the book's: the links are
    // read through it, one at a time.
    const f::ChainWalk walk =
        journal_ == nullptr
            ? links.Walk(first, length_, blocks)
            : f::WalkChain(first, length_, blocks, [this](std::int64_t pos, BlockLink& link) {
                  unsigned char bytes[f::kLinkSize];
                  if (!ReadAt(pos, bytes, sizeof bytes)) return false;
                  link = f::DecodeLink(bytes);
                  return true;
              });
    const auto from = static_cast<long long>(walk.from);
    const auto pos = static_cast<long long>(walk.pos);
    switch (walk.fault) {
        case f::ChainFault::None:
            lastLink = walk.lastLink;
            return true;
        case f::ChainFault::NotBlockPosition:
            Problem("%s chain: block %lld links to %lld, which is not a block position", name, from,
                    pos);
            return false;
        case f::ChainFault::LinksBack:
            Problem("%s chain: block %lld links back to %lld", name, from, pos);
            return false;
        case f::ChainFault::PastEnd:
            if (blocks.empty()) {
                Problem("%s chain: the file (%lld bytes) is too short for its first block at %lld",
                        name, static_cast<long long>(length_), pos);
            } else {
                Problem("%s chain: block %lld links to %lld, past the end of the file (%lld bytes)",
                        name, from, pos, static_cast<long long>(length_));
            }
            return false;
        case f::ChainFault::Unreadable:
            Problem("%s chain: the link at %lld cannot be read", name, pos);
            return false;
    }
    return false;
}

std::vector<std::string> Checker::Run() {
    unsigned char header[f::kHeaderSize];
    if (length_ < f::kHeaderSize || !ReadAt(0, header, sizeof header)) {
        Problem("the file (%lld bytes) is too short for the 64-byte header",
                static_cast<long long>(length_));
        return problems_;
    }
    if (std::memcmp(header, f::kMagicV1, 8) != 0 && std::memcmp(header, f::kMagicV2, 8) != 0) {
        Problem("the header does not begin with MOXBK01 or MOXBK02 and a 0 byte");
        return problems_;
    }
    hasHeader_ = true;

    BlockLink lastNodeLink;
    BlockLink lastEdgeLink;
    // Every block's link in one pass in file order, then both chains
    // followed in memory.
    const internal::BlockLinks links(file_, length_, platform::DataStretches(file_, length_));
    const bool nodesSound = WalkChain("node", f::kFirstNodeBlock, links, nodeBlocks_, lastNodeLink);
    const bool edgesSound = WalkChain("edge", f::kFirstEdgeBlock, links, edgeBlocks_, lastEdgeLink);
    if (!nodesSound || !edgesSound) return problems_;
    isEdgeBlock_.assign(static_cast<std::size_t>(length_ / f::kBlockSize / 64 + 1), 0);
    for (const std::int64_t pos : edgeBlocks_) {
        const auto index = static_cast<std::size_t>((pos - f::kHeaderSize) / f::kBlockSize);
        isEdgeBlock_[index / 64] |= std::uint64_t{1} << (index % 64);
    }
    bool shared = false;
    for (std::int64_t pos : nodeBlocks_) {
        if (IsEdgeBlock(pos)) {
            Problem("block %lld is in both chains", static_cast<long long>(pos));
            shared = true;
        }
    }
    if (shared) return problems_;

    // A view of the file serves the reads of the links, the records and the
    // edge blocks (every block lies inside the file: the chains do); where
    // the file can't be mapped, each is read.
    if (!view_.Map(file_.Descriptor(), length_, length_, platform::MappedFile::Access::ReadOnly)) {
        view_.Unmap();
    }

    // The node count, as opening derives it; every block before the last is full.
    {
        const std::size_t full = nodeBlocks_.empty() ? 0 : nodeBlocks_.size() - 1;
        std::vector<Findings> findings(
            internal::StretchCount(full, kBlocksPerStretch, options_.threads));
        internal::ForEachStretch(
            full, findings.size(), [&](std::size_t begin, std::size_t end, std::size_t s) {
                for (std::size_t i = begin; i < end && findings[s].size() <= kMaxProblems; ++i) {
                    unsigned char bytes[f::kLinkSize];
                    if (!ReadAt(nodeBlocks_[i], bytes, sizeof bytes)) continue;
                    const BlockLink link = f::DecodeLink(bytes);
                    if (link.freeOffset != f::kBlockSize) {
                        Note(findings[s], "node block %lld is not the last but has freeOffset %d",
                             static_cast<long long>(nodeBlocks_[i]), link.freeOffset);
                    }
                }
            });
        for (const Findings& found : findings) Take(found);
    }
    const int inLast = f::NodesInLastBlock(lastNodeLink.freeOffset);
    if (inLast < 0) {
        Problem("the last node block %lld has freeOffset %d, which is no slot boundary",
                static_cast<long long>(nodeBlocks_.back()), lastNodeLink.freeOffset);
        return problems_;
    }
    nodeCount_ = f::kNodesPerBlock * static_cast<std::int64_t>(nodeBlocks_.size() - 1) + inLast;
    if (nodeCount_ == 0) Problem("the book has no root node");

    CheckNodes();
    CheckEdgeBlocks();
    CheckReach();
    // Its teardown would cost for each page of the book, on one thread.
    internal::ReleaseViewPages(view_);
    view_.Unmap();
    return problems_;
}

void Checker::CheckNodes() {
    const auto nodes = static_cast<std::size_t>(nodeCount_);
    listPos_.reset(new std::int32_t[nodes]);
    listCount_.reset(new std::int8_t[nodes]);
    reached_.reset(new std::uint8_t[nodes]);
    const std::size_t stretches =
        internal::StretchCount(nodeBlocks_.size(), kBlocksPerStretch, options_.threads);
    std::vector<Findings> findings(stretches);
    std::vector<long long> edges(stretches, 0);
    internal::ForEachStretch(nodeBlocks_.size(), stretches,
                             [&](std::size_t begin, std::size_t end, std::size_t s) {
                                 edges[s] = CheckNodeBlocks(begin, end, findings[s]);
                             });
    for (const Findings& found : findings) Take(found);
    for (const long long count : edges) edges_ += count;
}

long long Checker::CheckNodeBlocks(std::size_t begin, std::size_t end, Findings& findings) {
    // The nodes of these blocks: none sound, none reached, until found.
    const auto nodes = static_cast<std::size_t>(nodeCount_);
    const std::size_t firstNode = std::min(nodes, begin * f::kNodesPerBlock);
    const std::size_t endNode = std::min(nodes, end * f::kNodesPerBlock);
    std::fill(listCount_.get() + firstNode, listCount_.get() + endNode, std::int8_t{-1});
    std::fill(reached_.get() + firstNode, reached_.get() + endNode, std::uint8_t{0});
    long long edges = 0;
    unsigned char block[f::kBlockSize];
    for (std::size_t b = begin; b < end && findings.size() <= kMaxProblems; ++b) {
        if (!ReadBlock(nodeBlocks_[b], block)) {
            Note(findings, "node block %lld cannot be read",
                 static_cast<long long>(nodeBlocks_[b]));
            continue;
        }
        for (int slot = 0; slot < f::kNodesPerBlock; ++slot) {
            const std::int64_t id64 = static_cast<std::int64_t>(b) * f::kNodesPerBlock + slot;
            if (id64 >= nodeCount_) return edges;
            const NodeId id = static_cast<NodeId>(id64);
            const BookNode node = f::DecodeNode(block + f::kLinkSize + f::kNodeSize * slot);
            const long long pos = node.edgePos;
            switch (f::CheckRecord(node, [this](std::int64_t at) { return IsEdgeBlock(at); })) {
                case f::RecordFault::None:
                    listPos_[static_cast<std::size_t>(id)] = node.edgePos;
                    listCount_[static_cast<std::size_t>(id)] =
                        static_cast<std::int8_t>(node.edgeCount);
                    edges += node.edgeCount;
                    break;
                case f::RecordFault::EdgeCount:
                    Note(findings, "node %d has %d edges", id, node.edgeCount);
                    break;
                case f::RecordFault::NoList:
                    Note(findings, "node %d has %d edges but no list", id, node.edgeCount);
                    break;
                case f::RecordFault::NoEdges:
                    Note(findings, "node %d has no edges but a list position %d", id, node.edgePos);
                    break;
                case f::RecordFault::NotInEdgeBlock:
                    Note(findings, "node %d: its list at %lld is in no edge block", id, pos);
                    break;
                case f::RecordFault::LeavesPayload:
                    Note(findings,
                         "node %d: its list of %d edges at %lld leaves the payload of block %lld",
                         id, node.edgeCount, pos, static_cast<long long>(f::BlockOf(pos)));
                    break;
                case f::RecordFault::OffGrid:
                    Note(findings, "node %d: its list at %lld is off the 12-byte grid", id, pos);
                    break;
            }
        }
    }
    return edges;
}

void Checker::CheckEdgeBlocks() {
    // The lists by edge block in the chain's order (which is the file's: a
    // chain that links back is refused), and in each block by position,
    // lists at one position in the order of their nodes. The file is cut
    // into ranges of blocks; the nodes are counted and sorted into the
    // ranges side by side (a stable counting sort), then each range's lists
    // are sorted by their places on the 12-byte grid of its blocks (another
    // one: a sound list starts on it), and its edge blocks checked, side by
    // side.
    const std::size_t nodes = static_cast<std::size_t>(nodeCount_);
    const std::size_t fileBlocks =
        static_cast<std::size_t>((length_ - f::kHeaderSize) / f::kBlockSize + 1);
    const std::size_t ranges = std::clamp<std::size_t>(edgeBlocks_.size() / 64, 1, 1 << 14);
    auto rangeOf = [&](std::int64_t pos) {
        return static_cast<std::size_t>((pos - f::kHeaderSize) / f::kBlockSize) * ranges /
               fileBlocks;
    };
    const std::size_t stretches =
        internal::StretchCount(nodes, kBlocksPerStretch * f::kNodesPerBlock, options_.threads);
    // counts[s * ranges + r]: the lists of stretch s in range r, then where
    // they go.
    std::vector<std::size_t> counts(stretches * ranges, 0);
    internal::ForEachStretch(nodes, stretches,
                             [&](std::size_t begin, std::size_t end, std::size_t s) {
                                 std::size_t* own = counts.data() + s * ranges;
                                 for (std::size_t id = begin; id < end; ++id) {
                                     if (listCount_[id] > 0) ++own[rangeOf(listPos_[id])];
                                 }
                             });
    std::vector<std::size_t> first(ranges + 1, 0);
    std::size_t at = 0;
    for (std::size_t r = 0; r < ranges; ++r) {
        first[r] = at;
        for (std::size_t s = 0; s < stretches; ++s) {
            const std::size_t count = counts[s * ranges + r];
            counts[s * ranges + r] = at;
            at += count;
        }
    }
    first[ranges] = at;
    const std::unique_ptr<NodeId[]> sorted(new NodeId[at]);
    internal::ForEachStretch(
        nodes, stretches, [&](std::size_t begin, std::size_t end, std::size_t s) {
            std::size_t* own = counts.data() + s * ranges;
            for (std::size_t id = begin; id < end; ++id) {
                if (listCount_[id] > 0) {
                    sorted[own[rangeOf(listPos_[id])]++] = static_cast<NodeId>(id);
                }
            }
        });
    // The edge blocks of each range.
    std::vector<std::size_t> firstBlock(ranges + 1, edgeBlocks_.size());
    for (std::size_t i = edgeBlocks_.size(); i-- > 0;) firstBlock[rangeOf(edgeBlocks_[i])] = i;
    for (std::size_t r = ranges; r-- > 0;)
        firstBlock[r] = std::min(firstBlock[r], firstBlock[r + 1]);

    auto blockIndexOf = [](std::int64_t pos) {
        return static_cast<std::size_t>((pos - f::kHeaderSize) / f::kBlockSize);
    };
    std::vector<Findings> findings(ranges);
    internal::ForEachStretch(
        ranges, internal::StretchCount(edgeBlocks_.size(), kBlocksPerStretch, options_.threads),
        [&](std::size_t begin, std::size_t end, std::size_t) {
            // The range's lists, gathered in the order of their nodes, then
            // sorted by their places.
            std::vector<List> gathered;
            std::vector<List> lists;
            std::vector<std::size_t> placed;
            for (std::size_t r = begin; r < end; ++r) {
                if (firstBlock[r] == firstBlock[r + 1]) continue;  // no edge block, no list
                gathered.clear();
                for (std::size_t i = first[r]; i < first[r + 1]; ++i) {
                    const auto id = static_cast<std::size_t>(sorted[i]);
                    gathered.push_back(List{listPos_[id], sorted[i], listCount_[id]});
                }
                // A list's place: its block among those from the range's
                // first edge block to its last, then its place in the
                // block's payload. Where the range's edge blocks lie far
                // apart among node blocks, for few lists, they are sorted.
                const std::size_t low = blockIndexOf(edgeBlocks_[firstBlock[r]]);
                const std::size_t places =
                    (blockIndexOf(edgeBlocks_[firstBlock[r + 1] - 1]) + 1 - low) * kPlaces;
                if (places > 8 * gathered.size() + 4096) {
                    lists = gathered;
                    std::sort(lists.begin(), lists.end(), [](const List& a, const List& b) {
                        return a.pos != b.pos ? a.pos < b.pos : a.node < b.node;
                    });
                } else {
                    auto placeOf = [&blockIndexOf, low](std::int64_t pos) {
                        const auto offset =
                            static_cast<std::size_t>((pos - f::kHeaderSize) % f::kBlockSize);
                        return (blockIndexOf(pos) - low) * kPlaces +
                               (offset - f::kLinkSize) / f::kEdgeSize;
                    };
                    placed.assign(places + 1, 0);
                    for (const List& list : gathered) ++placed[placeOf(list.pos) + 1];
                    for (std::size_t p = 1; p < placed.size(); ++p) placed[p] += placed[p - 1];
                    lists.resize(gathered.size());
                    for (const List& list : gathered) lists[placed[placeOf(list.pos)]++] = list;
                }
                const List* list = lists.data();
                const List* listsEnd = list + lists.size();
                for (std::size_t i = firstBlock[r]; i < firstBlock[r + 1]; ++i) {
                    if (findings[r].size() > kMaxProblems) break;
                    const std::int64_t blockPos = edgeBlocks_[i];
                    const List* inBlock = list;
                    while (list != listsEnd && list->pos < blockPos + f::kBlockSize) ++list;
                    CheckEdgeBlock(blockPos, inBlock, list, findings[r]);
                }
            }
        });
    for (const Findings& found : findings) Take(found);
}

void Checker::CheckEdgeBlock(std::int64_t blockPos, const List* firstList, const List* endList,
                             Findings& findings) {
    unsigned char block[f::kBlockSize];
    if (!ReadBlock(blockPos, block)) {
        Note(findings, "edge block %lld cannot be read", static_cast<long long>(blockPos));
        return;
    }
    const long long b = blockPos;
    // Who owns each byte: -2 nobody, -1 a free chunk, else the node whose list it is.
    NodeId owner[f::kBlockSize];
    std::fill(owner, owner + f::kBlockSize, -2);

    // The walk hands over the sound chunks; the offset after the last one
    // is where it stopped.
    int stop = f::Load16(block + 4);
    const f::FreeListFault fault =
        f::WalkFreeList(block, [&owner, &stop](int offset, const ChunkHeader& header) {
            std::fill(owner + offset, owner + offset + header.size, -1);
            stop = header.nextFree;
            return true;
        });
    switch (fault) {
        case f::FreeListFault::None:
            break;
        case f::FreeListFault::TooLong:
            Note(findings, "edge block %lld: its free list has more than 42 chunks", b);
            break;
        case f::FreeListFault::OutsidePayload:
            Note(findings, "edge block %lld: free chunk at offset %d is outside the payload", b,
                 stop);
            break;
        case f::FreeListFault::OffGrid:
            Note(findings, "edge block %lld: free chunk at offset %d is off the 12-byte grid", b,
                 stop);
            break;
        case f::FreeListFault::BadSize:
            Note(findings, "edge block %lld: free chunk at offset %d has size %d", b, stop,
                 f::Load16(block + stop + 2));
            break;
        case f::FreeListFault::Overlap:
            Note(findings,
                 "edge block %lld: free chunk at offset %d overlaps another (the list loops?)", b,
                 stop);
            break;
    }

    for (auto list = firstList; list != endList; ++list) {
        const int start = static_cast<int>(list->pos - blockPos);
        const int size = static_cast<int>(f::kEdgeSize) * list->count;
        const auto clash =
            std::find_if(owner + start, owner + start + size, [](NodeId o) { return o != -2; });
        if (clash != owner + start + size) {
            if (*clash == -1) {
                Note(findings, "node %d: its list at %lld overlaps a free chunk", list->node,
                     static_cast<long long>(list->pos));
            } else {
                Note(findings, "node %d: its list at %lld overlaps the list of node %d", list->node,
                     static_cast<long long>(list->pos), *clash);
            }
        }
        std::fill(owner + start, owner + start + size, list->node);
        for (int i = 0; i < list->count; ++i) {
            const BookEdge edge = f::DecodeEdge(block + start + f::kEdgeSize * i);
            if (edge.sides < kWhite || edge.sides > kBothSides) {
                Note(findings, "node %d: edge %d has sides %d, not 1, 2 or 3", list->node, i,
                     edge.sides);
            }
            for (int j = 0; j < i; ++j) {
                if (f::DecodeEdge(block + start + f::kEdgeSize * j).move == edge.move) {
                    Note(findings, "node %d: move 0x%08x appears twice in its list", list->node,
                         edge.move);
                    break;
                }
            }
            if (edge.child == 0) continue;
            if (edge.child < 0 || edge.child >= nodeCount_) {
                Note(findings, "node %d: edge %d leads to node %d, which the book does not have",
                     list->node, i, edge.child);
                continue;
            }
            std::atomic_ref<std::uint8_t> r(reached_[static_cast<std::size_t>(edge.child)]);
            if (r.load(std::memory_order_relaxed) < 2) r.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void Checker::CheckReach() {
    if (Full()) return;
    // Every edge of every sound record was counted into its child as the
    // edge blocks were checked: the counts of a walk of every node, which
    // meets each such edge once. The nodes go in stretches side by side.
    const auto nodes = static_cast<std::size_t>(nodeCount_);
    const std::size_t stretches =
        internal::StretchCount(nodes, kBlocksPerStretch * f::kNodesPerBlock, options_.threads);
    std::vector<Findings> findings(stretches);
    std::vector<long long> unreached(stretches, 0);
    internal::ForEachStretch(
        nodes, stretches, [&](std::size_t begin, std::size_t end, std::size_t s) {
            long long none = 0;
            for (std::size_t id = std::max<std::size_t>(begin, 1); id < end; ++id) {
                const std::uint8_t r = reached_[id];
                if (r == 1) continue;
                if (r == 0) ++none;
                if (r == 0 && !options_.allowUnreachedNodes) {
                    Note(findings[s], "node %lld is reached by no edge",
                         static_cast<long long>(id));
                } else if (r > 1) {
                    Note(findings[s], "node %lld is reached by more than one edge",
                         static_cast<long long>(id));
                }
            }
            unreached[s] = none;
        });
    for (const Findings& found : findings) Take(found);
    for (const long long none : unreached) unreached_ += none;
}

// Counts the edges of every node and marks the nodes edges lead to; stops
// at a record that is not sound.
class QuietGraph {
public:
    QuietGraph(OpeningBook& book, std::atomic<bool>& implausible)
        : book_(book), implausible_(implausible) {}
    bool ReadNodeEdges(NodeId id, std::vector<BookEdge>& edges) {
        if (!book_.IsPlausibleRecord(id)) {
            implausible_ = true;
            edges.clear();
            return false;
        }
        return book_.ReadNodeEdges(id, edges);
    }

private:
    OpeningBook& book_;
    std::atomic<bool>& implausible_;
};

class EdgeCounter : public WalkVisitor<int> {
public:
    explicit EdgeCounter(NodeClaims& reached) : reached_(reached) {}
    EdgeChoice Edge(const WalkStep&, const int&) override {
        ++edges;
        return EdgeChoice::Enter;
    }
    bool Child(const WalkStep& step, ChildFate fate, const int&, int* below) override {
        if (below != nullptr) *below = 0;
        if (fate == ChildFate::Unreadable) return false;
        if (fate == ChildFate::Entered || fate == ChildFate::EnteredBefore) {
            (void)reached_.Claim(step.edge.child);
        }
        return true;
    }
    long long edges = 0;

private:
    NodeClaims& reached_;
};

// The counts of the walk: true.
bool Unreached(const NodeClaims& reached, NodeId nodes, const std::vector<EdgeCounter>& counters,
               long long& edges, long long& unreached) {
    for (const EdgeCounter& counter : counters) edges += counter.edges;
    for (NodeId id = 1; id < nodes; ++id) {
        if (!reached.IsClaimed(id)) ++unreached;
    }
    return true;
}

}  // namespace

bool CountEdgesAndUnreached(OpeningBook& book, long long& edges, long long& unreached,
                            unsigned threads) {
    edges = 0;
    unreached = 0;
    const NodeId nodes = book.GetNodeCount();
    // The nodes some edge leads to, marked side by side.
    NodeClaims reached(nodes);
    if (threads == 0) {
        threads = static_cast<unsigned>(internal::StretchCount(
            static_cast<std::size_t>(nodes), kBlocksPerStretch * f::kNodesPerBlock));
    }
    std::vector<EdgeCounter> counters(std::max(threads, 1u), EdgeCounter(reached));
    std::vector<WalkVisitor<int>*> visitors;
    for (EdgeCounter& counter : counters) visitors.push_back(&counter);
    if (visitors.size() == 1) {
        return WalkEveryNode(book, nodes, 0, counters.front(), true) == WalkEnd::Done &&
               Unreached(reached, nodes, counters, edges, unreached);
    }
    // The threads refuse a record with an implausible count without the
    // store's warning; the walk is then one that fails, and one thread walks
    // again to give the warning where one walk gives it.
    std::atomic<bool> implausible{false};
    QuietGraph quiet(book, implausible);
    if (WalkEveryNodeSideBySide(quiet, nodes, 0, visitors, true) != WalkEnd::Done) {
        if (implausible) {
            NodeClaims again(nodes);
            EdgeCounter counter(again);
            (void)WalkEveryNode(book, nodes, 0, counter, true);
        }
        return false;
    }
    return Unreached(reached, nodes, counters, edges, unreached);
}

std::vector<std::string> CheckBookFile(const std::string& path, const CheckOptions& options,
                                       bool* hasHeader, CheckFigures* figures) {
    if (hasHeader != nullptr) *hasHeader = false;
    platform::File file;
    if (!file.Open(path, platform::File::Mode::ReadOnly)) {
        return {platform::Format("cannot open %s", path.c_str())};
    }
    if (file.Length() < 0) return {platform::Format("cannot get the length of %s", path.c_str())};
    return CheckBookFile(file, options, hasHeader, figures);
}

std::vector<std::string> CheckBookFile(platform::File& file, const CheckOptions& options,
                                       bool* hasHeader, CheckFigures* figures) {
    if (hasHeader != nullptr) *hasHeader = false;
    const std::int64_t length = file.Length();
    if (length < 0) return {"cannot get the length of the file"};
    // A hot journal beside the book: the book is checked as of its last
    // commit point, as a reader reads it.
    internal::Journal journal;
    const bool hot = !file.Path().empty() &&
                     internal::ReadJournal(internal::JournalPath(file.Path()), journal) ==
                         internal::JournalState::Hot &&
                     !internal::IsWholeNewBookUnderWay(journal, file);
    Checker checker(file, length, options, hot ? &journal : nullptr);
    std::vector<std::string> problems = checker.Run();
    if (hasHeader != nullptr) *hasHeader = checker.HasHeader();
    if (figures != nullptr) *figures = problems.empty() ? checker.Figures() : CheckFigures{};
    return problems;
}

std::string ReadAsOfCommitPointNote(const std::string& path) {
    return "Note: Book file " + platform::Quoted(path) +
           " was left by an unfinished run: it is read as of its last commit point, and the next "
           "moxbook run rolls the rest back";
}

}  // namespace book
