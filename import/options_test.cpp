// The option table: which argument names which option.

#include "import/options.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// One row of the table below: the argument with its prefix, whether another argument comes after
// it, and the kind it must be given.
struct OptionCase {
    const char* argument;
    bool valueFollows;
    OptionKind expected;
};

// Depth is the name whose kind turns on valueFollows: "-Depth" with a value is Depth, "-depth"
// without one is Invalid, and "/depth" without one falls back to a PGN file. Rows such as
// "--black" and "-NoCount" set the flag to show that options without a value ignore it.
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
        // The GNU long forms, as written.
        {"--white", false, OptionKind::White},
        {"--black", true, OptionKind::Black},
        {"--both", false, OptionKind::BothSides},
        {"--nocount", false, OptionKind::NoCount},
        {"--depth", true, OptionKind::Depth},
        {"--depth=10", false, OptionKind::DepthHere},
        {"--depth=", true, OptionKind::DepthHere},
        {"--depth", false, OptionKind::Invalid},  // the last argument: no value follows
        {"--Depth", true, OptionKind::Invalid},
        {"--WHITE", false, OptionKind::Invalid},
        {"--wb", false, OptionKind::Invalid},
        {"--bw", false, OptionKind::Invalid},
        {"--depth10", false, OptionKind::Invalid},
        {"--nocount=", false, OptionKind::Invalid},
        {"/--white", false, OptionKind::PgnFile},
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
    for (const OptionCase& c : cases) {
        // Puts the argument into a failure's message, since the rows share one assertion.
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(ClassifyArgument(c.argument, c.valueFollows), c.expected);
    }
}

// Each pair holds the text and the depth it must give; -1 marks a text that must be refused, which
// works as a marker because a sign is never accepted in a depth.
TEST(Options, ADepthIsDigitsAloneAndAnyOtherValueChangesNothing) {
    const std::pair<const char*, int> cases[] = {
        {"8", 8},
        {"0", 0},
        {"400", 400},
        {"007", 7},
        {"99999999999", 2147483647},
        // Not a depth: the depth stays at 15.
        {"  12", -1},
        {"+7", -1},
        {"-3", -1},
        {"10plies", -1},
        {"10abc", -1},
        {"games.pgn", -1},
        {"-W", -1},
        {"", -1},
        {"0x10", -1},
        {"\t\n5", -1},
        {"5 ", -1},
        {"1e3", -1},
    };
    // Both kinds run through the same rows, so a depth in the next argument and one after
    // "--depth=" are held to the same rules.
    for (const OptionKind kind : {OptionKind::Depth, OptionKind::DepthHere}) {
        for (const auto& [text, depth] : cases) {
            SCOPED_TRACE(text);
            // Fresh settings for each row: a depth left by an earlier row would hide whether a
            // refused value really leaves the default of 15.
            RunSettings settings;
            EXPECT_EQ(ApplyOption(kind, text, settings), depth >= 0);
            EXPECT_EQ(settings.depth, depth >= 0 ? depth : 15);
            EXPECT_EQ(settings.sides, book::kBothSides);
            EXPECT_TRUE(settings.countIt);
        }
    }
    EXPECT_EQ(DepthHereValue("--depth=12"), "12");
    EXPECT_EQ(DepthHereValue("--depth="), "");
    // Only the eight characters of "--depth=" are cut, so a second "=" stays in the value, where
    // ApplyOption refuses it as no digit.
    EXPECT_EQ(DepthHereValue("--depth==3"), "=3");
}

// One RunSettings goes through the whole test, so the order of the calls matters: each check also
// shows that what earlier options set is still there, as it is between the files of a run.
TEST(Options, EachOptionChangesOnlyItsSetting) {
    RunSettings settings;
    // Compared with the bare number, so this also pins the value of kBothSides to 3.
    EXPECT_EQ(settings.sides, 3);
    EXPECT_EQ(settings.depth, 15);
    EXPECT_TRUE(settings.countIt);
    // The value is empty here because only the two depth kinds look at it; the same empty text
    // would make them return false.
    EXPECT_TRUE(ApplyOption(OptionKind::White, "", settings));
    EXPECT_EQ(settings.sides, book::kWhite);
    EXPECT_TRUE(ApplyOption(OptionKind::NoCount, "", settings));
    EXPECT_FALSE(settings.countIt);
    EXPECT_TRUE(ApplyOption(OptionKind::Black, "", settings));
    EXPECT_EQ(settings.sides, book::kBlack);
    EXPECT_FALSE(settings.countIt);  // nothing turns counting back on
    EXPECT_TRUE(ApplyOption(OptionKind::BothSides, "", settings));
    EXPECT_EQ(settings.sides, book::kBothSides);
    // Still the default after four options, none of which may touch the depth.
    EXPECT_EQ(settings.depth, 15);
    EXPECT_STREQ(SideWords(book::kWhite), "white");
    EXPECT_STREQ(SideWords(book::kBlack), "black");
    EXPECT_STREQ(SideWords(book::kBothSides), "white and black");
}

}  // namespace
}  // namespace app
