#pragma once
// One line on a terminal, redrawn in place: the progress line of moxbook and
// of moxbook-polyglot.
//
// Thread rules: one thread at a time.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace cli {

// Each Draw goes back to the line's start with a carriage return and writes
// the new text over the old one, blanks covering what a longer old text
// left; Erase blanks the line out. The bytes go through `write`, one call
// for each draw or erase.
class StatusLine {
public:
    explicit StatusLine(std::function<void(std::string_view)> write) : write_(std::move(write)) {}

    void Draw(std::string text);
    // Blanks the line out and returns to its start; nothing when none is shown.
    void Erase();
    // Ends the line shown with a line feed: it stays on the screen, and the
    // next Draw starts a line of its own.
    void Keep();
    bool Shown() const { return shown_ > 0; }

private:
    std::function<void(std::string_view)> write_;
    std::size_t shown_ = 0;  // length of the line on the screen, 0 when none
};

}  // namespace cli
