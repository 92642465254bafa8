#pragma once
// Text gathered in order and given back whole, piece by piece: in memory up
// to a modest size, the rest in unnamed temporary files (gone with the
// process, whatever way it ends).
//
// Thread rules: one thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class SpillText {
public:
    // Text beyond `memoryBytes` goes to an unnamed file in the first of
    // `folders` that takes it; when one can't be made there or fills, the
    // next folder is tried. Empty: the temporary folder alone
    // (TemporaryFolder).
    explicit SpillText(std::size_t memoryBytes = kMemoryBytes,
                       std::vector<std::string> folders = {});
    ~SpillText();
    SpillText(const SpillText&) = delete;
    SpillText& operator=(const SpillText&) = delete;

    // Appends `text`. When no folder has room left, memory stays bounded:
    // the line under way is kept, and the lines after it are counted, not
    // kept; one warning line at the end tells how many.
    void Append(std::string_view text);
    bool Empty() const { return size_ == 0; }
    // The bytes appended, those counted and not kept too.
    std::int64_t Size() const { return size_; }
    // Calls `out` with the text in order, in pieces of at most 64 KiB, and
    // the warning line for lines not kept, when there were any. False when
    // a temporary file could not be read back (what could be read has been
    // given).
    bool ForEachPiece(const std::function<void(std::string_view)>& out) const;
    // All of it as one string (for tests and small texts).
    std::string Text() const;
    // Empties it; the temporary files are closed.
    void Clear();

    static constexpr std::size_t kMemoryBytes = std::size_t{1} << 20;

    // The folder for temporary files: TMPDIR when it is set and not empty,
    // else /tmp.
    static std::string TemporaryFolder();

private:
    // Writes `pending_` to the current temporary file, made on first use,
    // moving on to the next folder when that fails; false when no folder
    // takes it (the text then stays in `overflow_`).
    bool Flush();
    // Appends text after the files have all failed.
    void AppendWithoutRoom(std::string_view text);

    struct Spilled {
        int fd = -1;
        std::int64_t bytes = 0;  // written to it
    };

    std::size_t memoryBytes_;
    std::vector<std::string> folders_;
    std::size_t nextFolder_ = 0;  // the next folder to make a file in
    std::string head_;            // the first text, up to memoryBytes_
    std::string pending_;         // after it, waiting to be written to a file
    std::vector<Spilled> files_;  // the files' parts, in order; the last is written to
    std::string overflow_;        // after the files' part, when no folder had room
    std::int64_t linesNotKept_ = 0;
    bool lineBegun_ = false;  // the last line counted has not ended yet
    std::int64_t size_ = 0;
    bool noRoom_ = false;
};

}  // namespace platform
