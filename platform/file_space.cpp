/*
 * Sets file lengths, claims room, finds holes, and handles permissions, removal and folder syncs.
 * ClaimZeros asks the file system for room and falls back on GrowWithZeros, which writes the zeros
 * itself; both return 0 or an error number and try to cut the file back when they fail. DataEnd
 * and DataStretches search with lseek, so they move the file's current position. Changes of length
 * or content, removals and folder syncs are told to the current StorageWatch after they succeed.
 */
#include "platform/file_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fault.h"
#include "platform/storage_watch.h"

namespace platform {

bool IsRegularFile(const File& file) {
    struct stat st {};
    return ::fstat(file.Descriptor(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFifo(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool SetFileLength(const File& file, std::int64_t length) {
    if (::ftruncate(file.Descriptor(), static_cast<off_t>(length)) != 0) return false;
    if (StorageWatch* watch = CurrentStorageWatch()) watch->Resized(file.Path(), length);
    return true;
}

// `from` should be the file's present length: a failure cuts the file to `from`, and any content
// past it would go too.
int GrowWithZeros(const File& file, std::int64_t from, std::int64_t to) {
    static const unsigned char kZeros[64 * 1024] = {};
    const int fd = file.Descriptor();
    for (std::int64_t at = from; at < to;) {
        // 150000 bytes go out as 65536, 65536 and 18928.
        const std::size_t size = static_cast<std::size_t>(
            std::min<std::int64_t>(to - at, static_cast<std::int64_t>(sizeof kZeros)));
        const ssize_t written = ::pwrite(fd, kZeros, size, at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // Read before SetFileLength, which may change errno. A write that moves nothing sets
            // no error and counts as EIO.
            const int error = written < 0 && errno != 0 ? errno : EIO;
            (void)SetFileLength(file, from);
            return error;
        }
        if (StorageWatch* watch = CurrentStorageWatch()) {
            watch->Wrote(file.Path(), at, kZeros, static_cast<std::size_t>(written));
        }
        at += written;
    }
    return 0;
}

int ClaimZeros(const File& file, std::int64_t from, std::int64_t to) {
    if (to <= from) return 0;
    // The storage watch hears of zeros written, as a power cut may leave
    // the allocated room: zeros, or the file's length before.
    if (CurrentStorageWatch() == nullptr) {
        int error = 0;
        do {
            // posix_fallocate returns its error instead of setting errno, so the result itself is
            // tested.
            error = ::posix_fallocate(file.Descriptor(), static_cast<off_t>(from),
                                      static_cast<off_t>(to - from));
        } while (error == EINTR);
        if (error == 0) return 0;
        // These two can mean that the file system cannot allocate this way, so zeros are written
        // instead. Another error, such as a full disk, ends the attempt.
        if (error != EOPNOTSUPP && error != EINVAL) {
            (void)SetFileLength(file, from);
            return error;
        }
    }
    return GrowWithZeros(file, from, to);
}

// Returns where the last data found ends, or `from` when only a hole follows. With data in bytes 0
// to 4096 of a 10000-byte file, the second search from 4096 fails with ENXIO and the result is
// 4096. When the system gives no answer, everything up to `length` counts as data.
std::int64_t DataEnd(const File& file, std::int64_t from, std::int64_t length) {
    const int fd = file.Descriptor();
    std::int64_t end = from;
    for (off_t at = static_cast<off_t>(from); at < length;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) return errno == ENXIO ? end : length;  // no more data, or no answer
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) return length;
        end = hole;
        at = hole;
    }
    return std::min(end, length);
}

std::vector<std::pair<std::int64_t, std::int64_t>> DataStretches(const File& file,
                                                                 std::int64_t length,
                                                                 std::size_t most) {
    std::vector<std::pair<std::int64_t, std::int64_t>> stretches;
    const int fd = file.Descriptor();
    for (off_t at = 0; at < length;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // no more data
            // Without an answer the whole length is one stretch, so no data is left out.
            return {{0, length}};       // no answer
        }
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) return {{0, length}};
        const std::int64_t end = std::min<std::int64_t>(hole, length);
        if (data >= length) break;
        // Once the list is full, the last stretch grows over the hole before the new data. With
        // `most` 2 and data at 0-4096, 8192-12288 and 20480-24576, the second stretch becomes
        // 8192-24576. A `most` of 0 counts as 1.
        if (stretches.size() == std::max<std::size_t>(most, 1)) {
            stretches.back().second = end;
        } else {
            stretches.emplace_back(data, end);
        }
        at = hole;
    }
    return stretches;
}

int Permissions(const File& file) {
    struct stat st {};
    if (::fstat(file.Descriptor(), &st) != 0) return -1;
    // The mask drops the file type and keeps the set-user-ID, set-group-ID and sticky bits with
    // the nine access bits.
    return static_cast<int>(st.st_mode & 07777);
}

bool SetPermissions(const File& file, unsigned permissions) {
    return ::fchmod(file.Descriptor(), static_cast<mode_t>(permissions)) == 0;
}

bool RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return false;
    if (StorageWatch* watch = CurrentStorageWatch()) watch->Removed(path);
    return true;
}

// "a/b" gives "a", "b" gives "." and "/b" gives "/".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A file's own sync need not store its name, so the folder is synced after a file is made or
// removed.
bool SyncFolderOf(const std::string& path) {
    const std::string folder = FolderOf(path);
    if (SyncFailsNow()) {
        errno = EIO;
        return false;
    }
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    // Kept because close may change errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        errno = error;
        return false;
    }
    if (StorageWatch* watch = CurrentStorageWatch()) watch->FolderSynced(folder);
    return true;
}

}  // namespace platform
