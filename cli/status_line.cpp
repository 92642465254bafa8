/*
 * Redraws, blanks out or ends one terminal line, tracking its padded width in shown_.
 */
#include "cli/status_line.h"

namespace cli {

void StatusLine::Draw(std::string text) {
    const std::size_t length = text.size();
    if (length < shown_) text.append(shown_ - length, ' ');  // cover a longer old line
    write_("\r" + text);
    shown_ = text.size();
}

void StatusLine::Erase() {
    if (shown_ == 0) return;
    // The two extra characters become the carriage returns around the shown_ blanks.
    std::string blanks(shown_ + 2, ' ');
    blanks.front() = '\r';
    blanks.back() = '\r';
    write_(blanks);
    shown_ = 0;
}

void StatusLine::Keep() {
    write_("\n");
    shown_ = 0;
}

}  // namespace cli
