#include "book/internal/block_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "book/internal/book_format.h"
#include "book/internal/stretches.h"
#include "platform/file_space.h"
#include "platform/storage_watch.h"

namespace book::internal {

namespace f = format;

namespace {

// Address room taken for the view beyond the file, so that a growing book
// moves its view only now and then.
constexpr std::int64_t kMinViewReserve = std::int64_t{64} << 20;

}  // namespace

void BlockFile::SetPath(const std::string& path) { journalPath_ = JournalPath(path); }

bool BlockFile::Map(std::int64_t length, bool readOnly, const Journal* journal) {
    using Access = platform::MappedFile::Access;
    readOnly_ = readOnly;
    DropCopies();
    // A book open for reading only never grows.
    if (readOnly) {
        if (journal != nullptr) length = std::min(length, journal->length);
        if (!view_.Map(file_.Descriptor(), length, length, Access::ReadOnly)) return false;
    } else if (!view_.Map(file_.Descriptor(), length, std::max(kMinViewReserve, 2 * length),
                          Access::ReadWrite)) {
        return false;
    }
    length_ = allocated_ = committedLength_ = copiedEnd_ = length;
    nextGrowth_ = kMinGrowth;
    // A reader without a journal has no copies to look into.
    if (readOnly && journal == nullptr) copiedEnd_ = 0;
    CoverUnits();
    if (journal != nullptr) {
        // The journalled units as copies: read through the journal.
        for (const Journal::Record& record : journal->records) {
            if (record.pos + record.size > length_) continue;
            const std::size_t unit = UnitOf(record.pos);
            const std::uint32_t slot = slotOf_[unit] != 0 ? slotOf_[unit] - 1 : CopyUnit(unit);
            std::memcpy(SlotBytes(slot) + (record.pos - UnitStart(unit)),
                        journal->RecordBytes(record), record.size);
        }
    }
    return true;
}

std::vector<std::int64_t> BlockFile::CopiedBlocks() const {
    std::vector<std::int64_t> blocks;
    for (const std::uint32_t unit : changed_) {
        if (unit != 0) blocks.push_back(UnitStart(unit));
    }
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

void ReleaseViewPages(const platform::MappedFile& view) {
    // In pieces of 2 MiB; a thread pays for itself from 16 of them.
    view.SetReleaseUncounted(true);
    ForEachByteRange(static_cast<std::size_t>(view.Length()), std::size_t{2} << 20, 16,
                     [&view](std::size_t from, std::size_t to) {
                         view.Release(static_cast<std::int64_t>(from),
                                      static_cast<std::int64_t>(to));
                     });
    view.SetReleaseUncounted(false);
}

void BlockFile::ReleaseMappedPages() const { ReleaseViewPages(view_); }

bool BlockFile::Create(const void* data, std::size_t size) {
    // As a commit point from a book of 0 bytes: a power cut while the new
    // book is written leaves a journal that cuts it back to the empty file
    // it was, which becomes a new book again.
    const int permissions = platform::Permissions(file_);
    if (permissions < 0) return false;
    const JournalBuilder journal(0);
    if (!WriteJournalFile(journalPath_, static_cast<unsigned>(permissions), journal.Bytes())) {
        return false;
    }
    if (file_.WriteAt(0, data, size) && file_.Sync() && RemoveJournalFile(journalPath_)) {
        return Map(static_cast<std::int64_t>(size), false);
    }
    // Back to the empty file it was, synced, before the journal goes.
    const int error = errno != 0 ? errno : EIO;
    if (platform::SetFileLength(file_, 0) && file_.Sync()) (void)RemoveJournalFile(journalPath_);
    errno = error;
    return false;
}

bool BlockFile::RollBack(const Journal& journal) {
    for (const Journal::Record& record : journal.records) {
        if (!file_.WriteAt(record.pos, journal.RecordBytes(record), record.size)) return false;
    }
    const std::int64_t length = file_.Length();
    if (length < 0 ||
        (length > journal.length && !platform::SetFileLength(file_, journal.length))) {
        return false;
    }
    return file_.Sync() && RemoveJournalFile(journalPath_);
}

bool BlockFile::Close() {
    // A journal that was only claimed (zeros, or a commit that failed
    // before the book was changed) rolls nothing back.
    if (journal_.IsOpen()) {
        journal_.Close();
        (void)platform::RemoveFile(journalPath_);
    }
    view_.Unmap();
    return file_.Close();
}

bool BlockFile::NoteChange(std::size_t unit) {
    std::int64_t needed = journalNeeded_ == 0 ? kJournalHeaderBytes : journalNeeded_;
    if (UnitStart(unit) < committedLength_) needed += JournalRecordBytes(UnitSize(unit));
    if ((!journal_.IsOpen() || needed > journalClaimed_) && !ClaimJournalRoom(needed)) {
        return false;
    }
    journalNeeded_ = needed;
    (void)CopyUnit(unit);
    return true;
}

bool BlockFile::ClaimJournalRoom(std::int64_t bytes) {
    if (!journal_.IsOpen()) {
        const int permissions = platform::Permissions(file_);
        if (permissions < 0 ||
            !MakeJournalFile(journal_, journalPath_, static_cast<unsigned>(permissions))) {
            return false;
        }
        journalClaimed_ = 0;
    }
    if (bytes <= journalClaimed_) return true;
    // In steps that double, from 64 KiB up to 16 MiB at a time; the bytes
    // needed alone where no step fits.
    const std::int64_t step =
        std::clamp<std::int64_t>(journalClaimed_, std::int64_t{64} << 10, std::int64_t{16} << 20);
    const std::int64_t wanted = std::max(bytes, journalClaimed_ + step);
    if (platform::ClaimZeros(journal_, journalClaimed_, wanted) == 0) {
        journalClaimed_ = wanted;
        return true;
    }
    const int error = platform::ClaimZeros(journal_, journalClaimed_, bytes);
    if (error != 0) {
        errno = error;
        return false;
    }
    journalClaimed_ = bytes;
    return true;
}

void BlockFile::Reset() {
    length_ = 0;
    allocated_ = 0;
    committedLength_ = 0;
    copiedEnd_ = 0;
    DropCopies();
    journalClaimed_ = 0;
    journalNeeded_ = 0;
    failed_ = 0;
    readOnly_ = false;
}

void BlockFile::DropCopies() {
    for (const std::uint32_t unit : changed_) slotOf_[unit] = 0;
    changed_.clear();
}

std::uint32_t BlockFile::CopyUnit(std::size_t unit) {
    const auto slot = static_cast<std::uint32_t>(changed_.size());
    if (slot / kSlotsPerPiece >= slotPieces_.size()) {
        slotPieces_.push_back(std::make_unique<unsigned char[]>(kSlotsPerPiece * 512));
    }
    // The bytes the unit has now; a unit cut short by the end of the file
    // (a piece of a block) has zeros after them.
    const std::int64_t start = UnitStart(unit);
    const std::int64_t size = std::min(UnitSize(unit), view_.Length() - start);
    unsigned char* bytes = SlotBytes(slot);
    if (size < 512) std::memset(bytes, 0, 512);
    if (size > 0) std::memcpy(bytes, view_.Data() + start, static_cast<std::size_t>(size));
    slotOf_[unit] = slot + 1;
    changed_.push_back(static_cast<std::uint32_t>(unit));
    return slot;
}

const unsigned char* BlockFile::Gathered(std::int64_t pos, std::size_t size) const {
    gathered_.resize(size);
    for (std::int64_t at = pos; at < pos + static_cast<std::int64_t>(size);) {
        const std::size_t unit = UnitOf(at);
        const std::int64_t end =
            std::min(UnitStart(unit) + UnitSize(unit), pos + static_cast<std::int64_t>(size));
        const std::uint32_t slot = slotOf_[unit];
        const unsigned char* from =
            slot == 0 ? view_.Data() + at : SlotBytes(slot - 1) + (at - UnitStart(unit));
        std::memcpy(gathered_.data() + (at - pos), from, static_cast<std::size_t>(end - at));
        at = end;
    }
    return gathered_.data();
}

bool BlockFile::WriteUnits(std::int64_t pos, const void* data, std::size_t size) {
    // Only into the blocks the file has: the file grows by AppendBlock
    // alone, within the size limit.
    if (readOnly_ || BytesAt(pos, size) == nullptr) return false;
    const auto* in = static_cast<const unsigned char*>(data);
    const std::int64_t end = pos + static_cast<std::int64_t>(size);
    // The journal first (it cuts appended blocks off again), then every
    // copy, so that nothing is written when one can't be had.
    if (!journal_.IsOpen() && !ClaimJournalRoom(std::max(journalNeeded_, kJournalHeaderBytes))) {
        return false;
    }
    const std::int64_t copiedEnd = std::min(end, committedLength_);
    for (std::size_t unit = UnitOf(pos); pos < copiedEnd && unit <= UnitOf(copiedEnd - 1); ++unit) {
        if (slotOf_[unit] == 0 && !NoteChange(unit)) return false;
    }
    if (end > committedLength_) {
        const std::int64_t from = std::max(pos, committedLength_);
        std::memcpy(view_.Data() + from, in + (from - pos), static_cast<std::size_t>(end - from));
    }
    for (std::int64_t at = pos; at < copiedEnd;) {
        const std::size_t unit = UnitOf(at);
        const std::int64_t stop = std::min(UnitStart(unit) + UnitSize(unit), copiedEnd);
        std::memcpy(SlotBytes(slotOf_[unit] - 1) + (at - UnitStart(unit)), in + (at - pos),
                    static_cast<std::size_t>(stop - at));
        at = stop;
    }
    return true;
}

bool BlockFile::Failed() {
    failed_ = errno != 0 ? errno : EIO;
    errno = failed_;
    return false;
}

bool BlockFile::Commit() {
    if (readOnly_ || !file_.IsOpen() || !view_.IsMapped()) return true;
    if (failed_ != 0) {
        errno = failed_;
        return false;
    }
    if (!HasUncommittedChanges()) return true;
    errno = 0;
    // The units in the book's order, each with its slot.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> units;
    units.reserve(changed_.size());
    for (std::uint32_t slot = 0; slot < changed_.size(); ++slot) {
        units.emplace_back(changed_[slot], slot);
    }
    std::sort(units.begin(), units.end());
    // The journal: the length at the last commit point and the original
    // bytes of the changed units the book had then, which the view still
    // shows (nothing was written to the file since). Its room was claimed
    // with the first change. A journal that could not be written whole
    // goes again: the book was not changed.
    // It is written in pieces of about 1 MiB, so that a commit that changed
    // a big book all over does not hold its originals twice in memory.
    // Its size is what the changes claimed room for as they were made.
    constexpr std::size_t kJournalPiece = std::size_t{1} << 20;
    JournalBuilder journal(committedLength_);
    std::int64_t journalAt = 0;
    bool journalled = ClaimJournalRoom(std::max(journalNeeded_, kJournalHeaderBytes));
    for (const auto& [unit, slot] : units) {
        const std::int64_t start = UnitStart(unit);
        if (!journalled || start >= committedLength_) break;
        journal.Add(start, view_.Data() + start, static_cast<std::size_t>(UnitSize(unit)));
        if (journal.Bytes().size() >= kJournalPiece) {
            journalled =
                journal_.WriteAt(journalAt, journal.Bytes().data(), journal.Bytes().size());
            journalAt += static_cast<std::int64_t>(journal.Bytes().size());
            journal.Clear();
        }
    }
    if (!journalled || !FinishJournalFile(journal_, journal.Bytes(), journalAt)) {
        const int error = errno != 0 ? errno : EIO;
        journal_.Close();
        if (platform::RemoveFile(journalPath_)) (void)platform::SyncFolderOf(journalPath_);
        errno = error;
        return Failed();
    }
    // Then the book, synced; only then may the journal go. Copies no more
    // than 16 units apart are written in one piece (of at most 1 MiB), with
    // the units between as the view shows them (the file's own bytes again).
    constexpr std::uint32_t kGap = 16;
    constexpr std::uint32_t kMostUnits = 2048;
    for (std::size_t i = 0; i < units.size();) {
        std::size_t j = i + 1;
        while (j < units.size() && units[j].first - units[j - 1].first <= kGap &&
               units[j].first - units[i].first < kMostUnits) {
            ++j;
        }
        const std::int64_t begin = UnitStart(units[i].first);
        const std::int64_t end =
            std::min(UnitStart(units[j - 1].first) + UnitSize(units[j - 1].first), length_);
        staged_.resize(static_cast<std::size_t>(end - begin));
        std::memcpy(staged_.data(), view_.Data() + begin, staged_.size());
        for (std::size_t k = i; k < j; ++k) {
            const std::int64_t at = UnitStart(units[k].first);
            const std::int64_t size = std::min(UnitSize(units[k].first), end - at);
            std::memcpy(staged_.data() + (at - begin), SlotBytes(units[k].second),
                        static_cast<std::size_t>(size));
        }
        if (!file_.WriteAt(begin, staged_.data(), staged_.size())) return Failed();
        i = j;
    }
    // The blocks appended since the last commit point were stored through
    // the view: the storage watch hears of them now, and they are synced
    // with the view.
    if (length_ > committedLength_) {
        platform::TellMappedStores(file_, committedLength_, view_.Data() + committedLength_,
                                   static_cast<std::size_t>(length_ - committedLength_));
    }
    if (!TrimToLength() || (length_ > committedLength_ && !view_.Sync(committedLength_, length_)) ||
        !file_.Sync() || !RemoveJournalFile(journalPath_)) {
        return Failed();
    }
    // The view shows the file, which has every change now.
    DropCopies();
    journalClaimed_ = 0;
    journalNeeded_ = 0;
    committedLength_ = copiedEnd_ = length_;
    return true;
}

bool BlockFile::AppendBlock(std::int64_t limit) {
    const std::int64_t pos = length_;
    // The disk space is claimed before the view takes the block in.
    if (readOnly_ || !Reserve(pos + f::kBlockSize, limit) || !view_.Extend(pos + f::kBlockSize)) {
        return false;
    }
    length_ = pos + f::kBlockSize;
    CoverUnits();
    unsigned char fresh[f::kBlockSize];
    f::FillBlockTemplate(fresh);
    if (Write(pos, fresh, sizeof fresh)) return true;
    length_ = pos;
    (void)view_.Shrink(pos);
    return false;
}

bool BlockFile::Reserve(std::int64_t end, std::int64_t limit) {
    if (end <= allocated_) return true;
    // In large steps, a share of the book, so that a growing book claims
    // space now and then and not block by block; never past the size limit.
    // Written zeros and not posix_fallocate: its unwritten extents have to
    // be converted when their pages are written back, which made the sync
    // of a new book nearly twice as slow.
    const std::int64_t limitEnd = f::BlockOf(limit);
    const std::int64_t step =
        std::min(std::clamp(length_ / 8, kMinGrowth, kMaxGrowth), nextGrowth_);
    const std::int64_t wanted = std::min(f::BlockOf(length_ + step), limitEnd);
    if (wanted > end && platform::GrowWithZeros(file_, allocated_, wanted) == 0) {
        allocated_ = wanted;
        nextGrowth_ = std::min(2 * nextGrowth_, kMaxGrowth);
        return true;
    }
    // No room for a step (a disk nearly full, a file size limit): the one
    // block alone.
    const int error = platform::GrowWithZeros(file_, allocated_, end);
    if (error != 0) {
        errno = error;
        return false;
    }
    allocated_ = end;
    return true;
}

bool BlockFile::TrimToLength() {
    if (!file_.IsOpen() || readOnly_ || allocated_ <= length_) return true;
    // The room taken ahead goes before the file is synced, so that its
    // zeros are not written out; growth takes it again.
    if (!platform::SetFileLength(file_, length_)) return false;
    allocated_ = length_;
    return true;
}

void BlockFile::CutTail(std::int64_t fileLength, std::int64_t end) {
    allocated_ = fileLength;
    length_ = f::IsBlockPosition(end) ? end : f::BlockOf(end);
    if (end < fileLength && platform::SetFileLength(file_, end)) allocated_ = end;
    // An open-time repair, not a change to journal: the book's bytes are
    // its blocks, as they stand.
    committedLength_ = copiedEnd_ = length_;
    // The view covers the blocks only.
    (void)view_.Shrink(length_);
}

bool BlockFile::Empty() { return platform::SetFileLength(file_, 0); }

std::int64_t BlockFile::DataEnd(std::int64_t from, std::int64_t length) const {
    return platform::DataEnd(file_, from, length);
}

}  // namespace book::internal
