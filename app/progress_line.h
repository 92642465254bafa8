#pragma once
// The progress line of a long import on a terminal: one line on standard error,
// redrawn in place, that the run erases before the file's own output.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/book_importer.h"
#include "platform/console.h"

namespace app {

// Shows the importer's progress text ("37.5% (120)": the part of the file read
// and the games so far) with the games per second since the line was made, as
// "37.5% (120), 1500 games/s" (the rate from `kRedrawInterval` on). Drawn at
// the first report, then redrawn with a carriage return at most once per
// `kRedrawInterval`. Erase (or destruction) blanks it out again.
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

    void ReportProgress(double percent, const std::string& text) override;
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
    std::int64_t reports_ = 0;
    std::size_t shown_ = 0;  // length of the line on the screen, 0 when none
    bool messagesTaken_ = false;
    platform::MessageSink previousSink_;
};

// A progress line for one file when standard error is a terminal; nullptr
// otherwise, so that output to files and pipes stays as it is.
std::unique_ptr<ProgressLine> MakeTerminalProgressLine();

}  // namespace app
