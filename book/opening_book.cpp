#include "book/opening_book.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "book/internal/book_format.h"
#include "platform/console.h"
#include "platform/text.h"

namespace book {

namespace f = format;

namespace {

// Only a plain file can be a book: a device or a pipe would swallow the new
// book's bytes and then fail every read.
bool IsRegularFile(const platform::File& file) {
    struct stat st {};
    return ::fstat(file.Descriptor(), &st) == 0 && S_ISREG(st.st_mode);
}

// Edges are handled in pieces of one payload, so no call ever allocates.
constexpr std::int32_t kPieceEdges = f::kMaxEdges;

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

// Address room taken for the view beyond the file, so that a growing book
// moves its view only now and then.
constexpr std::int64_t kMinViewReserve = std::int64_t{64} << 20;

}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing

bool OpeningBook::OpenBook(const std::string& path, bool keepExisting, OpenFailure* failure) {
    CloseBook();
    openError_ = 0;
    auto refuse = [this, failure](OpenFailure why) {
        // errno before the closing can change it.
        const int error = errno;
        if (failure != nullptr) *failure = why;
        CloseBook();
        openError_ = why == OpenFailure::CannotOpen ? (error != 0 ? error : EIO) : 0;
        return false;
    };
    // Open without emptying, and empty only once the lock is ours: a book
    // that another run holds must not lose a byte.
    if (!file_.Open(path, platform::File::Mode::ReadWriteKeep)) {
        return refuse(OpenFailure::CannotOpen);
    }
    if (!IsRegularFile(file_)) return refuse(OpenFailure::NotABook);
    if (!file_.TryLockExclusive()) {
        // A writer holds it, or readers do: those let a shared lock be taken.
        return refuse(file_.TryLockShared() ? OpenFailure::Reading : OpenFailure::Locked);
    }
    errno = 0;
    if (!keepExisting && ::ftruncate(file_.Descriptor(), 0) != 0) {
        return refuse(OpenFailure::CannotOpen);
    }

    const std::int64_t length = file_.Length();
    if (length < 0) return refuse(OpenFailure::CannotOpen);
    if (length == 0) {
        if (MakeNewBook()) return true;
        // A new book that could not be written whole (a full disk) goes back
        // to the empty file it was: a piece of one would be refused by every
        // later run, and an empty file becomes a new book again.
        const int error = errno;
        const bool emptied = ::ftruncate(file_.Descriptor(), 0) == 0;
        (void)emptied;
        errno = error;
        return refuse(OpenFailure::CannotOpen);
    }

    if (!LoadStructure(length)) return refuse(OpenFailure::NotABook);
    TrimUnlinkedTail(length);
    FindOverlapsAndHiddenIds();
    // A run killed while it created this book wrote the empty blocks but not
    // yet the root: give the book its root, as creation would have.
    BlockLink link;
    if (nodeCount_ == 0 && nodeBlocks_.size() == 1 && ReadBlockLink(f::kFirstNodeBlock, link) &&
        link.freeOffset == f::kLinkSize) {
        errno = 0;
        if (NewNode() != 0) return refuse(OpenFailure::CannotOpen);
    }
    if (failure != nullptr) *failure = OpenFailure::None;
    return true;
}

bool OpeningBook::LoadStructure(std::int64_t length) {
    unsigned char header[f::kHeaderSize];
    if (length < f::kHeaderSize || !MapFile(length) || !ReadBytes(0, header, sizeof header)) {
        return false;
    }
    length_ = allocated_ = length;
    int version = 0;
    if (std::memcmp(header, f::kMagicV1, sizeof f::kMagicV1) == 0) {
        version = 1;
    } else if (std::memcmp(header, f::kMagicV2, sizeof f::kMagicV2) == 0) {
        version = 2;
    } else {
        return false;
    }

    BlockLink lastNodeLink;
    BlockLink lastEdgeLink;
    if (!ReadChain(f::kFirstNodeBlock, length, nodeBlocks_, lastNodeLink) ||
        !ReadChain(f::kFirstEdgeBlock, length, edgeBlocks_, lastEdgeLink)) {
        return false;
    }
    // A block belongs to one chain for ever; one on both would have node
    // records overwritten by edge lists.
    for (const std::uint32_t pos : edgeBlocks_) NoteEdgeBlock(pos);
    for (std::size_t i = 0, j = 0; i < nodeBlocks_.size() && j < edgeBlocks_.size();) {
        if (nodeBlocks_[i] == edgeBlocks_[j]) return false;
        if (nodeBlocks_[i] < edgeBlocks_[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    // The last node block says how many of its slots are taken.
    const int inLast = f::NodesInLastBlock(lastNodeLink.freeOffset);
    if (inLast < 0) return false;
    version_ = version;
    nodeCount_ = static_cast<int>(
        f::kNodesPerBlock * static_cast<std::int64_t>(nodeBlocks_.size() - 1) + inLast);
    return true;
}

bool HasBookHeader(const std::string& path) {
    // Only a regular file is looked into: the bytes read from a pipe would
    // be missing for the reader of its text.
    if (!platform::IsRegularFile(path)) return false;
    platform::File file;
    if (!file.Open(path, platform::File::Mode::ReadOnly)) return false;
    char magic[sizeof f::kMagicV2];
    if (file.Read(magic, sizeof magic) != static_cast<std::int64_t>(sizeof magic)) return false;
    return std::memcmp(magic, f::kMagicV1, sizeof magic) == 0 ||
           std::memcmp(magic, f::kMagicV2, sizeof magic) == 0;
}

bool OpeningBook::OpenBookReadOnly(const std::string& path, OpenFailure* failure) {
    CloseBook();
    openError_ = 0;
    auto refuse = [this, failure](OpenFailure why) {
        if (failure != nullptr) *failure = why;
        CloseBook();
        return false;
    };
    // Opening a pipe for reading would wait for a writer: it is refused
    // before it is opened.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        return refuse(OpenFailure::NotABook);
    }
    if (!file_.Open(path, platform::File::Mode::ReadOnly)) {
        const int error = errno;
        refuse(OpenFailure::CannotOpen);
        openError_ = error;
        return false;
    }
    if (!IsRegularFile(file_)) return refuse(OpenFailure::NotABook);
    if (!file_.TryLockShared()) return refuse(OpenFailure::Locked);
    readOnly_ = true;
    const std::int64_t length = file_.Length();
    if (length < 0) return refuse(OpenFailure::CannotOpen);
    // A book without its root (empty, or left by a killed creation) would
    // need a write to become one.
    if (!LoadStructure(length) || nodeCount_ == 0) return refuse(OpenFailure::NotABook);
    if (failure != nullptr) *failure = OpenFailure::None;
    return true;
}

void OpeningBook::ReleaseReadLock() {
    if (IsOpen() && readOnly_) file_.Unlock();
}

bool OpeningBook::RetakeReadLock() { return IsOpen() && readOnly_ && file_.TryLockShared(); }

bool OpeningBook::SyncBook() {
    writeError_ = 0;
    if (!IsOpen() || readOnly_) return true;
    // The room taken ahead goes before the file is synced, so that its zeros
    // are not written out; growth takes it again.
    if (!view_.Sync() || !TrimToLength() || !file_.Sync()) {
        writeError_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool OpeningBook::FinishBook() {
    if (!IsOpen() || readOnly_) {
        CloseBook();
        return true;
    }
    errno = 0;
    bool finished = TrimToLength();
    if (!finished) writeError_ = errno != 0 ? errno : EIO;
    finished = finished && SyncBook();
    view_.Unmap();
    if (!file_.Close() && finished) {
        writeError_ = errno != 0 ? errno : EIO;
        finished = false;
    }
    const int error = writeError_;
    CloseBook();
    writeError_ = error;
    return finished;
}

void OpeningBook::CloseBook() {
    // The room taken ahead goes: the book ends with its last block.
    (void)TrimToLength();
    view_.Unmap();
    file_.Close();
    ResetState();
}

std::int64_t OpeningBook::DataEnd(std::int64_t from, std::int64_t length) const {
    const int fd = file_.Descriptor();
    std::int64_t end = from;
    for (off_t at = static_cast<off_t>(from); at < length;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) return errno == ENXIO ? end : length;  // no more data, or no answer
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) return length;
        end = hole;
        at = hole;
    }
    return std::min(end, length);
}

bool OpeningBook::TrimToLength() {
    if (!IsOpen() || readOnly_ || allocated_ <= length_) return true;
    if (::ftruncate(file_.Descriptor(), length_) != 0) return false;
    allocated_ = length_;
    return true;
}

void OpeningBook::TrimUnlinkedTail(std::int64_t length) {
    // The blocks past the last one of either chain: none in a book that a
    // run ended, but a killed run leaves the room it took ahead (zeros) and
    // perhaps a block it made and had not linked yet (the template). Those
    // go; a block with anything else in it stays, and so does what is
    // before it. A piece of a block at the end (a failed write of an older
    // version) is overwritten by the next block.
    const std::int64_t lastUsed =
        std::max<std::int64_t>(nodeBlocks_.back(), edgeBlocks_.back()) + f::kBlockSize;
    // Holes (a sparse tail) need no reading: the scan starts at the end of
    // the last stretch of data, taken to its block's end.
    std::int64_t end = length;
    if (const std::int64_t dataEnd = DataEnd(lastUsed, length); dataEnd < length) {
        end = std::min(length, dataEnd <= lastUsed ? lastUsed : f::BlockOf(dataEnd - 1) + f::kBlockSize);
    }
    unsigned char fresh[f::kBlockSize];
    f::FillBlockTemplate(fresh);
    static const unsigned char kZeros[f::kBlockSize] = {};
    while (end > lastUsed) {
        const std::int64_t begin = std::max(lastUsed, f::BlockOf(end - 1));
        const unsigned char* bytes = BytesAt(begin, static_cast<std::size_t>(end - begin));
        const std::size_t size = static_cast<std::size_t>(end - begin);
        if (bytes == nullptr ||
            (std::memcmp(bytes, kZeros, size) != 0 && std::memcmp(bytes, fresh, size) != 0)) {
            break;
        }
        end = begin;
    }
    allocated_ = length;
    length_ = f::IsBlockPosition(end) ? end : f::BlockOf(end);
    if (end < length && ::ftruncate(file_.Descriptor(), end) == 0) allocated_ = end;
    // The view covers the blocks only.
    (void)view_.Shrink(length_);
}

void OpeningBook::ResetState() {
    length_ = 0;
    allocated_ = 0;
    version_ = 0;
    nodeCount_ = -1;
    readOnly_ = false;
    nodeBlocks_.clear();
    edgeBlocks_.clear();
    isEdgeBlock_.clear();
    overlapping_.clear();
    overlapBlocks_.clear();
    hiddenIds_.clear();
    laterBlocks_.clear();
}

void OpeningBook::SetSizeLimitForTesting(std::int64_t bytes) {
    sizeLimit_ = std::clamp<std::int64_t>(bytes, 0, kMaxSize);
}

bool OpeningBook::MakeNewBook() {
    if (f::kNewBookSize > sizeLimit_) {
        errno = EFBIG;
        return false;
    }
    // Header, both blocks and the root in one write, with the bytes a root
    // made as every node is made would leave: a run killed while it creates
    // the book leaves an empty file or a whole new book, never a book
    // without its root.
    unsigned char bytes[f::kNewBookSize] = {};
    std::memcpy(bytes, f::kMagicV2, sizeof f::kMagicV2);
    f::FillBlockTemplate(bytes + f::kFirstNodeBlock);
    f::FillBlockTemplate(bytes + f::kFirstEdgeBlock);
    f::EncodeNode(bytes + f::kFirstNodeBlock + f::kLinkSize, BookNode{});
    f::EncodeLink(bytes + f::kFirstNodeBlock, BlockLink{0, f::NodeFreeOffset(1), 0});
    if (!file_.WriteAt(0, bytes, sizeof bytes) || !MapFile(sizeof bytes)) return false;
    length_ = allocated_ = f::kNewBookSize;
    version_ = 2;
    nodeCount_ = 1;
    nodeBlocks_.assign(1, static_cast<std::uint32_t>(f::kFirstNodeBlock));
    edgeBlocks_.assign(1, static_cast<std::uint32_t>(f::kFirstEdgeBlock));
    NoteEdgeBlock(static_cast<std::uint32_t>(f::kFirstEdgeBlock));
    return true;
}

bool OpeningBook::ReadChain(std::int64_t first, std::int64_t length,
                            std::vector<std::uint32_t>& blocks, BlockLink& lastLink) {
    blocks.clear();
    std::int64_t pos = first;
    for (;;) {
        // Each block lies whole inside the file, at 64 + 512k, beyond the one
        // before it: so the walk ends, after at most length / 512 links.
        if (!f::IsBlockPosition(pos) || pos + f::kBlockSize > length ||
            pos + f::kBlockSize > kMaxSize) {
            return false;
        }
        if (!blocks.empty() && pos <= blocks.back()) return false;
        BlockLink link;
        if (!ReadBlockLink(static_cast<std::int32_t>(pos), link)) return false;
        blocks.push_back(static_cast<std::uint32_t>(pos));
        if (link.nextBlock == 0) {
            lastLink = link;
            return true;
        }
        pos = link.nextBlock;
    }
}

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

bool OpeningBook::AddEdge(NodeId parent, chess::Move move, SideMask sides, NodeId child,
                          bool countIt) {
    return AddCountedEdge(parent, move, sides, child, 1, countIt);
}

bool OpeningBook::AddCountedEdge(NodeId parent, chess::Move move, SideMask sides, NodeId child,
                                 std::uint16_t count, bool countIt) {
    lastFailure_ = Failure::None;
    if (!IsOpen() || readOnly_) return Fail(Failure::Write, false);
    // A negative child is a failed NewNode handed on: never store it; nor
    // an id that no node has yet; nor an edge meant for no side or for
    // sides that do not exist, which the checker calls damage.
    if (child < 0 || child >= nodeCount_ || !SidesAreSound(sides)) {
        return Fail(Failure::Refused, false);
    }
    BookNode node;
    if (!ReadNode(parent, node)) return Fail(Failure::Damage, false);
    // The room the grown list is put together in (by AppendEdge), named by
    // the warning.
    unsigned char grown[(f::kMaxEdges + 1) * f::kEdgeSize];
    WarnImplausibleList(node, grown);
    if (!ListIsSound(node) || IsOverlapping(parent)) return Fail(Failure::Damage, false);
    const std::uint32_t stored = StoredMove(move);
    const int n = node.edgeCount;
    const unsigned char* list = nullptr;
    if (n > 0) {
        list = BytesAt(node.edgePos, static_cast<std::size_t>(n * f::kEdgeSize));
        if (list == nullptr) return Fail(Failure::Damage, false);
    }

    if (const int i = FindStoredMove(list, n, stored); i >= 0) {
        if (!ChildIsSound(f::DecodeEdge(list + i * f::kEdgeSize).child)) {
            return Fail(Failure::Damage, false);
        }
        return MergeIntoEdge(node.edgePos, i, list, sides, child, count, countIt);
    }
    return AppendEdge(parent, node, list, stored, sides, child, count);
}

bool OpeningBook::AppendEdge(NodeId parent, const BookNode& node, const unsigned char* list,
                             std::uint32_t stored, SideMask sides, NodeId child,
                             std::uint16_t count) {
    const int n = node.edgeCount;
    if (n == f::kMaxEdges) return Fail(Failure::NodeFull, false);

    // The grown list is put together from the stored bytes before any room
    // is taken, since growing the file may move the view.
    unsigned char grown[(f::kMaxEdges + 1) * f::kEdgeSize];
    const std::size_t kept = static_cast<std::size_t>(n * f::kEdgeSize);
    if (n > 0) std::memcpy(grown, list, kept);
    const std::uint16_t first = count > 0 ? count : 1;
    f::EncodeEdge(grown + kept, BookEdge{stored, sides, first, child});
    const std::int32_t pos = AllocateEdgeStorage(n + 1);
    if (pos < 0) return false;
    if (pos < 512) {
        platform::ShowMessage("AddEdge: invalid edge position");
        return Fail(Failure::Damage, false);
    }
    // The grown list is complete on the file before the node points at it,
    // and the old list is released only once nothing points at it: a run
    // killed between two writes leaves at worst a chunk that nobody uses.
    if (!WriteBytes(pos, grown, kept + f::kEdgeSize)) return Fail(Failure::Write, false);
    if (!WriteNode(parent, BookNode{n + 1, pos})) return Fail(Failure::Write, false);
    // In a damaged edge block the old list may lie inside the free chunk the
    // new one was just taken from; its chunk header would then be written
    // over the new list. Such a list is left unused instead.
    const std::int64_t oldEnd = node.edgePos + f::kEdgeSize * n;
    const std::int64_t newEnd = pos + f::kEdgeSize * (n + 1);
    if (n > 0 && (oldEnd <= pos || newEnd <= node.edgePos)) {
        (void)FreeEdgeStorage(node.edgePos, n);
    }
    return true;
}

bool OpeningBook::MergeIntoEdge(std::int32_t edgePos, int index, const unsigned char* list,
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
        return Fail(Failure::Write, false);
    }
    if (child != 0 && child != edge.child) return Fail(Failure::Refused, false);
    return true;
}

NodeId OpeningBook::AddEdgeWithChild(NodeId parent, chess::Move move, SideMask sides,
                                     bool countIt) {
    return AddCountedEdgeWithChild(parent, move, sides, 1, countIt);
}

NodeId OpeningBook::AddCountedEdgeWithChild(NodeId parent, chess::Move move, SideMask sides,
                                            std::uint16_t count, bool countIt) {
    // The edge there with its child: AddEdge with that child changes only
    // its sides and count. Decided on the record as it stands, without the
    // messages a damaged one gives (a sound list has at most 42 edges, so
    // reading it gives none); anything else takes the three calls.
    lastFailure_ = Failure::None;
    if (!SidesAreSound(sides)) return Fail(Failure::Refused, NodeId{-1});
    // A list over another's is not written, nor a node made for it.
    if (IsOverlapping(parent)) return Fail(Failure::Damage, NodeId{-1});
    if (!readOnly_ && parent >= 0 && parent < nodeCount_) {
        const unsigned char* record = BytesAt(NodePosition(parent), f::kNodeSize);
        const BookNode node = record != nullptr ? f::DecodeNode(record) : BookNode{};
        const unsigned char* list =
            node.edgeCount > 0 && ListIsSound(node)
                ? BytesAt(node.edgePos, static_cast<std::size_t>(node.edgeCount * f::kEdgeSize))
                : nullptr;
        const std::uint32_t stored = StoredMove(move);
        const int i = list != nullptr ? FindStoredMove(list, node.edgeCount, stored) : -1;
        const NodeId found = i >= 0 ? f::DecodeEdge(list + i * f::kEdgeSize).child : -1;
        if (found > 0 && ChildIsSound(found)) {
            return MergeIntoEdge(node.edgePos, i, list, sides, found, count, countIt) ? found : -1;
        }
        // A new move, or an edge without its child, on a sound record with
        // room: FindChild finds no child there and says nothing, so the
        // three calls come to NewNode, then AddEdge's growth of the list or
        // its merge into that edge. Both are done here on the record as it
        // stands after NewNode, which leaves the parent's record and list
        // alone but may move the view.
        const bool sound =
            record != nullptr && (list != nullptr || (node.edgeCount == 0 && ListIsSound(node)));
        if (sound && (found == 0 || (found < 0 && node.edgeCount < f::kMaxEdges))) {
            const NodeId child = NewNode();
            if (child < 0) return -1;
            const BookNode now = f::DecodeNode(BytesAt(NodePosition(parent), f::kNodeSize));
            const unsigned char* edges =
                now.edgeCount > 0
                    ? BytesAt(now.edgePos, static_cast<std::size_t>(now.edgeCount * f::kEdgeSize))
                    : nullptr;
            const bool added =
                found == 0 ? MergeIntoEdge(now.edgePos, i, edges, sides, child, count, countIt)
                           : AppendEdge(parent, now, edges, stored, sides, child, count);
            return added ? child : -1;
        }
    }
    NodeId child = FindChild(parent, move);
    // Damage met by FindChild (a damaged record, or an edge to a node the
    // book does not have) ends the call before a node is made for it, and
    // so does a new move for a node that is full.
    if (child < 0 && lastFailure_ == Failure::Damage) return -1;
    if (child < 0 && IsFull(parent)) return Fail(Failure::NodeFull, -1);
    if (child <= 0) {
        child = NewNode();
        if (child < 0) return -1;
    }
    return AddCountedEdge(parent, move, sides, child, count, countIt) ? child : -1;
}

bool OpeningBook::ChildIsSound(NodeId child) const { return child >= 0 && child < nodeCount_; }

void OpeningBook::FindOverlapsAndHiddenIds() {
    overlapping_.clear();
    overlapBlocks_.clear();
    hiddenIds_.clear();
    laterBlocks_.clear();
    // The 42 cells of 12 bytes of each block's payload, one bit each, by
    // block index: those the sound part of its free list covers, those the
    // lists of sound records cover, and those covered twice.
    const std::size_t blocks = isEdgeBlock_.size();
    std::vector<std::uint64_t> listed(blocks, 0);
    std::vector<std::uint64_t> twice;
    auto indexOf = [](std::int64_t blockPos) {
        return static_cast<std::size_t>((blockPos - f::kHeaderSize) / f::kBlockSize);
    };
    auto cellsOf = [](std::int64_t pos, std::int64_t bytes) {
        const std::int64_t first = (pos - f::BlockOf(pos) - f::kLinkSize) / f::kEdgeSize;
        const std::int64_t count = (bytes + f::kEdgeSize - 1) / f::kEdgeSize;
        return ((std::uint64_t{1} << count) - 1) << first;
    };
    // Every record with edges, read block by block along the node chain.
    auto forEachRecord = [this](auto visit) {
        NodeId id = 0;
        for (const std::uint32_t blockPos : nodeBlocks_) {
            if (id >= nodeCount_) break;
            const int inBlock = std::min(f::kNodesPerBlock, nodeCount_ - id);
            const unsigned char* records =
                BytesAt(blockPos + f::kLinkSize, static_cast<std::size_t>(inBlock * f::kNodeSize));
            if (records == nullptr) break;
            for (int k = 0; k < inBlock; ++k, ++id) {
                const BookNode node = f::DecodeNode(records + k * f::kNodeSize);
                if (node.edgeCount != 0) visit(id, node);
            }
        }
    };
    forEachRecord([&](NodeId, const BookNode& node) {
        if (!ListIsSound(node)) {
            // A list past the book's end: refused now, it would read as
            // sound once an edge block is appended there.
            if (node.edgeCount > 0 && node.edgeCount <= f::kMaxEdges && node.edgePos >= length_) {
                laterBlocks_.push_back(static_cast<std::uint32_t>(f::BlockOf(node.edgePos)));
            }
            return;
        }
        const std::size_t index = indexOf(f::BlockOf(node.edgePos));
        const std::uint64_t mine = cellsOf(node.edgePos, node.edgeCount * f::kEdgeSize);
        if (const std::uint64_t taken = listed[index] & mine; taken != 0) {
            if (twice.empty()) twice.assign(blocks, 0);
            twice[index] |= taken;
        }
        listed[index] |= mine;
    });
    // Each edge block once: the sound part of its free list, which no list
    // may share a cell with, and the children of its listed cells. A book
    // is a tree: a node that two edges lead to (or one edge of two lists)
    // joins their lines, and is marked like an overlapping list.
    std::vector<std::uint64_t> named(static_cast<std::size_t>(nodeCount_) / 64 + 1, 0);
    for (const std::uint32_t blockPos : edgeBlocks_) {
        const std::size_t index = indexOf(blockPos);
        const unsigned char* block = BytesAt(blockPos, f::kBlockSize);
        if (block == nullptr) continue;
        std::uint64_t free = 0;
        (void)f::WalkFreeList(block, [&](int at, const ChunkHeader& chunk) {
            free |= cellsOf(blockPos + at, chunk.size);
            return true;
        });
        if ((free & listed[index]) != 0) {
            if (twice.empty()) twice.assign(blocks, 0);
            twice[index] |= free & listed[index];
        }
        const std::uint64_t shared = twice.empty() ? 0 : twice[index];
        for (std::uint64_t bits = listed[index]; bits != 0; bits &= bits - 1) {
            const int cell = std::countr_zero(bits);
            const auto child = static_cast<NodeId>(
                f::Load32(block + f::kLinkSize + cell * f::kEdgeSize + 8));
            if (child >= nodeCount_) {
                hiddenIds_.push_back(child);
            } else if (child > 0) {
                std::uint64_t& word = named[static_cast<std::size_t>(child / 64)];
                const std::uint64_t bit = std::uint64_t{1} << (child % 64);
                if ((word & bit) != 0 || ((shared >> cell) & 1) != 0) overlapping_.push_back(child);
                word |= bit;
            }
        }
    }
    if (!twice.empty()) {
        // Only in a damaged book: every node whose list has a cell covered
        // twice, and the blocks where that is.
        forEachRecord([&](NodeId id, const BookNode& node) {
            if (!ListIsSound(node)) return;
            const std::size_t index = indexOf(f::BlockOf(node.edgePos));
            if ((twice[index] & cellsOf(node.edgePos, node.edgeCount * f::kEdgeSize)) != 0) {
                overlapping_.push_back(id);
            }
        });
        for (const std::uint32_t blockPos : edgeBlocks_) {
            if (twice[indexOf(blockPos)] != 0) overlapBlocks_.push_back(blockPos);
        }
    }
    for (auto* sorted : {&overlapping_, &hiddenIds_}) {
        std::sort(sorted->begin(), sorted->end());
        sorted->erase(std::unique(sorted->begin(), sorted->end()), sorted->end());
    }
    std::sort(overlapBlocks_.begin(), overlapBlocks_.end());
    std::sort(laterBlocks_.begin(), laterBlocks_.end());
}

bool OpeningBook::IsOverlapping(NodeId id) const {
    return !overlapping_.empty() &&
           std::binary_search(overlapping_.begin(), overlapping_.end(), id);
}

bool OpeningBook::IsNamedHiddenId(NodeId id) const {
    return !hiddenIds_.empty() && std::binary_search(hiddenIds_.begin(), hiddenIds_.end(), id);
}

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
                                               into != nullptr ? into : view_.Data()));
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

