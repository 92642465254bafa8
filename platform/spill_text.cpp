/*
 * Gathers text of any length and gives it back in order, holding the start in memory and the rest
 * in an unnamed temporary file. Append fills head_ up to memoryBytes_, then collects in pending_,
 * which Flush moves to the file. Once the file fails, further text goes to overflow_ in memory.
 * ForEachPiece reads head_, file, pending_ and overflow_ in that order, which is the order of
 * arrival.
 */
#include "platform/spill_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace platform {

namespace {

// Both the amount of pending text that triggers a flush and the largest piece handed to a reader.
constexpr std::size_t kPieceBytes = 64 * 1024;

// An unnamed file in /tmp, open for reading and writing: O_TMPFILE where the
// file system has it, else tmpfile(), which unlinks its file at once.
int OpenUnnamedFile() {
#ifdef O_TMPFILE
    const int fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return -1;
    // fclose closes the stream's own descriptor; the duplicate keeps the nameless file alive.
    const int fd2 = ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 0);
    std::fclose(file);
    return fd2;
}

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

SpillText::~SpillText() { Clear(); }

void SpillText::Append(std::string_view text) {
    size_ += static_cast<std::int64_t>(text.size());
    // With a limit of 10 and 8 bytes held, a text of 5 puts 2 bytes here and leaves 3 for the
    // file.
    if (fd_ < 0 && !fileFailed_ && head_.size() < memoryBytes_) {
        const std::size_t room = memoryBytes_ - head_.size();
        const std::size_t taken = std::min(room, text.size());
        head_.append(text.data(), taken);
        text.remove_prefix(taken);
    }
    if (text.empty()) return;
    if (fileFailed_) {
        overflow_.append(text);
        return;
    }
    pending_.append(text);
    if (pending_.size() >= kPieceBytes) Flush();
}

bool SpillText::Flush() {
    if (pending_.empty()) return true;
    if (!fileFailed_ && fd_ < 0) {
        fd_ = OpenUnnamedFile();
        if (fd_ < 0) fileFailed_ = true;
    }
    if (!fileFailed_ && !WriteAll(fd_, pending_.data(), pending_.size())) {
        // The file keeps what earlier flushes wrote (it is read back by
        // length); this piece and all later text stay in memory.
        fileFailed_ = true;
    }
    if (fileFailed_) {
        // overflow_ is still empty here, so the move loses nothing: Append fills it only after a
        // failure, and from then on pending_ stays empty.
        overflow_ = std::move(pending_);
        pending_.clear();
        return false;
    }
    // Counts only pieces written whole. Bytes of a piece that failed midway lie beyond this length
    // and are not read back, as that piece is kept in memory.
    fileBytes_ += static_cast<std::int64_t>(pending_.size());
    pending_.clear();
    return true;
}

bool SpillText::ForEachPiece(const std::function<void(std::string_view)>& out) const {
    for (std::size_t at = 0; at < head_.size(); at += kPieceBytes) {
        out(std::string_view(head_).substr(at, kPieceBytes));
    }
    bool ok = true;
    if (fd_ >= 0 && fileBytes_ > 0) {
        std::vector<char> buffer(kPieceBytes);
        std::int64_t at = 0;
        while (at < fileBytes_) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::int64_t>(fileBytes_ - at, kPieceBytes));
            // Reading by offset leaves the write position at the end, so more text can be appended
            // after a read.
            const ssize_t n = ::pread(fd_, buffer.data(), want, at);
            if (n < 0 && errno == EINTR) continue;
            // An error or a file shorter than expected ends the file part only; the text in memory
            // is still delivered, and the result is false.
            if (n <= 0) {
                ok = false;
                break;
            }
            // The view points into a buffer that the next round overwrites, so `out` must copy
            // what it wants to keep.
            out(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            at += n;
        }
    }
    for (const std::string* rest : {&pending_, &overflow_}) {
        for (std::size_t at = 0; at < rest->size(); at += kPieceBytes) {
            out(std::string_view(*rest).substr(at, kPieceBytes));
        }
    }
    return ok;
}

std::string SpillText::Text() const {
    std::string text;
    ForEachPiece([&text](std::string_view piece) { text.append(piece); });
    return text;
}

void SpillText::Clear() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    fileBytes_ = 0;
    fileFailed_ = false;
    size_ = 0;
    // Swapping with an empty string releases the memory, where clear() would usually keep the
    // capacity.
    std::string().swap(head_);
    std::string().swap(pending_);
    std::string().swap(overflow_);
}

}  // namespace platform
