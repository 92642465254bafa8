/*
 * Small helpers that let tests read, write and look for whole files, and pin a process to one
 * processor.
 */
#include "platform/test_support.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform::test {

std::string ReadFileBytes(const std::string& path, std::size_t most) {
    std::ifstream in(path, std::ios::binary);
    if (most == SIZE_MAX) {
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string bytes(most, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(most));
    // Cut to what was really read: a shorter file gives fewer bytes than asked, and one that did
    // not open gives none.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffer, so a write that fails only then still shows in good().
    out.close();
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

bool FileExists(const std::string& path) {
    // With an error code given, a failed lookup returns false instead of throwing.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

bool KeepToOneProcessor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    CPU_ZERO(&allowed);
    CPU_SET(first, &allowed);
    return ::sched_setaffinity(0, sizeof allowed, &allowed) == 0;
}

}  // namespace platform::test
