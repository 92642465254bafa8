/*
 * Runs programs as child processes for end-to-end tests and builds the console texts that go with
 * them. The Run functions choose where the streams go and leave the forking and waiting to Spawn.
 * Output is caught in files of fixed names inside the working folder, read once the child has
 * ended and then removed. Two runs must therefore not share a folder at the same time.
 */
#include "tests/e2e_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "platform/test_support.h"
#include "tests/test_support.h"

namespace app::test {

namespace {

// Runs `exe` with both streams sent to the given files (the same file for
// both is allowed) and returns its exit code. Standard input is a pipe that
// delivers `input`, or /dev/null without it. With `oneProcessor`, the program
// may run on one processor only, as on a machine with one core. With
// `outFd`, standard output is that descriptor instead of `outPath`.
int Spawn(const char* exe, const std::vector<std::string>& arguments, const std::string& dir,
          const std::string& outPath, const std::string& errPath,
          const std::string* input = nullptr, bool oneProcessor = false, int outFd = -1) {
    // `argv` points into these strings, so `all` must not change once the pointers are taken.
    // execv needs the null pointer at the end.
    std::vector<std::string> all = {exe};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    if (input != nullptr && ::pipe(pipeEnds) != 0) return -1;
    pid_t writer = -1;
    if (input != nullptr) {
        // A process of its own writes the input, so that neither side waits
        // for the other however much the tool reads.
        writer = ::fork();
        // The writer closes its copy of the read end; otherwise its writes could never fail and it
        // would block on a full pipe after the tool had gone. With SIGPIPE ignored, such a write
        // returns an error instead of killing it.
        if (writer == 0) {
            ::signal(SIGPIPE, SIG_IGN);
            ::close(pipeEnds[0]);
            std::size_t done = 0;
            while (done < input->size()) {
                const ssize_t n = ::write(pipeEnds[1], input->data() + done, input->size() - done);
                // A tool that stops reading early is no failure here; the rest of the input is
                // dropped.
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(pipeEnds[1]);
    }

    // The parent has closed its write end before this fork, so the tool does not inherit it. If it
    // did, it would never see the end of its own input.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = input != nullptr ? pipeEnds[0] : ::open("/dev/null", O_RDONLY);
        const int out =
            outFd >= 0 ? outFd : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Equal paths share one descriptor and so one file position. Opened twice, the streams
        // would overwrite each other.
        const int err =
            outPath == errPath ? out : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The files are opened before the chdir, so relative output paths count from the caller's
        // folder, while a relative `exe` is looked up from `dir`. A failed set-up exits with 127,
        // as a failed exec does.
        if (in < 0 || out < 0 || err < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(in, 0) < 0 ||
            ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(127);
        }
        // Done in the child, after the fork, so the test process itself is not limited.
        if (oneProcessor && !platform::test::KeepToOneProcessor()) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Once the tool ends, no reader is left and the writer's next write fails. With this end still
    // open, the wait for the writer below could last forever.
    if (input != nullptr) ::close(pipeEnds[0]);
    int status = 0;
    const bool waited = pid > 0 && ::waitpid(pid, &status, 0) == pid;
    if (writer > 0) ::waitpid(writer, nullptr, 0);
    if (!waited) return -1;
    // Death by a signal gives -1, the same as a pipe or fork that failed, so it cannot be mistaken
    // for an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunResult RunProgram(const char* exe, const std::vector<std::string>& arguments,
                     const std::string& dir) {
    const std::string outPath = dir + "/.stdout";
    const std::string errPath = dir + "/.stderr";
    RunResult result;
    result.exitCode = Spawn(exe, arguments, dir, outPath, errPath);
    result.out = ReadFileBytes(outPath);
    result.err = ReadFileBytes(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return result;
}

// Standard output is either a pipe whose reader is already closed or /dev/full, where each write
// fails for lack of space. Standard error is still caught, and `out` of the result is not filled
// in.
RunResult RunProgramWithUnwritableOutput(const char* exe, const std::vector<std::string>& arguments,
                                         const std::string& dir, bool brokenPipe) {
    const std::string errPath = dir + "/.stderr";
    int out = -1;
    if (brokenPipe) {
        int ends[2] = {-1, -1};
        if (::pipe(ends) != 0) return {};
        ::close(ends[0]);
        out = ends[1];
    } else {
        // The dup2 in Spawn clears the close-on-exec flag on its copy, so the program holds this
        // descriptor as standard output only.
        out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (out < 0) return {};
    }
    RunResult result;
    // The empty path is never opened, because `out` is not negative. It also differs from
    // `errPath`, which gives standard error a file of its own.
    result.exitCode = Spawn(exe, arguments, dir, "", errPath, nullptr, false, out);
    ::close(out);
    result.err = ReadFileBytes(errPath);
    ::unlink(errPath.c_str());
    return result;
}

RunResult RunTool(const std::vector<std::string>& arguments, const std::string& dir) {
    return RunProgram(MOXBOOK_EXE, arguments, dir);
}

RunResult RunToolWithInput(const std::vector<std::string>& arguments, const std::string& dir,
                           const std::string& input, bool oneProcessor) {
    const std::string outPath = dir + "/.stdout";
    const std::string errPath = dir + "/.stderr";
    RunResult result;
    // The address of `input` is never null, so even an empty string gives a pipe, which ends at
    // once, and not /dev/null.
    result.exitCode = Spawn(MOXBOOK_EXE, arguments, dir, outPath, errPath, &input, oneProcessor);
    result.out = ReadFileBytes(outPath);
    result.err = ReadFileBytes(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return result;
}

// The same path for both streams keeps their lines in the order written, as on a console. The exit
// code is dropped.
std::string RunToolCombined(const std::vector<std::string>& arguments, const std::string& dir) {
    const std::string path = dir + "/.console";
    Spawn(MOXBOOK_EXE, arguments, dir, path, path);
    std::string text = ReadFileBytes(path);
    ::unlink(path.c_str());
    return text;
}

std::string BannerLines() {
    return "\n"
           "MoxBook v1.4 - Manipulates opening book files for Ostrel Chess.\n"
           "Copyright (c) 2026 the MoxBook developers. Free software under the MIT licence.\n";
}

// Starts with a newline, so that text placed after BannerLines() is set off by one empty line.
std::string UsageLines() {
    return "\n"
           "Usage: MoxBook <book file> [[options ...] <pgn file> ...]\n"
           "\n"
           "Options stay in force until changed by another similar option:\n"
           "  -W         Add following files for white only\n"
           "  -B         Add following files for black only\n"
           "  -WB        Add following files both white and black\n"
           "  -DEPTH n   Add following files to depth n (ply) only [default=15]\n"
           "  -NOCOUNT   Don't put move frequency counts in book (for compatibility\n"
           "             with older versions)\n"
           "\n"
           "<book file>  This is the book you want to modify\n"
           "             Ostrel expects this to be \"opening.book\"\n"
           "<pgn file>   Read lines from this file and add to book\n";
}

// "nodes" stays plural for a count of 1 as well.
std::string BookReport(const std::string& bookArgument, int nodes, int version) {
    return "\nBook \"" + bookArgument + "\" contains " + std::to_string(nodes) +
           " nodes\nBook file version: " + std::to_string(version) + "\n";
}

// The order of a directory listing is unspecified, so sorting gives the same list each time.
// Subfolders are not searched, and the extension must be lower case.
std::vector<std::string> ExamplePgnFiles(const std::string& folder) {
    std::vector<std::string> pgns;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".pgn") pgns.push_back(entry.path().string());
    }
    std::sort(pgns.begin(), pgns.end());
    return pgns;
}

// The folder is listed from the caller's folder but the tool opens the files from `dir`, so
// `examplesFolder` should be absolute. A failed run is recorded by EXPECT_EQ without stopping the
// test, and the name returned is relative to `dir`.
std::string ExamplesBookIn(const std::string& dir, const std::string& examplesFolder) {
    std::vector<std::string> arguments{"examples.book"};
    for (const std::string& pgn : ExamplePgnFiles(examplesFolder)) arguments.push_back(pgn);
    const RunResult made = RunTool(arguments, dir);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return "examples.book";
}

}  // namespace app::test
