/*
 * Turns the example sessions of a document into steps and checks them by running them. ReadSteps
 * walks the lines once, turning set-up comments into hidden steps and handing each finished
 * session block to ReadSession, with roff text first put through Unroff. RunSteps then gives each
 * step a fresh /bin/sh through RunShell. Nothing but the working folder is handed from one shell
 * to the next, by way of a small file, so shell variables do not survive a step. Captured output
 * is compared by OutputMatches, which backtracks over the wildcards.
 */
#include "tests/doc_sessions.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace docs {
namespace {

const std::string kAnything = "\u2026";  // …

// A missing final newline makes no difference: "a\n" and "a" both give one line, and empty text
// gives none.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A line of an .EX block as the rendered page shows it.
std::string Unroff(const std::string& line) {
    // The codes stand without their backslash, because they are compared with the text that
    // follows it.
    static const std::pair<std::string_view, std::string_view> kNamed[] = {
        {"(aq", "'"},          {"(dq", "\""},     {"(em", "\u2014"}, {"(en", "\u2013"},
        {"(ga", "`"},          {"(ti", "~"},      {"(ha", "^"},      {"(bu", "\u2022"},
        {"(>=", "\u2265"},     {"(<=", "\u2264"}, {"(->", "\u2192"}, {"(mu", "\u00d7"},
        {"[u2026]", "\u2026"}, {"(rs", "\\"},
    };
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A backslash that ends the line has nothing to escape and is kept, so ReadSession can
        // still see it as a continuation.
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        const char next = line[i + 1];
        const std::string_view rest = std::string_view(line).substr(i + 1);
        bool named = false;
        for (const auto& [code, text] : kNamed) {
            if (StartsWith(rest, code)) {
                out += text;
                // This moves to the last character of the code, and the loop's own step goes past
                // it. For `\(aq` at 0, i becomes 3 and the next round starts at 4.
                i += code.size();
                named = true;
                break;
            }
        }
        if (named) continue;
        switch (next) {
            case '-':
                out += '-';
                break;
            case 'e':
            case '\\':
                out += '\\';
                break;
            // These escapes print nothing. `\&.x` therefore becomes `.x`, which is how a page
            // shows a line that starts with a dot.
            case '&':
            case '%':
                break;
            case ' ':
                out += ' ';
                break;
            case '.':
                out += '.';
                break;
            case 'f':  // a font change: \fB, \fI, \fR, \fP, \f(CW
                // The shared step below and the loop's step add two more. `\fB` at 0 goes on at 3,
                // and `\f(CW` at 0 goes on at 5.
                if (i + 2 < line.size() && line[i + 2] == '(') {
                    i += 3;
                } else {
                    i += 1;
                }
                break;
            default:
                out += next;
                break;
        }
        ++i;
    }
    return out;
}

// Reads a setup comment: the command after the marker, or empty.
std::string SetupCommand(const std::string& line, Format format) {
    static const std::string kMarker = "docs: setup ";
    if (format == Format::Markdown) {
        if (!StartsWith(line, "<!-- " + kMarker)) return {};
        // The last `-->` counts, so the command may contain one itself. The marker holds none, so
        // `end` cannot fall inside it and the length below cannot wrap round.
        const std::size_t end = line.rfind("-->");
        if (end == std::string::npos) return {};
        // 5 is the length of `<!-- `. With the 12 of the marker, `<!-- docs: setup touch a.pgn
        // -->` is cut from 17 up to 29, which leaves one trailing space to trim.
        std::string command = line.substr(5 + kMarker.size(), end - 5 - kMarker.size());
        while (!command.empty() && command.back() == ' ') command.pop_back();
        return command;
    }
    // Here 4 is the length of `.\" `. The command is taken as written, without Unroff, since a
    // comment is not rendered.
    if (!StartsWith(line, ".\\\" " + kMarker)) return {};
    return line.substr(4 + kMarker.size());
}

