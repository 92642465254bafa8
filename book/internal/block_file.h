#pragma once
// The bytes of an open book file: the file (which holds the lock), a view
// of its blocks, and the room taken ahead for growth. Every change to the
// book's bytes goes through Write, the one write path; the file grows only
// by AppendBlock, which claims the disk space before the view takes the new
// block in.
//
// A book open for writing changes nothing it had at its last commit point
// until the next: Write changes a copy of each such unit it touches (the
// 64-byte header, or a 512-byte block), kept in memory, and reads of a
// changed unit come from its copy. The blocks appended since the last
// commit point are stored through the view (a shared mapping) at once:
// whenever the kernel writes them back, a rollback cuts them off. Commit
// makes the changes the book's: the original bytes of the changed units
// (the view still shows them) go to the rollback journal
// (internal/journal.h) with the length at the last commit point, and it
// is synced; then the copies are written to the file and the file is
// synced (the view, then the descriptor); then the journal is removed. A
// power cut at any moment leaves the book of one commit point, once a
// writer has rolled a hot journal back. A reader of a book with a hot
// journal keeps the journal's units as copies: it reads the book through
// the journal. One thread uses a BlockFile at a time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "book/internal/journal.h"
#include "platform/file.h"
#include "platform/mapped_file.h"
#include "platform/zeroed_memory.h"

namespace book::internal {

// Hands back the pages of `view` (platform::MappedFile::Release) on threads
// side by side: for a view whose every page a pass over the whole book has
// mapped.
void ReleaseViewPages(const platform::MappedFile& view);

class BlockFile {
public:
    BlockFile() = default;
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;

    platform::File& File() { return file_; }
    const platform::File& File() const { return file_; }
    // The book's path, which its journal's is made from; set before Map.
    void SetPath(const std::string& path);
    const std::string& JournalFile() const { return journalPath_; }

    // Maps the file's first `length` bytes, which are its blocks: for
    // reading only, or for reading and writing with address room for growth.
    // With `journal` (a reader's, of a hot journal), the book is read
    // through it: the journalled units in place of the file's, and no more
    // than the length it holds.
    [[nodiscard]] bool Map(std::int64_t length, bool readOnly, const Journal* journal = nullptr);
    // Writes `size` bytes as a new book into the empty file, as a commit
    // from a book of 0 bytes, and maps them.
    [[nodiscard]] bool Create(const void* data, std::size_t size);
    // A writer's recovery from a hot journal (the file not mapped yet): its
    // records written back, the file cut to its length and synced, the
    // journal removed. False, errno set, when a step fails.
    [[nodiscard]] bool RollBack(const Journal& journal);
    // Unmaps and closes the file; false when the close reports an error.
    // What was not committed is lost.
    bool Close();
    void Unmap() { view_.Unmap(); }
    // Hands the view's pages back (see platform::MappedFile::Release), on
    // threads side by side, once a pass over the whole book is done: the
    // pages a run goes on to use are mapped again as it touches them, and
    // the view's teardown does not cost a page-table entry for each page of
    // the book.
    void ReleaseMappedPages() const;
    bool IsMapped() const { return view_.IsMapped(); }
    // The start of the view, for the messages that name where a list is read.
    const void* ViewStart() const { return view_.Data(); }
    // The file's bytes as the view shows them, copies or not: for a pass
    // over the whole book, with the blocks that have copies read again
    // through BytesAt (CopiedBlocks).
    const unsigned char* View() const { return view_.Data(); }
    // The positions of the blocks that have copies (a reader's from a hot
    // journal, a writer's changed since the last commit point), sorted.
    std::vector<std::int64_t> CopiedBlocks() const;

    // The end of the last block.
    std::int64_t Length() const { return length_; }
    // The file's size, with the room taken ahead.
    std::int64_t Allocated() const { return allocated_; }

