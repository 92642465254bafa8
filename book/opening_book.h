#pragma once
// A book open on one file of 512-byte blocks, edited in place. Changes are
// the book's at commit points (Commit): until then they are in memory only,
// and a power cut or a kill at any moment leaves the book of the last commit
// point, once the next writer has rolled its journal back (BOOK-journal,
// book/internal/journal.h). Owns its file, so it is not copyable. The layout
// is described in docs/book_format.md.
//
// Thread rules: a book is one thread's at a time. No two of its calls may
// run at once on the same book, reads included (they note the last failure
// and may warn). The import's worker threads only read PGN text; the thread
// that merges is the one that touches the book. Books on different files are
// independent, but share the process's bus-error guard and message sink.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "book/book_types.h"
#include "book/internal/block_file.h"
#include "book/internal/damage_scan.h"
#include "chess/move.h"
#include "platform/file.h"
#include "platform/status.h"

namespace book {

namespace internal {
class BlockLinks;
}  // namespace internal

// True when the file at `path` is a regular file that begins with a book's
// header, of either version. Reads those 8 bytes and takes no lock; says
// nothing of the rest of the file.
bool HasBookHeader(const std::string& path);

// One merge into a node's list: the edge with `move`, added when missing.
// Sides are added; a new edge starts at `count` (at least 1), and with
// `countIt` an existing edge's count grows by `count`, up to 65535. The
// edge leads to `child` (0: no node given; a missing child is filled in),
// or, with `makeChild`, to its child node, made when missing.
struct EdgeUpdate {
    chess::Move move = 0;
    SideMask sides = 0;
    NodeId child = 0;
    bool makeChild = false;
    std::uint16_t count = 1;
    bool countIt = true;

    // An edge that leads to `child` (0: none given).
    static EdgeUpdate To(chess::Move move, SideMask sides, NodeId child, bool countIt,
                         std::uint16_t count = 1) {
        return EdgeUpdate{move, sides, child, false, count, countIt};
    }
    // An edge that leads to its child node, made when missing.
    static EdgeUpdate WithChild(chess::Move move, SideMask sides, bool countIt,
                                std::uint16_t count = 1) {
        return EdgeUpdate{move, sides, 0, true, count, countIt};
    }
};

class OpeningBook {
public:
    OpeningBook() = default;
    ~OpeningBook() { CloseBook(); }
    OpeningBook(const OpeningBook&) = delete;
    OpeningBook& operator=(const OpeningBook&) = delete;

    // Opening and closing
    // Why an open failed: the file can't be opened, read or (for a new book)
    // written (the failure's Error() is the errno), a writer holds it,
    // readers hold it (for OpenBook only), or it is no book (not a plain
    // file, or its bytes are refused).
    enum class OpenFailure { None, CannotOpen, Locked, Reading, NotABook };
    using OpenStatus = platform::StatusOf<OpenFailure>;
    // Opens `path` for reading and writing, holding it exclusively. A hot
    // journal beside it (left by a run that was cut off) is rolled back
    // first, with a note on standard error. A missing or empty file becomes
    // a new book; with `keepExisting` false an existing file is emptied
    // first. A failure: the book stays closed, a file that was refused is
    // left unchanged, and the failure's kind says why.
    OpenStatus OpenBook(const std::string& path, bool keepExisting);
    // Opens an existing book for reading only, under a shared lock taken
    // without waiting, so that readers exclude a writer and not each other.
    // Nothing is ever written: every operation that would write returns its
    // failure. A hot journal beside the book is read through (the book as of
    // its last commit point), with a note on standard error. A failure: the
    // book stays closed and its kind says why (Locked: a writer holds the
    // book; NotABook: also an empty file, or one whose root was never made).
    OpenStatus OpenBookReadOnly(const std::string& path);
    // For a reader that keeps a book open between uses and lets writers in
    // meanwhile (the explorer of moxbook-info): ReleaseReadLock drops the
    // shared lock of a book open for reading; RetakeReadLock takes it again
    // without waiting, false when a writer holds the book. Nothing may be
    // read without the lock, and what was read before is stale once a writer
    // had the book: open it again when the file changed.
    void ReleaseReadLock();
    [[nodiscard]] bool RetakeReadLock();
    // Commits what can be (see Commit) and closes.
    void CloseBook();
    // A commit point: every change made so far is written to the book and
    // synced, through the journal, so that a power cut after it leaves
    // them all and one before it none (the file is cut back to the book's
    // blocks first, so that the room taken ahead is not written). False
    // when a step fails (EIO, ENOSPC): the book stays as of the last commit
    // point for the next writer to roll back to, and every later commit
    // fails too. Nothing to do when nothing changed.
    [[nodiscard]] bool Commit();
    // Counts `units` of work done (a game merged) and commits when the
    // units since the last commit point reach the spacing, or a second of
    // work has passed since it; with 0 (an edge of a merge), only the time
    // counts. False as Commit.
    [[nodiscard]] bool CommitWhenDue(int units = 1);
    bool HasUncommittedChanges() const;
    // The commit spacing: at most `units` units or `interval` apart.
    void SetCommitSpacing(int units, std::chrono::milliseconds interval);
    // A commit point, with the error of the step that failed.
    platform::Status SyncBook();
    // Commits and closes the book, checking each step (a write-back error may
    // come only with the close); the book is closed either way. A failure,
    // with the error, when a step failed. A book that is not open, or open
    // for reading only, just closes.
    platform::Status FinishBook();
    bool IsOpen() const { return nodeCount_ >= 0; }
    // The open book file's identity (device and inode); false when closed.
    [[nodiscard]] bool FileIdentity(platform::FileId& id) const {
        return bytes_.File().Identity(id);
    }
    bool IsReadOnly() const { return readOnly_; }
    int GetVersion() const { return version_; }
    int GetNodeCount() const { return nodeCount_; }
    // The book's bytes: the end of its last block. While a book is open for
    // writing, its file may be longer by room taken ahead for growth; that
    // room goes when the book is closed.
    std::int64_t GetLength() const { return bytes_.Length(); }

