#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace platform {

namespace {

// The links followed before the name is given up, as the system does.
constexpr int kMaxLinks = 40;
// Names tried for the temporary file before it is given up.
constexpr int kMaxNames = 100;

// The folder part of `path` with its last slash ("dir/"), or "" for a name
// without one.
std::string FolderPrefix(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path of what `path` finally names, its symbolic links followed one by
// one (a relative link read from the link's folder); the last name met when
// nothing is there. False, with errno set, when a name can't be looked at
// or the links go on too long.
bool FinalTarget(const std::string& path, std::string& target) {
    std::string at = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            target = at;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = at;
            return true;
        }
        char buffer[4096];
        const ssize_t n = ::readlink(at.c_str(), buffer, sizeof buffer);
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) == sizeof buffer) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string link(buffer, static_cast<std::size_t>(n));
        at = !link.empty() && link[0] == '/' ? link : FolderPrefix(at) + link;
    }
    errno = ELOOP;
    return false;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Closes `fd`; false when the system reports an error for it (an
// interrupted close has closed it all the same, on Linux).
bool CloseChecked(int fd) { return ::close(fd) == 0 || errno == EINTR; }

// Writes the folder's entries (a rename in it) through to its storage. A
// file system that can't sync a folder (EINVAL) has nothing to write.
bool SyncFolder(const std::string& folder) {
    const int fd =
        OpenRetrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    const bool synced = result == 0 || errno == EINVAL;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

// A part of a temporary name that another process can't guess.
unsigned long Unguessable(int attempt) {
    unsigned long value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        value = static_cast<unsigned long>(std::time(nullptr)) * 2654435761UL +
                static_cast<unsigned long>(attempt);
    }
    return value & 0xffffffUL;
}

}  // namespace

void OutputFile::OpenStandardOutput() {
    Abandon();
    kind_ = Kind::StandardOutput;
    fd_ = STDOUT_FILENO;
}

Status OutputFile::Open(const std::string& path) {
    Abandon();
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        // Nothing there yet (or a link to nothing): made below.
        if (errno != ENOENT) return Fail();
    } else {
        struct stat out {};
        if (::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == named.st_dev &&
            out.st_ino == named.st_ino) {
            OpenStandardOutput();
            return {};
        }
        if (S_ISDIR(named.st_mode)) {
            errno = EISDIR;
            return Fail();
        }
        if (!S_ISREG(named.st_mode)) {
            // Write-only: a pipe whose reader leaves fails the writes (EPIPE)
            // instead of waiting for a reader that this process would be.
            const int fd = OpenRetrying(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) return Fail();
            struct stat opened {};
            if (::fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode)) {
                kind_ = Kind::Direct;
                fd_ = fd;
                return {};
            }
            // A regular file stands there now: it is replaced, as one is.
            ::close(fd);
        }
    }
    std::string target;
    if (!FinalTarget(path, target)) return Fail();
    return OpenReplacement(target);
}

Status OutputFile::OpenReplacement(const std::string& target) {
    struct stat st {};
    targetExists_ = ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    targetMode_ = targetExists_ ? static_cast<unsigned>(st.st_mode & 07777) : 0;
    // Created exclusively and never through a link, with the mode a plain
    // create gives: a name that someone planted (a link to another file, an
    // older file) is never written, and another name is taken.
    const std::string base = target + ".part" + std::to_string(static_cast<long>(::getpid()));
    for (int attempt = 0; attempt < kMaxNames; ++attempt) {
        std::string name = base;
        if (attempt > 0) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, ".%06lx", Unguessable(attempt));
            name += suffix;
        }
        const int fd =
            OpenRetrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            kind_ = Kind::Replacement;
            fd_ = fd;
            target_ = target;
            temporary_ = name;
            return {};
        }
        if (errno != EEXIST) return Fail();
    }
    errno = EEXIST;
    return Fail();
}

Status OutputFile::Write(const void* data, std::size_t size) {
    if (fd_ < 0) {
        errno = EBADF;
        return Fail();
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail();
        if (n == 0) {
            errno = EIO;
            return Fail();
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Status OutputFile::Finish() {
    switch (kind_) {
        case Kind::Closed:
            errno = EBADF;
            return Fail();
        case Kind::StandardOutput:
            kind_ = Kind::Closed;
            fd_ = -1;
            return {};
        case Kind::Direct: {
            const int fd = fd_;
            kind_ = Kind::Closed;
            fd_ = -1;
            if (!CloseChecked(fd)) return Fail();
            return {};
        }
        case Kind::Replacement:
            break;
    }
    int result;
    do {
        result = ::fsync(fd_);
    } while (result != 0 && errno == EINTR);
    // The new file keeps the permissions of the one it replaces.
    if (result != 0 || (targetExists_ && ::fchmod(fd_, targetMode_) != 0)) {
        const Status failed = Fail();
        Abandon();
        return failed;
    }
    const int fd = fd_;
    fd_ = -1;
    if (!CloseChecked(fd) || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const Status failed = Fail();
        Abandon();
        return failed;
    }
    // In place: nothing is left to remove from here on.
    temporary_.clear();
    kind_ = Kind::Closed;
    if (!SyncFolder(FolderPrefix(target_))) return Fail();
    return {};
}

void OutputFile::Abandon() {
    if (fd_ >= 0 && kind_ != Kind::StandardOutput) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    kind_ = Kind::Closed;
}

Status OutputFile::Fail() { return SystemFailure(errno != 0 ? errno : EIO); }

}  // namespace platform
