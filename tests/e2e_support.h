#pragma once
// Runs the built executables as a user would and catches what they write:
// standard output, standard error and the exit code.

#include <string>
#include <vector>

namespace app::test {

struct RunResult {
    std::string out;
    std::string err;
    int exitCode = -1;  // -1: the program did not end normally
};

// Runs the program `exe` with `arguments` (after the program name) in the
// folder `dir`, standard input /dev/null.
RunResult RunProgram(const char* exe, const std::vector<std::string>& arguments,
                     const std::string& dir);
// Runs `exe` so, with a standard output that cannot be written: a pipe
// whose reading end is closed (with `brokenPipe`), or else /dev/full.
// `out` stays empty; `exitCode` is -1 also after a death by a signal.
RunResult RunProgramWithUnwritableOutput(const char* exe, const std::vector<std::string>& arguments,
                                         const std::string& dir, bool brokenPipe);
// Runs moxbook so. Standard input is /dev/null.
RunResult RunTool(const std::vector<std::string>& arguments, const std::string& dir);
// Runs moxbook with a pipe on standard input that delivers `input`; with
// `oneProcessor`, on one processor only (so it reads on one thread).
RunResult RunToolWithInput(const std::vector<std::string>& arguments, const std::string& dir,
                           const std::string& input, bool oneProcessor = false);

// The same with standard output and standard error going to one file, as on
// a console; the text shows how the two interleave.
std::string RunToolCombined(const std::vector<std::string>& arguments, const std::string& dir);

// The lines that every run begins with: an empty line, the banner and the
// notice line.
std::string BannerLines();
// The 14 lines of the usage text.
std::string UsageLines();
// The book report after the banner: an empty line, the book and version lines.
std::string BookReport(const std::string& bookArgument, int nodes, int version);

// The PGN files in `folder` (the bundled examples), sorted.
std::vector<std::string> ExamplePgnFiles(const std::string& folder);
// The bundled examples in `examplesFolder` imported into "examples.book" in
// `dir` (the demo's book); its name, for the arguments of a run in `dir`.
std::string ExamplesBookIn(const std::string& dir, const std::string& examplesFolder);

}  // namespace app::test
