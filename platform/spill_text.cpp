/*
 * Keeps text in order across four stores: head_ up to the memory limit, then the files, then
 * pending_, then overflow_. Append fills head_ and pending_, Flush moves pending_ to a file, and
 * ForEachPiece reads the stores back in that same order. Once every folder has failed, noRoom_
 * stays set until Clear, and AppendWithoutRoom takes over from pending_.
 */
#include "platform/spill_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/text.h"

namespace platform {

namespace {

// Both the amount of waiting text that sets off a Flush and the largest piece read back at once.
constexpr std::size_t kPieceBytes = 64 * 1024;

// An unnamed file in `folder`, open for reading and writing: O_TMPFILE where
// the file system has it, else a named file unlinked at once.
int OpenUnnamedFile(const std::string& folder) {
#ifdef O_TMPFILE
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    // mkostemp writes the final name over the X's in place, so the string must be writable and is
    // then the name to unlink.
    std::string name = folder + "/.moxbook-spill-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named < 0) return -1;
    ::unlink(name.c_str());
    return named;
}

// A short write goes on from where it stopped. On false, part of the data may already be in the
// file, which is why Flush cuts it back.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

SpillText::SpillText(std::size_t memoryBytes, std::vector<std::string> folders)
    : memoryBytes_(memoryBytes), folders_(std::move(folders)) {
    if (folders_.empty()) folders_.push_back(TemporaryFolder());
}

SpillText::~SpillText() { Clear(); }

std::string SpillText::TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

void SpillText::Append(std::string_view text) {
    size_ += static_cast<std::int64_t>(text.size());
    // With a limit of 16, a first append of 300000 bytes puts 16 in head_ and 299984 in pending_,
    // which is flushed at once as one piece.
    if (files_.empty() && !noRoom_ && head_.size() < memoryBytes_) {
        const std::size_t room = memoryBytes_ - head_.size();
        const std::size_t taken = std::min(room, text.size());
        head_.append(text.data(), taken);
        text.remove_prefix(taken);
    }
    if (text.empty()) return;
    if (noRoom_) {
        AppendWithoutRoom(text);
        return;
    }
    pending_.append(text);
    if (pending_.size() >= kPieceBytes) Flush();
}

// With overflow_ ending in "Warn", the text "ing\nA\nB" adds "ing\n" to it and counts 2 lines.
// lineBegun_ stays true after "B", so a next append of "C\n" ends that line without counting it
// again.
void SpillText::AppendWithoutRoom(std::string_view text) {
    // The line under way is finished; whole lines after it are counted.
    if (!overflow_.empty() && overflow_.back() != '\n') {
        const std::size_t end = text.find('\n');
        const std::size_t taken = end == std::string_view::npos ? text.size() : end + 1;
        overflow_.append(text.substr(0, taken));
        text.remove_prefix(taken);
    }
    for (const char c : text) {
        if (!lineBegun_) {
            ++linesNotKept_;
            lineBegun_ = true;
        }
        if (c == '\n') lineBegun_ = false;
    }
}

bool SpillText::Flush() {
    if (pending_.empty()) return true;
    while (!noRoom_) {
        // An entry with no descriptor at the back means the file before it failed, so a new one is
        // needed. nextFolder_ only moves forward here, so a folder that failed is not tried again
        // before Clear.
        if (files_.empty() || files_.back().fd < 0) {
            if (nextFolder_ >= folders_.size()) {
                noRoom_ = true;
                break;
            }
            const int fd = OpenUnnamedFile(folders_[nextFolder_++]);
            if (fd < 0) continue;
            files_.push_back(Spilled{fd, 0});
        }
        Spilled& file = files_.back();
        const off_t start = static_cast<off_t>(file.bytes);
        if (WriteAll(file.fd, pending_.data(), pending_.size())) {
            file.bytes += static_cast<std::int64_t>(pending_.size());
            pending_.clear();
            return true;
        }
        // The file keeps what earlier flushes wrote (it is read back by
        // length); this piece goes to the next folder's file.
        (void)::ftruncate(file.fd, start);
        // This empty entry becomes the last, so the failed file is never written again but is
        // still read back.
        files_.push_back(Spilled{});
    }
    // No folder has room: this piece stays in memory, later lines are
    // counted (AppendWithoutRoom).
    overflow_ = std::move(pending_);
    // A moved-from string has no promised content, so it is emptied outright.
    pending_.clear();
    return false;
}

bool SpillText::ForEachPiece(const std::function<void(std::string_view)>& out) const {
    for (std::size_t at = 0; at < head_.size(); at += kPieceBytes) {
        out(std::string_view(head_).substr(at, kPieceBytes));
    }
    bool ok = true;
    std::vector<char> buffer;
    for (const Spilled& file : files_) {
        if (file.fd < 0 || file.bytes == 0) continue;
        buffer.resize(kPieceBytes);
        std::int64_t at = 0;
        while (at < file.bytes) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::int64_t>(file.bytes - at, kPieceBytes));
            // pread leaves the file's own offset alone, so an Append after a read-back still
            // writes at the end.
            const ssize_t n = ::pread(file.fd, buffer.data(), want, at);
            if (n < 0 && errno == EINTR) continue;
            // A result of 0 here means the file is shorter than the bytes recorded. The rest of
            // this file is skipped, and the later stores are still given.
            if (n <= 0) {
                ok = false;
                break;
            }
            out(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            at += n;
        }
    }
    for (const std::string* rest : {&pending_, &overflow_}) {
        for (std::size_t at = 0; at < rest->size(); at += kPieceBytes) {
            out(std::string_view(*rest).substr(at, kPieceBytes));
        }
    }
    if (linesNotKept_ > 0) {
        out(Format("Warning: %lld more %s of this file not shown (no room to hold them)\n",
                   static_cast<long long>(linesNotKept_),
                   linesNotKept_ == 1 ? "message" : "messages"));
    }
    return ok;
}

std::string SpillText::Text() const {
    std::string text;
    ForEachPiece([&text](std::string_view piece) { text.append(piece); });
    return text;
}

// The limit and the folder list stay, so the object can be filled again, starting from the first
// folder. Swapping with a new string gives the memory back, where clear() could keep the capacity.
void SpillText::Clear() {
    for (const Spilled& file : files_) {
        if (file.fd >= 0) ::close(file.fd);
    }
    files_.clear();
    nextFolder_ = 0;
    noRoom_ = false;
    lineBegun_ = false;
    linesNotKept_ = 0;
    size_ = 0;
    std::string().swap(head_);
    std::string().swap(pending_);
    std::string().swap(overflow_);
}

}  // namespace platform