    // The graph
    // Why the last FindChild, NewNode or MergeEdge failed;
    // None after one that succeeded, and after a FindChild that found no
    // edge with the move.
    enum class Failure {
        None,
        // The node has 42 edges and the move is not among them; nothing
        // was written.
        NodeFull,
        // The file may not grow past its size limit (2^31 - 1 bytes);
        // nothing was written.
        SizeLimit,
        // A record, list or free chunk that the call needed is damaged, or
        // an edge leads to a node the book does not have (an id at or past
        // the node count); nothing was written from it.
        Damage,
        // The file could not grow or be written (a full disk), or the book
        // is not open or open for reading only.
        Write,
        // The call asked for what the book never does: a negative child or
        // one past the node count, sides other than 1, 2 or 3, or another
        // child for an edge that has one (its sides and count are still
        // merged then).
        Refused,
    };
    Failure LastFailure() const { return lastFailure_; }
    // For a last failure Write: the system's reason (errno), as EFBIG past a
    // file size limit or ENOSPC on a full disk; EIO when it gave none.
    int LastWriteError() const { return lastWriteError_; }

    // The child node of `parent`'s edge with `move`: its id, 0 when the edge
    // has no child node, -1 when there is no such edge or it can't be read
    // (LastFailure tells which: None or Damage; an edge whose child is not a
    // node of the book is damage).
    [[nodiscard]] NodeId FindChild(NodeId parent, chess::Move move);
    // A new node without edges; -1 on failure.
    [[nodiscard]] NodeId NewNode();
    // Merges `update` into `parent`'s list: adds the edge, or merges into
    // the edge with the same move. The node the edge leads to after the
    // merge (0 when none), or -1 on failure (LastFailure tells why): the
    // parent can't be read or its record is damaged, its list is full (42
    // edges), a given child is negative or past the node count, `sides` is
    // not 1, 2 or 3 (nothing is read or written then), the file can't grow
    // or be written, or the edge already leads to another child than the
    // one given (sides and count are still merged then) or to a node the
    // book does not have. With `makeChild`, the result is what FindChild,
    // then NewNode when FindChild gives no child node, then a merge with
    // that child give, to the byte and the message, except that no node is
    // made for a move that can't be added: an edge found leading to a node
    // the book does not have (damage), or a new move for a full node. An
    // edge that is there with its child (most moves of a large import) is
    // read once.
    [[nodiscard]] NodeId MergeEdge(NodeId parent, EdgeUpdate update);

    // Reading the graph, as the store trusts it
    // The edges of node `id`, their moves in the caller's order: false (and
    // `edges` empty) when its record can't be read or is not sound. Edges
    // whose child is not a node of the book are handed out as they are: a
    // caller that follows children checks them with IsNodeId.
    [[nodiscard]] bool ReadNodeEdges(NodeId id, std::vector<BookEdge>& edges);
    bool IsNodeId(NodeId id) const { return id >= 0 && id < nodeCount_; }
    // False when node `id`'s record has more edges than a plausible list
    // (which ReadNodeEdges warns of, and refuses): a walk on several threads
    // asks first, so that no warning comes out of the order of one walk.
    bool IsPlausibleRecord(NodeId id) const;
    // The book's figures, counted along its chains: the edges of its sound
    // records, the chunks and bytes of the sound part of each free list, and
    // how many records and free lists are not sound. The passes go side by
    // side on up to `threads` threads (0: as many as pay; tests give a
    // number), with the same figures and messages for any number.
    struct Figures {
        std::int64_t nodes = 0;
        std::int64_t nodeBlocks = 0;
        std::int64_t edgeBlocks = 0;
        std::int64_t edges = 0;
        std::int64_t freeChunks = 0;
        std::int64_t freeBytes = 0;
        std::int64_t damaged = 0;
    };
    Figures CountFigures(unsigned threads = 0);