// The shown commands and outputs of one session block.
void ReadSession(const std::vector<std::pair<int, std::string>>& block, std::vector<Step>& steps) {
    // Points into `steps`, so it must be set again after each push_back, which may move the
    // elements. While it is null, lines before the first command are dropped.
    Step* current = nullptr;
    for (std::size_t i = 0; i < block.size(); ++i) {
        const auto& [number, text] = block[i];
        if (StartsWith(text, "$ ")) {
            Step step;
            step.line = number;
            step.command = text.substr(2);
            // Advancing `i` here keeps a continuation line from being read as output or as a new
            // command. The step keeps the line number of its first line.
            while (!step.command.empty() && step.command.back() == '\\' && i + 1 < block.size()) {
                step.command += '\n';  // the shell joins the lines again
                step.command += block[++i].second;
            }
            steps.push_back(std::move(step));
            current = &steps.back();
        } else if (current != nullptr) {
            current->expected.push_back(text);
        }
    }
}

}  // namespace

std::vector<Step> ReadSteps(const std::string& text, Format format) {
    const std::vector<std::string> lines = SplitLines(text);
    std::vector<Step> steps;
    std::vector<std::pair<int, std::string>> block;
    bool inBlock = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const int number = static_cast<int>(i) + 1;
        if (!inBlock) {
            // Set-up comments count outside blocks only. They join the same list as the shown
            // commands, so they run at their place in the document.
            if (const std::string setup = SetupCommand(line, format); !setup.empty()) {
                steps.push_back(Step{number, setup, {}, true});
            } else if (format == Format::Markdown ? line == "```console" : line == ".EX") {
                inBlock = true;
                block.clear();
            }
            continue;
        }
        const bool end = format == Format::Markdown ? StartsWith(line, "```") : line == ".EE";
        if (!end) {
            if (format == Format::Roff) {
                // Tested on the raw line, before Unroff, so that output written as `\&.x` is kept
                // although it renders with a leading dot.
                if (StartsWith(line, ".") || StartsWith(line, "'")) continue;  // a request
                block.emplace_back(number, Unroff(line));
            } else {
                block.emplace_back(number, line);
            }
            continue;
        }
        inBlock = false;
        // A roff example that shows no session (a list of commands) is prose.
        if (format == Format::Roff && (block.empty() || !StartsWith(block.front().second, "$ "))) {
            continue;
        }
        ReadSession(block, steps);
    }
    return steps;
}

