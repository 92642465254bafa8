/*
 * Sorts command-line arguments into options and PGN files, and applies the options to a
 * RunSettings. ClassifyArgument looks at the prefix and leaves the name to FindOption, which
 * searches kOptions; the kind found then goes to ApplyOption, which writes one field. Nothing is
 * kept between calls, so an option's effect lasts only in the settings object the caller passes.
 */
#include "app/options.h"

#include "platform/text.h"

namespace app {

namespace {

struct OptionName {
    const char* name;
    OptionKind kind;
};

// In the order they are tried.
constexpr OptionName kOptions[] = {
    {"w", OptionKind::White},      {"b", OptionKind::Black},     {"wb", OptionKind::BothSides},
    {"bw", OptionKind::BothSides}, {"depth", OptionKind::Depth}, {"nocount", OptionKind::NoCount},
};

}  // namespace

OptionKind ClassifyArgument(std::string_view argument, bool valueFollows) {
    if (argument.empty() || (argument[0] != '-' && argument[0] != '/')) return OptionKind::PgnFile;
    // Without this test the name would be empty, match no option and come back as Invalid.
    if (argument == "-") return OptionKind::PgnFile;  // standard input
    const OptionKind kind = FindOption(argument.substr(1), valueFollows);
    // An unmatched '/' argument falls back to a path: "/dep" is a PGN file, while "-dep" stays
    // Invalid.
    if (kind == OptionKind::Invalid && argument[0] == '/') return OptionKind::PgnFile;
    return kind;
}

OptionKind FindOption(std::string_view name, bool valueFollows) {
    for (const OptionName& option : kOptions) {
        if (!platform::EqualsNoCase(name, option.name)) continue;
        // No other entry is named "depth", so skipping this one ends in Invalid, which
        // ClassifyArgument turns into PgnFile for "/depth".
        if (option.kind == OptionKind::Depth && !valueFollows) continue;
        return option.kind;
    }
    return OptionKind::Invalid;
}

void ApplyOption(OptionKind kind, std::string_view value, RunSettings& settings) {
    switch (kind) {
        case OptionKind::White:
            settings.sides = book::kWhite;
            break;
        case OptionKind::Black:
            settings.sides = book::kBlack;
            break;
        case OptionKind::BothSides:
            settings.sides = book::kBothSides;
            break;
        case OptionKind::Depth:
            settings.depth = platform::AtoI(value);
            break;
        case OptionKind::NoCount:
            settings.countIt = false;
            break;
        // Neither kind carries a setting, so the settings stay as they were.
        case OptionKind::Invalid:
        case OptionKind::PgnFile:
            break;
    }
}

const char* SideWords(book::SideMask sides) {
    switch (sides) {
        case book::kWhite:
            return "white";
        case book::kBlack:
            return "black";
        // Takes kBothSides and also any mask that is not exactly one side.
        default:
            return "white and black";
    }
}

}  // namespace app
