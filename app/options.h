#pragma once
// The settings that the options on the command line change for the PGN files
// after them, and the option table.

#include <string_view>

#include "book/book_types.h"

namespace app {

struct RunSettings {
    book::SideMask sides = book::kBothSides;
    int depth = 15;  // plies of each line
    bool countIt = true;
};

enum class OptionKind { White, Black, BothSides, Depth, NoCount, Invalid };

// True when `argument` is an option: it begins with '-' or '/'.
bool IsOption(std::string_view argument);

// The option an argument names. `name` is the argument without its prefix; it
// must match an option's name whole, in any letter case, and the first match
// wins. "depth" is an option only when `valueFollows`, since it takes the
// next argument as its value.
OptionKind FindOption(std::string_view name, bool valueFollows);

// Applies an option that is not Invalid. For Depth, `value` is the next
// argument, read as atoi reads it.
void ApplyOption(OptionKind kind, std::string_view value, RunSettings& settings);

// "white", "black" or "white and black".
const char* SideWords(book::SideMask sides);

}  // namespace app
