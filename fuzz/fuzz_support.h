#pragma once
// What the fuzz targets that work on files share: a scratch path of their
// own, a file written from and read back into bytes, and a message sink that
// keeps the store's plausibility warnings (expected here) quiet.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/console.h"

namespace fuzz {

// A path for this process's `what` of target `target`, in memory when it can be.
inline std::string ScratchPath(const char* target, const char* what) {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/" + target + "." + std::to_string(getpid()) + "." + what;
}

inline bool WriteImage(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

inline std::string ReadImage(const std::string& path) {
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

// Once per process: messages go nowhere.
inline void QuietMessages() {
    static const bool quiet = [] {
        platform::SetMessageSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
}

}  // namespace fuzz
