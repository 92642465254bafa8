#pragma once
// Memory that reads as zeros and costs nothing until it is written: the
// system's own zeroed pages, taken when first touched. Growing it keeps
// what is written and does not copy it (the system moves the pages), so a
// big table that is mostly never written stays cheap as it grows. Movable,
// not copyable; handed back when destroyed.

#include <cstddef>

namespace platform {

class ZeroedMemory {
public:
    ZeroedMemory() = default;
    ~ZeroedMemory();
    ZeroedMemory(ZeroedMemory&& other) noexcept;
    ZeroedMemory& operator=(ZeroedMemory&& other) noexcept;
    ZeroedMemory(const ZeroedMemory&) = delete;
    ZeroedMemory& operator=(const ZeroedMemory&) = delete;

    // At least `bytes` bytes from now on, the new ones zeros; false (errno
    // set) when the system has no room for them: then nothing changed.
    // Data may change.
    [[nodiscard]] bool Grow(std::size_t bytes);
    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// Has the system give this process the pages of [data, data + bytes) of its
// own memory now, ready for writing, as a first write to each would, in one
// request where a first write takes them one by one; the bytes are
// unchanged. Nothing changes where the system can't.
void PrepareForWriting(void* data, std::size_t bytes);

// Hands back to the system the pages of [data, data + bytes) of this
// process's own memory that lie wholly within the range: they read as zeros
// from then on. For a big array about to be freed: several threads may each
// hand back a part side by side, where freeing it tears it down page by
// page on one.
void ReleasePages(void* data, std::size_t bytes);
// The size of the system's pages.
std::size_t PageBytes();

}  // namespace platform
