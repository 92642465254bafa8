/*
 * Strict parsers for option values: the result is written only once the whole text is accepted.
 */
#include "cli/parse.h"

namespace cli {

bool ParseNumber(std::string_view text, std::uint64_t least, std::uint64_t& number,
                 std::size_t maxDigits) {
    // The digit limit is what prevents overflow: any 19 digits fit in 64 bits, so the default of
    // 18 can't wrap in the loop.
    if (text.empty() || text.size() > maxDigits) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value < least) return false;
    number = value;
    return true;
}

bool ParseSides(std::string_view text, bool bothAllowed, book::SideMask& sides) {
    if (text == "white") {
        sides = book::kWhite;
    } else if (text == "black") {
        sides = book::kBlack;
    } else if (text == "both" && bothAllowed) {
        sides = book::kBothSides;
    } else {
        return false;
    }
    return true;
}

}  // namespace cli
