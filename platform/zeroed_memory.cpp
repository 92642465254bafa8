/*
 * Holds zeroed memory as one private anonymous mapping per object, and advises the system about
 * page ranges. Mapping sizes are rounded up to whole pages, while advised ranges are rounded
 * inward, so neighbouring bytes are left alone.
 */
#include "platform/zeroed_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace platform {

namespace {

std::size_t PageRounded(std::size_t bytes) {
    // With pages of 4096 bytes, 100 becomes 4096 and 4097 becomes 8192.
    const std::size_t page = PageBytes();
    return (bytes + page - 1) / page * page;
}

}  // namespace

std::size_t PageBytes() {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

void PrepareForWriting(void* data, std::size_t bytes) {
    // The whole pages within the range only: a page it shares with other
    // memory is left to its first write.
    const auto page = static_cast<std::uintptr_t>(PageBytes());
    // With pages of 4096 bytes, 10000 bytes at address 4196 end at 14196: from is 8192 and to is
    // 12288, one whole page.
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (from < to) {
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    }
}

void ReleasePages(void* data, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(PageBytes());
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    // Dropping a page loses its contents, so the inward rounding matters here. The test also keeps
    // to - from from wrapping when no whole page fits.
    if (from < to) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

ZeroedMemory::~ZeroedMemory() {
    if (data_ != nullptr) ::munmap(data_, size_);
}

ZeroedMemory::ZeroedMemory(ZeroedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ZeroedMemory& ZeroedMemory::operator=(ZeroedMemory&& other) noexcept {
    // The old mapping passes to other, whose destructor unmaps it.
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
}

bool ZeroedMemory::Grow(std::size_t bytes) {
    if (bytes <= size_) return true;
    const std::size_t size = PageRounded(bytes);
    void* grown = data_ == nullptr ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(data_, size_, size, MREMAP_MAYMOVE);
    // A refused mremap leaves the old mapping in place, so the members must not change before this
    // test.
    if (grown == MAP_FAILED) return false;
    data_ = grown;
    size_ = size;
    return true;
}

}  // namespace platform
