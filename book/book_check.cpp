#include "book/book_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "book/book_walk.h"
#include "book/internal/book_format.h"
#include "book/internal/chain_links.h"
#include "book/internal/journal.h"
#include "platform/file.h"
#include "platform/file_space.h"
#include "platform/mapped_file.h"
#include "platform/text.h"

namespace book {

namespace f = format;

namespace {

constexpr std::size_t kMaxProblems = 100;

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

private:
    struct List {
        std::int64_t pos;
        NodeId node;
        int count;
    };

    [[gnu::format(printf, 2, 3)]] void Problem(const char* format, ...);
    bool Full() const { return problems_.size() > kMaxProblems; }
    bool ReadBlock(std::int64_t pos, unsigned char* block);
    // False when the chain is broken; its sound part is in `blocks` then.
    bool WalkChain(const char* name, std::int64_t first, const internal::BlockLinks& links,
                   std::vector<std::int64_t>& blocks, BlockLink& lastLink);
    bool IsEdgeBlock(std::int64_t pos) const {
        return std::binary_search(edgeBlocks_.begin(), edgeBlocks_.end(), pos);
    }
    void CheckNodes();
    void CheckEdgeBlock(std::int64_t blockPos, std::vector<List>::const_iterator firstList,
                        std::vector<List>::const_iterator endList);
    void CheckReach();

    // The graph as the check judged its records, for the walk that counts
    // the edges into each node: a node's edges are those of its list when
    // its record is sound, read from a view of the file (or a read each
    // where the file can't be mapped); a record that is not is not sound
    // for the walk either.
    class Graph {
    public:
        explicit Graph(Checker& checker) : checker_(checker) {}
        bool ReadNodeEdges(NodeId id, std::vector<BookEdge>& edges);

    private:
        Checker& checker_;
    };
    // The bytes at [pos, pos + size): those read, or -1.
    std::int64_t ReadAt(std::int64_t pos, void* out, std::size_t size);

