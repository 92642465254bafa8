#include "platform/file_space.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
    return ::ftruncate(file.Descriptor(), static_cast<off_t>(length)) == 0;
}

int GrowWithZeros(const File& file, std::int64_t from, std::int64_t to) {
    static const unsigned char kZeros[64 * 1024] = {};
    const int fd = file.Descriptor();
    for (std::int64_t at = from; at < to;) {
        const std::size_t size = static_cast<std::size_t>(
            std::min<std::int64_t>(to - at, static_cast<std::int64_t>(sizeof kZeros)));
        const ssize_t written = ::pwrite(fd, kZeros, size, at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const int error = written < 0 && errno != 0 ? errno : EIO;
            (void)::ftruncate(fd, from);
            return error;
        }
        at += written;
    }
    return 0;
}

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
            return {{0, length}};      // no answer
        }
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) return {{0, length}};
        const std::int64_t end = std::min<std::int64_t>(hole, length);
        if (data >= length) break;
        if (stretches.size() == std::max<std::size_t>(most, 1)) {
            stretches.back().second = end;
        } else {
            stretches.emplace_back(data, end);
        }
        at = hole;
    }
    return stretches;
}

}  // namespace platform
