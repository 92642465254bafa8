/*
 * Keeps report lines, error lines and a redrawn progress line from mixing on one terminal. Each
 * write of text erases the progress line first, and both errors and progress drawing flush the
 * report before they appear. Output failures are latched by NoteOutput as they happen, and
 * OutputWritten turns the latched one into the final result.
 */
#include "cli/console.h"

#include <cerrno>
#include <utility>

#include "platform/file.h"

namespace cli {

Console::Console(std::string_view program, std::ostream& out, std::ostream& err, bool progress)
    : program_(program),
      out_(out),
      err_(err),
      report_(&out),
      progress_(progress),
      progressLine_([this](std::string_view text) {
          err_ << text;
          err_.flush();
      }) {}

Console::~Console() { EraseProgress(); }

void Console::Out(std::string_view line) {
    EraseProgress();
    *report_ << line << '\n';
    if (report_ == &err_) err_.flush();
    NoteOutput();
}

void Console::Err(std::string_view line) {
    EraseProgress();
    Flush();
    err_ << program_ << ": " << line << '\n';
    err_.flush();
}

void Console::Usage(std::span<const char* const> lines, std::ostream& stream) {
    EraseProgress();
    Flush();
    for (const char* line : lines) stream << line << '\n';
    stream.flush();
    NoteOutput();
}

void Console::Progress(const std::string& text) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    // The time limit holds only while a line is showing; after an erase the next call draws at
    // once.
    if (progressLine_.Shown() && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    Flush();
    progressLine_.Draw(text);
}

void Console::EraseProgress() { progressLine_.Erase(); }

void Console::Flush() {
    out_.flush();
    NoteOutput();
}

bool Console::OutputWritten() {
    Flush();
    if (outputError_ < 0) return true;
    Err("Error: Failed to write standard output: " + platform::ErrorText(outputError_));
    return false;
}

// A negative outputError_ means no failure so far. Later calls leave a stored reason alone, so the
// flush inside Err can't replace it.
void Console::NoteOutput() {
    // A stream can fail without the system saying why; EIO then, never
    // "Success".
    if (!out_ && outputError_ < 0) outputError_ = errno != 0 ? errno : EIO;
}

}  // namespace cli
