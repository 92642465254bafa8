/*
 * Draws a progress text over itself with carriage returns, adding a games-per-second rate once
 * enough time has passed. Reports and erasing share one count of the columns in use, which decides
 * the padding, the blanking and whether the next report may skip the redraw wait. Messages can be
 * routed through the line, so that it is blanked before each one.
 */
#include "app/progress_line.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/console.h"
#include "platform/text.h"

namespace app {

namespace {

// The games count in the importer's text "37.5% (120)", past 2^31 too; -1
// when there is none.
std::int64_t GamesOfText(const std::string& text) {
    const std::size_t open = text.rfind('(');
    if (open == std::string::npos || text.empty() || text.back() != ')') return -1;
    const std::string digits = text.substr(open + 1, text.size() - open - 2);
    // Eighteen digits stay below 2^63, so the sum below cannot overflow.
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    std::int64_t games = 0;
    for (const char digit : digits) games = games * 10 + (digit - '0');
    return games;
}

}  // namespace

ProgressLine::ProgressLine(std::function<void(std::string_view)> write,
                           std::function<Clock::time_point()> now)
    : write_(write ? std::move(write) : platform::WriteErr),
      now_(now ? std::move(now) : Clock::now),
      start_(now_()) {}

// Erases while `write_` still exists, then hands back the old sink, as the installed one holds
// `this`.
ProgressLine::~ProgressLine() {
    Erase();
    if (messagesTaken_) platform::SetMessageSink(std::move(previousSink_));
}

void ProgressLine::TakeOverMessages() {
    // A second takeover would save this line's own sink as the previous one, and a message would
    // then call itself without end.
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

void ProgressLine::ReportProgress(double /*percent*/, const std::string& text) {
    ++reports_;
    const Clock::time_point now = now_();
    // After an erase `shown_` is 0, so the next report draws without waiting.
    if (shown_ > 0 && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;

    std::string line = "\r";
    line += text;
    // The rate once there has been time enough to measure one.
    if (now - start_ >= kRedrawInterval) {
        // The importer reports every tenth game; its text names the count.
        std::int64_t games = GamesOfText(text);
        if (games < 0) games = reports_ * 10;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        platform::AppendFormat(line, ", %.0f games/s", static_cast<double>(games) / seconds);
    }
    const std::size_t length = line.size() - 1;
    // A 27-column line over a 28-column one gets one blank; `shown_` then stays 28.
    if (length < shown_) line.append(shown_ - length, ' ');  // cover a longer old line
    write_(line);
    shown_ = line.size() - 1;
}

void ProgressLine::Erase() {
    if (shown_ == 0) return;
    std::string blanks(shown_ + 2, ' ');
    blanks.front() = '\r';
    blanks.back() = '\r';
    write_(blanks);
    shown_ = 0;
}

std::unique_ptr<ProgressLine> MakeTerminalProgressLine() {
    if (::isatty(STDERR_FILENO) != 1) return nullptr;
    auto line = std::make_unique<ProgressLine>();
    line->TakeOverMessages();
    return line;
}

}  // namespace app
