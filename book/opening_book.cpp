#include "book/opening_book.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "book/book_check.h"
#include "book/internal/book_format.h"
#include "book/internal/chain_links.h"
#include "book/internal/journal.h"
#include "book/internal/stretches.h"
#include "platform/console.h"
#include "platform/file_space.h"
#include "platform/text.h"

// The book's lifecycle: opening (with the open-time repairs), syncing and
// closing. The graph operations are in internal/graph.cpp, the space
// allocator in internal/space.cpp, the bytes in internal/block_file.cpp.

namespace book {

namespace f = format;

// ---------------------------------------------------------------------------
// Opening and closing

OpeningBook::OpenStatus OpeningBook::OpenBook(const std::string& path, bool keepExisting) {
    CloseBook();
    auto refuse = [this](OpenFailure why) {
        // errno before the closing can change it.
        const int error = errno;
        CloseBook();
        return OpenStatus::Failure(why,
                                   why == OpenFailure::CannotOpen ? (error != 0 ? error : EIO) : 0);
    };
    // Open without emptying, and empty only once the lock is ours: a book
    // that another run holds must not lose a byte.
    platform::File& file = bytes_.File();
    bytes_.SetPath(path);
    if (!file.Open(path, platform::File::Mode::ReadWriteKeep)) {
        return refuse(OpenFailure::CannotOpen);
    }
    if (!platform::IsRegularFile(file)) return refuse(OpenFailure::NotABook);
    if (!file.TryLockExclusive()) {
        // A writer holds it, or readers do: those let a shared lock be taken.
        return refuse(file.TryLockShared() ? OpenFailure::Reading : OpenFailure::Locked);
    }
    // The lock is ours, so a journal beside the book is hot: its writer is
    // gone. Its run's changes since its last commit point go back first.
    errno = 0;
    if (!RollBackHotJournal(path)) return refuse(OpenFailure::CannotOpen);
    errno = 0;
    if (!keepExisting && !bytes_.Empty()) return refuse(OpenFailure::CannotOpen);

    const std::int64_t length = file.Length();
    if (length < 0) return refuse(OpenFailure::CannotOpen);
    if (length == 0) {
        if (MakeNewBook()) return {};
        // A new book that could not be written whole (a full disk) goes back
        // to the empty file it was: a piece of one would be refused by every
        // later run, and an empty file becomes a new book again.
        const int error = errno;
        const bool emptied = bytes_.Empty();
        (void)emptied;
        errno = error;
        return refuse(OpenFailure::CannotOpen);
    }

    if (!LoadStructure(length)) return refuse(OpenFailure::NotABook);
    TrimUnlinkedTail(length);
    // The damage scan waits for the first change, which may never come.
    damageScanned_ = false;

    // A run killed while it created this book wrote the empty blocks but not
    // yet the root: give the book its root, as creation would have.
    BlockLink link;
    if (nodeCount_ == 0 && nodeBlocks_.size() == 1 && ReadBlockLink(f::kFirstNodeBlock, link) &&
        link.freeOffset == f::kLinkSize) {
        errno = 0;
        if (NewNode() != 0) return refuse(OpenFailure::CannotOpen);
    }
    return {};
}

bool OpeningBook::RollBackHotJournal(const std::string& path) {
    internal::Journal journal;
    switch (internal::ReadJournal(bytes_.JournalFile(), journal)) {
        case internal::JournalState::None:
            return true;
        case internal::JournalState::Torn:
            // Synced before the book is changed: the book was not changed
            // after a journal whose header is not whole.
            return internal::RemoveJournalFile(bytes_.JournalFile());
        case internal::JournalState::Hot:
            if (!bytes_.RollBack(journal)) return false;
            platform::ShowMessage("Note: Book file " + platform::Quoted(path) +
                                  " was left by an unfinished run: its changes since the last "
                                  "commit point were rolled back");
            return true;
        case internal::JournalState::Link:
            // Never followed: whatever it leads to is not this book's.
            errno = ELOOP;
            return false;
        case internal::JournalState::Unreadable:
            return false;
    }
    return false;
}

bool OpeningBook::LoadStructure(std::int64_t length, const internal::Journal* journal) {
    unsigned char header[f::kHeaderSize];
    if (length < f::kHeaderSize || !bytes_.Map(length, readOnly_, journal) ||
        bytes_.Length() < f::kHeaderSize || !ReadBytes(0, header, sizeof header)) {
        return false;
    }
    length = bytes_.Length();
    int version = 0;
    if (std::memcmp(header, f::kMagicV1, sizeof f::kMagicV1) == 0) {
        version = 1;
    } else if (std::memcmp(header, f::kMagicV2, sizeof f::kMagicV2) == 0) {
        version = 2;
    } else {
        return false;
    }

    // Every block's link in one pass in file order, then both chains
    // followed in memory. The holes of a sparse file are zeros: not read.
    // A book read through its journal: the journalled blocks' links are
    // those of their copies.
    const std::vector<std::int64_t> copied = bytes_.CopiedBlocks();
    const internal::BlockLinks links =
        copied.empty()
            ? internal::BlockLinks(bytes_.View(), length,
                                   platform::DataStretches(bytes_.File(), length))
            : internal::BlockLinks(
                  bytes_.View(), length, platform::DataStretches(bytes_.File(), length), copied,
                  [this](std::int64_t pos) { return bytes_.BytesAt(pos, f::kLinkSize); });
    BlockLink lastNodeLink;
    BlockLink lastEdgeLink;
    if (!ReadChain(f::kFirstNodeBlock, length, links, nodeBlocks_, lastNodeLink) ||
        !ReadChain(f::kFirstEdgeBlock, length, links, edgeBlocks_, lastEdgeLink)) {
        return false;
    }
    // A block belongs to one chain for ever; one on both would have node
    // records overwritten by edge lists.
    // Both on threads: a big book has millions of blocks.
    isEdgeBlock_.Assign(
        static_cast<std::size_t>((edgeBlocks_.back() - f::kHeaderSize) / f::kBlockSize) + 1);
    constexpr std::size_t kBlocksPerPiece = 16384;
    internal::ForEachPiece(
        edgeBlocks_.size(), internal::PieceCount(edgeBlocks_.size(), kBlocksPerPiece),
        [this](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = begin; i < end; ++i) {
                isEdgeBlock_.SetShared(
                    static_cast<std::size_t>((edgeBlocks_[i] - f::kHeaderSize) / f::kBlockSize));
            }
        });
    std::atomic<bool> onBoth{false};
    internal::ForEachPiece(nodeBlocks_.size(),
                           internal::PieceCount(nodeBlocks_.size(), kBlocksPerPiece),
                           [this, &onBoth](std::size_t begin, std::size_t end, std::size_t) {
                               for (std::size_t i = begin; i < end; ++i) {
                                   if (IsEdgeBlock(nodeBlocks_[i])) {
                                       onBoth = true;
                                       return;
                                   }
                               }
                           });
    if (onBoth) return false;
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

OpeningBook::OpenStatus OpeningBook::OpenBookReadOnly(const std::string& path) {
    CloseBook();
    // `error`: the errno of a CannotOpen, taken before the closing can
    // change it.
    auto refuse = [this](OpenFailure why, int error = 0) {
        CloseBook();
        return OpenStatus::Failure(why, error);
    };
    // Opening a pipe for reading would wait for a writer: it is refused
    // before it is opened.
    if (platform::IsFifo(path)) return refuse(OpenFailure::NotABook);
    platform::File& file = bytes_.File();
    if (const platform::Status opened = file.Open(path, platform::File::Mode::ReadOnly); !opened) {
        return refuse(OpenFailure::CannotOpen, opened.Error());
    }
    if (!platform::IsRegularFile(file)) return refuse(OpenFailure::NotABook);
    if (!file.TryLockShared()) return refuse(OpenFailure::Locked);
    readOnly_ = true;
    const std::int64_t length = file.Length();
    if (length < 0) return refuse(OpenFailure::CannotOpen, errno);
    // With the shared lock no writer is there: a journal beside the book is
    // hot, and the book is read through it, as of its last commit point.
    // Nothing is written; the next writer rolls it back.
    internal::Journal journal;
    bytes_.SetPath(path);
    const bool hot =
        internal::ReadJournal(bytes_.JournalFile(), journal) == internal::JournalState::Hot &&
        !internal::IsWholeNewBookUnderWay(journal, file);
    if (hot) {
        platform::ShowMessage(ReadAsOfCommitPointNote(path));
    }
    // A book without its root (empty, or left by a killed creation) would
    // need a write to become one.
    if (!LoadStructure(length, hot ? &journal : nullptr) || nodeCount_ == 0) {
        return refuse(OpenFailure::NotABook);
    }
    // The links pass mapped every page: a lookup goes on to touch a few.
    bytes_.ReleaseMappedPages();
    return {};
}

void OpeningBook::ReleaseReadLock() {
    if (IsOpen() && readOnly_) bytes_.File().Unlock();
}

bool OpeningBook::RetakeReadLock() {
    return IsOpen() && readOnly_ && bytes_.File().TryLockShared();
}

bool OpeningBook::Commit() {
    writeError_ = 0;
    if (!IsOpen() || readOnly_) return true;
    unitsSinceCommit_ = 0;
    lastCommit_ = std::chrono::steady_clock::now();
    if (!bytes_.Commit()) {
        writeError_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool OpeningBook::CommitWhenDue(int units) {
    unitsSinceCommit_ += units;
    if (unitsSinceCommit_ >= commitUnits_) return Commit();
    // The clock is looked at every 16th call.
    if ((++untimedCalls_ & 15) != 0 ||
        std::chrono::steady_clock::now() - lastCommit_ < commitInterval_) {
        return true;
    }
    return Commit();
}

bool OpeningBook::HasUncommittedChanges() const {
    return IsOpen() && !readOnly_ && bytes_.HasUncommittedChanges();
}

void OpeningBook::SetCommitSpacing(int units, std::chrono::milliseconds interval) {
    commitUnits_ = units;
    commitInterval_ = interval;
}

platform::Status OpeningBook::SyncBook() {
    if (Commit()) return {};
    return platform::SystemFailure(writeError_ != 0 ? writeError_ : EIO);
}

platform::Status OpeningBook::FinishBook() {
    if (!IsOpen() || readOnly_) {
        CloseBook();
        return {};
    }
    // Handed back on threads, not torn down page by page on this one.
    if (!damageScanned_) bytes_.ReleaseMappedPages();
    errno = 0;
    int error = 0;  // of the first step that failed
    if (!Commit()) error = writeError_ != 0 ? writeError_ : EIO;
    if (error == 0 && !bytes_.TrimToLength()) error = errno != 0 ? errno : EIO;
    bytes_.Unmap();
    if (!bytes_.Close() && error == 0) error = errno != 0 ? errno : EIO;
    CloseBook();
    if (error != 0) return platform::SystemFailure(error);
    return {};
}

void OpeningBook::CloseBook() {
    // What was merged is kept, where the storage lets it be; the room taken
    // ahead goes: the book ends with its last block.
    if (IsOpen() && !readOnly_) (void)bytes_.Commit();
    // Handed back on threads, not torn down page by page on this one.
    if (!damageScanned_) bytes_.ReleaseMappedPages();
    (void)bytes_.TrimToLength();
    (void)bytes_.Close();
    ResetState();
}

void OpeningBook::ScanDamage() const {
    damage_ = internal::ScanForDamage(
        bytes_, internal::BookChains{nodeBlocks_, edgeBlocks_, isEdgeBlock_, nodeCount_});
    damageScanned_ = true;
    // The open's links pass and the scan mapped every page: a merge goes on
    // to touch a few.
    bytes_.ReleaseMappedPages();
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
    if (const std::int64_t dataEnd = bytes_.DataEnd(lastUsed, length); dataEnd < length) {
        end = std::min(length,
                       dataEnd <= lastUsed ? lastUsed : f::BlockOf(dataEnd - 1) + f::kBlockSize);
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
    bytes_.CutTail(length, end);
}

void OpeningBook::ResetState() {
    bytes_.Reset();
    unitsSinceCommit_ = 0;
    lastCommit_ = std::chrono::steady_clock::now();
    version_ = 0;
    nodeCount_ = -1;
    readOnly_ = false;
    nodeBlocks_.clear();
    edgeBlocks_.clear();
    isEdgeBlock_.Clear();
    damage_.Clear();
    damageScanned_ = true;
}

void OpeningBook::SetSizeLimitForTesting(std::int64_t bytes) {
    sizeLimit_ = std::clamp<std::int64_t>(bytes, 0, kMaxBookSize);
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
    unsigned char bytes[f::kNewBookSize];
    f::FillNewBook(bytes);
    if (!bytes_.Create(bytes, sizeof bytes)) return false;
    version_ = 2;
    nodeCount_ = 1;
    nodeBlocks_.assign(1, static_cast<std::uint32_t>(f::kFirstNodeBlock));
    edgeBlocks_.assign(1, static_cast<std::uint32_t>(f::kFirstEdgeBlock));
    NoteEdgeBlock(static_cast<std::uint32_t>(f::kFirstEdgeBlock));
    return true;
}

bool OpeningBook::ReadChain(std::int64_t first, std::int64_t length,
                            const internal::BlockLinks& links, std::vector<std::uint32_t>& blocks,
                            BlockLink& lastLink) {
    blocks.clear();
    // Room for every block the file has, and for those a run appends: a
    // merge's first new block would copy a big chain's array otherwise.
    // Pages past the blocks found are never touched.
    blocks.reserve(static_cast<std::size_t>(length / f::kBlockSize) + 1024);
    const f::ChainWalk walk = links.Walk(first, length, blocks);
    if (walk.fault != f::ChainFault::None) return false;
    lastLink = walk.lastLink;
    return true;
}

}  // namespace book