    platform::File& file_;
    std::int64_t length_;
    CheckOptions options_;
    const internal::Journal* journal_;
    std::unordered_map<std::int64_t, std::size_t> journalled_;  // by position, into records
    std::vector<std::string> problems_;
    std::vector<std::int64_t> nodeBlocks_;
    std::vector<std::int64_t> edgeBlocks_;
    std::int64_t nodeCount_ = 0;
    std::vector<List> lists_;
    // Per node: where its list is and how many edges it has, -1 when its
    // record is not sound.
    std::vector<std::int32_t> listPos_;
    std::vector<std::int8_t> listCount_;
    platform::MappedFile view_;
    std::vector<std::uint8_t> reached_;  // edges into each node, stopping at 2
    bool hasHeader_ = false;
};

void Checker::Problem(const char* format, ...) {
    if (Full()) return;
    if (problems_.size() == kMaxProblems) {
        problems_.push_back("more problems were found; the first 100 are listed");
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    problems_.emplace_back(text);
}

std::int64_t Checker::ReadAt(std::int64_t pos, void* out, std::size_t size) {
    if (pos < 0 || pos + static_cast<std::int64_t>(size) > length_) {
        size = pos < 0 || pos >= length_ ? 0 : static_cast<std::size_t>(length_ - pos);
    }
    const std::int64_t read = file_.ReadAt(pos, out, size);
    if (read <= 0 || journal_ == nullptr) return read;
    // The journalled units the bytes read touch: the header, or blocks.
    const std::int64_t end = pos + read;
    std::int64_t unit = pos < f::kHeaderSize ? 0 : f::BlockOf(pos);
    while (unit < end) {
        if (const auto found = journalled_.find(unit); found != journalled_.end()) {
            const internal::Journal::Record& record = journal_->records[found->second];
            const std::int64_t from = std::max(pos, record.pos);
            const std::int64_t to = std::min(end, record.pos + record.size);
            if (from < to) {
                std::memcpy(static_cast<unsigned char*>(out) + (from - pos),
                            journal_->RecordBytes(record) + (from - record.pos),
                            static_cast<std::size_t>(to - from));
            }
        }
        unit = unit == 0 ? f::kHeaderSize : unit + f::kBlockSize;
    }
    return read;
}

bool Checker::ReadBlock(std::int64_t pos, unsigned char* block) {
    return ReadAt(pos, block, f::kBlockSize) == f::kBlockSize;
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
                  if (ReadAt(pos, bytes, sizeof bytes) != f::kLinkSize) return false;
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
    if (length_ < f::kHeaderSize || ReadAt(0, header, sizeof header) != f::kHeaderSize) {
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
    bool shared = false;
    for (std::int64_t pos : nodeBlocks_) {
        if (IsEdgeBlock(pos)) {
            Problem("block %lld is in both chains", static_cast<long long>(pos));
            shared = true;
        }
    }
    if (shared) return problems_;

    // The node count, as opening derives it; every block before the last is full.
    for (std::size_t i = 0; i + 1 < nodeBlocks_.size(); ++i) {
        BlockLink link;
        unsigned char bytes[f::kLinkSize];
        if (ReadAt(nodeBlocks_[i], bytes, sizeof bytes) != f::kLinkSize) continue;
        link = f::DecodeLink(bytes);
        if (link.freeOffset != f::kBlockSize) {
            Problem("node block %lld is not the last but has freeOffset %d",
                    static_cast<long long>(nodeBlocks_[i]), link.freeOffset);
        }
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
    std::sort(lists_.begin(), lists_.end(),
              [](const List& a, const List& b) { return a.pos < b.pos; });
    reached_.assign(static_cast<std::size_t>(nodeCount_), 0);
    auto list = lists_.cbegin();
    for (std::int64_t blockPos : edgeBlocks_) {
        auto end = list;
        while (end != lists_.cend() && end->pos < blockPos + f::kBlockSize) ++end;
        CheckEdgeBlock(blockPos, list, end);
        list = end;
    }
    CheckReach();
    return problems_;
}

void Checker::CheckNodes() {
    listPos_.assign(static_cast<std::size_t>(nodeCount_), 0);
    listCount_.assign(static_cast<std::size_t>(nodeCount_), -1);
    unsigned char block[f::kBlockSize];
    for (std::size_t b = 0; b < nodeBlocks_.size() && !Full(); ++b) {
        if (!ReadBlock(nodeBlocks_[b], block)) {
            Problem("node block %lld cannot be read", static_cast<long long>(nodeBlocks_[b]));
            continue;
        }
        for (int slot = 0; slot < f::kNodesPerBlock; ++slot) {
            const std::int64_t id64 = static_cast<std::int64_t>(b) * f::kNodesPerBlock + slot;
            if (id64 >= nodeCount_) return;
            const NodeId id = static_cast<NodeId>(id64);
            const BookNode node = f::DecodeNode(block + f::kLinkSize + f::kNodeSize * slot);
            const long long pos = node.edgePos;
            switch (f::CheckRecord(node, [this](std::int64_t at) { return IsEdgeBlock(at); })) {
                case f::RecordFault::None:
                    if (node.edgeCount > 0) lists_.push_back(List{pos, id, node.edgeCount});
                    listPos_[static_cast<std::size_t>(id)] = node.edgePos;
                    listCount_[static_cast<std::size_t>(id)] =
                        static_cast<std::int8_t>(node.edgeCount);
                    break;
                case f::RecordFault::EdgeCount:
                    Problem("node %d has %d edges", id, node.edgeCount);
                    break;
                case f::RecordFault::NoList:
                    Problem("node %d has %d edges but no list", id, node.edgeCount);
                    break;
                case f::RecordFault::NoEdges:
                    Problem("node %d has no edges but a list position %d", id, node.edgePos);
                    break;
                case f::RecordFault::NotInEdgeBlock:
                    Problem("node %d: its list at %lld is in no edge block", id, pos);
                    break;
                case f::RecordFault::LeavesPayload:
                    Problem("node %d: its list of %d edges at %lld leaves the payload of block %lld",
                            id, node.edgeCount, pos, static_cast<long long>(f::BlockOf(pos)));
                    break;
                case f::RecordFault::OffGrid:
                    Problem("node %d: its list at %lld is off the 12-byte grid", id, pos);
                    break;
            }
        }
    }
}

void Checker::CheckEdgeBlock(std::int64_t blockPos, std::vector<List>::const_iterator firstList,
                             std::vector<List>::const_iterator endList) {
    unsigned char block[f::kBlockSize];
    if (Full()) return;
    if (!ReadBlock(blockPos, block)) {
        Problem("edge block %lld cannot be read", static_cast<long long>(blockPos));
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
            Problem("edge block %lld: its free list has more than 42 chunks", b);
            break;
        case f::FreeListFault::OutsidePayload:
            Problem("edge block %lld: free chunk at offset %d is outside the payload", b, stop);
            break;
        case f::FreeListFault::OffGrid:
            Problem("edge block %lld: free chunk at offset %d is off the 12-byte grid", b, stop);
            break;
        case f::FreeListFault::BadSize:
            Problem("edge block %lld: free chunk at offset %d has size %d", b, stop,
                    f::Load16(block + stop + 2));
            break;
        case f::FreeListFault::Overlap:
            Problem("edge block %lld: free chunk at offset %d overlaps another (the list loops?)",
                    b, stop);
            break;
    }

    for (auto list = firstList; list != endList; ++list) {
        const int start = static_cast<int>(list->pos - blockPos);
        const int size = static_cast<int>(f::kEdgeSize) * list->count;
        const auto clash =
            std::find_if(owner + start, owner + start + size, [](NodeId o) { return o != -2; });
        if (clash != owner + start + size) {
            if (*clash == -1) {
                Problem("node %d: its list at %lld overlaps a free chunk", list->node,
                        static_cast<long long>(list->pos));
            } else {
                Problem("node %d: its list at %lld overlaps the list of node %d", list->node,
                        static_cast<long long>(list->pos), *clash);
            }
        }
        std::fill(owner + start, owner + start + size, list->node);
        for (int i = 0; i < list->count; ++i) {
            const BookEdge edge = f::DecodeEdge(block + start + f::kEdgeSize * i);
            if (edge.sides < kWhite || edge.sides > kBothSides) {
                Problem("node %d: edge %d has sides %d, not 1, 2 or 3", list->node, i, edge.sides);
            }
            for (int j = 0; j < i; ++j) {
                if (f::DecodeEdge(block + start + f::kEdgeSize * j).move == edge.move) {
                    Problem("node %d: move 0x%08x appears twice in its list", list->node,
                            edge.move);
                    break;
                }
            }
            if (edge.child == 0) continue;
            if (edge.child < 0 || edge.child >= nodeCount_) {
                Problem("node %d: edge %d leads to node %d, which the book does not have",
                        list->node, i, edge.child);
            }
        }
    }
}

bool Checker::Graph::ReadNodeEdges(NodeId id, std::vector<BookEdge>& edges) {
    edges.clear();
    const int count = checker_.listCount_[static_cast<std::size_t>(id)];
    if (count < 0) return false;
    if (count == 0) return true;
    const std::int64_t pos = checker_.listPos_[static_cast<std::size_t>(id)];
    const auto size = static_cast<std::size_t>(f::kEdgeSize * count);
    unsigned char bytes[f::kEdgeSize * f::kMaxEdges];
    const unsigned char* list = bytes;
    if (checker_.view_.IsMapped() && checker_.journal_ == nullptr) {
        list = checker_.view_.Data() + pos;
    } else if (checker_.ReadAt(pos, bytes, size) != static_cast<std::int64_t>(size)) {
        return false;
    }
    edges.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        edges[static_cast<std::size_t>(i)] = f::DecodeEdge(list + f::kEdgeSize * i);
    }
    return true;
}

// Counts the edges into each node, as the walk meets them: every edge of
// every sound record once.
class ReachCounter : public WalkVisitor<char> {
public:
    explicit ReachCounter(std::vector<std::uint8_t>& reached) : reached_(reached) {}
    EdgeChoice Edge(const WalkStep&, const char&) override { return EdgeChoice::Enter; }
    bool Child(const WalkStep& step, ChildFate fate, const char&, char* below) override {
        if (below != nullptr) *below = 0;
        if (fate == ChildFate::Entered || fate == ChildFate::EnteredBefore ||
            fate == ChildFate::Unreadable) {
            std::uint8_t& r = reached_[static_cast<std::size_t>(step.edge.child)];
            if (r < 2) ++r;
        }
        return true;
    }

private:
    std::vector<std::uint8_t>& reached_;
};

void Checker::CheckReach() {
    if (Full()) return;
    // Every list lies inside the file (the chains do): a view of it
    // serves the walk's reads.
    if (!view_.Map(file_.Descriptor(), length_, length_, platform::MappedFile::Access::ReadOnly)) {
        view_.Unmap();
    }
    Graph graph(*this);
    ReachCounter counter(reached_);
    (void)WalkEveryNode(graph, static_cast<NodeId>(nodeCount_), char{0}, counter, false);
    view_.Unmap();
    for (std::int64_t id = 1; id < nodeCount_ && !Full(); ++id) {
        const std::uint8_t r = reached_[static_cast<std::size_t>(id)];
        if (r == 0 && !options_.allowUnreachedNodes) {
            Problem("node %lld is reached by no edge", static_cast<long long>(id));
        } else if (r > 1) {
            Problem("node %lld is reached by more than one edge", static_cast<long long>(id));
        }
    }
}

}  // namespace

std::vector<std::string> CheckBookFile(const std::string& path, const CheckOptions& options,
                                       bool* hasHeader) {
    if (hasHeader != nullptr) *hasHeader = false;
    platform::File file;
    if (!file.Open(path, platform::File::Mode::ReadOnly)) {
        return {platform::Format("cannot open %s", path.c_str())};
    }
    if (file.Length() < 0) return {platform::Format("cannot get the length of %s", path.c_str())};
    return CheckBookFile(file, options, hasHeader);
}

std::vector<std::string> CheckBookFile(platform::File& file, const CheckOptions& options,
                                       bool* hasHeader) {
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
    return problems;
}

}  // namespace book
