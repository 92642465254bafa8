#pragma once
// Text gathered in order and given back whole, piece by piece: in memory up
// to a modest size, the rest in an unnamed temporary file (gone with the
// process, whatever way it ends).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

class SpillText {
public:
    // Text beyond `memoryBytes` goes to the temporary file.
    explicit SpillText(std::size_t memoryBytes = kMemoryBytes) : memoryBytes_(memoryBytes) {}
    ~SpillText();
    SpillText(const SpillText&) = delete;
    SpillText& operator=(const SpillText&) = delete;

    // Appends `text`. When no temporary file can be made or written (no
    // room, no /tmp), the text stays in memory instead: nothing is lost.
    void Append(std::string_view text);
    bool Empty() const { return size_ == 0; }
    std::int64_t Size() const { return size_; }
    // Calls `out` with the text in order, in pieces of at most 64 KiB.
    // False when the temporary file could not be read back (what could be
    // read has been given).
    bool ForEachPiece(const std::function<void(std::string_view)>& out) const;
    // All of it as one string (for tests and small texts).
    std::string Text() const;
    // Empties it; the temporary file is closed.
    void Clear();

    static constexpr std::size_t kMemoryBytes = std::size_t{1} << 20;

private:
    // Writes `pending_` to the temporary file, made on first use; false when
    // that can't be done (the text then stays in `overflow_`).
    bool Flush();

    std::size_t memoryBytes_;
    std::string head_;        // the first text, up to memoryBytes_
    std::string pending_;     // after it, waiting to be written to the file
    std::string overflow_;    // after the file's part, when the file failed
    int fd_ = -1;
    std::int64_t fileBytes_ = 0;  // written to the file
    std::int64_t size_ = 0;
    bool fileFailed_ = false;
};

}  // namespace platform
