#include "book/internal/block_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "book/internal/book_format.h"
#include "platform/file_space.h"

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
    if (readOnly) {
        // A book open for reading only never grows, and its view is
        // read-only; one read through a hot journal is its own copy, with
        // the journalled units put in.
        if (journal != nullptr) length = std::min(length, journal->length);
        if (!view_.Map(file_.Descriptor(), length, length,
                       journal != nullptr ? Access::Private : Access::ReadOnly)) {
            return false;
        }
        if (journal != nullptr) {
            for (const Journal::Record& record : journal->records) {
                if (record.pos + record.size > length) continue;
                std::memcpy(view_.Data() + record.pos, journal->RecordBytes(record), record.size);
            }
        }
    } else if (!view_.Map(file_.Descriptor(), length, std::max(kMinViewReserve, 2 * length),
                          Access::Private)) {
        return false;
    }
    length_ = allocated_ = committedLength_ = length;
    return true;
}

bool BlockFile::Create(const void* data, std::size_t size) {
    // As a commit from a book of 0 bytes: a power cut while the new book is
    // written leaves a journal that cuts it back to an empty file, which
    // becomes a new book again.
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
    if (unit >= isChanged_.size()) isChanged_.resize(unit + 1, 0);
    isChanged_[unit] = 1;
    changed_.push_back(static_cast<std::uint32_t>(unit));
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
    if (platform::GrowWithZeros(journal_, journalClaimed_, wanted) == 0) {
        journalClaimed_ = wanted;
        return true;
    }
    const int error = platform::GrowWithZeros(journal_, journalClaimed_, bytes);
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
    isChanged_.clear();
    changed_.clear();
    journalClaimed_ = 0;
    journalNeeded_ = 0;
    failed_ = 0;
    readOnly_ = false;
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
    std::sort(changed_.begin(), changed_.end());
    // Runs of consecutive changed units, [begin, end) in bytes.
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (std::size_t i = 0; i < changed_.size();) {
        std::size_t j = i;
        while (j + 1 < changed_.size() && changed_[j + 1] == changed_[j] + 1) ++j;
        runs.emplace_back(UnitStart(changed_[i]), UnitStart(changed_[j]) + UnitSize(changed_[j]));
        i = j + 1;
    }
    // The journal: the length at the last commit point and the original
    // bytes of the changed units the book had then, which the file still
    // holds (nothing was written to it since).
    JournalBuilder journal(committedLength_);
    std::vector<unsigned char> originals;
    for (const auto& [begin, end] : runs) {
        const std::int64_t kept = std::min(end, committedLength_);
        if (begin >= kept) continue;
        originals.resize(static_cast<std::size_t>(kept - begin));
        if (file_.ReadAt(begin, originals.data(), originals.size()) != kept - begin) {
            if (errno == 0) errno = EIO;
            return Failed();
        }
        for (std::int64_t at = begin; at < kept;) {
            const std::int64_t size = UnitSize(UnitOf(at));
            journal.Add(at, originals.data() + (at - begin), static_cast<std::size_t>(size));
            at += size;
        }
    }
    // Its room was claimed with the first change. A journal that could not
    // be written whole goes again: the book was not changed.
    if (!ClaimJournalRoom(static_cast<std::int64_t>(journal.Bytes().size())) ||
        !FinishJournalFile(journal_, journal.Bytes())) {
        const int error = errno != 0 ? errno : EIO;
        journal_.Close();
        if (platform::RemoveFile(journalPath_)) (void)platform::SyncFolderOf(journalPath_);
        errno = error;
        return Failed();
    }
    // Then the book, synced; only then may the journal go.
    for (const auto& [begin, end] : runs) {
        if (!file_.WriteAt(begin, view_.Data() + begin, static_cast<std::size_t>(end - begin))) {
            return Failed();
        }
    }
    if (!TrimToLength() || !file_.Sync() || !RemoveJournalFile(journalPath_)) return Failed();
    // The pages changed are the file's now: the view's own copies go.
    for (const auto& [begin, end] : runs) view_.Discard(begin, end - begin);
    for (const std::uint32_t unit : changed_) isChanged_[unit] = 0;
    changed_.clear();
    journalClaimed_ = 0;
    journalNeeded_ = 0;
    committedLength_ = length_;
    return true;
}

const unsigned char* BlockFile::BytesAt(std::int64_t pos, std::size_t size) const {
    if (!view_.IsMapped() || pos < 0 || static_cast<std::int64_t>(size) > view_.Length() - pos) {
        return nullptr;
    }
    return view_.Data() + pos;
}

bool BlockFile::AppendBlock(std::int64_t limit) {
    const std::int64_t pos = length_;
    // The disk space is claimed before the block is stored through the
    // view, so a full disk fails here and never under the view (SIGBUS).
    if (readOnly_ || !Reserve(pos + f::kBlockSize, limit) || !view_.Extend(pos + f::kBlockSize)) {
        return false;
    }
    length_ = pos + f::kBlockSize;
    unsigned char fresh[f::kBlockSize];
    f::FillBlockTemplate(fresh);
    return Write(pos, fresh, sizeof fresh);
}

bool BlockFile::Reserve(std::int64_t end, std::int64_t limit) {
    if (end <= allocated_) return true;
    // In large steps, a share of the book, so that a growing book claims
    // space now and then and not block by block; never past the size limit.
    // Written zeros and not posix_fallocate: its unwritten extents have to
    // be converted when their pages are written back, which made the sync
    // of a new book nearly twice as slow.
    const std::int64_t limitEnd = f::BlockOf(limit);
    const std::int64_t step = std::clamp(length_ / 8, kMinGrowth, kMaxGrowth);
    const std::int64_t wanted = std::min(f::BlockOf(length_ + step), limitEnd);
    if (wanted > end && platform::GrowWithZeros(file_, allocated_, wanted) == 0) {
        allocated_ = wanted;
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
    committedLength_ = length_;
    // The view covers the blocks only.
    (void)view_.Shrink(length_);
}

bool BlockFile::Empty() { return platform::SetFileLength(file_, 0); }

std::int64_t BlockFile::DataEnd(std::int64_t from, std::int64_t length) const {
    return platform::DataEnd(file_, from, length);
}

}  // namespace book::internal
