// A stand-in for failing storage, for the tests only (never linked into the
// tools): loaded with LD_PRELOAD, it makes the sync calls from the one that
// FAIL_SYNC_AT counts (msync, fsync and fdatasync together, from 1) fail
// with EIO, as a write-back error of the disk would make them fail.

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

bool ThisCallFails() {
    static int calls = 0;
    const char* at = std::getenv("FAIL_SYNC_AT");
    ++calls;
    return at != nullptr && calls >= std::atoi(at);
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int msync(void* address, std::size_t length, int flags) {
    if (ThisCallFails()) {
        errno = EIO;
        return -1;
    }
    return Next<int (*)(void*, std::size_t, int)>("msync")(address, length, flags);
}

extern "C" int fsync(int fd) {
    if (ThisCallFails()) {
        errno = EIO;
        return -1;
    }
    return Next<int (*)(int)>("fsync")(fd);
}

extern "C" int fdatasync(int fd) {
    if (ThisCallFails()) {
        errno = EIO;
        return -1;
    }
    return Next<int (*)(int)>("fdatasync")(fd);
}
