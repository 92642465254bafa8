// The option table: which argument names which option.

#include "app/options.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// One call of ClassifyArgument and the kind it must return; valueFollows stands in for the
// argument's position on the command line.
struct OptionCase {
    const char* argument;
    bool valueFollows;
    OptionKind expected;
};

// Runs the prefix rules and the table search together, since ClassifyArgument calls FindOption.
// The same name is often tried after both prefixes, because a failed match gives Invalid after '-'
// but PgnFile after '/'.
TEST(Options, MatchWholeNamesInAnyCaseAfterEitherPrefix) {
    const OptionCase cases[] = {
        {"-W", false, OptionKind::White},
        {"/w", false, OptionKind::White},
        {"-b", false, OptionKind::Black},
        {"/B", false, OptionKind::Black},
        {"-Wb", false, OptionKind::BothSides},
        {"/BW", false, OptionKind::BothSides},
        {"-Depth", true, OptionKind::Depth},
        {"/DEPTH", true, OptionKind::Depth},
        {"/NOCOUNT", false, OptionKind::NoCount},
        {"-NoCount", true, OptionKind::NoCount},
        // After '-', every other name is an invalid option.
        {"-depth", false, OptionKind::Invalid},
        {"--", false, OptionKind::Invalid},
        {"--w", false, OptionKind::Invalid},
        {"-white", false, OptionKind::Invalid},
        {"-x", false, OptionKind::Invalid},
        {"-w ", false, OptionKind::Invalid},
        {"-dep", true, OptionKind::Invalid},
        {"-nocounts", false, OptionKind::Invalid},
        {"-/home/user/games.pgn", false, OptionKind::Invalid},
        // After '/', it is a PGN file: an absolute path.
        {"/home/user/games.pgn", false, OptionKind::PgnFile},
        {"/W/games.pgn", true, OptionKind::PgnFile},
        {"/", true, OptionKind::PgnFile},
        {"/depth", false, OptionKind::PgnFile},  // the last argument: no value follows
        {"/dep", true, OptionKind::PgnFile},
        {"//w", false, OptionKind::PgnFile},
        // Standard input, and neither prefix.
        {"-", false, OptionKind::PgnFile},
        {"-", true, OptionKind::PgnFile},
        {"games.pgn", false, OptionKind::PgnFile},
        {"w", false, OptionKind::PgnFile},
        {"", false, OptionKind::PgnFile},
        {" -w", false, OptionKind::PgnFile},
        {"./-w", false, OptionKind::PgnFile},
        {"\\w", false, OptionKind::PgnFile},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing case.
    for (const OptionCase& c : cases) {
        // All cases share one source line, so the trace is what tells which argument failed.
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(ClassifyArgument(c.argument, c.valueFollows), c.expected);
    }
}

TEST(Options, DepthValueIsReadAsAtoiReadsIt) {
    // Leading white space and one sign are accepted, and reading stops at the first character that
    // is not a digit: "10plies" gives 10, and "0x10" gives 0 because it stops at 'x'. Text with no
    // leading number gives 0. Values too large for int are held at its limits; the lowest is
    // written as -2147483647 - 1 because 2147483648 does not fit in a 32-bit int.
    const std::pair<const char*, int> cases[] = {
        {"8", 8},
        {"  12", 12},
        {"+7", 7},
        {"-3", -3},
        {"10plies", 10},
        {"games.pgn", 0},
        {"", 0},
        {"0x10", 0},
        {"\t\n5", 5},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const auto& [text, depth] : cases) {
        SCOPED_TRACE(text);
        // Fresh settings for each case, so the checks on sides and countIt compare against the
        // defaults and show that Depth touched neither.
        RunSettings settings;
        ApplyOption(OptionKind::Depth, text, settings);
        EXPECT_EQ(settings.depth, depth);
        EXPECT_EQ(settings.sides, book::kBothSides);
        EXPECT_TRUE(settings.countIt);
    }
}

// Applies the options one after another to the same settings, so each step also shows what the
// earlier ones left behind. The order of the calls matters to the expected values.
TEST(Options, EachOptionChangesOnlyItsSetting) {
    RunSettings settings;
    // Compares with the number itself, so a change to the value of kBothSides fails here, which a
    // comparison by name would miss.
    EXPECT_EQ(settings.sides, 3);
    EXPECT_EQ(settings.depth, 15);
    EXPECT_TRUE(settings.countIt);
    ApplyOption(OptionKind::White, "", settings);
    EXPECT_EQ(settings.sides, book::kWhite);
    ApplyOption(OptionKind::NoCount, "", settings);
    EXPECT_FALSE(settings.countIt);
    // A later side option replaces the earlier one instead of adding to it: White and then Black
    // leaves kBlack, not both sides.
    ApplyOption(OptionKind::Black, "", settings);
    EXPECT_EQ(settings.sides, book::kBlack);
    EXPECT_FALSE(settings.countIt);  // nothing turns counting back on
    ApplyOption(OptionKind::BothSides, "", settings);
    EXPECT_EQ(settings.sides, book::kBothSides);
    // Still the default after four options, none of which was Depth.
    EXPECT_EQ(settings.depth, 15);
    EXPECT_STREQ(SideWords(book::kWhite), "white");
    EXPECT_STREQ(SideWords(book::kBlack), "black");
    EXPECT_STREQ(SideWords(book::kBothSides), "white and black");
}

}  // namespace
}  // namespace app