    // The move as this book stores it (square fields exchanged in version 1),
    // and back.
    std::uint32_t StoredMove(chess::Move move) const;
    chess::Move MoveFromStored(std::uint32_t stored) const;

    // For tests: the file may not grow past `bytes` (default and upper bound
    // 2^31 - 1, since positions are 32-bit signed numbers).
    void SetSizeLimitForTesting(std::int64_t bytes);

private:
    // The store's own tests reach the raw reads and writes below through it.
    friend class OpeningBookTestPeer;

    // Raw records, as they stand on the file (no soundness judged): the
    // store's own. Readers of the graph take ReadNodeEdges, or walk it
    // (book/book_walk.h).
    [[nodiscard]] bool ReadNode(NodeId id, BookNode& node);
    [[nodiscard]] bool ReadEdges(std::int32_t pos, std::int32_t n, BookEdge* edges);
    [[nodiscard]] bool ReadBlockLink(std::int32_t pos, BlockLink& link);
    [[nodiscard]] bool ReadChunkHeader(std::int32_t pos, ChunkHeader& header);
    // The blocks of either chain, in chain order.
    const std::vector<std::uint32_t>& NodeBlocks() const { return nodeBlocks_; }
    const std::vector<std::uint32_t>& EdgeBlocks() const { return edgeBlocks_; }

    // Raw record and space writes: only the graph operations above call
    // them, in the order that keeps a killed run's book sound. Each writes
    // only into the blocks the file has; only AppendBlock grows it.
    [[nodiscard]] bool WriteNode(NodeId id, const BookNode& node);
    [[nodiscard]] bool WriteEdges(std::int32_t pos, std::int32_t n, const BookEdge* edges);
    [[nodiscard]] NodeId AllocateNodeSlot();
    // Position of a new block at the end of the file; -1 when the file can't
    // grow (the size limit, a full disk).
    [[nodiscard]] std::int32_t AppendBlock();
    // Position of room for n edges, or -1.
    [[nodiscard]] std::int32_t AllocateEdgeStorage(std::int32_t n);
    bool FreeEdgeStorage(std::int32_t pos, std::int32_t n);
    [[nodiscard]] bool WriteBlockLink(std::int32_t pos, const BlockLink& link);
    [[nodiscard]] bool WriteChunkHeader(std::int32_t pos, const ChunkHeader& header);

    [[nodiscard]] bool MakeNewBook();
    // Reads the header and both chains of the open file of `length` bytes
    // (through `journal`, a hot one, for a reader) and sets version, node
    // count and block lists; false when it is no book.
    [[nodiscard]] bool LoadStructure(std::int64_t length,
                                     const internal::Journal* journal = nullptr);
    // On opening for writing, under the lock: rolls a hot journal beside
    // the book at `path` back and removes it, or removes a torn one. False,
    // errno set, when that fails or the journal is a symbolic link.
    [[nodiscard]] bool RollBackHotJournal(const std::string& path);
    // Walks a chain from `first` into `blocks`; false when a link is damaged.
    [[nodiscard]] bool ReadChain(std::int64_t first, std::int64_t length,
                                 const internal::BlockLinks& links,
                                 std::vector<std::uint32_t>& blocks, BlockLink& lastLink);
    // On opening for writing: cuts off the blocks past the last one of
    // either chain that hold nothing (zeros, or a fresh block's template),
    // as a killed run leaves them; the file had `length` bytes.
    void TrimUnlinkedTail(std::int64_t length);
    // Takes the next node slot; with `record`, writes it there before the slot
    // is counted, so a killed run never leaves a counted slot unwritten.
    [[nodiscard]] NodeId ClaimNodeSlot(const BookNode* record);
    // True when the block at `blockPos` is one of the book's edge blocks.
    bool IsEdgeBlock(std::int64_t blockPos) const;
    // True when a node record is sound (format::CheckRecord) in this book.
    bool ListIsSound(const BookNode& node) const;
    std::int64_t NodePosition(NodeId id) const;
    // True when `child`, read from an edge, is 0 or a node of the book.
    bool ChildIsSound(NodeId child) const;
    // True when node `id` has 42 edges, the most a list holds.
    bool IsFull(NodeId id) const;
    // True when node `id` was found overlapping on opening: its list is
    // read as it stands but never grown, released or written.
    bool IsOverlapping(NodeId id) const { return Damage().IsOverlapping(id); }
    // True when an edge named `id`, at or past the node count, on opening.
    bool IsNamedHiddenId(NodeId id) const { return Damage().IsNamedHiddenId(id); }
    // What the damage scan found in the book as it was opened for writing.
    // The scan runs when first asked, which is before the book's first
    // change (WriteBytes and AppendBlock ask): a run that changes nothing
    // does not read every record.
    const internal::DamageMarks& Damage() const {
        if (!damageScanned_) ScanDamage();
        return damage_;
    }
    void ScanDamage() const;
    // The ReadEdges warning for a record with more than 100 edges, given
    // where its list would be read (`into`, or the view), before the list is
    // refused.
    void WarnImplausibleList(const BookNode& node, const void* into) const;
    // ReadNode's warning for a record of node `id` with more than 100 edges.
    void WarnImplausibleNode(NodeId id, const BookNode& node) const;
    void ResetState();

