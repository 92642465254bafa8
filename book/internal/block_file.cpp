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

bool BlockFile::Map(std::int64_t length, bool readOnly) {
    readOnly_ = readOnly;
    // A book open for reading only never grows, and its view is read-only.
    if (readOnly) {
        if (!view_.Map(file_.Descriptor(), length, length,
                       platform::MappedFile::Access::ReadOnly)) {
            return false;
        }
    } else if (!view_.Map(file_.Descriptor(), length, std::max(kMinViewReserve, 2 * length),
                          platform::MappedFile::Access::ReadWrite)) {
        return false;
    }
    length_ = allocated_ = length;
    return true;
}

bool BlockFile::Create(const void* data, std::size_t size) {
    if (!file_.WriteAt(0, data, size) || !Map(static_cast<std::int64_t>(size), false)) return false;
    return true;
}

bool BlockFile::Close() {
    view_.Unmap();
    return file_.Close();
}

void BlockFile::Reset() {
    length_ = 0;
    allocated_ = 0;
    readOnly_ = false;
}

const unsigned char* BlockFile::BytesAt(std::int64_t pos, std::size_t size) const {
    if (!view_.IsMapped() || pos < 0 || static_cast<std::int64_t>(size) > view_.Length() - pos) {
        return nullptr;
    }
    return view_.Data() + pos;
}

bool BlockFile::Read(std::int64_t pos, void* out, std::size_t size) const {
    const unsigned char* bytes = BytesAt(pos, size);
    if (bytes == nullptr) return false;
    std::memcpy(out, bytes, size);
    return true;
}

bool BlockFile::Write(std::int64_t pos, const void* data, std::size_t size) {
    // Only into the blocks the file has: the file grows by AppendBlock
    // alone, within the size limit.
    if (readOnly_ || BytesAt(pos, size) == nullptr) return false;
    std::memcpy(view_.Data() + pos, data, size);
    return true;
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
    if (!platform::SetFileLength(file_, length_)) return false;
    allocated_ = length_;
    return true;
}

void BlockFile::CutTail(std::int64_t fileLength, std::int64_t end) {
    allocated_ = fileLength;
    length_ = f::IsBlockPosition(end) ? end : f::BlockOf(end);
    if (end < fileLength && platform::SetFileLength(file_, end)) allocated_ = end;
    // The view covers the blocks only.
    (void)view_.Shrink(length_);
}

bool BlockFile::Empty() { return platform::SetFileLength(file_, 0); }

bool BlockFile::Sync() {
    // The room taken ahead goes before the file is synced, so that its zeros
    // are not written out; growth takes it again.
    return view_.Sync() && TrimToLength() && file_.Sync();
}

std::int64_t BlockFile::DataEnd(std::int64_t from, std::int64_t length) const {
    return platform::DataEnd(file_, from, length);
}

}  // namespace book::internal
