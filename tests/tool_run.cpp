/*
 * Runs a tool in a child process under chosen limits and reports how it ended, its peak memory and
 * its output. The parent forks, the child sets up its streams and limits and becomes the tool, and
 * the parent polls until it ends or its time is up, then reads the captured files. A tool can also
 * be started without waiting, for the caller to stop and reap. Captures and scratch folders share
 * one folder per test process, deleted when that process exits.
 */
#include "tests/tool_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "book/book_check.h"

namespace reliability {

namespace {

// The child's side of a run: streams redirected, limits set, then the tool.
[[noreturn]] void ExecTool(const std::vector<std::string>& arguments, const std::string& dir,
                           const std::string& outPath, const std::string& errPath,
                           const ToolLimits& limits) {
    // argv points into these strings, so the vector must not change or go away before execv.
    std::vector<std::string> all = {limits.program.empty() ? MOXBOOK_EXE : limits.program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Opened before chdir, so a relative capture path still counts from the parent's folder; a
    // relative program path is looked up from `dir`.
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Failures leave by _exit, not exit: exit would run the static destructors copied from the
    // parent, and the one in ProcessDir would delete the parent's folder. The parent sees code 127
    // for any failed step.
    if (out < 0 || err < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
        ::_exit(127);
    }
    // The signals as a shell leaves them: a tool must itself turn a write
    // past the file size limit into a failure (EFBIG), not die of SIGXFSZ.
    ::signal(SIGXFSZ, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    // A negative value leaves the limit alone; 0 is a real limit.
    if (limits.addressSpaceLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(limits.addressSpaceLimit),
                           static_cast<rlim_t>(limits.addressSpaceLimit)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    // Each setting is NAME=value, split at the first "=", so the value may hold more of them. An
    // inherited variable of that name is replaced.
    for (const std::string& setting : limits.environment) {
        const std::size_t equals = setting.find('=');
        ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
    }
    // Soft and hard limit are both set, so an unprivileged tool can't raise it again. It also
    // holds for the captured output, which goes to regular files.
    if (limits.fileSizeLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(limits.fileSizeLimit),
                           static_cast<rlim_t>(limits.fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    if (limits.stackLimit >= 0) {
        // The main thread's stack, as the shell's `ulimit -s` sets it.
        rlimit limit{};
        // Read first to keep the hard limit; only the soft one changes, and a value above the hard
        // one ends the child with 127.
        if (::getrlimit(RLIMIT_STACK, &limit) != 0) ::_exit(127);
        limit.rlim_cur = static_cast<rlim_t>(limits.stackLimit);
        if (::setrlimit(RLIMIT_STACK, &limit) != 0) ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& arguments, const std::string& dir,
                   const ToolLimits& limits) {
    // The captured streams live outside `dir`, which may be a small file
    // system that the test fills on purpose.
    static int serial = 0;
    const std::string base = ProcessDir() + "/tool." + std::to_string(serial++);
    const std::string outPath = base + ".out";
    const std::string errPath = base + ".err";
    ToolResult result;
    std::filesystem::create_directories(ProcessDir());
    const pid_t pid = ::fork();
    if (pid == 0) ExecTool(arguments, dir, outPath, errPath, limits);
    // When fork fails, the result goes back with its default values.
    if (pid < 0) return result;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(limits.seconds);
    int status = 0;
    rusage usage{};
    for (;;) {
        // WNOHANG returns at once while the child runs, which lets the loop watch the deadline.
        // wait4 also gives the resource usage of this one child.
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            // The second wait, without WNOHANG, reaps the killed child and fills in the status, so
            // a timed-out run normally reports SIGKILL as its signal too.
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.peakKiB = usage.ru_maxrss;
    // Only one of the two holds for an ended child; the other field keeps its default.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // Read after a timeout as well, so whatever the tool had written by then is returned.
    result.out = ReadFileBytes(outPath);
    result.err = ReadFileBytes(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return result;
}

// Returns at once with the process id, or -1 when fork fails. The output is dropped and no
// deadline applies, so the caller must wait for the child.
pid_t StartTool(const std::vector<std::string>& arguments, const std::string& dir) {
    const pid_t pid = ::fork();
    if (pid == 0) ExecTool(arguments, dir, "/dev/null", "/dev/null", ToolLimits{});
    return pid;
}

std::string ProcessDir() {
    // Removed with everything in it when the test program ends.
    struct Root {
        std::filesystem::path path = std::filesystem::path(testing::TempDir()) /
                                     ("moxbook-rel-" + std::to_string(::getpid()));
        // The error code overload keeps a failed removal from throwing out of a destructor.
        ~Root() {
            std::error_code error;
            std::filesystem::remove_all(path, error);
        }
    };
    static const Root root;
    return root.path.string();
}

// Needs a running test, since the test's info is null outside one. A repeated call in one test
// empties the same folder again.
std::string ScratchDir() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    const std::filesystem::path dir = std::filesystem::path(ProcessDir()) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// A tool stopped after writing a node but before the edge to it would leave a node that nothing
// leads to; the option is set for such books.
std::vector<std::string> CheckAfterStop(const std::string& path) {
    book::CheckOptions options;
    options.allowUnreachedNodes = true;
    return book::CheckBookFile(path, options);
}

}  // namespace reliability
