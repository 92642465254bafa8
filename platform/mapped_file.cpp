#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/fault.h"

namespace platform {

namespace {

std::int64_t PageSize() {
    static const std::int64_t page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
    return page;
}

std::int64_t PageAligned(std::int64_t bytes) {
    const std::int64_t page = PageSize();
    return (bytes + page - 1) / page * page;
}

}  // namespace

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      reserved_(std::exchange(other.reserved_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        Unmap();
        data_ = std::exchange(other.data_, nullptr);
        length_ = std::exchange(other.length_, 0);
        reserved_ = std::exchange(other.reserved_, 0);
    }
    return *this;
}

bool MappedFile::Map(int fd, std::int64_t length, std::int64_t reserve, Access access) {
    Unmap();
    if (fd < 0 || length < 0) return false;
    const std::int64_t size = PageAligned(std::max<std::int64_t>({length, reserve, 1}));
    const bool write = access == Access::ReadWrite;
    // The view is made through an opening of the file of its own, closed
    // again at once: a mapping holds the open file it was made from until
    // the kernel has torn the mapping down, for a killed process some
    // milliseconds after it is gone, and with it any lock on that opening.
    // Where no such opening can be had, the descriptor itself is mapped.
    // The opening gets no more access than the descriptor has; a view always
    // reads, and a writable one needs a descriptor open for both, as mmap of
    // the descriptor itself would require.
    const int flags = ::fcntl(fd, F_GETFL);
    const int granted = flags & O_ACCMODE;
    if (flags < 0 || granted == O_WRONLY || (write && granted != O_RDWR)) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(self.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    const int protection = write ? PROT_READ | PROT_WRITE : PROT_READ;
    void* view = ::mmap(nullptr, static_cast<std::size_t>(size), protection, MAP_SHARED,
                        own >= 0 ? own : fd, 0);
    if (own >= 0) ::close(own);
    if (view == MAP_FAILED) return false;
    data_ = static_cast<unsigned char*>(view);
    length_ = length;
    reserved_ = size;
    return true;
}

bool MappedFile::Shrink(std::int64_t length) {
    if (data_ == nullptr || length < 0 || length > length_) return false;
    length_ = length;
    return true;
}

bool MappedFile::Sync(std::int64_t from, std::int64_t to) {
    if (data_ == nullptr) return true;
    if (SyncFailsNow()) {
        errno = EIO;
        return false;
    }
    from = std::clamp<std::int64_t>(from, 0, length_) / PageSize() * PageSize();
    to = PageAligned(std::clamp<std::int64_t>(to, 0, length_));
    if (from >= to) return true;
    return ::msync(data_ + from, static_cast<std::size_t>(to - from), MS_SYNC) == 0;
}

void MappedFile::Release(std::int64_t from, std::int64_t to) const {
    if (data_ == nullptr) return;
    from = std::clamp<std::int64_t>(from, 0, length_) / PageSize() * PageSize();
    to = PageAligned(std::clamp<std::int64_t>(to, 0, length_));
    // A shared view: the pages stay in the file's page cache, stores and all.
    if (from < to)
        (void)::madvise(data_ + from, static_cast<std::size_t>(to - from), MADV_DONTNEED);
}

void MappedFile::SetReleaseUncounted(bool on) const {
    // A view read at random: its pages' use goes unrecorded.
    if (data_ != nullptr)
        (void)::madvise(data_, static_cast<std::size_t>(PageAligned(length_)),
                        on ? MADV_RANDOM : MADV_NORMAL);
}

void MappedFile::Unmap() {
    if (data_ != nullptr) ::munmap(data_, static_cast<std::size_t>(reserved_));
    data_ = nullptr;
    length_ = 0;
    reserved_ = 0;
}

bool MappedFile::Extend(std::int64_t length) {
    if (data_ == nullptr || length < length_) return false;
    if (length > reserved_) {
        // Grow in large steps: the range at least doubles, so a file that
        // grows block by block moves only a few times in its life.
        const std::int64_t size = PageAligned(std::max(length, 2 * reserved_));
        void* view = ::mremap(data_, static_cast<std::size_t>(reserved_),
                              static_cast<std::size_t>(size), MREMAP_MAYMOVE);
        if (view == MAP_FAILED) return false;
        data_ = static_cast<unsigned char*>(view);
        reserved_ = size;
    }
    length_ = length;
    return true;
}

}  // namespace platform
