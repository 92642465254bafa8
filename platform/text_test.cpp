/*
 * Checks text formatting, letter case, trimming and number reading against literal results. The
 * tests share no state and can run in any order.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace platform {
namespace {

TEST(Text, FormatHandlesShortAndLongResults) {
    EXPECT_EQ(Format("%1.1f%% (%d)", 37.54, 120), "37.5% (120)");
    // The result is 1002 characters long, so a cut at a shorter buffer would show.
    const std::string longText(1000, 'x');
    EXPECT_EQ(Format("<%s>", longText.c_str()), "<" + longText + ">");
    std::string out = "a";
    AppendFormat(out, "%d-%s", 7, "b");
    EXPECT_EQ(out, "a7-b");
}

TEST(Text, CaseRulesAreAsciiOnly) {
    EXPECT_TRUE(EqualsNoCase("DePtH", "depth"));
    EXPECT_FALSE(EqualsNoCase("depth", "dept"));
    // The two bytes differ by 0x20, as ASCII letter pairs do, so folding by that bit alone would
    // wrongly match them.
    EXPECT_FALSE(EqualsNoCase("\xc4", "\xe4"));  // bytes above 127 have no case
    EXPECT_EQ(ToLower("WhiteElo\xc4"), "whiteelo\xc4");
    EXPECT_EQ(ToUpper("o-o+"), "O-O+");
}

TEST(Text, TrimRemovesTheSixWhiteSpaceCharacters) {
    EXPECT_EQ(Trim(" \t\n\v\f\r value x \r\n"), "value x");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(""), "");
}

// Numbers beyond int's range are expected at its limits, a result the C standard doesn't promise
// for atoi.
TEST(Text, AtoIReadsAsAtoiDoes) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"8", 8},
        {"  12abc", 12},
        {"-3", -3},
        {"+4", 4},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"\t\n7", 7},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"007", 7},
        {"1e3", 1},
    };
    for (const Case& c : cases) {
        // Names the input in a failure, since the cases share one line.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AtoI(c.text), c.value);
    }
}

}  // namespace
}  // namespace platform
