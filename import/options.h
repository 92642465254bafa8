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

// What an argument after the book file is: one of the options, an argument
// taken for an option that names none (Invalid), or a PGN file. DepthHere is
// "--depth=N", the depth's value in the argument itself.
enum class OptionKind { White, Black, BothSides, Depth, DepthHere, NoCount, Invalid, PgnFile };

// What `argument` is. One that begins with '-' is an option: the one it names
// (see FindOption, and the long forms "--white", "--black", "--both",
// "--nocount", "--depth" and "--depth=N", written so), or Invalid; but "-"
// alone is a PGN file, the one read from standard input. One that begins
// with '/' is an option only when it names one; any other, an absolute path,
// is a PGN file, and so is every argument that begins with neither.
// `valueFollows`: another argument comes after this one.
OptionKind ClassifyArgument(std::string_view argument, bool valueFollows);

// The option an argument names. `name` is the argument without its prefix; it
// must match an option's name whole, in any letter case, and the first match
// wins. "depth" is an option only when `valueFollows`, since it takes the
// next argument as its value.
OptionKind FindOption(std::string_view name, bool valueFollows);

// The value of a DepthHere argument: what follows its "=".
std::string_view DepthHereValue(std::string_view argument);

// Applies an option that is not Invalid. For Depth and DepthHere, `value` is
// the depth: digits alone (a value past the largest int is taken as that);
// any other value changes nothing and gives false, and the caller warns and
// reads it as the next argument.
[[nodiscard]] bool ApplyOption(OptionKind kind, std::string_view value, RunSettings& settings);

// "white", "black" or "white and black".
const char* SideWords(book::SideMask sides);

}  // namespace app
