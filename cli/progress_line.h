#pragma once
// The progress line of a long import on a terminal: one line on standard error,
// redrawn in place, that the run erases before the file's own output.
//
// Thread rules: one thread, the one that imports (ProgressObserver's calls
// come on it).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/progress_observer.h"
#include "cli/status_line.h"
#include "platform/console.h"

namespace cli {

// Shows the importer's progress on one line: the part of the file read (left
// out when it is unknown, for a pipe), the games so far and, from
// `kRedrawInterval` on, the games per second since the line was made, as
// "37.5%  120 games  1,500 games/s". Drawn at the first report, then redrawn
// with a carriage return at most once per `kRedrawInterval`. At the end of
// the file the line gives way to a summary that stays, "1,234 games read,
// 2 cut short, 0.8 s"; Erase (or destruction) blanks out a line still shown.
class ProgressLine final : public ProgressObserver {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kRedrawInterval = std::chrono::milliseconds(100);

    // Writes through `write` (standard error when empty) and reads the time
    // from `now` (the steady clock when empty): tests hand in their own.
    explicit ProgressLine(std::function<void(std::string_view)> write = {},
                          std::function<Clock::time_point()> now = {});
    ~ProgressLine() override;
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void ReportProgress(double percent, std::int64_t games) override;
    void ReportEnd(std::int64_t games, std::int64_t cutShort) override;
    // Blanks the line out and returns to its start; nothing when none is shown.
    void Erase();
    // From now until destruction, a warning shown with platform::ShowMessage
    // (the book's) first erases the line, so that it stands on a line of its
    // own; the next report draws the line again.
    void TakeOverMessages();

private:
    std::function<void(std::string_view)> write_;
    std::function<Clock::time_point()> now_;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    StatusLine line_;
    bool messagesTaken_ = false;
    platform::MessageSink previousSink_;
};

// A progress line for one file when standard error is a terminal; nullptr
// otherwise, so that output to files and pipes stays as it is.
std::unique_ptr<ProgressLine> MakeTerminalProgressLine();

}  // namespace cli
