/*
 * Draws import progress as one line that is redrawn in place and finally replaced by a summary.
 * After TakeOverMessages, program messages pass through a sink that erases the line before handing
 * them on, and the destructor puts the earlier sink back.
 */
#include "cli/progress_line.h"

#include <cstdint>
#include <utility>

#include "platform/console.h"
#include "platform/text.h"

namespace cli {

namespace {

// 1234567 as "1,234,567".
std::string Grouped(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    // Commas go in from the right, so positions still to come don't shift: 1234567 becomes
    // 1234,567, then 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return n < 0 ? "-" + digits : digits;
}

// "1 game", "1,234 games".
std::string Games(std::int64_t n) { return Grouped(n) + (n == 1 ? " game" : " games"); }

}  // namespace

// An empty `write` or `now` falls back to standard error or the real clock.
ProgressLine::ProgressLine(std::function<void(std::string_view)> write,
                           std::function<Clock::time_point()> now)
    : write_(write ? std::move(write) : platform::WriteErr),
      now_(now ? std::move(now) : Clock::now),
      start_(now_()),
      line_(write_) {}

ProgressLine::~ProgressLine() {
    Erase();
    // The installed sink captures `this`, so it must be replaced before the object is gone.
    if (messagesTaken_) platform::SetMessageSink(std::move(previousSink_));
}

void ProgressLine::TakeOverMessages() {
    // A second takeover would save our own sink as the previous one, and a message would then call
    // itself without end.
    if (messagesTaken_) return;
    messagesTaken_ = true;
    previousSink_ = platform::SetMessageSink([this](const std::string& text) {
        Erase();
        if (previousSink_) {
            previousSink_(text);
        } else {
            platform::WriteErrLine(text);
        }
    });
}

void ProgressLine::ReportProgress(double percent, std::int64_t games) {
    const Clock::time_point now = now_();
    if (line_.Shown() && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;

    std::string line;
    // A negative percent leaves the share out and shows only the games.
    if (percent >= 0) line = platform::Format("%.1f%%  ", percent);
    line += Games(games);
    // The rate once there has been time enough to measure one.
    if (now - start_ >= kRedrawInterval) {
        // Adding 0.5 rounds to the nearest whole: 500 games in 3 seconds give 167.
        const double seconds = std::chrono::duration<double>(now - start_).count();
        line += "  " +
                Grouped(static_cast<std::int64_t>(static_cast<double>(games) / seconds + 0.5)) +
                " games/s";
    }
    line_.Draw(line);
}

void ProgressLine::ReportEnd(std::int64_t games, std::int64_t cutShort) {
    const double seconds = std::chrono::duration<double>(now_() - start_).count();
    line_.Draw(Games(games) + " read, " + Grouped(cutShort) + " cut short, " +
               platform::Format("%.1f s", seconds));
    // Without this the destructor's Erase would blank the summary.
    line_.Keep();  // the summary stays
}

void ProgressLine::Erase() { line_.Erase(); }

// Returns null when standard error is no terminal. The heap object keeps its address when the
// pointer is moved, which the sink's `this` relies on.
std::unique_ptr<ProgressLine> MakeTerminalProgressLine() {
    if (!platform::StandardErrorIsTerminal()) return nullptr;
    auto line = std::make_unique<ProgressLine>();
    line->TakeOverMessages();
    return line;
}

}  // namespace cli
