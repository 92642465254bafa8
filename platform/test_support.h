#pragma once
// Whole files for the tests of every room: read, written and looked for in
// one call each. Test code only (it reports a failed write to GoogleTest).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::test {

// The file's bytes, or its first `most` bytes; empty when it can't be read.
std::string ReadFileBytes(const std::string& path, std::size_t most = SIZE_MAX);
// Makes `path` hold `bytes` and nothing else; a write that fails is a
// failure of the running test.
void WriteFileBytes(const std::string& path, std::string_view bytes);
// True when `path` names a file or folder (links followed).
bool FileExists(const std::string& path);

// Keeps the calling process (a child about to run a program) to the first of
// the processors it may use, as `taskset` would; false when it can't.
bool KeepToOneProcessor();

}  // namespace platform::test
