#include <algorithm>
#include <cstring>

#include "book/internal/book_format.h"
#include "book/internal/stretches.h"
#include "book/opening_book.h"
#include "platform/console.h"
#include "platform/text.h"

// The graph operations of OpeningBook: finding, making and merging edges,
// reading the graph and its records.

namespace book {

namespace f = format;

namespace {

// Edges are handled in pieces of one payload, so no call ever allocates.
constexpr std::int32_t kPieceEdges = f::kMaxEdges;

// A thread of the count pays for itself from this many records or blocks on.
constexpr std::size_t kNodesPerStretch = 1 << 16;
constexpr std::size_t kBlocksPerStretch = 4096;

// The index of the first edge in `list` (n edges as stored) whose move is
// `stored`, or -1.
int FindStoredMove(const unsigned char* list, int n, std::uint32_t stored) {
    for (int i = 0; i < n; ++i) {
        if (f::Load32(list + i * f::kEdgeSize) == stored) return i;
    }
    return -1;
}

// An edge is meant for white, black or both: 1, 2 or 3.
bool SidesAreSound(SideMask sides) { return sides >= kWhite && sides <= kBothSides; }

}  // namespace

// ---------------------------------------------------------------------------
// The graph

NodeId OpeningBook::FindChild(NodeId parent, chess::Move move) {
    lastFailure_ = Failure::None;
    BookNode node;
    if (!ReadNode(parent, node)) return Fail(Failure::Damage, -1);
    WarnImplausibleList(node, nullptr);
    if (!ListIsSound(node)) return Fail(Failure::Damage, -1);
    if (node.edgeCount == 0) return -1;
    // Searched where it lies in the view; only the edge found is decoded.
    const unsigned char* list =
        BytesAt(node.edgePos, static_cast<std::size_t>(node.edgeCount * f::kEdgeSize));
    if (list == nullptr) return Fail(Failure::Damage, -1);
    const int i = FindStoredMove(list, node.edgeCount, StoredMove(move));
    if (i < 0) return -1;
    const NodeId child = f::DecodeEdge(list + i * f::kEdgeSize).child;
    // A child past the node count is an id that NewNode would hand out to
    // another line.
    if (!ChildIsSound(child)) return Fail(Failure::Damage, -1);
    return child;
}

NodeId OpeningBook::NewNode() {
    lastFailure_ = Failure::None;
    const BookNode empty;
    return ClaimNodeSlot(&empty);
}

NodeId OpeningBook::MergeEdge(NodeId parent, EdgeUpdate update) {
    lastFailure_ = Failure::None;
    const SideMask sides = update.sides;
    if (!update.makeChild) {
        if (!IsOpen() || readOnly_) return Fail(Failure::Write, NodeId{-1});
        // A negative child is a failed NewNode handed on: never store it;
        // nor an id that no node has yet; nor an edge meant for no side or
        // for sides that do not exist, which the checker calls damage.
        if (update.child < 0 || update.child >= nodeCount_ || !SidesAreSound(sides)) {
            return Fail(Failure::Refused, NodeId{-1});
        }
    } else {
        if (!SidesAreSound(sides)) return Fail(Failure::Refused, NodeId{-1});
        // A list over another's is not written, nor a node made for it.
        if (IsOverlapping(parent)) return Fail(Failure::Damage, NodeId{-1});
    }
    // The record, read where it lies (ReadNode's warning included).
    const unsigned char* record =
        parent >= 0 && parent < nodeCount_ ? BytesAt(NodePosition(parent), f::kNodeSize) : nullptr;
    if (record == nullptr) return Fail(Failure::Damage, NodeId{-1});
    const BookNode node = f::DecodeNode(record);
    if (node.edgeCount > f::kPlausibleEdges) WarnImplausibleNode(parent, node);
    // The room the grown list is put together in (by AppendEdge), named by
    // the warning of a list given a child; one that makes its child reads
    // the list where it lies.
    unsigned char grown[(f::kMaxEdges + 1) * f::kEdgeSize];
    WarnImplausibleList(node, update.makeChild ? nullptr : grown);
    if (!ListIsSound(node) || IsOverlapping(parent)) return Fail(Failure::Damage, NodeId{-1});
    const std::uint32_t stored = StoredMove(update.move);
    const int n = node.edgeCount;
    const unsigned char* list = nullptr;
    if (n > 0) {
        list = BytesAt(node.edgePos, static_cast<std::size_t>(n * f::kEdgeSize));
        if (list == nullptr) return Fail(Failure::Damage, NodeId{-1});
    }

    const int i = FindStoredMove(list, n, stored);
    // A child past the node count is an id that NewNode would hand out to
    // another line.
    if (i >= 0 && !ChildIsSound(f::DecodeEdge(list + i * f::kEdgeSize).child)) {
        return Fail(Failure::Damage, NodeId{-1});
    }
    if (i < 0 && n == f::kMaxEdges) return Fail(Failure::NodeFull, NodeId{-1});
    if (!update.makeChild) {
        if (i >= 0) {
            return MergeIntoEdge(node.edgePos, i, list, sides, update.child, update.count,
                                 update.countIt);
        }
        return AppendEdge(parent, node, list, stored, sides, update.child, update.count);
    }

    if (readOnly_) return Fail(Failure::Write, NodeId{-1});
    // The edge there with its child (most moves of a large import): only
    // its sides and count change.
    const NodeId found = i >= 0 ? f::DecodeEdge(list + i * f::kEdgeSize).child : -1;
    if (found > 0) {
        return MergeIntoEdge(node.edgePos, i, list, sides, found, update.count, update.countIt);
    }
    // A new move, or an edge without its child: a new node, then the list
    // grown by an edge to it or that edge merged with it, on the record as
    // it stands after NewNode, which leaves the parent's record and list
    // alone but may move the view.
    const NodeId child = NewNode();
    if (child < 0) return -1;
    const BookNode now = f::DecodeNode(BytesAt(NodePosition(parent), f::kNodeSize));
    const unsigned char* edges =
        now.edgeCount > 0
            ? BytesAt(now.edgePos, static_cast<std::size_t>(now.edgeCount * f::kEdgeSize))
            : nullptr;
    const NodeId added =
        found == 0
            ? MergeIntoEdge(now.edgePos, i, edges, sides, child, update.count, update.countIt)
            : AppendEdge(parent, now, edges, stored, sides, child, update.count);
    return added < 0 ? -1 : child;
}

NodeId OpeningBook::AppendEdge(NodeId parent, const BookNode& node, const unsigned char* list,
                               std::uint32_t stored, SideMask sides, NodeId child,
                               std::uint16_t count) {
    const int n = node.edgeCount;
    if (n == f::kMaxEdges) return Fail(Failure::NodeFull, NodeId{-1});

    // The grown list is put together from the stored bytes before any room
    // is taken, since growing the file may move the view.
    unsigned char grown[(f::kMaxEdges + 1) * f::kEdgeSize];
    const std::size_t kept = static_cast<std::size_t>(n * f::kEdgeSize);
    if (n > 0) std::memcpy(grown, list, kept);
    const std::uint16_t first = count > 0 ? count : 1;
    f::EncodeEdge(grown + kept, BookEdge{stored, sides, first, child});
    const std::int32_t pos = AllocateEdgeStorage(n + 1);
    if (pos < 0) return -1;
    if (pos < 512) {
        platform::ShowMessage("AddEdge: invalid edge position");
        return Fail(Failure::Damage, NodeId{-1});
    }
    // The grown list is complete on the file before the node points at it,
    // and the old list is released only once nothing points at it: a run
    // killed between two writes leaves at worst a chunk that nobody uses.
    if (!WriteBytes(pos, grown, kept + f::kEdgeSize)) return Fail(Failure::Write, NodeId{-1});
    if (!WriteNode(parent, BookNode{n + 1, pos})) return Fail(Failure::Write, NodeId{-1});
    // In a damaged edge block the old list may lie inside the free chunk the
    // new one was just taken from; its chunk header would then be written
    // over the new list. Such a list is left unused instead.
    const std::int64_t oldEnd = node.edgePos + f::kEdgeSize * n;
    const std::int64_t newEnd = pos + f::kEdgeSize * (n + 1);
    if (n > 0 && (oldEnd <= pos || newEnd <= node.edgePos)) {
        (void)FreeEdgeStorage(node.edgePos, n);
    }
    return child;
}

NodeId OpeningBook::MergeIntoEdge(std::int32_t edgePos, int index, const unsigned char* list,
                                  SideMask sides, NodeId child, std::uint16_t count, bool countIt) {
    const BookEdge old = f::DecodeEdge(list + index * f::kEdgeSize);
    BookEdge edge = old;
    if (edge.child == 0 && child != 0) edge.child = child;
    edge.sides = static_cast<SideMask>(edge.sides | sides);
    if (countIt) {
        edge.count = static_cast<std::uint16_t>(
            std::min<unsigned>(f::kMaxCount, unsigned{edge.count} + count));
    }
    const bool changed =
        edge.child != old.child || edge.sides != old.sides || edge.count != old.count;
    // Only this edge's 12 bytes can differ from the list on the file.
    if (changed &&
        !WriteEdges(edgePos + static_cast<std::int32_t>(f::kEdgeSize) * index, 1, &edge)) {
        return Fail(Failure::Write, NodeId{-1});
    }
    if (child != 0 && child != edge.child) return Fail(Failure::Refused, NodeId{-1});
    return edge.child;
}

bool OpeningBook::ChildIsSound(NodeId child) const { return child >= 0 && child < nodeCount_; }

bool OpeningBook::IsFull(NodeId id) const {
    const unsigned char* record =
        id >= 0 && id < nodeCount_ ? BytesAt(NodePosition(id), f::kNodeSize) : nullptr;
    return record != nullptr && f::DecodeNode(record).edgeCount == f::kMaxEdges;
}

void OpeningBook::WarnImplausibleList(const BookNode& node, const void* into) const {
    // Where the list would be read, as ReadEdges warns, before it is refused.
    if (node.edgeCount > f::kPlausibleEdges) {
        platform::ShowMessage(platform::Format("ReadEdges: pos %d, n %d, 0x%p", node.edgePos,
                                               node.edgeCount,
                                               into != nullptr ? into : bytes_.ViewStart()));
    }
}

// ---------------------------------------------------------------------------
// Reading the graph

bool OpeningBook::ReadNodeEdges(NodeId id, std::vector<BookEdge>& edges) {
    edges.clear();
    BookNode node;
    if (!ReadNode(id, node)) return false;
    WarnImplausibleList(node, nullptr);
    if (!ListIsSound(node)) return false;
    edges.resize(static_cast<std::size_t>(node.edgeCount));
    if (!ReadEdges(node.edgePos, node.edgeCount, edges.data())) {
        edges.clear();
        return false;
    }
    for (BookEdge& edge : edges) edge.move = MoveFromStored(edge.move);
    return true;
}

bool OpeningBook::IsPlausibleRecord(NodeId id) const {
    const unsigned char* record =
        id >= 0 && id < nodeCount_ ? BytesAt(NodePosition(id), f::kNodeSize) : nullptr;
    return record == nullptr || f::DecodeNode(record).edgeCount <= f::kPlausibleEdges;
}

OpeningBook::Figures OpeningBook::CountFigures(unsigned threads) {
    Figures figures;
    if (!IsOpen()) return figures;
    figures.nodes = nodeCount_;
    figures.nodeBlocks = static_cast<std::int64_t>(nodeBlocks_.size());
    figures.edgeBlocks = static_cast<std::int64_t>(edgeBlocks_.size());
    // Both passes in stretches side by side, each with figures of its own.
    // A record with an implausible count is told of (ReadNode) after the
    // pass, in the order of ids, as one pass would.
    struct Stretch {
        Figures figures;
        std::vector<NodeId> implausible;
    };
    const std::size_t nodes = static_cast<std::size_t>(nodeCount_);
    std::vector<Stretch> found(internal::StretchCount(nodes, kNodesPerStretch, threads));
    internal::ForEachStretch(
        nodes, found.size(), [&](std::size_t begin, std::size_t end, std::size_t s) {
            Figures& own = found[s].figures;
            for (std::size_t i = begin; i < end; ++i) {
                const NodeId id = static_cast<NodeId>(i);
                const unsigned char* record = BytesAt(NodePosition(id), f::kNodeSize);
                if (record == nullptr) {
                    ++own.damaged;
                    continue;
                }
                const BookNode node = f::DecodeNode(record);
                if (node.edgeCount > f::kPlausibleEdges) found[s].implausible.push_back(id);
                if (!ListIsSound(node)) {
                    ++own.damaged;
                    continue;
                }
                own.edges += node.edgeCount;
            }
        });
    for (const Stretch& stretch : found) {
        figures.edges += stretch.figures.edges;
        figures.damaged += stretch.figures.damaged;
        for (const NodeId id : stretch.implausible) {
            BookNode node;
            (void)ReadNode(id, node);
        }
    }
    found.assign(internal::StretchCount(edgeBlocks_.size(), kBlocksPerStretch, threads), Stretch{});
    internal::ForEachStretch(
        edgeBlocks_.size(), found.size(), [&](std::size_t begin, std::size_t end, std::size_t s) {
            Figures& own = found[s].figures;
            for (std::size_t e = begin; e < end; ++e) {
                const unsigned char* block = BytesAt(edgeBlocks_[e], f::kBlockSize);
                if (block == nullptr) {
                    ++own.damaged;
                    continue;
                }
                const f::FreeListFault fault =
                    f::WalkFreeList(block, [&](int, const ChunkHeader& chunk) {
                        ++own.freeChunks;
                        own.freeBytes += chunk.size;
                        return true;
                    });
                if (fault != f::FreeListFault::None) ++own.damaged;
            }
        });
    for (const Stretch& stretch : found) {
        figures.freeChunks += stretch.figures.freeChunks;
        figures.freeBytes += stretch.figures.freeBytes;
        figures.damaged += stretch.figures.damaged;
    }
    // Every page was mapped again: handed back on threads as after the open.
    bytes_.ReleaseMappedPages();
    return figures;
}

// ---------------------------------------------------------------------------
// Records

std::int64_t OpeningBook::NodePosition(NodeId id) const {
    return static_cast<std::int64_t>(
               nodeBlocks_[static_cast<std::size_t>(id / f::kNodesPerBlock)]) +
           f::kLinkSize + f::kNodeSize * (id % f::kNodesPerBlock);
}

bool OpeningBook::ReadNode(NodeId id, BookNode& node) {
    if (id < 0 || id >= nodeCount_) return false;
    const std::int64_t pos = NodePosition(id);
    unsigned char bytes[f::kNodeSize];
    if (!ReadBytes(pos, bytes, sizeof bytes)) return false;
    node = f::DecodeNode(bytes);
    if (node.edgeCount > f::kPlausibleEdges) WarnImplausibleNode(id, node);
    return true;
}

void OpeningBook::WarnImplausibleNode(NodeId id, const BookNode& node) const {
    platform::ShowMessage(platform::Format("ReadNode: NodeId %d (pos %d): %d, %d", id,
                                           static_cast<int>(NodePosition(id)), node.edgeCount,
                                           node.edgePos));
}

bool OpeningBook::WriteNode(NodeId id, const BookNode& node) {
    if (readOnly_) return false;
    if (id < 0 || id >= nodeCount_) return false;
    const std::int64_t pos = NodePosition(id);
    if (node.edgeCount > f::kPlausibleEdges || pos % 2 != 0) {
        platform::ShowMessage(platform::Format("WriteNode: NodeId %d (pos %d): %d, %d", id,
                                               static_cast<int>(pos), node.edgeCount,
                                               node.edgePos));
    }
    unsigned char bytes[f::kNodeSize];
    f::EncodeNode(bytes, node);
    return WriteBytes(pos, bytes, sizeof bytes);
}

bool OpeningBook::ReadEdges(std::int32_t pos, std::int32_t n, BookEdge* edges) {
    if (n > f::kPlausibleEdges) {
        platform::ShowMessage(platform::Format("ReadEdges: pos %d, n %d, 0x%p", pos, n,
                                               static_cast<const void*>(edges)));
    }
    if (pos < 0 || n < 0 || (n > 0 && edges == nullptr)) return false;
    unsigned char bytes[kPieceEdges * f::kEdgeSize];
    for (std::int32_t done = 0; done < n;) {
        const std::int32_t piece = std::min(n - done, kPieceEdges);
        const std::int64_t size = piece * f::kEdgeSize;
        if (!ReadBytes(pos + done * f::kEdgeSize, bytes, static_cast<std::size_t>(size))) {
            return false;
        }
        for (std::int32_t i = 0; i < piece; ++i) {
            edges[done + i] = f::DecodeEdge(bytes + i * f::kEdgeSize);
        }
        done += piece;
    }
    return true;
}

bool OpeningBook::WriteEdges(std::int32_t pos, std::int32_t n, const BookEdge* edges) {
    if (readOnly_) return false;
    if (n > f::kPlausibleEdges) {
        platform::ShowMessage(platform::Format("WriteEdges: pos %d, n %d, 0x%p", pos, n,
                                               static_cast<const void*>(edges)));
    }
    if (pos < 0 || n < 0 || (n > 0 && edges == nullptr)) return false;
    unsigned char bytes[kPieceEdges * f::kEdgeSize];
    for (std::int32_t done = 0; done < n;) {
        const std::int32_t piece = std::min(n - done, kPieceEdges);
        for (std::int32_t i = 0; i < piece; ++i) {
            f::EncodeEdge(bytes + i * f::kEdgeSize, edges[done + i]);
        }
        if (!WriteBytes(pos + done * f::kEdgeSize, bytes,
                        static_cast<std::size_t>(piece * f::kEdgeSize))) {
            return false;
        }
        done += piece;
    }
    return true;
}

bool OpeningBook::ReadBlockLink(std::int32_t pos, BlockLink& link) {
    unsigned char bytes[f::kLinkSize];
    if (!ReadBytes(pos, bytes, sizeof bytes)) return false;
    link = f::DecodeLink(bytes);
    return true;
}

bool OpeningBook::WriteBlockLink(std::int32_t pos, const BlockLink& link) {
    unsigned char bytes[f::kLinkSize];
    f::EncodeLink(bytes, link);
    return WriteBytes(pos, bytes, sizeof bytes);
}

bool OpeningBook::ReadChunkHeader(std::int32_t pos, ChunkHeader& header) {
    unsigned char bytes[f::kChunkHeaderSize];
    if (!ReadBytes(pos, bytes, sizeof bytes)) return false;
    header = f::DecodeChunkHeader(bytes);
    return true;
}

bool OpeningBook::WriteChunkHeader(std::int32_t pos, const ChunkHeader& header) {
    unsigned char bytes[f::kChunkHeaderSize];
    f::EncodeChunkHeader(bytes, header);
    return WriteBytes(pos, bytes, sizeof bytes);
}
// ---------------------------------------------------------------------------
// Moves

namespace {
// Exchanges the destination (bits 0-5) and origin (bits 6-11) fields.
constexpr std::uint32_t SwapSquares(std::uint32_t code) {
    return (code & ~0xFFFu) | ((code & 63u) << 6) | ((code >> 6) & 63u);
}
}  // namespace

std::uint32_t OpeningBook::StoredMove(chess::Move move) const {
    return version_ == 1 ? SwapSquares(move) : move;
}

chess::Move OpeningBook::MoveFromStored(std::uint32_t stored) const {
    return version_ == 1 ? SwapSquares(stored) : stored;
}

}  // namespace book