namespace {

// Tries each possible end of the first wildcard and matches the rest from there. "took … s"
// against "took 0.25 s" has `star` 5, and the rest " s" fits at 9; against "took 0.25 ms" no
// position fits. Positions are bytes, not characters.
bool LineMatches(std::string_view pattern, std::string_view text) {
    const std::size_t star = pattern.find(kAnything);
    if (star == std::string_view::npos) return pattern == text;
    if (!StartsWith(text, pattern.substr(0, star))) return false;
    const std::string_view rest = pattern.substr(star + kAnything.size());
    // `star` is also the length of the prefix just matched, so the wildcard may be empty. Going up
    // to the size itself lets a wildcard at the end take everything.
    for (std::size_t from = star; from <= text.size(); ++from) {
        if (LineMatches(rest, text.substr(from))) return true;
    }
    return false;
}

// Matches expected[e..] with actual[a..], and both must be used up together. A lone wildcard first
// tries to take no lines, then one more each time: "a", "…", "z" fits "a", "z" as well as "a",
// "b", "c", "z".
bool Matches(const std::vector<std::string>& expected, std::size_t e,
             const std::vector<std::string>& actual, std::size_t a) {
    if (e == expected.size()) return a == actual.size();
    if (expected[e] == kAnything) {
        for (std::size_t from = a; from <= actual.size(); ++from) {
            if (Matches(expected, e + 1, actual, from)) return true;
        }
        return false;
    }
    return a < actual.size() && LineMatches(expected[e], actual[a]) &&
           Matches(expected, e + 1, actual, a + 1);
}

struct Ran {
    std::string output;
    int status = -1;  // exit status, or 128 + signal
};

// Runs `command` with /bin/sh in `folder`; the folder the command ends in
// is written to `whereFile`, so that a `cd` holds for the steps after it,
// as in the reader's shell.
Ran RunShell(const std::string& command, const std::string& folder, const std::string& path,
             const std::string& whereFile) {
    // One pipe takes both output streams, so their text arrives in the order it was written.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {"pipe failed", -1};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], 1);
        ::dup2(pipeEnds[1], 2);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        // With no input to read, a command that reads standard input meets its end instead of
        // waiting.
        const int devNull = ::open("/dev/null", 0);
        if (devNull >= 0) ::dup2(devNull, 0);
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        // The environment, the signal setting and the alarm all last through the exec. SIGPIPE
        // goes back to its default because an ignored signal would stay ignored in the shell. HOME
        // is the folder this step starts in.
        const char* old = std::getenv("PATH");
        // Debian's games folder (pgn-extract) is on a user's PATH, not always on ours.
        const std::string full =
            path + ":" + (old != nullptr ? old : "/usr/bin:/bin") + ":/usr/games";
        ::setenv("PATH", full.c_str(), 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::setenv("HOME", folder.c_str(), 1);
        ::signal(SIGPIPE, SIG_DFL);
        ::alarm(300);
        // The newline ends a trailing `#` comment in the command. The status is saved before `pwd`
        // replaces it. `whereFile` must be an absolute path, since the shell may have changed
        // folder by then.
        const std::string script =
            command + "\nstatus=$?; pwd > '" + whereFile + "'; exit $status\n";
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    Ran ran;
    char buffer[4096];
    // Reads to the end before waiting for the child, which would otherwise block on a full pipe
    // and never exit.
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        ran.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A shell killed by SIGKILL (9) gives 137, so death by a signal never looks like success.
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ran;
}

std::string Shown(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "    " + line + "\n";
    return text.empty() ? "    (nothing)\n" : text;
}

}  // namespace

bool OutputMatches(const std::vector<std::string>& expected,
                   const std::vector<std::string>& actual) {
    return Matches(expected, 0, actual, 0);
}

std::vector<Failure> RunSteps(const std::vector<Step>& steps, const std::string& folder,
                              const std::string& path) {
    // The folder the steps stand in, kept beside the scratch folder.
    const std::string whereFile = folder + ".where";
    std::string where = folder;
    for (const Step& step : steps) {
        const Ran ran = RunShell(step.command, where, path, whereFile);
        {
            // A command that calls `exit` itself never reaches the `pwd`. Without a line to read,
            // the earlier folder stays in force.
            std::ifstream in(whereFile);
            std::string line;
            if (std::getline(in, line) && !line.empty()) where = line;
        }
        ::unlink(whereFile.c_str());
        // Checked before the output and for hidden steps too. Returning at once matters because
        // later steps may need the files or folder this one should have left.
        if (ran.status != 0) {
            const std::string hint =
                ran.status == 127 ? " (a program not found: tools/install-deps.sh test installs "
                                    "what the examples run)"
                                  : "";
            return {{step.line, "`" + step.command + "` exited with " + std::to_string(ran.status) +
                                    hint + ", output:\n" + Shown(SplitLines(ran.output))}};
        }
        // A set-up command only has to succeed; whatever it prints is ignored.
        if (step.hidden) continue;
        const std::vector<std::string> actual = SplitLines(ran.output);
        if (!OutputMatches(step.expected, actual)) {
            return {{step.line, "`" + step.command + "` printed:\n" + Shown(actual) +
                                    "  the document shows:\n" + Shown(step.expected)}};
        }
    }
    return {};
}

}  // namespace docs
