/*
 * Runs a program in a child process for the end-to-end tests and returns its exit code and what it
 * printed, and builds the texts the tests expect from it. Output goes through files in the run's
 * own directory, which are read once the child has ended and then removed, so two runs must not
 * share a directory at the same time.
 */
#include "app/e2e_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "app/test_support.h"

namespace app::test {

namespace {

// Runs `exe` with both streams sent to the given files (the same file for
// both is allowed) and returns its exit code.
int Spawn(const char* exe, const std::vector<std::string>& arguments, const std::string& dir,
          const std::string& outPath, const std::string& errPath) {
    std::vector<std::string> all = {exe};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, which must stay unchanged until execv has used
    // them.
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Opened before chdir, so a relative output path still counts from the caller's directory,
        // whereas a relative `exe` counts from `dir`.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // One shared descriptor means one file offset, so the two streams follow each other in the
        // order written instead of overwriting each other.
        const int err =
            outPath == errPath ? out : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A failed step ends the child with 127. _exit leaves the stdio buffers copied from the
        // parent unflushed, so its pending output is not written twice.
        if (out < 0 || err < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // A program that exits with 3 gives 3, while one ended by a signal has no exit code and gives
    // -1.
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

RunResult RunTool(const std::vector<std::string>& arguments, const std::string& dir) {
    return RunProgram(MOXBOOK_EXE, arguments, dir);
}

// Shows how output and error text interleave; the exit code is dropped.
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

// For "opening.book", 1 and 2 the lines read: Book "opening.book" contains 1 nodes, then Book file
// version: 2. The plural stays even for one node.
std::string BookReport(const std::string& bookArgument, int nodes, int version) {
    return "\nBook \"" + bookArgument + "\" contains " + std::to_string(nodes) +
           " nodes\nBook file version: " + std::to_string(version) + "\n";
}

}  // namespace app::test
