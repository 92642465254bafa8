/*
 * Sorts command-line arguments into options, PGN files and invalid parameters, and applies options
 * to a RunSettings the caller owns. ClassifyArgument tries the long forms first, then passes the
 * argument without its first character to FindOption. The value of a depth comes from the next
 * argument for Depth or from DepthHereValue for DepthHere, and both go through the digit check in
 * ApplyOption. The functions keep no state between calls, so carrying settings from one file to
 * the next is the caller's part.
 */
#include "import/options.h"

#include <algorithm>
#include <climits>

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

// The GNU long forms, matched as written (lower case).
constexpr OptionName kLongOptions[] = {
    {"--white", OptionKind::White},
    {"--black", OptionKind::Black},
    {"--both", OptionKind::BothSides},
    {"--nocount", OptionKind::NoCount},
};

constexpr std::string_view kDepthHere = "--depth=";

}  // namespace

OptionKind ClassifyArgument(std::string_view argument, bool valueFollows) {
    if (argument.empty() || (argument[0] != '-' && argument[0] != '/')) return OptionKind::PgnFile;
    if (argument == "-") return OptionKind::PgnFile;  // standard input
    for (const OptionName& option : kLongOptions) {
        if (argument == option.name) return option.kind;
    }
    if (argument == "--depth") return valueFollows ? OptionKind::Depth : OptionKind::Invalid;
    if (argument.substr(0, kDepthHere.size()) == kDepthHere) return OptionKind::DepthHere;
    // Exactly one character is cut, so "--w" is looked up as "-w" and "//w" as "/w"; neither is in
    // the table.
    const OptionKind kind = FindOption(argument.substr(1), valueFollows);
    if (kind == OptionKind::Invalid && argument[0] == '/') return OptionKind::PgnFile;
    return kind;
}

OptionKind FindOption(std::string_view name, bool valueFollows) {
    for (const OptionName& option : kOptions) {
        if (!platform::EqualsNoCase(name, option.name)) continue;
        if (option.kind == OptionKind::Depth && !valueFollows) continue;
        return option.kind;
    }
    return OptionKind::Invalid;
}

std::string_view DepthHereValue(std::string_view argument) {
    // The start is capped at the argument's size because substr throws when it lies past the end;
    // a shorter argument gives an empty value.
    return argument.substr(std::min(argument.size(), kDepthHere.size()));
}

bool ApplyOption(OptionKind kind, std::string_view value, RunSettings& settings) {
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
        case OptionKind::DepthHere: {
            if (value.empty()) return false;
            long long depth = 0;
            for (const char c : value) {
                if (c < '0' || c > '9') return false;
                // Growth stops above INT_MAX, so a long run of digits can't overflow: 99999999999
                // stays at 9999999999 after ten digits and is capped to 2147483647 below. The loop
                // still runs on, to refuse a later character that is no digit.
                if (depth <= INT_MAX) depth = depth * 10 + (c - '0');
            }
            settings.depth = static_cast<int>(std::min<long long>(depth, INT_MAX));
            break;
        }
        case OptionKind::NoCount:
            settings.countIt = false;
            break;
        case OptionKind::Invalid:
        case OptionKind::PgnFile:
            break;
    }
    return true;
}

const char* SideWords(book::SideMask sides) {
    switch (sides) {
        case book::kWhite:
            return "white";
        case book::kBlack:
            return "black";
        default:
            return "white and black";
    }
}

}  // namespace app