    // The bytes at [pos, pos + size) as the book has them now, or nullptr
    // outside its blocks. Valid until the next Write, AppendBlock or Commit
    // (a unit's first change gives it a copy; growth may move the view).
    [[gnu::always_inline]] const unsigned char* BytesAt(std::int64_t pos, std::size_t size) const {
        // slotOf_ has an entry for every unit of the blocks.
        if (pos < 0 || size == 0 || static_cast<std::int64_t>(size) > length_ - pos) {
            return size == 0 && pos >= 0 && pos <= length_ && view_.IsMapped() ? view_.Data() + pos
                                                                               : nullptr;
        }
        // What was appended since the last commit point has no copies, and
        // nothing has before the first change.
        if (pos >= copiedEnd_ || changed_.empty()) return view_.Data() + pos;
        const std::size_t unit = UnitOf(pos);
        if (UnitOf(pos + static_cast<std::int64_t>(size) - 1) != unit) return Gathered(pos, size);
        const std::uint32_t slot = slotOf_[unit];
        return slot == 0 ? view_.Data() + pos : SlotBytes(slot - 1) + (pos - UnitStart(unit));
    }
    [[nodiscard]] bool Read(std::int64_t pos, void* out, std::size_t size) const {
        const unsigned char* bytes = BytesAt(pos, size);
        if (bytes == nullptr) return false;
        std::memcpy(out, bytes, size);
        return true;
    }
    // The one path by which the book's bytes change: only into the blocks
    // the file has, and never in a book open for reading only. The first
    // change since the last commit point to a unit claims the room its
    // journal record will take (false, errno set, when the disk has none:
    // nothing is written then), so that a commit point never fails for want
    // of space.
    [[nodiscard]] bool Write(std::int64_t pos, const void* data, std::size_t size) {
        // Most writes change a block appended since the last commit point
        // (once the journal that cuts such blocks off again has its room),
        // or a unit that has its copy already.
        if (!readOnly_ && pos >= 0 && size > 0 &&
            static_cast<std::int64_t>(size) <= length_ - pos) {
            if (pos >= committedLength_ && journal_.IsOpen()) {
                std::memcpy(view_.Data() + pos, data, size);
                return true;
            }
            const std::size_t unit = UnitOf(pos);
            const std::uint32_t slot = slotOf_[unit];
            if (slot != 0 && UnitOf(pos + static_cast<std::int64_t>(size) - 1) == unit) {
                std::memcpy(SlotBytes(slot - 1) + (pos - UnitStart(unit)), data, size);
                return true;
            }
        }
        return WriteUnits(pos, data, size);
    }

    // Appends a fresh block (the template of either chain) at the end of
    // the last block, claiming its disk space first, within `limit`; false
    // (errno set) when the file can't grow.
    [[nodiscard]] bool AppendBlock(std::int64_t limit);
    // Cuts the file back to the blocks, dropping the room taken ahead.
    [[nodiscard]] bool TrimToLength();
    // On opening: the file of `fileLength` bytes keeps its first `end`
    // (cut where it is longer); the blocks end with the last whole block
    // in them (a piece of a block stays, to be overwritten), and so does
    // the view.
    void CutTail(std::int64_t fileLength, std::int64_t end);
    // Empties the file; false with errno set.
    [[nodiscard]] bool Empty();
    // A commit point (see above); false, errno set, when a step fails: the
    // journal then stays for the next writer to roll back where the book
    // was changed, and every later commit fails the same way. Nothing to
    // do when nothing changed.
    [[nodiscard]] bool Commit();
    bool HasUncommittedChanges() const {
        return !readOnly_ && (!changed_.empty() || length_ != committedLength_);
    }
    // The end of the last stretch of data from `from` on in the first
    // `length` bytes (see platform::DataEnd).
    std::int64_t DataEnd(std::int64_t from, std::int64_t length) const;

