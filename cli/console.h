#pragma once
// The report and error streams of moxbook-info and moxbook-polyglot, with
// every write to standard output checked.
//
// Thread rules: one thread only (the program's main thread).

#include <chrono>
#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "cli/status_line.h"

namespace cli {

// Reports go to `out` line by line (buffered); an error line goes to `err`,
// prefixed with the program's name, after `out` is flushed, so the two
// interleave in program order. The first write to `out` that fails is
// remembered with the system's reason; OutputWritten tells it at the end.
//
// With `progress`, a progress line may be drawn on `err` (a terminal):
// redrawn at most ten times a second, erased before any other text goes
// there and at destruction.
class Console {
public:
    // `program` is the name that prefixes the error lines ("moxbook-info").
    Console(std::string_view program, std::ostream& out, std::ostream& err, bool progress = false);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // One line of the report: on `out`, or on `err` after ReportToErr.
    void Out(std::string_view line);
    // One error line on `err`, as "PROGRAM: line".
    void Err(std::string_view line);
    // The usage lines on `stream` (`out` after --help, `err` after a bad
    // command line).
    void Usage(std::span<const char* const> lines, std::ostream& stream);
    // Draws `text` as the progress line (nothing without `progress`).
    void Progress(const std::string& text);
    // Blanks the progress line out; nothing when none is shown.
    void EraseProgress();
    // From now on the report goes to standard error (standard output takes
    // other data).
    void ReportToErr() { report_ = &err_; }
    void Flush();
    // Flushes the report and tells whether all of standard output was
    // written; when not, the error goes to standard error.
    [[nodiscard]] bool OutputWritten();

private:
    // The system's reason for the first write to `out_` that failed (its
    // writes stop there), taken before another call can change errno.
    void NoteOutput();

    std::string program_;
    std::ostream& out_;
    std::ostream& err_;
    std::ostream* report_;
    bool progress_;
    StatusLine progressLine_;
    std::chrono::steady_clock::time_point lastDraw_;
    int outputError_ = -1;
};

}  // namespace cli
