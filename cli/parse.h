#pragma once
// The values of command-line options that more than one program takes.

#include <cstdint>
#include <string_view>

#include "book/book_types.h"

namespace cli {

// A whole number from `least` up, digits only, at most `maxDigits` of them
// (leading zeros count): false, `number` untouched, for anything else.
[[nodiscard]] bool ParseNumber(std::string_view text, std::uint64_t least, std::uint64_t& number,
                               std::size_t maxDigits = 18);

// "white" or "black", or "both" where `bothAllowed`.
[[nodiscard]] bool ParseSides(std::string_view text, bool bothAllowed, book::SideMask& sides);

}  // namespace cli