OpeningBook::Figures OpeningBook::CountFigures() {
    Figures figures;
    if (!IsOpen()) return figures;
    figures.nodes = nodeCount_;
    figures.nodeBlocks = static_cast<std::int64_t>(nodeBlocks_.size());
    figures.edgeBlocks = static_cast<std::int64_t>(edgeBlocks_.size());
    for (NodeId id = 0; id < nodeCount_; ++id) {
        BookNode node;
        if (!ReadNode(id, node) || !ListIsSound(node)) {
            ++figures.damaged;
            continue;
        }
        figures.edges += node.edgeCount;
    }
    for (const std::uint32_t blockPos : edgeBlocks_) {
        const unsigned char* block = BytesAt(blockPos, f::kBlockSize);
        if (block == nullptr) {
            ++figures.damaged;
            continue;
        }
        const f::FreeListFault fault = f::WalkFreeList(block, [&](int, const ChunkHeader& chunk) {
            ++figures.freeChunks;
            figures.freeBytes += chunk.size;
            return true;
        });
        if (fault != f::FreeListFault::None) ++figures.damaged;
    }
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
    if (node.edgeCount > f::kPlausibleEdges) {
        platform::ShowMessage(platform::Format("ReadNode: NodeId %d (pos %d): %d, %d", id,
                                               static_cast<int>(pos), node.edgeCount,
                                               node.edgePos));
    }
    return true;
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
    const std::int64_t pos = length_;
    const std::int64_t lastBlock = std::max<std::int64_t>(
        nodeBlocks_.empty() ? 0 : nodeBlocks_.back(), edgeBlocks_.empty() ? 0 : edgeBlocks_.back());
    if (pos < f::kNewBookSize || pos <= lastBlock) return Fail(Failure::Damage, -1);
    if (pos + f::kBlockSize > sizeLimit_) return Fail(Failure::SizeLimit, -1);
    // The disk space is claimed before the block is stored through the
    // view, so a full disk fails here and never under the view (SIGBUS).
    if (!Reserve(pos + f::kBlockSize) || !view_.Extend(pos + f::kBlockSize)) {
        return Fail(Failure::Write, -1);
    }
    f::FillBlockTemplate(view_.Data() + pos);
    length_ = pos + f::kBlockSize;
    return static_cast<std::int32_t>(pos);
}

