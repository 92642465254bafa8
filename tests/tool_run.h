#pragma once
// Runs the built moxbook executable as a user would, with a time limit, and
// catches what it writes and how it ended.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sanitizer.h"
#include "platform/test_support.h"

namespace reliability {

// True in a build under AddressSanitizer, whose own memory and shadow a
// measure of the tools' memory would count.
constexpr bool kSanitized = platform::kAddressSanitized;

struct ToolResult {
    std::string out;
    std::string err;
    int exitCode = -1;      // -1: the program did not end by itself
    int signal = 0;         // the signal that ended it, 0 when none did
    bool timedOut = false;  // killed after the time limit
    long peakKiB = 0;       // the run's peak resident set, as the kernel counted it
};

struct ToolLimits {
    double seconds = 60;                  // wall-clock limit; the run is killed after it
    std::int64_t fileSizeLimit = -1;      // RLIMIT_FSIZE for the run; -1 for none
    std::int64_t stackLimit = -1;         // RLIMIT_STACK for the run (`ulimit -s`); -1 to keep
    std::int64_t addressSpaceLimit = -1;  // RLIMIT_AS (`ulimit -v`); -1 for none
    std::vector<std::string> environment = {};  // NAME=value settings added for the run
    std::string program = {};                   // the executable; empty for moxbook
};

// Runs moxbook (or `limits.program`) with `arguments` (after the program
// name) in the folder `dir`, SIGXFSZ and SIGPIPE at their defaults.
ToolResult RunTool(const std::vector<std::string>& arguments, const std::string& dir,
                   const ToolLimits& limits = {});

// Starts moxbook without waiting for it; its output goes to /dev/null.
pid_t StartTool(const std::vector<std::string>& arguments, const std::string& dir);

// A folder for this test program, removed when it ends; and in it a fresh,
// empty folder for the running test.
std::string ProcessDir();
std::string ScratchDir();

// Whole files: platform/test_support.h.
using platform::test::ReadFileBytes;
using platform::test::WriteFileBytes;

// The problems that the book checker finds in the book at `path`, with
// nodes that no edge reaches allowed, as a run that was stopped leaves them.
std::vector<std::string> CheckAfterStop(const std::string& path);

}  // namespace reliability
