#pragma once
// The examples of the README and the man pages, read as shell sessions and
// run: each `$ command` line, then the exact output it must give (standard
// output and standard error as they interleave). A line that is `…` alone
// matches any number of lines, and `…` within a line any run of characters,
// for figures that depend on the machine (times, rates).
//
// In Markdown, a session is a fenced block whose info string is `console`;
// in a man page (roff), an .EX/.EE block whose first line starts with `$ `.
// A command may go on over lines that end with a backslash. A comment line
// `<!-- docs: setup COMMAND -->` (Markdown) or `.\" docs: setup COMMAND`
// (roff) runs COMMAND where it stands without showing it, for what the
// reader is assumed to have (a file of their own games, say). A command
// must end with exit status 0: an example that fails shows it (`; echo $?`).

#include <string>
#include <vector>

namespace docs {

enum class Format { Markdown, Roff };

// One step of a document: a command shown with its output, or a hidden
// set-up command.
struct Step {
    int line = 0;  // where the command stands in the document (1-based)
    std::string command;
    std::vector<std::string> expected;  // for a shown command
    bool hidden = false;
};

// The steps of a document's text, in order. Roff escapes are read as the
// rendered page shows them (`\-` is `-`, `\e` is `\`, ...).
std::vector<Step> ReadSteps(const std::string& text, Format format);

// True when `actual` (lines) matches `expected`, with the `…` wildcards.
bool OutputMatches(const std::vector<std::string>& expected,
                   const std::vector<std::string>& actual);

struct Failure {
    int line = 0;
    std::string what;
};

// Runs `steps` one after another with /bin/sh in `folder`, with `path`
// in front of PATH; the first step that fails ends the run. Nothing, or
// the one failure, with the difference.
std::vector<Failure> RunSteps(const std::vector<Step>& steps, const std::string& folder,
                              const std::string& path);

}  // namespace docs