namespace {

// Writes zeros over [from, to) at the end of the file, whose size is `from`:
// the file system takes (or, for a write it delays, reserves) the space for
// them now, so that a store through the view there never needs space that
// is not there. 0, or the errno of a write that failed; the file is then
// cut back to `from`.
int ClaimWithZeros(int fd, std::int64_t from, std::int64_t to) {
    static const unsigned char kZeros[64 * 1024] = {};
    for (std::int64_t at = from; at < to;) {
        const std::size_t size = static_cast<std::size_t>(
            std::min<std::int64_t>(to - at, static_cast<std::int64_t>(sizeof kZeros)));
        const ssize_t written = ::pwrite(fd, kZeros, size, at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const int error = written < 0 && errno != 0 ? errno : EIO;
            (void)::ftruncate(fd, from);
            return error;
        }
        at += written;
    }
    return 0;
}

}  // namespace

bool OpeningBook::Reserve(std::int64_t end) {
    if (end <= allocated_) return true;
    // In large steps, a share of the book, so that a growing book claims
    // space now and then and not block by block; never past the size limit.
    // Written zeros and not posix_fallocate: its unwritten extents have to
    // be converted when their pages are written back, which made the sync
    // of a new book nearly twice as slow.
    const std::int64_t limitEnd = f::BlockOf(sizeLimit_);
    const std::int64_t step = std::clamp(length_ / 8, kMinGrowth, kMaxGrowth);
    const std::int64_t wanted = std::min(f::BlockOf(length_ + step), limitEnd);
    const int fd = file_.Descriptor();
    if (wanted > end && ClaimWithZeros(fd, allocated_, wanted) == 0) {
        allocated_ = wanted;
        return true;
    }
    // No room for a step (a disk nearly full, a file size limit): the one
    // block alone.
    const int error = ClaimWithZeros(fd, allocated_, end);
    if (error != 0) {
        errno = error;
        return false;
    }
    allocated_ = end;
    return true;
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
            if (!overlapBlocks_.empty() &&
                std::binary_search(overlapBlocks_.begin(), overlapBlocks_.end(),
                                   static_cast<std::uint32_t>(blockPos))) {
                continue;
            }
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
        if (!laterBlocks_.empty() &&
            std::binary_search(laterBlocks_.begin(), laterBlocks_.end(),
                               static_cast<std::uint32_t>(length_))) {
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
    const std::size_t index = static_cast<std::size_t>((blockPos - f::kHeaderSize) / f::kBlockSize);
    return blockPos >= f::kHeaderSize && index < isEdgeBlock_.size() && isEdgeBlock_[index];
}

void OpeningBook::NoteEdgeBlock(std::uint32_t pos) {
    const std::size_t index = static_cast<std::size_t>((pos - f::kHeaderSize) / f::kBlockSize);
    if (index >= isEdgeBlock_.size()) isEdgeBlock_.resize(index + 1, false);
    isEdgeBlock_[index] = true;
}

bool OpeningBook::ListIsSound(const BookNode& node) const {
    return f::CheckRecord(node, [this](std::int64_t block) { return IsEdgeBlock(block); }) ==
           f::RecordFault::None;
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
// File access

bool OpeningBook::MapFile(std::int64_t length) {
    // A book open for reading only never grows, and its view is read-only.
    if (readOnly_) {
        return view_.Map(file_.Descriptor(), length, length,
                         platform::MappedFile::Access::ReadOnly);
    }
    return view_.Map(file_.Descriptor(), length, std::max(kMinViewReserve, 2 * length),
                     platform::MappedFile::Access::ReadWrite);
}

unsigned char* OpeningBook::BytesAt(std::int64_t pos, std::size_t size) const {
    if (!view_.IsMapped() || pos < 0 || static_cast<std::int64_t>(size) > view_.Length() - pos) {
        return nullptr;
    }
    return view_.Data() + pos;
}

bool OpeningBook::ReadBytes(std::int64_t pos, void* out, std::size_t size) const {
    const unsigned char* bytes = BytesAt(pos, size);
    if (bytes == nullptr) return false;
    std::memcpy(out, bytes, size);
    return true;
}

bool OpeningBook::WriteBytes(std::int64_t pos, const void* data, std::size_t size) {
    // Only into the blocks the file has: the file grows by AppendBlock
    // alone, within the size limit.
    unsigned char* bytes = readOnly_ ? nullptr : BytesAt(pos, size);
    if (bytes == nullptr) return false;
    std::memcpy(bytes, data, size);
    return true;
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