    void Reset();

private:
    // Claims disk space for the file up to `end` (a block's end), in a large
    // step where it can, never past `limit`; false (errno set) when not
    // even that fits.
    [[nodiscard]] bool Reserve(std::int64_t end, std::int64_t limit);
    // Write for the units without their copy yet, and across units.
    [[nodiscard]] bool WriteUnits(std::int64_t pos, const void* data, std::size_t size);
    // Gives `unit` its copy (the bytes it has now), claiming the room of its
    // journal record first when the book had it at the last commit point;
    // false, errno set, when that room can't be had.
    [[nodiscard]] bool NoteChange(std::size_t unit);
    // Gives `unit` a copy of its bytes as the view shows them; its slot.
    std::uint32_t CopyUnit(std::size_t unit);
    // Makes the journal file when there is none yet and claims room in it
    // for `bytes`, with zeros (a journal of zeros has no header: it is
    // torn, and rolls nothing back).
    [[nodiscard]] bool ClaimJournalRoom(std::int64_t bytes);
    // Units: 0 is the header, k > 0 the block at 64 + 512 (k - 1).
    static std::size_t UnitOf(std::int64_t pos) {
        return static_cast<std::size_t>((pos + 448) >> 9);  // pos >= 0
    }
    static std::int64_t UnitStart(std::size_t unit) {
        return unit == 0 ? 0 : 512 * static_cast<std::int64_t>(unit) - 448;
    }
    // Gives slotOf_ an entry for every unit of the blocks.
    void CoverUnits() {
        if (length_ > 0 && UnitOf(length_ - 1) >= slotOf_.size()) {
            slotOf_.Grow(std::max(UnitOf(length_ - 1) + 1, 2 * slotOf_.size()));
        }
    }
    static std::int64_t UnitSize(std::size_t unit) { return unit == 0 ? 64 : 512; }
    // A unit's copy, by slot.
    unsigned char* SlotBytes(std::uint32_t slot) const {
        return slotPieces_[slot / kSlotsPerPiece].get() + (slot % kSlotsPerPiece) * 512;
    }
    // The bytes at [pos, pos + size), across units: gathered into room of
    // their own.
    const unsigned char* Gathered(std::int64_t pos, std::size_t size) const;
    // Drops every copy.
    void DropCopies();
    // Sets failed_ from errno and returns false.
    bool Failed();

    // The file grows in steps of a share of the book, within these bounds;
    // in each run from the smallest on, each twice the one before, so that
    // a few games added to a big book do not claim 16 MiB.
    static constexpr std::int64_t kMinGrowth = std::int64_t{256} << 10;
    static constexpr std::int64_t kMaxGrowth = std::int64_t{16} << 20;
    std::int64_t nextGrowth_ = kMinGrowth;
    // The copies are kept in pieces that never move, so that bytes handed
    // out stay where they are while other units are copied.
    static constexpr std::uint32_t kSlotsPerPiece = 256;

    platform::File file_;  // holds the lock
    platform::MappedFile view_;
    std::string journalPath_;
    // The journal of the commit interval, made at its first change, and the
    // bytes claimed in it and needed by its records.
    platform::File journal_;
    std::int64_t journalClaimed_ = 0;
    std::int64_t journalNeeded_ = 0;
    std::int64_t length_ = 0;
    std::int64_t allocated_ = 0;
    std::int64_t committedLength_ = 0;  // the book's length at the last commit point
    // Below it units may have copies: the committed length for a writer,
    // the end for a reader of a hot journal, 0 for other readers.
    std::int64_t copiedEnd_ = 0;
    // Zeros that cost nothing until they are written: the pages of a big
    // book's table that no copy reaches are never touched, not even when
    // the table grows with the book.
    class ZeroedSlots {
    public:
        std::size_t size() const { return memory_.Size() / sizeof(std::uint32_t); }
        std::uint32_t& operator[](std::size_t i) { return Slots()[i]; }
        std::uint32_t operator[](std::size_t i) const { return Slots()[i]; }
        // At least `size` entries, the new ones 0; std::bad_alloc when the
        // memory can't be had.
        void Grow(std::size_t size) {
            if (!memory_.Grow(size * sizeof(std::uint32_t))) throw std::bad_alloc();
        }

    private:
        std::uint32_t* Slots() const { return static_cast<std::uint32_t*>(memory_.Data()); }
        platform::ZeroedMemory memory_;
    };
    ZeroedSlots slotOf_;  // by unit: its copy's slot + 1, or 0
    std::vector<std::unique_ptr<unsigned char[]>> slotPieces_;
    std::vector<std::uint32_t> changed_;  // the units with copies; the i-th has slot i
    mutable std::vector<unsigned char> gathered_;
    std::vector<unsigned char> staged_;  // a run of copies, as written to the file
    int failed_ = 0;                     // the errno of a failed commit
    bool readOnly_ = false;
};

}  // namespace book::internal
