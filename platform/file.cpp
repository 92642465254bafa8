/*
 * Opens, reads, writes, locks and syncs files through POSIX descriptors. Both ways of opening end
 * in Adopt, which refuses unsuitable kinds of file and notes whether reads may wait and whether
 * the descriptor belongs in the writable table; Close takes it out again. Reads of regular files
 * and all writes loop in Repeat, while other reads may first pass through WaitForInput, where a
 * ReadStop or the wait hook steps in. The writable table is shared by the process and made of
 * atomics, so SyncAllWritable needs no lock.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/fault.h"
#include "platform/storage_watch.h"

namespace platform {

namespace {

// Repeats `transfer(offset, left)` (one read or write of the bytes from
// `offset` on, as the system call returns) until `size` bytes are done, a
// call moves none (the end of the file, or a write that makes no progress),
// or one fails with an error other than an interruption. The bytes done, or
// -1 on an error.
template <typename Transfer>
std::int64_t Repeat(std::size_t size, Transfer transfer) {
    std::size_t done = 0;
    while (done < size) {
        // For 10 bytes of which the first call moves 4, the calls are transfer(0, 10) and
        // transfer(4, 6).
        const ssize_t n = transfer(done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The count of bytes done before the error is dropped, though those bytes have been
            // moved.
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

// The descriptors of the files open for writing (plus one; 0 marks a free
// place), for SyncAllWritable; a file past the table is not synced so.
constexpr std::size_t kWritableSlots = 16;
std::atomic<int> g_writable[kWritableSlots];

void NoteWritable(int fd) {
    for (std::atomic<int>& slot : g_writable) {
        // Set afresh for each slot, because a failed exchange overwrites it with the value it
        // found there.
        int expected = 0;
        if (slot.compare_exchange_strong(expected, fd + 1)) return;
    }
}

void ForgetWritable(int fd) {
    for (std::atomic<int>& slot : g_writable) {
        int expected = fd + 1;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

}  // namespace

void File::SyncAllWritable() {
    for (std::atomic<int>& slot : g_writable) {
        // A free slot gives -1 here and is passed over.
        const int fd = slot.load() - 1;
        if (fd >= 0) ::fsync(fd);
    }
}

bool StampOfPath(const std::string& path, FileStamp& stamp) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // Two cleared stamps compare equal, so a caller must look at the result before it compares
        // stamps.
        stamp = {};
        return false;
    }
    // A time of 2 seconds and 5 nanoseconds becomes 2000000005.
    constexpr std::int64_t kNs = 1000000000;
    stamp.id = FileId{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
    stamp.size = static_cast<std::int64_t>(status.st_size);
    stamp.modifiedNs =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * kNs + status.st_mtim.tv_nsec;
    stamp.changedNs =
        static_cast<std::int64_t>(status.st_ctim.tv_sec) * kNs + status.st_ctim.tv_nsec;
    return true;
}

bool IdentityOfPath(const std::string& path, FileId& id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool File::Identity(FileId& id) const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

ReadStop::ReadStop() {
    // Not blocking matters to Raise: a write to a full pipe returns at once instead of holding up
    // the raising thread.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

ReadStop::~ReadStop() {
    for (const int fd : fds_) {
        if (fd >= 0) ::close(fd);
    }
}

// WaitForInput polls the pipe without reading it, so the byte stays there and one Raise also stops
// later waiting reads.
void ReadStop::Raise() {
    if (fds_[1] < 0) return;
    const char byte = 1;
    // Once is enough: a full pipe is raised already.
    while (::write(fds_[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

// The source is left with -1 and not writable, so its destructor neither closes the descriptor nor
// frees its slot. The table holds descriptor numbers, not File objects, and needs no change on a
// move.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      mayWait_(other.mayWait_),
      writable_(std::exchange(other.writable_, false)),
      stop_(std::exchange(other.stop_, nullptr)),
      waitHook_(std::move(other.waitHook_)),
      path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // Without this the descriptor held so far would leak and its slot would stay taken.
        Close();
        fd_ = std::exchange(other.fd_, -1);
        mayWait_ = other.mayWait_;
        writable_ = std::exchange(other.writable_, false);
        stop_ = std::exchange(other.stop_, nullptr);
        waitHook_ = std::move(other.waitHook_);
        path_ = std::move(other.path_);
    }
    return *this;
}

Status File::Open(const std::string& path, Mode mode) { return Open(path, mode, 0666); }

Status File::Open(const std::string& path, Mode mode, unsigned permissions) {
    // The old file is closed before the new one is tried, so a failed Open leaves the object
    // closed.
    Close();
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::ReadOnly:
            flags |= O_RDONLY;
            break;
        case Mode::ReadWriteKeep:
            flags |= O_RDWR | O_CREAT;
            break;
        case Mode::ReadWriteTruncate:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
        case Mode::CreateNew:
            flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
            break;
        case Mode::ReadOnlyNoFollow:
            flags |= O_RDONLY | O_NOFOLLOW;
            break;
    }
    StorageWatch* watch = CurrentStorageWatch();
    const bool mayCreate = (flags & O_CREAT) != 0;
    // Must be asked before the open: O_CREAT does not tell whether the file was made or was
    // already there.
    const bool existed = watch != nullptr && mayCreate && ::access(path.c_str(), F_OK) == 0;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
    } while (fd < 0 && errno == EINTR);
    // Takes a failed open too: Adopt turns a negative descriptor into a failure from errno, so
    // nothing that may change errno belongs between the two.
    Status adopted = Adopt(fd, mode != Mode::ReadOnly && mode != Mode::ReadOnlyNoFollow);
    if (!adopted) return adopted;
    path_ = path;
    if (watch != nullptr) {
        // A missing file opened with ReadWriteTruncate is reported twice, first as created and
        // then as cut to 0.
        if (mayCreate && !existed) watch->Created(path);
        if ((flags & O_TRUNC) != 0) watch->Resized(path, 0);
    }
    return adopted;
}

Status File::OpenStandardInput() {
    Close();
    // The duplicate can be closed without closing descriptor 0, but both share one read position.
    return Adopt(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
}

// Owns `fd` from the call on: it is either stored in the object or closed. The object must be
// closed beforehand, as both callers see to, since fd_ is overwritten.
Status File::Adopt(int fd, bool writable) {
    if (fd < 0) return SystemFailure(errno);
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) ||
                 S_ISSOCK(st.st_mode))) {
        // A socket is only met as standard input: open() refuses one.
        error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    }
    if (error != 0) {
        ::close(fd);
        // Set again because close may have changed it.
        errno = error;
        return SystemFailure(error);
    }
    fd_ = fd;
    mayWait_ = !S_ISREG(st.st_mode);
    writable_ = writable;
    if (writable_) NoteWritable(fd_);
    return {};
}

bool File::Close() {
    if (fd_ < 0) return true;
    // The slot is freed before the close. Afterwards another thread's open could get the same
    // number and note it, and this call might then remove that file's entry.
    if (writable_) ForgetWritable(fd_);
    writable_ = false;
    // An interrupted close has closed the descriptor all the same (Linux).
    const bool closed = ::close(fd_) == 0 || errno == EINTR;
    // Cleared even when close reports an error, so that no second close can hit a number already
    // given to another file.
    fd_ = -1;
    path_.clear();
    return closed;
}

bool File::Sync() {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    // Asked after the check for a closed file, so a Sync without a descriptor does not use up a
    // count.
    if (SyncFailsNow()) {
        errno = EIO;
        return false;
    }
    int result;
    do {
        result = ::fsync(fd_);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        if (StorageWatch* watch = CurrentStorageWatch()) watch->Synced(path_);
    }
    return result == 0;
}

// An flock lock belongs to the opening, not to the process: two File objects that each open the
// same path conflict even within one process.
bool File::TryLockExclusive() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

bool File::TryLockShared() { return fd_ >= 0 && ::flock(fd_, LOCK_SH | LOCK_NB) == 0; }

void File::Unlock() {
    if (fd_ >= 0) (void)::flock(fd_, LOCK_UN);
}

bool File::WaitForInput() const {
    const bool stoppable = stop_ != nullptr && stop_->Descriptor() >= 0;
    // poll skips an entry whose descriptor is negative, so without a usable stop just the input is
    // watched.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stoppable ? stop_->Descriptor() : -1, POLLIN, 0}};
    // The hook is called once per wait, when the input has been quiet for
    // a fifth of a second.
    bool hooked = !waitHook_;
    for (;;) {
        // Waits 200 milliseconds while the hook is still due, then without limit. An interruption
        // before the hook has run starts the 200 milliseconds again.
        const int n = ::poll(fds, 2, hooked ? -1 : 200);
        if (n < 0 && errno == EINTR) continue;
        // A timeout happens only while the hook is due, so waitHook_ is not empty here.
        if (n == 0) {
            hooked = true;
            waitHook_();
            continue;
        }
        // A failed poll leaves it to the read to wait or fail.
        if (n < 0) return true;
        // The stop is looked at before the input, so a raised stop wins even when there are bytes
        // to read. A hang-up of the input returns true and leaves the read to find the end.
        if ((fds[1].revents & POLLIN) != 0) {
            errno = ECANCELED;
            return false;
        }
        return true;
    }
}

std::int64_t File::Read(void* buffer, std::size_t size) {
    if (fd_ < 0) return -1;
    auto* out = static_cast<unsigned char*>(buffer);
    // With neither stop nor hook the loop below goes straight to read, which does the waiting
    // itself.
    const bool stoppable =
        mayWait_ && ((stop_ != nullptr && stop_->Descriptor() >= 0) || waitHook_);
    if (!mayWait_) {
        return Repeat(size, [&](std::size_t done, std::size_t left) -> ssize_t {
            return ::read(fd_, out + done, left);
        });
    }
    // A pipe, a FIFO or a terminal: what it has now, once it has some, and
    // no waiting for the rest of the buffer.
    for (;;) {
        if (stoppable && !WaitForInput()) return -1;
        const ssize_t n = ::read(fd_, out, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool File::WouldWait(int milliseconds) const {
    if (fd_ < 0 || !mayWait_) return false;
    pollfd fds{fd_, POLLIN, 0};
    int n;
    do {
        n = ::poll(&fds, 1, milliseconds);
    } while (n < 0 && errno == EINTR);
    // The end of a pipe makes poll return 1, so it does not count as waiting; nor does a failed
    // poll.
    return n == 0;
}

bool File::Write(const void* data, std::size_t size) {
    if (fd_ < 0) return false;
    StorageWatch* watch = CurrentStorageWatch();
    // Taken before the write, which moves the position. A pipe has none and gives -1, so writes to
    // it are not reported.
    const std::int64_t at = watch != nullptr ? Position() : -1;
    const auto* in = static_cast<const unsigned char*>(data);
    const bool written = Repeat(size, [&](std::size_t done, std::size_t left) {
                             return ::write(fd_, in + done, left);
                         }) == static_cast<std::int64_t>(size);
    if (written && watch != nullptr && at >= 0) watch->Wrote(path_, at, data, size);
    return written;
}

bool File::Seek(std::int64_t position) {
    // lseek returns the new offset; a pipe cannot seek and gives false.
    return fd_ >= 0 && position >= 0 && ::lseek(fd_, position, SEEK_SET) == position;
}

std::int64_t File::Position() const {
    if (fd_ < 0) return -1;
    return ::lseek(fd_, 0, SEEK_CUR);
}

std::int64_t File::Length() const {
    if (fd_ < 0) return -1;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

std::int64_t File::ReadAt(std::int64_t position, void* buffer, std::size_t size) {
    if (fd_ < 0 || position < 0) return -1;
    auto* out = static_cast<unsigned char*>(buffer);
    return Repeat(size, [&](std::size_t done, std::size_t left) {
        // The offset moves along with the buffer: from position 100 with 30 bytes done, the next
        // call reads at 130.
        return ::pread(fd_, out + done, left, position + static_cast<off_t>(done));
    });
}

bool File::WriteAt(std::int64_t position, const void* data, std::size_t size) {
    if (fd_ < 0 || position < 0) return false;
    const auto* in = static_cast<const unsigned char*>(data);
    const bool written =
        Repeat(size, [&](std::size_t done, std::size_t left) {
            return ::pwrite(fd_, in + done, left, position + static_cast<off_t>(done));
        }) == static_cast<std::int64_t>(size);
    if (written) {
        if (StorageWatch* watch = CurrentStorageWatch()) watch->Wrote(path_, position, data, size);
    }
    return written;
}

}  // namespace platform
