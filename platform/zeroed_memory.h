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

}  // namespace platform