    // File access, through bytes_: reads from the view of the book's
    // blocks, and WriteBytes, the one path by which the graph operations
    // change the book's bytes. All false outside the book's blocks.
    [[nodiscard]] bool ReadBytes(std::int64_t pos, void* out, std::size_t size) const {
        return bytes_.Read(pos, out, size);
    }
    [[nodiscard]] bool WriteBytes(std::int64_t pos, const void* data, std::size_t size) {
        (void)Damage();
        return bytes_.Write(pos, data, size);
    }
    // The bytes at [pos, pos + size) in the view, or nullptr.
    const unsigned char* BytesAt(std::int64_t pos, std::size_t size) const {
        return bytes_.BytesAt(pos, size);
    }

    // Merges into edge `index` of the list of `list` (its stored bytes, at
    // `edgePos`) as MergeEdge does into the edge with its move: sides
    // added, a missing child filled in, the count raised by `count` with
    // `countIt`; only that edge's 12 bytes are written, and only when they
    // change. The edge's child when they are written (or unchanged) and it
    // leads to `child` (or `child` is 0), else -1.
    [[nodiscard]] NodeId MergeIntoEdge(std::int32_t edgePos, int index, const unsigned char* list,
                                       SideMask sides, NodeId child, std::uint16_t count,
                                       bool countIt);
    // MergeEdge's growth of a sound list (`list`, the stored bytes of `node`'s
    // edges, null when it has none) by a new edge to `child` with `count`
    // (1 when 0): the list moved to room for one more, the record pointed at
    // it, the old room freed.
    [[nodiscard]] NodeId AppendEdge(NodeId parent, const BookNode& node, const unsigned char* list,
                                    std::uint32_t stored, SideMask sides, NodeId child,
                                    std::uint16_t count);
    // Records the edge block at `pos` in isEdgeBlock_.
    void NoteEdgeBlock(std::uint32_t pos);

    // Sets lastFailure_ and returns `result`, for the failure paths.
    template <typename T>
    T Fail(Failure why, T result) {
        lastFailure_ = why;
        if (why == Failure::Write) lastWriteError_ = errno != 0 ? errno : EIO;
        return result;
    }

    internal::BlockFile bytes_;
    int version_ = 0;
    int nodeCount_ = -1;
    std::vector<std::uint32_t> nodeBlocks_;  // block positions, in chain order
    std::vector<std::uint32_t> edgeBlocks_;
    internal::BlockBits isEdgeBlock_;  // by block index, (pos - 64) / 512
    // Found by internal::ScanForDamage in the book as opened for writing,
    // once damageScanned_ (see Damage). Until then the pages the open's
    // links pass mapped are still mapped, for the scan.
    mutable internal::DamageMarks damage_;
    mutable bool damageScanned_ = true;
    std::int64_t sizeLimit_ = kMaxBookSize;
    // Commit points: at most kCommitUnits units (games) or a second apart.
    static constexpr int kCommitUnits = 1000000;
    int commitUnits_ = kCommitUnits;
    std::chrono::steady_clock::duration commitInterval_ = std::chrono::seconds(1);
    int unitsSinceCommit_ = 0;
    unsigned untimedCalls_ = 0;
    std::chrono::steady_clock::time_point lastCommit_;
    bool readOnly_ = false;
    Failure lastFailure_ = Failure::None;
    int lastWriteError_ = 0;
    int writeError_ = 0;  // of the last commit that failed
};

}  // namespace book
