#pragma once
// A shared read-write view of an open file's bytes. Stores through the view
// reach the file's page cache at once, as a write would, so a process that is
// killed loses nothing it has stored. The view never grows the file itself:
// the owner extends the file first (a write at its end, which also claims
// the disk space) and then widens the view with Extend; it may narrow the
// view with Shrink before it cuts the file. Touching bytes beyond the file's
// end is not allowed. The view does not keep the caller's descriptor
// open (nor a lock held through it) once that is closed. Movable, not
// copyable; unmaps when destroyed.
//
// Thread rules: several threads may read the bytes at once while no thread
// stores into them; Extend, Shrink (which may move the view), Sync and
// destruction must not overlap with any other use of the view.

#include <cstdint>

namespace platform {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile() { Unmap(); }
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    enum class Access {
        ReadWrite,  // the descriptor must be open for reading and writing
        ReadOnly,   // stores through the view are not allowed
    };

    // Maps the first `length` bytes of the open descriptor `fd` inside an
    // address range of at least `reserve` bytes, so that the file can grow
    // that far without the view moving. False: nothing is mapped.
    [[nodiscard]] bool Map(int fd, std::int64_t length, std::int64_t reserve,
                           Access access = Access::ReadWrite);
    void Unmap();
    bool IsMapped() const { return data_ != nullptr; }
    // Writes the stores made through the view out to the file's storage and
    // waits for them (msync). False on an error (a failing or full storage
    // under the page cache): errno tells it.
    [[nodiscard]] bool Sync() { return Sync(0, length_); }
    // The same for the bytes [from, to) of the view alone: the stores made
    // elsewhere are left to a sync of the file.
    [[nodiscard]] bool Sync(std::int64_t from, std::int64_t to);
    // Hands back the pages of [from, to) that the view has in its page
    // tables (the whole pages the range touches); the file keeps every byte
    // stored through them, and a later touch maps them again. Tearing a
    // view down costs for each page it maps, on one thread: a reader of a
    // big file's every page hands them back from its own threads, side by
    // side. Several threads may hand back pages at once.
    void Release(std::int64_t from, std::int64_t to) const;
    // While on, the pages handed back are not counted as used by their
    // going: else the system moves each page of a file read for the first
    // time to the pages in use, all of them under one lock (35 ms of the
    // hand-back of 1.75 GB freshly written, on 15 threads, against 2.5 ms).
    // On for the hand-back alone: it also keeps the system from reading
    // ahead of a touch of a page the page cache doesn't have.
    void SetReleaseUncounted(bool on) const;

    // The file now has `length` bytes, all of them on the file already:
    // widens the view to them. Past the reserved range the view moves to a
    // larger one (Data changes). False: the view is unchanged.
    [[nodiscard]] bool Extend(std::int64_t length);
    // The view covers only the first `length` bytes from now on (the file
    // is about to lose the rest). False when `length` is longer.
    [[nodiscard]] bool Shrink(std::int64_t length);

    unsigned char* Data() const { return data_; }
    std::int64_t Length() const { return length_; }
    std::int64_t Reserved() const { return reserved_; }

private:
    unsigned char* data_ = nullptr;
    std::int64_t length_ = 0;
    std::int64_t reserved_ = 0;
};

}  // namespace platform
